// The event engine's fast cycle as timelines: the warm-up, the temperature hysteresis, copper
// link triggers and their relays, and the two-cycle removal with renumbering and stored files.
#include "EventEngine.h"

#include "Application.h"
#include "ApplicationState.h"
#include "EventLists.h"
#include "EventLog.h"
#include "TestFolder.h"

#include "tvSwitch/deviceInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives the engine cycle by cycle on a private ApplicationState and checks the log lines, relay
// requests and status values after each step. A typical test adds triggers and receivers, spends
// the warm-up, discards the lines so far with newLines, then changes one input per cycle and
// compares. Log and configuration files live in a test folder. The port table and the supply
// inputs are global, so they have to be put back: TearDown restores the table, and the supply test
// resets the inputs itself.
class EventEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplication();
        folder.makeFolder("/tmp/logs");
        // Empty factory lists, so that no factory trigger or receiver mixes with those a test
        // adds.
        folder.writeFile("/data/etc/zulServer/factorySettings/eventTrigger.json", "[]");
        folder.writeFile("/data/etc/zulServer/factorySettings/eventReceiver.json", "[]");
        saved = deviceInfo;
        deviceInfo.maxPortIndex = 10;
        // Maps each port number to the same index, so port 3 in a trigger is slot 3 in the state
        // arrays.
        for (int p = 0; p < kSwitchPorts; ++p)
            deviceInfo.portIndex[p] = p;
        state.server.hardwareType = 12;  // no PROFINET receiver: the lists hold only the test's
        resetReplyHeader();
    }
    void TearDown() override { deviceInfo = saved; }

    void addTrigger(TriggerSettings settings, std::vector<int> receivers = {})
    {
        int id = 0;
        // A failed ASSERT leaves this helper only; the calling test carries on.
        ASSERT_EQ(writeEventTriggerID(state, id, settings, std::move(receivers)), 0);
        alignReceiversWithTrigger(state, state.eventLists.triggers.back());
    }

    void addRelayReceiver(int relay)
    {
        EventReceiver receiver;
        // The id has to equal the list position plus one, because the engine finds receivers by
        // position.
        receiver.id = static_cast<int>(state.eventLists.receivers.size()) + 1;
        receiver.relayNumber = relay;
        state.eventLists.receivers.push_back(receiver);
    }

    void warmUp()
    {
        // The engine counts warm-up cycles only while the list holds a trigger, so triggers must
        // be added before this call.
        for (int i = 0; i < kWarmUpCycles; ++i)
            evaluateEventTriggers(state);
    }

    // The public lines written since the last call.
    std::vector<std::string> newLines()
    {
        std::string log = folder.exists("/tmp/logs/logfile.csv") ? folder.readFile("/tmp/logs/logfile.csv") : "";
        std::vector<std::string> lines;
        // Starts at the offset where the last call stopped, so earlier lines are not returned
        // again.
        for (size_t at = seen; at < log.size();) {
            size_t end = log.find('\n', at);
            std::string line = log.substr(at, end - at);
            size_t comma = line.find(',');
            // Keeps the code and the quoted text: the part from the first comma to the last comma
            // that is followed by a quote. A line of the form x,17,"Text","ref" becomes 17,"Text".
            lines.push_back(line.substr(comma + 1, line.rfind(",\"") - comma - 1));
            at = end + 1;
        }
        seen = log.size();
        return lines;
    }

    TestFolder folder;
    DeviceInfoStruct saved{};
    ApplicationState state;
    size_t seen = 0;
};

