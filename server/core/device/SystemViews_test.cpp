// The three views: key order and JSON types, and the summary's sources with the other
// objects' get slots scripted (a failing slot gives 3, the other keys keep their sources).
#include "SystemViews.h"

#include "Application.h"
#include "ApplicationState.h"
#include "ConfigTable.h"
#include "EventLog.h"
#include "ServerParts.h"
#include "TestFolder.h"

#include "tvSwitch/deviceInfo.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Each test fills an application state and a device record, builds one of the views and reads its
// members back. SetUp registers a copy of the object table in which scriptedGet answers every get
// slot, so the summary's gathering step runs on the results held in this map. A test names the
// failing objects with failGet before it calls systemInformation(), which gathers first and
// encodes after. The map, the process's device record and the registered table outlive a test, so
// SetUp prepares them and TearDown puts the record and the registration back.
std::map<int, int> scriptedResults;  // row -> get result; rows not named succeed

// One function serves every slot because the row it is called for selects the answer.
int scriptedGet(ApplicationState&, int row)
{
    // Looked up with find, so asking for a row that is not scripted adds no entry to the map.
    auto found = scriptedResults.find(row);
    return found == scriptedResults.end() ? 0 : found->second;
}

// Jansson iterates an object in insertion order, so the list shows the order in which the view
// packed its members.
std::vector<std::string> keysOf(const json_t* object)
{
    std::vector<std::string> keys;
    // The iterator functions take a non-const object; the loop only reads, so casting const away
    // changes nothing.
    for (void* it = json_object_iter(const_cast<json_t*>(object)); it; it = json_object_iter_next(const_cast<json_t*>(object), it))
        keys.emplace_back(json_object_iter_key(it));
    return keys;
}

// A missing key gives a null member, which fails the type check with the key's name and then reads
// as 0. An expected 0 therefore cannot pass by absence.
json_int_t integerOf(const json_t* object, const char* key)
{
    const json_t* member = json_object_get(object, key);
    EXPECT_TRUE(json_is_integer(member)) << key;
    return json_integer_value(member);
}

// Types of the view's members in order: i integer, s string, b boolean, a array.
std::string typesOf(const json_t* object)
{
    std::string types;
    for (void* it = json_object_iter(const_cast<json_t*>(object)); it; it = json_object_iter_next(const_cast<json_t*>(object), it)) {
        const json_t* member = json_object_iter_value(it);
        // A real, a null or a nested object becomes '?', which no expected string holds. A member
        // that changes from integer to boolean shows up as another letter at its position.
        types += json_is_integer(member) ? 'i' : json_is_string(member) ? 's' : json_is_boolean(member) ? 'b'
                 : json_is_array(member)                                             ? 'a'
                                                                                     : '?';
    }
    return types;
}

// A board of eight front ports (index 1 to 8 external 1 to 8), CPU at index 0, two fibre ports.
DeviceInfoStruct board()
{
    // Zero-initialised, so every field not set below is 0 or an empty text.
    DeviceInfoStruct record{};
    std::strcpy(record.deviceName, "TV-8");
    std::strcpy(record.softwareVersion, "1.0.0.190");
    std::strcpy(record.eepromData.macAddress, "02:54:56:00:01:11");
    // Any type but 14 would do here: the supplies are then given as states, not as millivolts.
    record.eepromData.hwType = 1;
    record.maxPortIndex = 8;
    record.numberOfExternalPorts = 8;
    record.isProfinetCompliant = 1;
    record.portType[0] = kCpuPortType;
    record.portIndex[0] = 0;
    for (int p = 1; p <= 8; ++p) {
        // Ports 1 to 6 get type 0 (copper), ports 7 and 8 type 4 (fibre), so the board has six
        // copper and two fibre ports.
        record.portType[p] = p <= 6 ? 0 : 4;
        record.portIndex[p] = p;
        // Index and external number are the same, so a test can use one number for both.
        record.portMapping[p] = p;
    }
    // The unused indices must be marked: left at 0 from the initialisation they would be copper
    // ports.
    for (int p = 9; p < kSwitchPorts; ++p)
        record.portType[p] = kNoPortType;
    return record;
}

