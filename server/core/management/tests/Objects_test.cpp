// The basicSettings, profinetConfig and topologyConfig objects: the decode forms, refusals
// while a controller holds an AR, the forced LLDP and ping switches, and the neighbours.
#include "BridgeFixture.h"

#include "BasicSettings.h"
#include "Json.h"
#include "ProfinetConfig.h"
#include "TopologyConfig.h"

namespace {

using Objects = BridgeFixture;

// EXPECT is used because an ASSERT cannot leave a function that returns a value; after a parse
// error the caller gets null. Callers pass the result as parse(...).get(), and the temporary lives
// until that call has returned, so the pointer must not be kept any longer.
JsonPtr parse(const char* text)
{
    JsonPtr value(json_loads(text, 0, nullptr));
    EXPECT_TRUE(value) << text;
    return value;
}

// Gives 0 when no reply header was set, so a check for 0 means that the call made no remark to the
// user.
int headerCode()
{
    auto header = takeReplyHeader();
    return header ? header->code : 0;
}

TEST_F(Objects, BasicSettingsForms)
{
    state.basic.location = "old place";
    // The name alone is a valid form, and fields that are not sent keep their old value.
    EXPECT_EQ(decodeBasicSettings(state, parse(R"({"name": "sw1"})").get()), 0);
    EXPECT_EQ(state.basic.name, "sw1");
    EXPECT_EQ(state.basic.location, "old place");
    // The long form accepts a key it does not know. The PROFINET object further down refuses one.
    EXPECT_EQ(decodeBasicSettings(state, parse(R"({"name": "sw2", "location": "L", "contactPerson": "C", "x": 1})").get()), 0);
    EXPECT_EQ(state.basic.contactPerson, "C");
    // Without a name, or with a name that is no text, the object is refused. The check for "sw2"
    // shows that neither attempt touched the state.
    EXPECT_EQ(decodeBasicSettings(state, parse(R"({"location": "L"})").get()), -1);
    EXPECT_EQ(decodeBasicSettings(state, parse(R"({"name": 5})").get()), -1);
    EXPECT_EQ(state.basic.name, "sw2");
    // A name that is too long is cut to 255 characters and still accepted. From the daemon's
    // record up to 256 are taken, see TextsAreCutToTheirFields.
    std::string longName(300, 'a');
    JsonPtr value(json_pack("{s:s}", "name", longName.c_str()));
    EXPECT_EQ(decodeBasicSettings(state, value.get()), 0);
    EXPECT_EQ(state.basic.name.size(), 255u);
}

TEST_F(Objects, BasicSettingsSetPublishes)
{
    // The test calls no writeManagementShm itself: the setter has to publish before it returns, or
    // the record would still be empty in the next check.
    EXPECT_EQ(setBasicSettings(parse(R"({"name": "n", "location": "l", "contactPerson": "c"})").get(), state, 3), 0);
    EXPECT_STREQ(record->sysName, "n");
    EXPECT_STREQ(record->location, "l");
    EXPECT_EQ(record->updateProfinet & (kMgmtSysName | kMgmtBasicSettings), kMgmtSysName | kMgmtBasicSettings);
    EXPECT_EQ(record->nameChange, kMgmtNameChanged);
}

// The longest form, with the controller fields. Each form names a different device and a different
// port, so the state shows which one was decoded.
const char* kFormA = R"({"useProfinet": true, "arStatus": "", "deviceName": "dev-a", "controllerMac": "", "controller": "",
    "ports": [{"portNumber": 1, "portName": "P1", "dcpStatus": false}]})";
// The form without controllerMac and controller.
const char* kFormB = R"({"useProfinet": true, "arStatus": "", "deviceName": "dev-b",
    "ports": [{"portNumber": 2, "portName": "P2", "dcpStatus": false}]})";