TEST_F(EventEngine, NothingDuringTheWarmUp)
{
    TriggerSettings hot;
    hot.kind = 2;
    hot.temperatureLower = 0;
    hot.temperatureUpper = 60;
    addTrigger(hot);
    state.board.temperature = 61;
    warmUp();
    EXPECT_TRUE(newLines().empty());
    // Status 1, not 0: a trigger exists, although it has not been evaluated yet.
    EXPECT_EQ(state.events.alarmStatus, 1);
    // The 51st cycle is the first that walks the triggers, so the waiting alarm appears here.
    evaluateEventTriggers(state);
    EXPECT_EQ(newLines(), (std::vector<std::string>{"17,\"Temperature with 61\u00b0C too high!\""}));
    EXPECT_EQ(state.events.alarmStatus, 2);
}

TEST_F(EventEngine, TemperatureHysteresis)
{
    TriggerSettings t;
    t.kind = 2;
    t.temperatureLower = 0;
    t.temperatureUpper = 60;
    // Receiver 1 is added on the next line. The order does not matter to the engine, which looks
    // the id up during a walk.
    addTrigger(t, {1});
    addRelayReceiver(2);
    warmUp();
    newLines();
    // The rows build on each other, because the trigger keeps its state. At 60 the alarm ends
    // without a line, 59 reports the highest value 63, and the second 59 resets it. The last row
    // jumps from -7 to 61 and so logs the end of the low alarm and the start of the high one in a
    // single cycle.
    struct Step {
        int temperature;
        std::vector<std::string> lines;
        int status;  // temperature status after the cycle
    } steps[] = {
        {61, {"17,\"Temperature with 61\u00b0C too high!\""}, 5},
        {63, {}, 5},
        {60, {}, 4},  // at a limit nothing changes
        {59, {"18,\"Temperature okay after reaching 63\u00b0C!\""}, 4},
        {59, {}, 4},
        {-5, {"15,\"Temperature with -5\u00b0C too low!\""}, 5},
        {-7, {}, 5},
        {61, {"16,\"Temperature okay after reaching -7\u00b0C!\"", "17,\"Temperature with 61\u00b0C too high!\""}, 5},
    };
    for (const Step& s : steps) {
        state.board.temperature = s.temperature;
        evaluateEventTriggers(state);
        EXPECT_EQ(newLines(), s.lines) << s.temperature;
        EXPECT_EQ(state.events.temperatureStatus, s.status) << s.temperature;
        // Relay 2 follows the condition, not the log: it stays on at 63, where no line is written.
        EXPECT_EQ(state.engine.relayRequest[1], s.status == 5 ? 1 : 0) << s.temperature;
        EXPECT_EQ(state.engine.relayRequest[0], 0);
    }
}

TEST_F(EventEngine, CopperLinkTriggers)
{
    struct Case {
        int portEvent;
        std::vector<int> statuses;          // port 3's status per cycle
        std::vector<int> active;            // relay 1 per cycle
        std::vector<std::string> lines;     // all public lines
    } cases[] = {
        {0, {2, 1, 1, 2}, {0, 1, 1, 0}, {"3,\"Tx-Port 3 down!\"", "4,\"Tx-Port 3 not down!\""}},
        {1, {1, 2, 2, 0}, {0, 1, 1, 0}, {"1,\"Tx-Port 3 up!\"", "2,\"Tx-Port 3 not up!\""}},
        // A change holds its relay for the cycle of the change only.
        {2, {2, 2, 1, 1, 2}, {0, 0, 1, 0, 1}, {"5,\"Tx-Port 3 changed state!\"", "5,\"Tx-Port 3 changed state!\""}},
    };
    for (const Case& c : cases) {
        // A fresh state starts the warm-up again and forgets the trigger of the previous case. It
        // also drops the hardware type from SetUp, which is why that is set again.
        state = ApplicationState{};
        state.server.hardwareType = 12;
        TriggerSettings link;
        link.kind = 0;
        link.portNumber = 3;
        link.portEvent = c.portEvent;
        addTrigger(link, {1});
        addRelayReceiver(1);
        // Set before the warm-up so that the saved previous status equals the first one; otherwise
        // the change trigger would already fire in cycle 0.
        state.port.ports[3].portStatus = c.statuses[0];
        warmUp();
        // The log file and the read offset carry on across the cases, so this call drops what was
        // written before the timeline starts.
        newLines();
        std::vector<std::string> lines;
        for (size_t i = 0; i < c.statuses.size(); ++i) {
            state.port.ports[3].portStatus = c.statuses[i];
            evaluateEventTriggers(state);
            EXPECT_EQ(state.engine.relayRequest[0], c.active[i]) << c.portEvent << " cycle " << i;
            EXPECT_EQ(state.engine.txAlarmStatus, c.active[i] ? 3 : 1) << c.portEvent << " cycle " << i;
            for (const std::string& line : newLines())
                lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines) << c.portEvent;
    }
}

