// The alarm triggers a PROFINET controller asks for, one record per alarm, the rule that says
// when two triggers are the same PROFINET alarm, and their place in the event-trigger lists:
// a trigger is PROFINET-owned when its first receiver is the PROFINET alarm receiver. Main
// thread only.
#pragma once

#include <vector>

struct ApplicationState;
struct EventTrigger;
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

// The PROFINET-owned trigger that is the same alarm, or nullptr.
EventTrigger* findProfinetTrigger(ApplicationState& state, const ProfinetAlarmTrigger& alarm);
// Stores the alarm in the same alarm's trigger, or in a new one, owned by the PROFINET alarm
// receiver; both sides' lists follow. Result: 0, or -1 when there is no PROFINET alarm receiver
// or the trigger writer rejected it.
int addProfinetTrigger(ApplicationState& state, const ProfinetAlarmTrigger& alarm);
// Marks the same alarm's trigger for removal, when there is one.
void removeProfinetTrigger(ApplicationState& state, const ProfinetAlarmTrigger& alarm);
// Marks every PROFINET-owned trigger but those of kind 6 for removal.
void markProfinetTriggersForRemoval(ApplicationState& state);
