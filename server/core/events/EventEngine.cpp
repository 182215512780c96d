// The event engine: one walk over the triggers per fast cycle. A trigger reports an event
// when its condition changes (its triggerState remembers the last one); marked triggers report
// their removal and are deleted at the end of the same cycle, with both files stored.
#include "EventEngine.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "EventLists.h"
#include "EventLog.h"
#include "Format.h"
#include "GpioLines.h"
#include "Leds.h"
#include "SnmpShm.h"
#include "ManagementShm.h"
#include "Progress.h"

#include "tvSwitch/deviceInfo.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <string>

namespace {

// Turns the current readings and port states into alarms, relay requests and log lines. Each call
// of evaluateEventTriggers reads the supplies first, so the level triggers see this cycle's
// values, then passes the triggers to one evaluator per kind. An evaluator compares the condition
// with the trigger's stored state, reports a change, and returns whether the trigger is active.
// Active triggers collect flags and relays in locals, which reach the shared ApplicationState
// after the walk. Saving the port statuses and deleting removed triggers also wait until then,
// because the walk still needs the old statuses and an unchanged list.
constexpr int kHardwareAdcSupplies = 14;
constexpr int kHardwareBothSupplies = 12;
constexpr unsigned kSupplyPresentLow = 11500;   // mV, type 14
constexpr unsigned kSupplyPresentHigh = 36500;

// The default voltage of 65535 lies above kSupplyPresentHigh, so on type 14 a supply counts as
// absent until a real reading is installed.
EngineInputs defaultInputs()
{
    return {[](int supply) { return gpioLines().readGpioLine(supply == 1 ? "VDC1" : "VDC2"); },
            [](int) { return 65535u; }};
}

// One set of inputs shared by the whole program. The initialiser just builds the two functions; no
// GPIO line is read until a cycle calls them.
EngineInputs inputs = defaultInputs();

// Step 3 of the cycle: the supplies' states (and voltages on type 14), published.
void readSupplies(ApplicationState& state)
{
    // Supplies are numbered 1 and 2, while the board arrays start at 0.
    for (int n = 1; n <= 2; ++n) {
        int present = 0;
        if (state.server.hardwareType == kHardwareAdcSupplies) {
            unsigned mv = inputs.supplyVoltage(n);
            state.board.supplyVoltage[n - 1] = static_cast<int>(mv);
            // Both limits belong to the valid range: 11499 gives 0, 11500 and 36500 give 1, 36501
            // gives 0.
            present = mv >= kSupplyPresentLow && mv <= kSupplyPresentHigh ? 1 : 0;
            writeSnmpSupplyVoltage(n, static_cast<int>(mv));
        } else {
            // Type 12 reports both supplies as present without reading an input. On the remaining
            // types a non-zero input becomes 1. The stored voltages are not touched on this path.
            present = state.server.hardwareType == kHardwareBothSupplies ? 1 : (inputs.supplyInput(n) != 0 ? 1 : 0);
        }
        state.board.supplyState[n - 1] = present;
        writeSnmpSupplyState(n, present);
    }
}

// One event of a group: the public message and code; `notify` 0 keeps it from the mail and
// trap receivers.
struct EventText {
    const char* message;  // may take one %i
    int code;
    int notify;
};

struct Reporter {
    const EventTrigger* trigger;
    const char* reference;
};

void notifyEventReceivers(ApplicationState& state, const EventTrigger& trigger, int notify)
{
    for (int id : trigger.receivers) {
        // Receiver ids are positions in the list counted from 1, so id 1 is element 0. An id
        // outside the list is skipped.
        if (id < 1 || id > static_cast<int>(state.eventLists.receivers.size()))
            continue;
        const EventReceiver& receiver = state.eventLists.receivers[static_cast<size_t>(id - 1)];
        // Traps and mails come with the alarm outputs; the PROFINET receiver always hears.
        if (receiver.kind == 3)
            writeManagementShm(state);
        (void)notify;
    }
}

// Sets the trigger's state, logs the text (unless silent) and tells the receivers.
void report(ApplicationState& state, EventTrigger& trigger, int event, const EventText* text, int value,
            const char* reference)
{
    // The state is stored even when nothing is logged, and before the receivers are told, so what
    // they publish is taken after the change.
    trigger.triggerState = event;
    // A null text and a text with a null message both mean silent: no log line, but the receivers
    // are still told.
    if (text && text->message) {
        writeEventLog(5, kLogPublic, text->code, formatText(text->message, value), reference);
        notifyEventReceivers(state, trigger, text->notify);
    } else {
        notifyEventReceivers(state, trigger, 0);
    }
}

void reportOnce(ApplicationState& state, EventTrigger& trigger, int event, const EventText& text, int value,
                const char* reference)
{
    // This comparison is what makes a lasting condition log once. A port that stays down has state
    // 0 from its first report, so later cycles do nothing here.
    if (trigger.triggerState != event)
        report(state, trigger, event, &text, value, reference);
}

// --- Removal -----------------------------------------------------------------------------

struct RemovalRow {
    int kind;
    // Becomes the trigger's last state. For the evaluated kinds it differs from the states their
    // evaluators set; temperature, for example, uses 0 to 3 while it runs and 4 on removal.
    int event;
    EventText text;  // message nullptr: nothing logged
    const char* reference;
};

// Looked up by kind, not by position: 9, 10 and 14 have no row, so the index does not match the
// kind.
constexpr std::array<RemovalRow, 13> kRemovals = {{
    {0, 10, {"Removing Eventtrigger of Tx-Port %i!", 6, 0}, "txPortEvent()"},
    {1, 15, {"Removing Eventtrigger of Fx-Port %i!", 14, 0}, "fxPortEvent()"},
    {2, 4, {"Removing Eventtrigger for Temperature!", 19, 0}, "temperatureEvent()"},
    {3, 7, {"Removing Eventtrigger for Voltage!", 25, 0}, "voltageEvent()"},
    {4, 7, {"Removing Eventtrigger for MRP!", 32, 0}, "mrpEvent()"},
    {5, 3, {nullptr, 41, 0}, "shieldingCurrentEvent()"},  // wording by selector, below
    {6, 3, {"Removing Eventtrigger for wrong Profinet-Neighbour!", 45, 0}, "pnWrongNeighbourEvent()"},
    {7, 3, {"Removing Eventtrigger for Port %i Netload!", 49, 0}, "portNetloadEvent()"},
    {8, 3, {"Removing Eventtrigger for SD-Card-errors!", 53, 0}, "sdCardEvent()"},
    {11, 3, {"Removing door contact event trigger!", 57, 0}, "doorContactEvent()"},
    {12, 4, {"Removing Eventtrigger for Voltage!", 25, 0}, "voltageEvent()"},
    {13, 4, {"Removing Eventtrigger for Voltage!", 25, 0}, "voltageEvent()"},
    {15, 4, {nullptr, 0, 0}, "poePowerEvent()"},
}};

int portIndexOf(int number)
{
    // The range check protects the table access, and -1 marks an unknown port. The index found is
    // not checked against kPortSlots, so callers test that themselves before using it on the state
    // arrays.
    return number >= 0 && number < kSwitchPorts ? deviceInfo.portIndex[number] : -1;
}

void announceRemoval(ApplicationState& state, EventTrigger& trigger)
{
    // Set before the table lookup, so that kinds without a row are deleted at the end of the cycle
    // as well.
    trigger.removalMark = 2;
    const TriggerSettings& s = trigger.settings;
    auto row = std::find_if(kRemovals.begin(), kRemovals.end(), [&](const RemovalRow& r) { return r.kind == s.kind; });
    if (row == kRemovals.end())
        return;  // kinds that are never evaluated go without a word
    // A copy, because the table is constant and kind 5 fills in its message here.
    EventText text = row->text;
    if (s.kind == 5)
        text.message = s.shieldingEvent != 0 ? "Removing Eventtrigger for Peak shielding current!"
                                             : "Removing Eventtrigger for RMS shielding current!";
    // Kind 15 has no message and therefore passes a null text: its state changes and its receivers
    // are told, but nothing is logged.
    report(state, trigger, row->event, text.message ? &text : nullptr, s.portNumber, row->reference);
    int index = portIndexOf(s.portNumber);
    // evaluateTx sets this mark and does not clear it when the link recovers; it is taken back
    // here, when the trigger goes.
    if (s.kind == 0 && index >= 0 && index < kPortSlots)
        state.engine.linkTriggerMark[index] = 0;
}

// --- Kinds -------------------------------------------------------------------------------

constexpr EventText kTxDown{"Tx-Port %i down!", 3, 1};
constexpr EventText kTxUp{"Tx-Port %i up!", 1, 1};
constexpr EventText kTxChanged{"Tx-Port %i changed state!", 5, 1};
constexpr EventText kTxNotDown{"Tx-Port %i not down!", 4, 0};
constexpr EventText kTxNotUp{"Tx-Port %i not up!", 2, 0};

// Result: the trigger is active this cycle.
bool evaluateTx(ApplicationState& state, EventTrigger& trigger)
{
    int number = trigger.settings.portNumber;
    int index = portIndexOf(number);
    if (index < 0 || index >= kPortSlots)
        return false;
    int status = state.port.ports[index].portStatus;
    const char* reference = "txPortEvent()";
    switch (trigger.settings.portEvent) {
    case 0:
        // Statuses 0 and 1 both count as down, and 2 counts as up.
        if (status == 0 || status == 1) {
            state.events.portEvent[index] = 1;
            state.engine.linkTriggerMark[index] = 1;
            reportOnce(state, trigger, 0, kTxDown, number, reference);
            return true;
        }
        // The recovery is reported only after a reported down. With the statuses 2, 1, 1, 2 the
        // first cycle logs nothing, the second logs down, the third is silent and the fourth logs
        // not down. State 7 then keeps further cycles quiet.
        if (trigger.triggerState == 0)
            report(state, trigger, 7, &kTxNotDown, number, reference);
        return false;
    case 1:
        if (status == 2) {
            state.events.portEvent[index] = 1;
            state.engine.linkTriggerMark[index] = 1;
            reportOnce(state, trigger, 1, kTxUp, number, reference);
            return true;
        }
        if (trigger.triggerState == 1)
            report(state, trigger, 8, &kTxNotUp, number, reference);
        return false;
    case 2:
        // The previous status is the one saved at the end of the last cycle, so the trigger is
        // active just for the cycle of the change. A value outside 0 to 2 does not count as a
        // change.
        if (status >= 0 && status <= 2 && status != state.engine.previousPortStatus[index]) {
            state.engine.linkTriggerMark[index] = 1;
            // Uses report instead of reportOnce, because two changes in successive cycles, such as
            // 2, 1, 2, leave the state at 2 and the second would otherwise be lost.
            report(state, trigger, 2, &kTxChanged, number, reference);
            return true;
        }
        report(state, trigger, 9, nullptr, number, reference);  // silent
        return false;
    default:
        return false;
    }
}

// The okay texts carry the extreme reached during the alarm, not the current temperature.
constexpr EventText kTempOkayLow{"Temperature okay after reaching %i\u00b0C!", 16, 0};
constexpr EventText kTempLow{"Temperature with %i\u00b0C too low!", 15, 1};
constexpr EventText kTempOkayHigh{"Temperature okay after reaching %i\u00b0C!", 18, 0};
constexpr EventText kTempHigh{"Temperature with %i\u00b0C too high!", 17, 1};
// Start values for the minimum and maximum search. The lowest starts high and the highest starts
// low, so the first alarm reading replaces them: from 70, the readings -5 and -7 leave -7.
constexpr int kLowestReset = 70;
constexpr int kHighestReset = -40;

// States: 1 too low, 0 okay after low, 3 too high, 2 okay after high. The result is true while the
// value lies outside the limits, whether or not something was logged.
bool evaluateTemperature(ApplicationState& state, EventTrigger& trigger)
{
    const char* reference = "temperatureEvent()";
    int value = state.board.temperature;
    const TriggerSettings& s = trigger.settings;
    if (value < s.temperatureLower) {
        trigger.lowestSeen = std::min(trigger.lowestSeen, value);
        // The value can jump from too high to too low between two cycles. The high alarm is then
        // closed first, so the log shows both changes in order.
        if (trigger.triggerState == 3) {
            report(state, trigger, 2, &kTempOkayHigh, trigger.highestSeen, reference);
            report(state, trigger, 1, &kTempLow, value, reference);
        } else if (trigger.triggerState != 1) {
            report(state, trigger, 1, &kTempLow, value, reference);
        }
        return true;
    }
    // Mirror image of the low side, with the highest value tracked.
    if (value > s.temperatureUpper) {
        trigger.highestSeen = std::max(trigger.highestSeen, value);
        if (trigger.triggerState == 1) {
            report(state, trigger, 0, &kTempOkayLow, trigger.lowestSeen, reference);
            report(state, trigger, 3, &kTempHigh, value, reference);
        } else if (trigger.triggerState != 3) {
            report(state, trigger, 3, &kTempHigh, value, reference);
        }
        return true;
    }
    // Both comparisons are strict, which gives the hysteresis. With limits 0 and 60, a fall from
    // 63 to 60 ends the active result but keeps state 3; the okay line follows at 59.
    if (value > s.temperatureLower && value < s.temperatureUpper) {
        // The extreme is reset one cycle after the okay report, not together with it, since the
        // report still prints it.
        if (trigger.triggerState == 1)
            report(state, trigger, 0, &kTempOkayLow, trigger.lowestSeen, reference);
        else if (trigger.triggerState == 3)
            report(state, trigger, 2, &kTempOkayHigh, trigger.highestSeen, reference);
        else if (trigger.triggerState == 0)
            trigger.lowestSeen = kLowestReset;
        else if (trigger.triggerState == 2)
            trigger.highestSeen = kHighestReset;
    }
    return false;
}

constexpr EventText kNeighbourWrong{"Detected wrong Profinet-Neighbour!", 42, 1};
constexpr EventText kNeighbourRight{"No more wrong Profinet-Neighbour!", 43, 0};

bool evaluateNeighbour(ApplicationState& state, EventTrigger& trigger)
{
    if (trigger.settings.wrongNeighbourEvent != 0)
        return false;
    const char* reference = "pnWrongNeighbourEvent()";
    // Bounded by the slots of the status array as well, so a larger port count in deviceInfo
    // cannot lead past its end.
    int highest = std::min<int>(deviceInfo.maxPortIndex, kPortSlots - 1);
    for (int p = 0; p <= highest; ++p) {
        // One wrong port is enough. The text names no port, so a second wrong port adds no line.
        if (state.portStatus.portNeighbourWrong[p] != 0) {
            reportOnce(state, trigger, 1, kNeighbourWrong, 0, reference);
            return true;
        }
    }
    // Needs a reported wrong neighbour first; a device that starts with correct neighbours logs
    // nothing.
    if (trigger.triggerState == 1)
        report(state, trigger, 2, &kNeighbourRight, 0, reference);
    return false;
}

constexpr int kSdSynchronised = 7;
constexpr EventText kSdError{"SD-Card Error!", 51, 1};
constexpr EventText kSdOkay{"No SD-Card Error!", 52, 0};

bool evaluateSdCard(ApplicationState& state, EventTrigger& trigger)
{
    const char* reference = "sdCardEvent()";
    // The card can vanish while the mirror still counts as synchronised, so the device node is
    // checked in each evaluation. If it is missing, the shared mirror state drops to 1 and the
    // error branch below runs in the same cycle.
    if (state.sdCard.mirrorState == kSdSynchronised) {
        struct stat node {};
        if (state.server.sdCardDevice.empty() || stat(state.server.sdCardDevice.c_str(), &node) != 0)
            state.sdCard.mirrorState = 1;
    }
    if (state.sdCard.mirrorState != kSdSynchronised) {
        reportOnce(state, trigger, 1, kSdError, 0, reference);
        return true;
    }
    // Unlike the neighbour check, this also reports okay when no error came before, so a good card
    // logs one line on its first evaluation.
    reportOnce(state, trigger, 2, kSdOkay, 0, reference);
    return false;
}

constexpr EventText kVoltageFailed{"Voltage %i failed!", 20, 1};
constexpr EventText kVoltageOkay{"Voltage %i okay!", 23, 0};

// Kinds 12 and 13: the supply's value (mV on type 14, else the 0/1 input) against its levels.
bool evaluateSupplyLevel(ApplicationState& state, EventTrigger& trigger)
{
    const TriggerSettings& s = trigger.settings;
    int n = s.kind == 12 ? 1 : 2;
    int high = n == 1 ? s.power1High : s.power2High;
    int low = n == 1 ? s.power1Low : s.power2Low;
    // The levels must fit the hardware: millivolts on type 14, otherwise 0 or 1.
    int value = state.server.hardwareType == kHardwareAdcSupplies ? state.board.supplyVoltage[n - 1]
                                                                  : state.board.supplyState[n - 1];
    const char* reference = "voltageEvent()";
    // Too low is state 1 and too high is state 3, with the same text. A direct jump from one to
    // the other therefore logs a second failure.
    if (value < low) {
        reportOnce(state, trigger, 1, kVoltageFailed, n, reference);
        return true;
    }
    if (value > high) {
        reportOnce(state, trigger, 3, kVoltageFailed, n, reference);
        return true;
    }
    // Exactly at a level the trigger is inactive, but its state stays, so no okay is logged until
    // the value is strictly between the levels.
    if (value > low && value < high)
        reportOnce(state, trigger, 2, kVoltageOkay, n, reference);
    return false;
}

// Result: the trigger is active; marks the cycle's Tx and temperature alarms.
bool evaluate(ApplicationState& state, EventTrigger& trigger, bool& txAlarm, bool& temperatureAlarm)
{
    switch (trigger.settings.kind) {
    case 0: {
        // Evaluated before it is combined with the flag. Inside the || it would be skipped once an
        // earlier trigger had raised the alarm, and its reports would be lost.
        bool active = evaluateTx(state, trigger);
        txAlarm = txAlarm || active;
        return active;
    }
    case 2: {
        bool active = evaluateTemperature(state, trigger);
        temperatureAlarm = temperatureAlarm || active;
        return active;
    }
    case 6:
        return evaluateNeighbour(state, trigger);
    case 8:
        return evaluateSdCard(state, trigger);
    case 12:
    case 13:
        return evaluateSupplyLevel(state, trigger);
    default:
        return false;  // the other kinds come with the areas that read their inputs
    }
}

void deleteAnnouncedTriggers(ApplicationState& state)
{
    bool deleted = false;
    // Runs from the highest id down, because a deletion renumbers the triggers behind it; the ids
    // still to be visited stay valid.
    for (int id = static_cast<int>(state.eventLists.triggers.size()); id >= 1; --id) {
        if (state.eventLists.triggers[static_cast<size_t>(id - 1)].removalMark == 2) {
            deleteEventTrigger(state, id);
            deleted = true;
        }
    }
    // Stored once after the loop, however many triggers went, and not at all in ordinary cycles.
    if (deleted)
        storeEventLists(state);
}

} // namespace