// Gives each test the board above in the process's record and a state whose port types agree with
// it. Tests then change single fields of the state or pass a record of their own.
class SystemViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.makeFolder("/tmp");
        // Comes before the loop, which copies the rows this registration provides.
        registerApplication();
        for (size_t row = 0; row < table.size(); ++row) {
            table[row] = configObjects()[row];
            // Only the get slot is replaced; the other columns of the row stay as registered.
            table[row].get = scriptedGet;
        }
        const ServerParts& parts = serverParts();
        // The parts take the table by address, so it has to be a member that lives through the
        // test. The other three parts are handed on as they were.
        registerServerParts({&table, parts.commands, parts.passActions, parts.startup});
        scriptedResults.clear();
        // Saved before the next line overwrites the process's record.
        saved = deviceInfo;
        deviceInfo = board();
        // The port counts of deviceInformation follow the types in the state, not those in the
        // record, so both have to agree at the start.
        for (int p = 0; p < kSwitchPorts; ++p)
            state.port.ports[p].portType = deviceInfo.portType[p];
    }
    void TearDown() override
    {
        deviceInfo = saved;
        // Registers the application's own table again before the fixture's copy is destroyed.
        registerApplication();
    }

    // Takes the name of the get request, such as "getIpConfig", while systemInformation() below
    // looks its row up by the object's name. Any later gathering sees the failure until the map is
    // cleared.
    void failGet(const char* requestName) { scriptedResults[objectRowOf(requestName)] = -1; }

    // Gathers and encodes in the order the server needs: the encoder uses what the get slot
    // collected. The slot is called directly, because its entry in the test's table is scripted
    // too. It must give 0 even when sources fail.
    JsonPtr systemInformation()
    {
        EXPECT_EQ(getSystemInformation(state, objectRowNamed("systemInformation")), 0);
        return JsonPtr(encodeSystemInformation(state, 1));
    }

    TestFolder folder;
    std::array<ConfigObject, kObjectRows> table{};
    DeviceInfoStruct saved{};
    ApplicationState state;
};