// The form without useProfinet. It counts as on: the test below expects profinetEnabled to be 1
// for it.
const char* kFormC = R"({"arStatus": "", "deviceName": "dev-c", "controllerMac": "", "controller": "",
    "ports": [{"portNumber": 3, "portName": "P3", "dcpStatus": false}]})";

TEST_F(Objects, ProfinetConfigForms)
{
    // The forms are matched strictly: an extra key in the object or in a port, a port number sent
    // as text, or ports that are no array refuse everything. A bad port number depends on its
    // place. 99 in the first entry refuses the object, while 99 after a good entry ends with
    // result 0 and the good port 4 is applied.
    struct Case {
        const char* text;
        int result;
        const char* name;  // the state's name afterwards
        int port;          // port whose DCP flags went off
    } cases[] = {
        {kFormA, 0, "dev-a", 1},
        {kFormB, 0, "dev-b", 2},
        {kFormC, 0, "dev-c", 3},
        {R"({"useProfinet": true, "arStatus": "", "deviceName": "x", "ports": [], "extra": 1})", -1, "keep", 0},
        {R"({"useProfinet": true, "arStatus": "", "deviceName": "x",
            "ports": [{"portNumber": 1, "portName": "P1", "dcpStatus": false, "more": 1}]})", -1, "keep", 0},
        {R"({"useProfinet": true, "arStatus": "", "deviceName": "x", "ports": [{"portNumber": "1"}]})", -1, "keep", 0},
        {R"({"useProfinet": true, "arStatus": "", "deviceName": "x", "ports": {}})", -1, "keep", 0},
        {R"({"useProfinet": true, "arStatus": "", "deviceName": "x",
            "ports": [{"portNumber": 99, "portName": "", "dcpStatus": false}]})", -1, "keep", 0},
        {R"({"useProfinet": true, "arStatus": "", "deviceName": "late", "ports": [
            {"portNumber": 4, "portName": "", "dcpStatus": false},
            {"portNumber": 99, "portName": "", "dcpStatus": false}]})", 0, "late", 4},
    };
    for (const Case& c : cases) {
        // A fresh state for each case, so that values decoded before cannot pass for the result of
        // this one.
        ApplicationState s;
        s.profinet.deviceName = "keep";
        // All flags start on, so the one port that a form switches off stands out.
        for (int p = 0; p < 11; ++p)
            s.profinet.dcpStatus[p] = s.profinet.dcpStatus2[p] = 1;
        EXPECT_EQ(decodeProfinetConfig(s, parse(c.text).get()), c.result) << c.text;
        EXPECT_EQ(s.profinet.deviceName, c.name) << c.text;
        EXPECT_EQ(s.profinet.profinetEnabled, c.result == 0 ? 1 : 0) << c.text;
        // Refused cases have port 0 in the table, which matches none of the ports 1 to 10, so each
        // flag must still be on.
        for (int p = 1; p <= 10; ++p)
            EXPECT_EQ(s.profinet.dcpStatus[p], p == c.port ? 0 : 1) << c.text << " port " << p;
    }
    EXPECT_GE(count(privateLog(), "26032"), 1);
}

TEST_F(Objects, ProfinetOnRefusedOrTakenAsOff)
{
    // On this hardware a request for PROFINET is accepted but taken as off, and no reply header
    // tells of it.
    state.server.hardwareType = 12;
    EXPECT_EQ(decodeProfinetConfig(state, parse(kFormB).get()), 0);
    EXPECT_EQ(state.profinet.profinetEnabled, 0);
    EXPECT_EQ(headerCode(), 0);

    state.server.hardwareType = 1;
    // A device that is not compliant refuses the same request instead, with a reply code. The name
    // is set again because the first decode has put "dev-b" there.
    deviceInfo.isProfinetCompliant = 0;
    state.profinet.deviceName = "keep";
    EXPECT_EQ(decodeProfinetConfig(state, parse(kFormB).get()), -1);
    EXPECT_EQ(headerCode(), 26230);
    EXPECT_EQ(state.profinet.deviceName, "keep");
}