// Hands out the shared object itself, so a replaced function takes effect in the next cycle and
// stays until resetEngineInputs is called.
EngineInputs& engineInputs()
{
    return inputs;
}

void resetEngineInputs()
{
    inputs = defaultInputs();
}

int evaluateEventTriggers(ApplicationState& state)
{
    EventEngineData& engine = state.engine;
    // Port events hold for a single cycle; triggers that are still active set theirs again during
    // the walk.
    std::fill(std::begin(state.events.portEvent), std::end(state.events.portEvent), 0);
    bool alarmed = false, txAlarm = false, temperatureAlarm = false;
    int relays[2] = {0, 0};
    readSupplies(state);
    bool walk = !state.eventLists.triggers.empty();
    // Counts cycles that have at least one trigger. The first 50 skip the walk, including pending
    // removals, and the 51st evaluates. Supplies and port statuses are kept up to date meanwhile.
    if (walk && engine.warmUpCycles < kWarmUpCycles) {
        ++engine.warmUpCycles;
        walk = false;
    }
    if (walk) {
        for (EventTrigger& trigger : state.eventLists.triggers) {
            if (trigger.removalMark == 1) {
                announceRemoval(state, trigger);
                continue;
            }
            // The mark is tested first, so a trigger on its way out is not evaluated again.
            if (trigger.removalMark != 0 || !evaluate(state, trigger, txAlarm, temperatureAlarm))
                continue;
            alarmed = true;
            for (int id : trigger.receivers) {
                if (id < 1 || id > static_cast<int>(state.eventLists.receivers.size()))
                    continue;
                int relay = state.eventLists.receivers[static_cast<size_t>(id - 1)].relayNumber;
                // Other relay numbers request no relay. Several triggers may ask for the same
                // relay; one active trigger is enough to set it.
                if (relay == 1 || relay == 2)
                    relays[relay - 1] = 1;
            }
        }
    }
    // Must follow the walk, or change triggers would compare the status with itself. It also runs
    // during the warm-up, so the first walk compares with the cycle before it.
    for (int p = 0; p < kPortSlots; ++p)
        engine.previousPortStatus[p] = state.port.ports[p].portStatus;
    deleteAnnouncedTriggers(state);
    // Taken after the deletion, so removing the last trigger gives 0 at once. Otherwise 2 means an
    // active trigger and 1 means none is active.
    state.events.alarmStatus = state.eventLists.triggers.empty() ? 0 : (alarmed ? 2 : 1);
    // An active trigger takes precedence over the PROFINET overwrite, which applies in quiet
    // cycles.
    engine.errorLedRequest = alarmed ? 1 : state.profinet.errorLedOverwrite;
    engine.relayRequest[0] = relays[0];
    engine.relayRequest[1] = relays[1];
    engine.txAlarmStatus = txAlarm ? 3 : 1;
    state.events.temperatureStatus = temperatureAlarm ? 5 : 4;
    return 0;
}

void handleFastEvents(ApplicationState& state)
{
    evaluateEventTriggers(state);
    leds().updateLeds();
    writeManagementShm(state);
    progressCountdownStep(state);
}

void handleSlowEvents(ApplicationState&) {}

void checkBaseMacInFdb(ApplicationState&) {}