// Keys and types are compared as whole sequences, so an added, missing or moved member fails as
// well as a changed type.
TEST_F(SystemViewsTest, KeysInOrderWithTheirTypes)
{
    // Every line is reported as present; the counts do not matter here, only keys and types.
    JsonPtr device(deviceInformationJson(state, deviceInfo, [](const std::string&) { return true; }));
    ASSERT_TRUE(device);
    EXPECT_EQ(keysOf(device.get()),
              (std::vector<std::string>{"numberOfTxPorts", "numberOfFxPorts", "numberOfFxFiberViewPorts",
                                        "numberOfVoltages", "numberOfRelais", "numberOfUsbPorts", "numberOfSdCardSlots",
                                        "numberOfFans", "numberOfPoeChips", "deviceType", "leakageCurrentSupported",
                                        "portStatSupported", "doorContactSupported", "numberOfResetTaster",
                                        "hardwareType", "isProfinetCompliant", "webAppLoginTimeout", "ipAddress",
                                        "name", "location"}));
    // The single b is isProfinetCompliant; the members ending in Supported are integers.
    EXPECT_EQ(typesOf(device.get()), "iiiiiiiiisiiiiibisss");

    JsonPtr information = systemInformation();
    ASSERT_TRUE(information);
    EXPECT_EQ(keysOf(information.get()),
              (std::vector<std::string>{
                  "softwareVersion", "firmwareVersion", "hardwareVersion", "itemNumber", "serialNumber",
                  "contactPerson", "deviceType", "name", "location", "deviceMacAddress", "upTime", "systemTime",
                  "systemDate", "ipAddress", "subnetMask", "gateway", "useDhcp", "useSntp", "activateSsh",
                  "activatePing", "activateConsole", "activateWebApp", "useSnmp", "useMrp", "useRstp",
                  "portMirroring", "useLldp", "useIgmpSnooping", "vlan", "usePortBasedVlan", "qos", "rateControl",
                  "txPortStatus", "fxPortStatus", "dc1Status", "dc2Status", "temperatureStatus", "useProfinet",
                  "arStatus", "controllerMac", "controller", "pnNameOfStation", "temperatureValue",
                  "profinetVisible", "useRadius", "useMacFilter"}));
    // The functions are integers, not booleans, since a failed source has to give 3 beside 0 and
    // 1. Only useProfinet and profinetVisible are b.
    EXPECT_EQ(typesOf(information.get()), "ssssssssssisssssiiiiiiiiiiiiiiiiiiiiibssssibii");

    JsonPtr overview(systemOverviewJson(state, deviceInfo, 0));
    ASSERT_TRUE(overview);
    EXPECT_EQ(keysOf(overview.get()),
              (std::vector<std::string>{"relayActive", "syslogMessageCnt", "alarmStatus", "shldCurPeakAlmVal",
                                        "shldCurRmsAlmVal", "shldCurPeakCurVal", "shldCurRmsCurVal", "shldCurPeakMax",
                                        "shldCurRmsMaxVal", "ports"}));
    EXPECT_EQ(typesOf(overview.get()), "iiiiiiiiia");
    // Entry 0 is the first front port; the CPU port at index 0 of the board has no entry.
    const json_t* port = json_array_get(json_object_get(overview.get(), "ports"), 0);
    EXPECT_EQ(keysOf(port),
              (std::vector<std::string>{"portNumber", "portStatus", "portUp", "portEvent", "portNeighbourIp",
                                        "portNeighbourWrong", "portNetloadAlarmVal", "portNetloadMaxVal",
                                        "portNetloadCurVal", "portNetloadMaxValMs", "portNetloadCurValMs",
                                        "portDiscards", "portCurDiscards", "portCrcError", "portCurCrcErrors",
                                        "netloadAlarmRaised", "discardAlarmRaised", "errorAlarmRaised",
                                        "portStateAlarmRaised", "neighbourAlarmRaised"}));
    EXPECT_EQ(typesOf(port), "iibisbiiiiiiiiibbbbb");
    // No trigger yet: the event engine's thresholds, not 2147483647 and 101.
    EXPECT_EQ(integerOf(overview.get(), "shldCurPeakAlmVal"), 400);
    EXPECT_EQ(integerOf(overview.get(), "shldCurRmsAlmVal"), 200);
    // Unlike the two shield current thresholds, the port's netload threshold has no value of its
    // own before a trigger and stays 0.
    EXPECT_EQ(integerOf(port, "portNetloadAlarmVal"), 0);
}

// The state is set once and stays the same through all cases, so a value that turns into 3 can
// only come from the scripted get result.
TEST_F(SystemViewsTest, SummaryTakesEachValueFromItsSourceAndThreeFromAFailedOne)
{
    // The sources are set to 1 to differ both from an untouched 0 and from the 3 of a failure.
    state.features.useQos = 1;
    state.features.rateControl = 1;
    state.features.useIgmpSnooping = 1;
    state.topology.useLldp = 1;
    state.mrp.useRstp = 1;
    state.access.activatePing = 1;
    state.time.useSntp = 1;
    state.ip.ipAddress = "192.168.10.1";
    state.ip.useDhcp = 0;

    // failing holds request names; expected lists only the members the case looks at.
    struct Case {
        const char* name;
        std::vector<const char*> failing;
        std::map<std::string, json_int_t> expected;
    };
    // rateControl, qos and useIgmpSnooping lie in the same part of the state, yet a failing
    // getRateControlConfig turns only rateControl into 3: the result counts per object. One object
    // can also supply several members, as getAccessConfig does with four and getSystemTimeConfig
    // with useSntp and upTime. For useSnmp a failure of getSnmpConfigV1toV3 alone is enough.
    const Case cases[] = {
        {"every source answers", {},
         {{"rateControl", 1}, {"qos", 1}, {"useIgmpSnooping", 1}, {"useLldp", 1}, {"useRstp", 1}, {"activatePing", 1},
          {"useSntp", 1}, {"useDhcp", 0}, {"useSnmp", 0}, {"vlan", 0}, {"usePortBasedVlan", 0}}},
        {"rate control fails", {"getRateControlConfig"},
         {{"rateControl", 3}, {"qos", 1}, {"useIgmpSnooping", 1}, {"useLldp", 1}, {"useRstp", 1}}},
        {"access fails", {"getAccessConfig"},
         {{"activateSsh", 3}, {"activatePing", 3}, {"activateConsole", 3}, {"activateWebApp", 3}, {"qos", 1}}},
        {"time and IP fail", {"getSystemTimeConfig", "getIpConfig"},
         {{"useSntp", 3}, {"upTime", 3}, {"useDhcp", 3}, {"rateControl", 1}}},
        {"the second SNMP get decides", {"getSnmpConfigV1toV3"}, {{"useSnmp", 3}}},
        {"stubs everywhere", {"getRstpConfig", "getPortMirrorV2Config", "getIgmpSnoopingConfig", "getVlanConfig",
                              "getQosConfig", "getTopologyConfig"},
         {{"useRstp", 3}, {"portMirroring", 3}, {"useIgmpSnooping", 3}, {"vlan", 3}, {"qos", 3}, {"useLldp", 3},
          {"rateControl", 1}}},
    };
    for (const Case& c : cases) {
        // Without this the failures of one case would carry over into the next.
        scriptedResults.clear();
        for (const char* name : c.failing)
            failGet(name);
        JsonPtr value = systemInformation();
        ASSERT_TRUE(value) << c.name;
        for (const auto& [key, number] : c.expected)
            EXPECT_EQ(integerOf(value.get(), key.c_str()), number) << c.name << ": " << key;
    }
    scriptedResults.clear();
    // Gathered again without failures, as the last case left several behind.
    JsonPtr value = systemInformation();
    EXPECT_STREQ(json_string_value(json_object_get(value.get(), "ipAddress")), "192.168.10.1");
}