TEST_F(Objects, OnlineRefusesProfinetAndTopologySets)
{
    // While a controller is online both setters refuse, each with its own code, and leave name and
    // interval as they were.
    state.profinet.arStatus = "Online";
    EXPECT_EQ(setProfinetConfig(parse(kFormB).get(), state, 32), -1);
    EXPECT_EQ(headerCode(), 26266);
    EXPECT_TRUE(state.profinet.deviceName.empty());
    EXPECT_EQ(setTopologyConfigProtocol(parse(R"({"useLldp": false, "lldpInterval": 9})").get(), state, 33), -1);
    EXPECT_EQ(headerCode(), 20265);
    EXPECT_EQ(state.topology.lldpInterval, 5);
}

TEST_F(Objects, ProfinetOnForcesLldpAndPing)
{
    // LLDP starts off so that the forced switch shows. Ping is forced on too, and the 0 written
    // for it is the opposite of activatePing, which becomes 1. Only the access row has to be
    // stored here.
    state.topology.useLldp = 0;
    EXPECT_EQ(setProfinetConfig(parse(kFormB).get(), state, 32), 0);
    EXPECT_EQ(state.topology.useLldp, 1);
    EXPECT_EQ(state.access.activatePing, 1);
    EXPECT_EQ(icmpWrites, std::vector<std::string>{"0"});
    EXPECT_EQ(stores, std::vector<std::string>{"accessConfig"});
    EXPECT_EQ(headerCode(), 26286);
    EXPECT_EQ(record->profinetEnable, 1);
    EXPECT_EQ(record->lldpEnable, 1);
    // Both bits must be raised together. Others may be raised as well and are not judged.
    constexpr uint32_t kRaised = kMgmtProfinetEnable | kMgmtStationName;
    EXPECT_EQ(record->updateProfinet & kRaised, kRaised);
}

TEST_F(Objects, DcpMasksAgainstTheAddressTable)
{
    // A single dcpStatus from the web steers both multicast addresses, so the two masks are equal.
    // All ports 0 to 10 make 0x7ff. Without port 2 (0x004) that is 0x7fb, without ports 1 and 10
    // (0x002 and 0x400) it is 0x3fd. With no port off the entries are deleted.
    struct Case {
        std::vector<int> off;  // ports with dcpStatus false
        std::vector<std::string> fdb;
    } cases[] = {
        {{}, {"01:0e:cf:00:00:01 deleted", "01:0e:cf:00:00:00 deleted"}},
        {{2}, {"01:0e:cf:00:00:01 " + std::to_string(0x7fb), "01:0e:cf:00:00:00 " + std::to_string(0x7fb)}},
        {{1, 10}, {"01:0e:cf:00:00:01 " + std::to_string(0x3fd), "01:0e:cf:00:00:00 " + std::to_string(0x3fd)}},
    };
    for (const Case& c : cases) {
        fdb.clear();
        // The empty texts are needed because the decoder refuses an object whose keys fit none of
        // its forms.
        std::string text = R"({"useProfinet": false, "arStatus": "", "deviceName": "", "ports": [)";
        for (int p = 1; p <= 10; ++p) {
            bool off = std::find(c.off.begin(), c.off.end(), p) != c.off.end();
            text += (p > 1 ? "," : "") + std::string(R"({"portNumber": )") + std::to_string(p)
                    + R"(, "portName": "", "dcpStatus": )" + (off ? "false" : "true") + "}";
        }
        text += "]}";
        EXPECT_EQ(setProfinetConfig(parse(text.c_str()).get(), state, 32), 0);
        EXPECT_EQ(fdb, c.fdb);
    }
}

