// Builds the PROFINET alarm trigger records from a copy of the management segment.
#include "ProfinetTriggers.h"

#include "ApplicationState.h"
#include "EventLists.h"
#include "EventLog.h"

#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/layouts/ManagementSegment.h"

namespace {

using tvswitch::highestPortIndex;
using tvswitch::isFrontPort;

// Position matters: with alarm receiver 7, the list 7, 2 is owned and 2, 7 is not, so code that
// edits receivers must keep 7 in front. An alarm receiver id of 0 means nothing is owned.
bool ownedByProfinet(const ApplicationState& state, const EventTrigger& trigger)
{
    return state.eventLists.pnAlarmReceiverId != 0 && !trigger.receivers.empty()
           && trigger.receivers.front() == state.eventLists.pnAlarmReceiverId;
}

// The alarm as a trigger of the lists.
ProfinetAlarmTrigger asAlarm(const EventTrigger& trigger)
{
    // Fills just the fields sameProfinetAlarm compares. Limits and enabled stay 0, so the result
    // is for matching and not for storing.
    const TriggerSettings& s = trigger.settings;
    ProfinetAlarmTrigger alarm;
    alarm.kind = s.kind;
    alarm.portEvent = s.portEvent;
    alarm.portNumber = s.portNumber;
    alarm.selector = s.kind == 5 ? s.shieldingEvent : s.voltageNumber;
    return alarm;
}

// Spreads the generic upper, lower and selector over the fields each kind uses; the rest keep
// their defaults. The enabled flag is not carried over, so the caller decides between adding and
// removing.
TriggerSettings settingsOf(const ProfinetAlarmTrigger& alarm)
{
    TriggerSettings s;
    s.kind = alarm.kind;
    s.portEvent = alarm.portEvent;
    s.portNumber = alarm.portNumber;
    switch (alarm.kind) {
    case 2:
        s.temperatureUpper = alarm.upper;
        s.temperatureLower = alarm.lower;
        break;
    case 3:
        s.voltageNumber = alarm.selector;
        break;
    case 12:
        s.voltageNumber = alarm.selector;
        s.power1High = alarm.upper;
        s.power1Low = alarm.lower;
        break;
    case 13:
        s.voltageNumber = alarm.selector;
        s.power2High = alarm.upper;
        s.power2Low = alarm.lower;
        break;
    case 5:
        // Selector 1 with upper 40 puts 40 in peakLevel and leaves rmsLevel at its default;
        // selector 0 does the reverse.
        s.shieldingEvent = alarm.selector;
        (alarm.selector != 0 ? s.peakLevel : s.rmsLevel) = alarm.upper;
        break;
    case 7:
        s.portLimit = alarm.upper;
        break;
    case 14:
        s.portQFactorLimit = alarm.upper;
        break;
    default:
        break;
    }
    return s;
}

} // namespace

// The first match wins. The pointer refers to the element in the list itself, so use it before
// triggers are added or taken out.
EventTrigger* findProfinetTrigger(ApplicationState& state, const ProfinetAlarmTrigger& alarm)
{
    for (EventTrigger& trigger : state.eventLists.triggers)
        if (ownedByProfinet(state, trigger) && sameProfinetAlarm(asAlarm(trigger), alarm))
            return &trigger;
    return nullptr;
}

int addProfinetTrigger(ApplicationState& state, const ProfinetAlarmTrigger& alarm)
{
    if (state.eventLists.pnAlarmReceiverId == 0)
        return -1;  // a board without the PROFINET alarm receiver
    EventTrigger* same = findProfinetTrigger(state, alarm);
    // Id and receivers are copied out before the writer runs, since it may change the list that
    // same points into. An existing alarm keeps its id and any further receivers; a new one goes
    // in with id 0, and the lookup afterwards relies on the writer having put the stored id there.
    int id = same ? same->id : 0;
    std::vector<int> receivers = same ? same->receivers : std::vector<int>{state.eventLists.pnAlarmReceiverId};
    if (writeEventTriggerID(state, id, settingsOf(alarm), std::move(receivers)) != 0)
        return -1;
    alignReceiversWithTrigger(state, *findEventTrigger(state, id));
    return 0;
}

void removeProfinetTrigger(ApplicationState& state, const ProfinetAlarmTrigger& alarm)
{
    // The trigger is only marked and stays in the list, so pointers to its neighbours remain
    // usable.
    if (EventTrigger* same = findProfinetTrigger(state, alarm))
        same->removalMark = 1;
}