// Here every get slot succeeds, so the members show how the encoder derives them from the state.
TEST_F(SystemViewsTest, VlanMrpMacFilterAndPortStates)
{
    struct Case {
        const char* name;
        std::vector<int> vlans;
        int useMrp;
        int ringState;
        int expectedVlan;
        int expectedMrp;
    };
    // VLAN 1 alone does not count: {1} gives 0, while {1, 20} and {7} give 1. useMrp is 0 whenever
    // MRP is off, whatever the ring state. With MRP on, states 0 and 4 give 1, state 2 gives 2 and
    // state 1 gives 3. That 3 is an open ring, not a failed source.
    const Case cases[] = {
        {"VLAN 1 alone, MRP off in state 1", {1}, 0, 1, 0, 0},
        {"another VLAN, ring closed", {1, 20}, 1, 0, 1, 1},
        {"no VLAN, ring open", {}, 1, 1, 0, 3},
        {"client", {7}, 1, 4, 1, 1},
        {"MRP off", {}, 1, 3, 0, 0},
        {"undefined", {}, 1, 2, 0, 2},
    };
    for (const Case& c : cases) {
        state.features.vlanIds = c.vlans;
        state.mrp.useMrp = c.useMrp;
        state.mrp.ringState = c.ringState;
        JsonPtr value = systemInformation();
        EXPECT_EQ(integerOf(value.get(), "vlan"), c.expectedVlan) << c.name;
        EXPECT_EQ(integerOf(value.get(), "useMrp"), c.expectedMrp) << c.name;
    }

    JsonPtr value = systemInformation();
    EXPECT_EQ(integerOf(value.get(), "useMacFilter"), 0);
    state.features.macFilter[3][2] = 1;  // RADIUS authentication of a port counts only with RADIUS on
    // The temporary view lives to the end of the full expression, so the member is read before the
    // object is released.
    EXPECT_EQ(integerOf(systemInformation().get(), "useMacFilter"), 0);
    // The flag set above is untouched; switching RADIUS on is what makes it count.
    state.radius.radius_enable = 1;
    value = systemInformation();
    EXPECT_EQ(integerOf(value.get(), "useMacFilter"), 1);
    EXPECT_EQ(integerOf(value.get(), "useRadius"), 1);
    // Both are taken back so that the CPU port's flag below is the only one left.
    state.radius.radius_enable = 0;
    state.features.macFilter[3][2] = 0;
    state.features.macFilter[0][0] = 1;  // the CPU port's flags count nowhere
    EXPECT_EQ(integerOf(systemInformation().get(), "useMacFilter"), 0);

    // Port types 0 copper and 4 fibre; only a port that is up counts.
    value = systemInformation();
    EXPECT_EQ(integerOf(value.get(), "txPortStatus"), 0);
    EXPECT_EQ(integerOf(value.get(), "fxPortStatus"), 0);
    // Port 7 is fibre on this board, so only fxPortStatus may change.
    state.port.ports[7].portUp = 1;
    value = systemInformation();
    EXPECT_EQ(integerOf(value.get(), "txPortStatus"), 0);
    EXPECT_EQ(integerOf(value.get(), "fxPortStatus"), 1);
}