TEST_F(Objects, ProfinetEncodeListsFrontPorts)
{
    // Type -1 marks a port the device does not have. It is left out of the list, so nine entries
    // remain of ten, and the first one is port 1, not the CPU port.
    deviceInfo.portType[7] = -1;
    std::strcpy(state.port.ports[1].portName, "Port 1");
    JsonPtr value(encodeProfinetConfig(state, 1));
    ASSERT_TRUE(value);
    json_t* ports = json_object_get(value.get(), "ports");
    EXPECT_EQ(json_array_size(ports), 9u);
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(ports, 0), "portName")), "Port 1");
    // Its own encoding decodes again (form a).
    EXPECT_EQ(decodeProfinetConfig(state, value.get()), 0);
}

TEST_F(Objects, MissingProfinetFilesAreRegeneratedWithDcpOn)
{
    // Factory form: PROFINET on; working form: PROFINET off. Both keep DCP on every front port,
    // so a fresh device forwards DCP multicast like any other.
    ASSERT_EQ(startupProfinetConfig(state, 32), 0);
    struct Case {
        const char* file;
        bool useProfinet;
    } cases[] = {{"/data/etc/zulServer/factorySettings/profinetConfig.json", true},
                 {"/data/etc/zulServer/config/profinetConfig.json", false}};
    for (const Case& c : cases) {
        // Reads the files from the folder and not the state, since the regenerated files
        // themselves are tested.
        JsonPtr stored(json_loads(folder.readFile(c.file).c_str(), 0, nullptr));
        ASSERT_TRUE(stored) << c.file;
        EXPECT_EQ(json_is_true(json_object_get(stored.get(), "useProfinet")), c.useProfinet) << c.file;
        json_t* ports = json_object_get(stored.get(), "ports");
        ASSERT_EQ(json_array_size(ports), 10u) << c.file;
        for (size_t i = 0; i < json_array_size(ports); ++i)
            EXPECT_TRUE(json_is_true(json_object_get(json_array_get(ports, i), "dcpStatus"))) << c.file << " " << i;
    }
    // The state follows the working file, where PROFINET is off, not the factory file.
    EXPECT_EQ(state.profinet.profinetEnabled, 0);
    EXPECT_EQ(fdb, (std::vector<std::string>{"01:0e:cf:00:00:01 deleted", "01:0e:cf:00:00:00 deleted"}));
}

TEST_F(Objects, TopologyLldpStaysOnWithProfinet)
{
    state.profinet.profinetEnabled = 1;
    // With PROFINET on, the request to switch LLDP off succeeds in part: the new interval is
    // taken, LLDP stays on and the reply code says so.
    EXPECT_EQ(setTopologyConfigProtocol(parse(R"({"useLldp": false, "lldpInterval": 7})").get(), state, 33), 0);
    EXPECT_EQ(headerCode(), 20145);
    EXPECT_EQ(state.topology.useLldp, 1);
    EXPECT_EQ(state.topology.lldpInterval, 7);
    EXPECT_EQ(sides, (std::vector<std::string>{"profinet", "web"}));
    // The second argument selects the form. 0 gives the one for the file, without the neighbours,
    // and 1 gives the reply with topologyPorts, as used in NeighboursReadWithinTheirFields.
    JsonPtr file(encodeTopologyConfig(state, 0));
    EXPECT_EQ(dumpJson(file.get()).find("topologyPorts"), std::string::npos);
    EXPECT_TRUE(json_is_true(json_object_get(file.get(), "useLldp")));

    // The same request with PROFINET off does switch LLDP off.
    state.profinet.profinetEnabled = 0;
    EXPECT_EQ(setTopologyConfigProtocol(parse(R"({"useLldp": false, "lldpInterval": 7})").get(), state, 33), 0);
    EXPECT_EQ(state.topology.useLldp, 0);
    // Both keys are required. The lone useLldp is refused and does not switch LLDP on again.
    EXPECT_EQ(decodeTopologyConfig(state, parse(R"({"useLldp": true})").get()), -1);
    EXPECT_EQ(state.topology.useLldp, 0);
}