TEST_F(EventEngine, RemovalTakesOneCycleAndRenumbers)
{
    TriggerSettings door;
    // Kind 11 has a removal text but no evaluator, so it stays inactive.
    door.kind = 11;
    TriggerSettings temperature;
    temperature.kind = 2;
    temperature.temperatureUpper = 60;
    TriggerSettings stored;
    stored.kind = 9;  // stored, never evaluated
    addRelayReceiver(1);
    addTrigger(door, {1});
    addTrigger(temperature, {1});
    addTrigger(stored, {1});
    state.board.temperature = 20;
    warmUp();
    newLines();
    // The door never alarms.
    evaluateEventTriggers(state);
    EXPECT_EQ(state.engine.relayRequest[0], 0);
    EXPECT_EQ(state.events.alarmStatus, 1);

    // Element 1 is the temperature trigger with id 2. Its announcement and deletion both happen in
    // the next cycle.
    state.eventLists.triggers[1].removalMark = 1;
    evaluateEventTriggers(state);
    EXPECT_EQ(newLines(), (std::vector<std::string>{"19,\"Removing Eventtrigger for Temperature!\""}));
    ASSERT_EQ(state.eventLists.triggers.size(), 2u);
    // The kind 9 trigger moves up from id 3 to id 2.
    EXPECT_EQ(state.eventLists.triggers[1].id, 2);
    EXPECT_EQ(state.eventLists.triggers[1].settings.kind, 9);
    // The receiver's own list follows the renumbering: 1, 2, 3 becomes 1, 2.
    EXPECT_EQ(state.eventLists.receivers[0].triggers, (std::vector<int>{1, 2}));
    // Both files were stored.
    EXPECT_TRUE(folder.exists("/data/etc/zulServer/config/eventTrigger.json"));
    EXPECT_TRUE(folder.exists("/data/etc/zulServer/config/eventReceiver.json"));
    // The stored file must no longer contain the removed kind 2.
    EXPECT_EQ(folder.readFile("/data/etc/zulServer/config/eventTrigger.json").find("\"type\": 2"), std::string::npos);

    // A PoE trigger goes without a word; never-evaluated kinds too.
    TriggerSettings poe;
    // Kind 15 has a row in the removal table but no message, so it is deleted without a log line.
    poe.kind = 15;
    poe.poeUpper = 100;
    addTrigger(poe);
    state.eventLists.triggers.back().removalMark = 1;
    evaluateEventTriggers(state);
    EXPECT_TRUE(newLines().empty());
    EXPECT_EQ(state.eventLists.triggers.size(), 2u);
    // The last ones gone (kind 9 without a word): no triggers.
    state.eventLists.triggers[0].removalMark = 1;
    state.eventLists.triggers[1].removalMark = 1;
    evaluateEventTriggers(state);
    // Two triggers go in one cycle but one line appears, since kind 9 has no row in the table.
    EXPECT_EQ(newLines(), (std::vector<std::string>{"57,\"Removing door contact event trigger!\""}));
    EXPECT_EQ(state.events.alarmStatus, 0);
}

} // namespace