// Voltage and state are given different values for each supply, so the number in the view tells
// which of the two it came from.
TEST_F(SystemViewsTest, SuppliesAreMillivoltsOnTypeFourteenOnly)
{
    state.board.supplyVoltage[0] = 24000;
    state.board.supplyVoltage[1] = 0;
    state.board.supplyState[0] = 1;
    // The second supply has 0 mV but state 3: type 14 must give 0 and type 1 must give 3.
    state.board.supplyState[1] = 3;
    for (int type : {1, 14}) {
        // The type is changed in a local record passed to the view, so the process's record stays
        // as SetUp left it.
        DeviceInfoStruct record = board();
        record.eepromData.hwType = type;
        JsonPtr value(systemInformationJson(state, record));
        EXPECT_EQ(integerOf(value.get(), "dc1Status"), type == 14 ? 24000 : 1) << type;
        EXPECT_EQ(integerOf(value.get(), "dc2Status"), type == 14 ? 0 : 3) << type;
    }
}

// Two copper ports become fibre in the state while the record keeps its types, which shows where
// the counts are taken from.
TEST_F(SystemViewsTest, DeviceInformationFromLinesPortsAndNames)
{
    state.port.ports[1].portType = 2;  // FiberView
    state.port.ports[2].portType = 9;  // SFP cage
    // The two names differ to show the choice: the PROFINET station name while PROFINET is on,
    // otherwise the basic name. The location comes from the basic data either way.
    state.basic.name = "basic name";
    state.basic.location = "hall 3";
    state.profinet.deviceName = "station-a";
    struct Case {
        const char* name;
        std::set<std::string> lines;
        int profinet;
        int voltages;
        int relays;
        int door;
        int reset;
        const char* deviceName;
    };
    // Each supply and relay line adds one to its count: VDC1 without VDC2 gives one voltage. TK
    // stands behind doorContactSupported and RST_BTN behind numberOfResetTaster.
    const Case cases[] = {
        {"full board, PROFINET on", {"VDC1", "VDC2", "RELAY1", "RELAY2", "TK", "RST_BTN"}, 1, 2, 2, 1, 1, "station-a"},
        {"no VDC2, no TK", {"VDC1", "RELAY1", "RST_BTN"}, 0, 1, 1, 0, 1, "basic name"},
        {"no lines", {}, 0, 0, 0, 0, 0, "basic name"},
    };
    for (const Case& c : cases) {
        state.profinet.profinetEnabled = c.profinet;
        // The line test refers to the case by reference, which is enough as it is used only during
        // this call.
        JsonPtr value(deviceInformationJson(state, deviceInfo,
                                            [&c](const std::string& line) { return c.lines.count(line) != 0; }));
        ASSERT_TRUE(value) << c.name;
        EXPECT_EQ(integerOf(value.get(), "numberOfVoltages"), c.voltages) << c.name;
        EXPECT_EQ(integerOf(value.get(), "numberOfRelais"), c.relays) << c.name;
        EXPECT_EQ(integerOf(value.get(), "doorContactSupported"), c.door) << c.name;
        EXPECT_EQ(integerOf(value.get(), "numberOfResetTaster"), c.reset) << c.name;
        EXPECT_STREQ(json_string_value(json_object_get(value.get(), "name")), c.deviceName) << c.name;
        EXPECT_STREQ(json_string_value(json_object_get(value.get(), "location")), "hall 3");
        // Ports 3 to 6 copper; 1 FiberView, 2 cage, 7 and 8 fibre; the CPU port nowhere.
        EXPECT_EQ(integerOf(value.get(), "numberOfTxPorts"), 4);
        EXPECT_EQ(integerOf(value.get(), "numberOfFxPorts"), 4);
        EXPECT_EQ(integerOf(value.get(), "numberOfFxFiberViewPorts"), 1);
    }
    state.port.ports[5].portType = 12;  // no such type: counted nowhere, reported
    JsonPtr value(deviceInformationJson(state, deviceInfo, [](const std::string&) { return false; }));
    // Of the copper ports 3 to 6, port 5 has dropped out, which leaves 3.
    EXPECT_EQ(integerOf(value.get(), "numberOfTxPorts"), 3);
    // The search text includes the separators, so the number and the message must stand next to
    // each other as fields of the log line.
    EXPECT_NE(folder.readFile("/tmp/logs/logfile.csv").find(",29185,\"Missing case-statement!\""), std::string::npos);
}