TEST_F(Objects, WebLldpIntervalsAreNotHeldToTheAgentsRange)
{
    // The rows share one state, so their order matters: the two refused rows must leave the -3 of
    // the row before them. 2147483648 is one more than a 32-bit int can hold.
    struct Case {
        const char* body;
        int result;
        int interval;  // afterwards
    } cases[] = {
        {R"({"useLldp": true, "lldpInterval": 0})", 0, 0},
        {R"({"useLldp": true, "lldpInterval": 40000})", 0, 40000},
        {R"({"useLldp": true, "lldpInterval": -3})", 0, -3},
        {R"({"useLldp": true, "lldpInterval": 2147483648})", -1, -3},  // past the state's int
        {R"({"useLldp": true, "lldpInterval": "5"})", -1, -3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeTopologyConfig(state, parse(c.body).get()), c.result) << c.body;
        EXPECT_EQ(state.topology.lldpInterval, c.interval) << c.body;
    }
}

TEST_F(Objects, NeighboursReadWithinTheirFields)
{
    // Port 3 does not exist on this device, so the text written to its entry below must not reach
    // the state.
    deviceInfo.portType[3] = -1;
    std::strcpy(record->neighbours[1].chassisId, "switch-b");
    std::strcpy(record->neighbours[1].portId, "port-003");
    std::strcpy(record->neighbours[1].mgmtAddress, "10.0.0.9");
    std::strcpy(record->neighbours[2].portId, "only-port");
    // A full address field runs straight into the next record's subtype word.
    std::memset(record->neighbours[4].mgmtAddress, '7', sizeof record->neighbours[4].mgmtAddress);
    // The character '7' is 0x37, so this word looks like four more digits. A read that went past
    // the address field would return more than 16 of them.
    record->neighbours[5].chassisIdSubtype = 0x37373737;
    // Both texts are full to the last byte. A read past either field could make the joined text
    // longer than the 275 characters expected below.
    std::memset(record->neighbours[6].chassisId, 'c', sizeof record->neighbours[6].chassisId);
    std::memset(record->neighbours[6].portId, 'p', sizeof record->neighbours[6].portId);
    std::strcpy(record->neighbours[10].chassisId, "last");
    std::strcpy(record->neighbours[3].chassisId, "no port here");
    std::strcpy(record->neighbours[0].chassisId, "cpu");
    readTopologyNeighbours(state, record.get());
    EXPECT_EQ(state.topology.ports[1].neighbourPortDescription, "switch-b; port-003");
    EXPECT_EQ(state.topology.ports[1].neighbourIp, "10.0.0.9");
    // Without a chassis id the port id stands alone, with no separator. The other way round, as
    // for port 10, the separator stays and the text is "last; ".
    EXPECT_EQ(state.topology.ports[2].neighbourPortDescription, "only-port");
    EXPECT_EQ(state.topology.ports[4].neighbourIp, std::string(16, '7'));
    EXPECT_EQ(state.topology.ports[6].neighbourPortDescription.size(), 275u);
    EXPECT_EQ(state.topology.ports[10].neighbourPortDescription, "last; ");
    EXPECT_TRUE(state.topology.ports[3].neighbourPortDescription.empty());
    EXPECT_TRUE(state.topology.ports[0].neighbourPortDescription.empty());

    JsonPtr reply(encodeTopologyConfig(state, 1));
    json_t* ports = json_object_get(reply.get(), "topologyPorts");
    ASSERT_EQ(json_array_size(ports), 9u);
    // Port 3 is left out, so port 10 has index 8. A reader of the reply has to go by portNumber
    // and not by the position.
    json_t* last = json_array_get(ports, 8);
    EXPECT_EQ(json_integer_value(json_object_get(last, "portNumber")), 10);
    EXPECT_STREQ(json_string_value(json_object_get(last, "neighbourPortDescription")), "last; ");
}

} // namespace