namespace {

TEST_F(EventEngine, NeighbourAndSdCard)
{
    TriggerSettings neighbour;
    neighbour.kind = 6;
    TriggerSettings sd;
    sd.kind = 8;
    addTrigger(neighbour);
    addTrigger(sd);
    // An ordinary empty file can stand for the card's device, because the engine just asks whether
    // the path exists.
    folder.writeFile("/dev-sd", "");
    state.server.sdCardDevice = folder.path("/dev-sd");
    state.sdCard.mirrorState = 7;
    warmUp();
    newLines();
    evaluateEventTriggers(state);
    // The SD trigger reports its good state on the first evaluation, while the neighbour trigger
    // stays silent until it has seen a wrong one.
    EXPECT_EQ(newLines(), (std::vector<std::string>{"52,\"No SD-Card Error!\""}));
    EXPECT_EQ(state.events.alarmStatus, 1);
    // Index 10 is the maxPortIndex set in SetUp, which checks that the engine includes the last
    // port.
    state.portStatus.portNeighbourWrong[10] = 1;
    state.server.sdCardDevice = folder.path("/gone");
    evaluateEventTriggers(state);
    EXPECT_EQ(newLines(), (std::vector<std::string>{"42,\"Detected wrong Profinet-Neighbour!\"", "51,\"SD-Card Error!\""}));
    // The engine itself lowered the mirror state from 7 to 1 when the path was missing.
    EXPECT_EQ(state.sdCard.mirrorState, 1);
    EXPECT_EQ(state.events.alarmStatus, 2);
    // Both conditions persist, so nothing is logged a second time.
    evaluateEventTriggers(state);
    EXPECT_TRUE(newLines().empty());
    state.portStatus.portNeighbourWrong[10] = 0;
    evaluateEventTriggers(state);
    EXPECT_EQ(newLines(), (std::vector<std::string>{"43,\"No more wrong Profinet-Neighbour!\""}));
}

} // namespace

namespace {

TEST_F(EventEngine, SupplyLevels)
{
    unsigned mv[2] = {24000, 24000};
    // The function refers to the local array, so the loop can change the reading between cycles
    // without installing it again.
    engineInputs().supplyVoltage = [&mv](int n) { return mv[n - 1]; };
    state.server.hardwareType = 14;
    TriggerSettings level;
    // Kind 13 watches supply 2, hence element 1 in the checks below.
    level.kind = 13;
    level.power2High = 30000;
    level.power2Low = 12000;
    addTrigger(level);
    warmUp();
    newLines();
    struct Step {
        unsigned mv;
        // Presence and the trigger's levels are separate. At 11500 the supply counts as present
        // again, yet it is still below 12000, so the alarm stays without a new line. At 36500 it
        // is present but too high, and the change from too low to too high logs a second failure.
        int present;  // supply 2 state afterwards
        std::vector<std::string> lines;
        int alarm;
    } steps[] = {
        {24000, 1, {"23,\"Voltage 2 okay!\""}, 1},
        {11499, 0, {"20,\"Voltage 2 failed!\""}, 2},
        {11500, 1, {}, 2},
        {12000, 1, {}, 1},  // at a level nothing changes and nothing is active
        {36500, 1, {"20,\"Voltage 2 failed!\""}, 2},
        {36501, 0, {}, 2},
        {20000, 1, {"23,\"Voltage 2 okay!\""}, 1},
    };
    for (const Step& s : steps) {
        mv[1] = s.mv;
        evaluateEventTriggers(state);
        EXPECT_EQ(state.board.supplyState[1], s.present) << s.mv;
        EXPECT_EQ(state.board.supplyVoltage[1], static_cast<int>(s.mv));
        EXPECT_EQ(newLines(), s.lines) << s.mv;
        EXPECT_EQ(state.events.alarmStatus, s.alarm) << s.mv;
    }
    // Needed because the installed function refers to the array of this test, while the inputs
    // outlive it.
    resetEngineInputs();
}

} // namespace