// Each value is set on port 4 only and differs from the others, so a member filled from the wrong
// source is noticed.
TEST_F(SystemViewsTest, OverviewPortsAndCounters)
{
    DeviceInfoStruct record = board();
    record.numberOfExternalPorts = 5;  // indices 6 to 8 are left out, copper or not
    // Needs more than 32 bits: cut to 32 bits it would read 7.
    state.features.counters[4].discards = (1ull << 32) + 7;
    // Close to the top of the signed 64-bit range (about 9.22e18) but still inside it, so it stays
    // positive as a JSON integer.
    state.features.counters[4].crcErrors = 9'000'000'000'000'000'000ull;
    // The maximum is expected from column 1 and, on the next line, the current load from column 0.
    state.features.counters[4].netloadMax[1] = 42;
    state.portStatus.load[4][0] = 13;
    state.portStatus.portNeighbourWrong[4] = 1;
    state.topology.ports[4].neighbourIp = "192.168.10.7";
    state.events.portNetloadAlarmVal[4] = 80;
    JsonPtr value(systemOverviewJson(state, record, 17));
    ASSERT_TRUE(value);
    EXPECT_EQ(integerOf(value.get(), "syslogMessageCnt"), 17);
    const json_t* ports = json_object_get(value.get(), "ports");
    ASSERT_EQ(json_array_size(ports), 5u);
    // The list starts with port 1, so entry 3 is port 4.
    const json_t* port = json_array_get(ports, 3);
    EXPECT_EQ(integerOf(port, "portNumber"), 4);
    EXPECT_EQ(integerOf(port, "portDiscards"), static_cast<json_int_t>((1ull << 32) + 7));
    EXPECT_EQ(integerOf(port, "portCrcError"), static_cast<json_int_t>(9'000'000'000'000'000'000ull));
    EXPECT_EQ(integerOf(port, "portNetloadMaxVal"), 42);
    EXPECT_EQ(integerOf(port, "portNetloadCurVal"), 13);
    EXPECT_EQ(integerOf(port, "portNetloadAlarmVal"), 80);
    EXPECT_TRUE(json_is_true(json_object_get(port, "portNeighbourWrong")));
    EXPECT_STREQ(json_string_value(json_object_get(port, "portNeighbourIp")), "192.168.10.7");
    // The last entry is port 5, the highest within numberOfExternalPorts.
    EXPECT_EQ(integerOf(json_array_get(ports, 4), "portNumber"), 5);
}

// Runs on the real event log in the test folder and follows its line count through a reset.
TEST_F(SystemViewsTest, OverviewCountsThePublicLogFromItsLastReset)
{
    writeEventLog(6, kLogPublic, 5001, "one", "t()");
    writeEventLog(6, kLogPrivate, 5002, "private only", "t()");
    writeEventLog(6, kLogPublic, 5003, "two", "t()");
    // Three lines were written, but the private one is not counted.
    EXPECT_EQ(publicLogLineCount(), 2);
    removePublicLog();
    EXPECT_EQ(publicLogLineCount(), 0);
    writeEventLog(5, kLogPublic, 4040, "Logfile reset by User!", "logFileReset()");
    // The message about the reset is itself a public line, so counting restarts at 1, not 0.
    EXPECT_EQ(publicLogLineCount(), 1);
    // This encoder takes no count from its caller, unlike systemOverviewJson; it has to find the 1
    // itself.
    JsonPtr value(encodeSystemOverview(state, 1));
    EXPECT_EQ(integerOf(value.get(), "syslogMessageCnt"), 1);
}

} // namespace