void markProfinetTriggersForRemoval(ApplicationState& state)
{
    for (EventTrigger& trigger : state.eventLists.triggers)
        if (trigger.settings.kind != 6 && ownedByProfinet(state, trigger))
            trigger.removalMark = 1;
}

std::vector<ProfinetAlarmTrigger> buildProfinetTriggers(const zulPnMgmtConfig& copy)
{
    // Disabled alarms get a record too, with enabled 0, so the set of records depends on the ports
    // and not on the controller's switches. With n usable front ports there are 3n + 9 of them: 39
    // for ten ports.
    std::vector<ProfinetAlarmTrigger> triggers;
    int highest = highestPortIndex();
    for (int p = 0; p <= highest; ++p) {
        if (!isFrontPort(p))
            continue;
        int type = deviceInfo.portType[p];
        if (type >= 10) {
            writeEventLog(3, kLogPrivate, 27032, "Portnumber not available!", "readManagementShm()");
            continue;
        }
        // A port of type 4 gives kind 1 with event 3, one of type 6 gives kind 0 with event 0.
        bool fibre = (type >= 2 && type <= 5) || type == 9;
        ProfinetAlarmTrigger link;
        link.kind = fibre ? 1 : 0;
        link.portEvent = fibre ? 3 : 0;
        link.portNumber = deviceInfo.portMapping[p];
        link.enabled = copy.ports[p].linkAlarmEnabled;
        triggers.push_back(link);
    }
    // These lists are positional: kind, portEvent, portNumber, selector, upper, lower, enabled.
    // Reordering the int members of the struct would still compile and silently mix the values up.
    triggers.push_back({4, 0, 0, 0, 0, 0, copy.mrpAlarmEnabled});
    triggers.push_back({3, 0, 0, 1, 0, 0, copy.vdc1AlarmEnabled});
    triggers.push_back({3, 0, 0, 2, 0, 0, copy.vdc2AlarmEnabled});
    triggers.push_back({12, 0, 0, 1, copy.vdc1LimitHigh, copy.vdc1LimitLow, copy.vdc1ValueAlarmEnabled});
    triggers.push_back({13, 0, 0, 2, copy.vdc2LimitHigh, copy.vdc2LimitLow, copy.vdc2ValueAlarmEnabled});
    triggers.push_back({2, 0, 0, 0, copy.temperatureLimitHigh, copy.temperatureLimitLow, copy.temperatureAlarmEnabled});
    triggers.push_back({5, 0, 0, 1, copy.shieldingPeakLimit, 0, copy.shieldingPeakAlarmEnabled});
    triggers.push_back({5, 0, 0, 0, copy.shieldingRmsLimit, 0, copy.shieldingRmsAlarmEnabled});
    // The wrong-neighbour alarm is set per port in the segment but kept as one trigger for the
    // device, so a single port with it on is enough. The record has port number 0, which is also
    // what it is matched by.
    int wrongNeighbour = 0;
    for (int p = 0; p <= highest; ++p) {
        // The same ports are left out as in the first loop, silently this time because they were
        // logged there.
        if (!isFrontPort(p) || deviceInfo.portType[p] >= 10)
            continue;
        int number = deviceInfo.portMapping[p];
        triggers.push_back({7, 0, number, 0, copy.ports[p].portLoadLimit, 0, copy.ports[p].portLoadAlarmEnabled});
        triggers.push_back({14, 0, number, 0, copy.ports[p].qFactorLimit, 0, copy.ports[p].qFactorAlarmEnabled});
        if (copy.ports[p].wrongNeighbourAlarmEnabled != 0)
            wrongNeighbour = 1;
    }
    triggers.push_back({6, 0, 0, 0, 0, 0, wrongNeighbour});
    return triggers;
}

bool sameProfinetAlarm(const ProfinetAlarmTrigger& a, const ProfinetAlarmTrigger& b)
{
    if (a.kind != b.kind)
        return false;
    // Limits and enabled do not count: an alarm with a new upper limit still finds its old
    // trigger, which addProfinetTrigger then overwrites under the same id. Kinds 12 and 13 already
    // tell the two supplies apart, so their selector is not compared.
    switch (a.kind) {
    case 2:
    case 4:
    case 12:
    case 13:
        return true;
    case 3:
    case 5:
        return a.selector == b.selector;
    case 0:
    case 1:
    case 6:
    case 7:
    case 14:
        return a.portNumber == b.portNumber;
    // Even two identical records of another kind differ here, so such a trigger can never be found
    // again through findProfinetTrigger.
    default:
        return false;
    }
}
