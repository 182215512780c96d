// The alarm triggers a PROFINET controller asks for, one record per alarm, and the rule that
// says when two triggers are the same PROFINET alarm. Storing them needs the event-trigger
// lists, which take them over when they exist.
#pragma once

#include <vector>

struct zulPnMgmtConfig;

struct ProfinetAlarmTrigger {
    int kind = 0;          // trigger kind of the event engine
    int portEvent = 0;     // kinds 0 and 1
    int portNumber = 0;    // external port number (kinds 0, 1, 6, 7, 14)
    int selector = 0;      // supply (kinds 3, 12, 13) or shielding value (kind 5: 1 peak, 0 RMS)
    int upper = 0;         // upper limit or level
    int lower = 0;
    int enabled = 0;
};

// One record per PROFINET alarm of the copy, in the order the controller's pages list them.
std::vector<ProfinetAlarmTrigger> buildProfinetTriggers(const zulPnMgmtConfig& copy);
// Kinds equal and: 2, 4, 12, 13 always; 3 and 5 by selector; 0, 1, 6, 7, 14 by port; others never.
bool sameProfinetAlarm(const ProfinetAlarmTrigger& a, const ProfinetAlarmTrigger& b);
