// poeConfig and poeGuardConfig against the PoE segment, with a daemon's handle publishing
// ports: refusals that write nothing, the guard address checks with Python's ipaddress as the
// oracle, the encode before and after the daemon publishes, the start-up of the files. Runs
// inside a sandbox: the segment has the system's fixed name; files go under a private folder.
#include "Application.h"
#include "ApplicationState.h"
#include "EventLog.h"
#include "FileLogger.h"
#include "PoeObjects.h"
#include "TestFolder.h"
#include "RawPoeSegment.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Drives both PoE objects through their decode, encode and start-up functions and checks the
// result in the segment itself. Three views of one segment work together: the server's handle
// behind decode and encode, a second handle that plays the daemon, and a raw mapping that tests
// read and change directly. Request bodies are built as text and parsed first; a text that is not
// JSON is reported as a failure and reaches decode as null. SetUp gives each test a new segment,
// and publish must run before a set can succeed.
JsonPtr parse(const std::string& text)
{
    JsonPtr value(json_loads(text.c_str(), 0, nullptr));
    EXPECT_TRUE(value) << text;
    return value;
}

std::string sourceFile(const std::string& relative)
{
    // With TV_SOURCE_DIR unset the path starts at the file system root; a file that cannot be
    // opened gives an empty text.
    const char* source = std::getenv("TV_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : "") + "/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The configuration server's usual request bodies.
std::string poeConfig(const std::string& ports, const std::string& head = R"("maxPower": 120000, "enableSnmp": true)")
{
    return "{" + head + R"(, "ports": [)" + ports + "]}";
}
std::string portSetting(int number, bool active, int priority)
{
    return "{\"portNumber\": " + std::to_string(number) + ", \"isActive\": " + (active ? "true" : "false")
           + ", \"priority\": " + std::to_string(priority) + "}";
}
// The defaults fit the segment's fields, so a case can spoil a single value. The numbers are long
// long to let tests pass values wider than those fields, and target goes in without escaping, so
// it must hold no quote or backslash.
std::string guardSetting(int number, bool active, const std::string& target, long long maxMisses = 3,
                         long long startDelay = 10, long long interval = 5, long long offTime = 7)
{
    return "{\"portNumber\": " + std::to_string(number) + ", \"isActive\": " + (active ? "true" : "false")
           + ", \"targetIp\": \"" + target + "\", \"startDelay\": " + std::to_string(startDelay)
           + ", \"maxMisses\": " + std::to_string(maxMisses) + ", \"pingInterval\": " + std::to_string(interval)
           + ", \"turnOffTime\": " + std::to_string(offTime) + "}";
}

class PoeObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplication();
        // Drops a segment that an aborted run may have left under the fixed name, so that the test
        // starts with no published ports.
        shm_unlink(kPoeShmName);
        // The server's handle is a static that outlives each test, so it has to be opened again
        // for the new segment.
        ASSERT_EQ(poeShm().openPoeShm(), 1);
        ASSERT_EQ(daemon.openPoeShm(), 1);
        raw = mapRawPoeSegment();
        ASSERT_NE(raw, nullptr);
        state.ip.ipAddress = "192.168.1.20";
        state.ip.netmask = "255.255.255.0";
        state.ip.gateway = "192.168.1.1";
        resetReplyHeader();
    }
    void TearDown() override { shm_unlink(kPoeShmName); }

    // The daemon publishes ports with these physical port numbers.
    void publish(std::vector<uint8_t> numbers = {4, 3, 2, 1})
    {
        PoeStatus status;
        status.budgetMw = 120000;
        // Records follow the order of numbers, so the default puts port 4 at index 0, port 3 at 1,
        // port 2 at 2 and port 1 at 3; the tests' indexes into raw->ports rely on this.
        for (uint8_t n : numbers) {
            PoePortStatus port;
            port.physicalPort = n;
            port.enabled = 1;
            port.priority = 1;
            status.ports.push_back(port);
        }
        ASSERT_EQ(daemon.writePoeStatusShm(status), 1);
    }
    // The segment's bytes after the mutex, for "nothing was written".
    std::string bytes() const
    {
        // Leaves out the mutex, whose bytes can change when a mere read locks it.
        return std::string(reinterpret_cast<const char*>(&raw->changeFlag),
                           sizeof(PoeInterface) - offsetof(PoeInterface, changeFlag));
    }
    int decodeConfig(const std::string& text) { return decodePoeConfig(state, parse(text).get()); }
    int decodeGuard(const std::string& text) { return decodePoeGuardConfig(state, parse(text).get()); }

    // Members are destroyed in reverse order, so the folder goes last; quiet comes before daemon
    // because daemon's constructor takes it.
    TestFolder folder;
    FileLogger quiet;
    PoeShm daemon{quiet};
    PoeInterface* raw = nullptr;
    ApplicationState state;
};

TEST_F(PoeObjects, PoeConfigRefusalsWriteNothing)
{
    publish();
    struct Case {
        const char* name;
        std::string body;
    };
    // In the first case port 2 is valid and is edited in the copy before port 9 fails, which shows
    // that the good half is not written. 258 would match port 2 if it were cut to eight bits: 258
    // - 256 = 2.
    const Case cases[] = {
        {"a port no record carries", poeConfig(portSetting(2, false, 1) + "," + portSetting(9, true, 1))},
        {"a port number past 255 that is 2 modulo 256", poeConfig(portSetting(258, false, 1))},
        {"priority 4", poeConfig(portSetting(2, true, 4))},
        {"priority -1", poeConfig(portSetting(2, true, -1))},
        {"no maxPower", poeConfig(portSetting(2, false, 1), R"("enableSnmp": true)")},
        {"ports not an array", R"({"maxPower": 1, "enableSnmp": true, "ports": {"portNumber": 2}})"},
        {"an element without priority", poeConfig(R"({"portNumber": 2, "isActive": false})")},
    };
    const std::string before = bytes();
    for (const Case& c : cases) {
        EXPECT_EQ(decodeConfig(c.body), -1) << c.name;
        EXPECT_EQ(bytes(), before) << c.name;
    }

    // 3 and 0 are the two ends of the accepted priority range. Port 3 is not named and keeps the
    // priority 1 that publish gave it.
    ASSERT_EQ(decodeConfig(poeConfig(portSetting(2, false, 3) + "," + portSetting(4, true, 0))), 0);
    EXPECT_EQ(raw->changeFlag, 1);
    EXPECT_EQ(raw->enableSnmp, 1);
    EXPECT_EQ(raw->ports[2].enabled, 0) << "port 2 is the daemon's third record";
    EXPECT_EQ(raw->ports[2].priority, 3u);
    EXPECT_EQ(raw->ports[0].enabled, 1);
    EXPECT_EQ(raw->ports[0].priority, 0u);
    EXPECT_EQ(raw->ports[1].priority, 1u) << "a port not named keeps its values";
}

TEST_F(PoeObjects, BeforeTheDaemonPublishesSetsFailAndStartUpWritesNothing)
{
    const std::string before = bytes();
    EXPECT_EQ(decodeConfig(poeConfig(portSetting(1, false, 0))), -1);
    EXPECT_EQ(decodeGuard(R"({"ports": [)" + guardSetting(1, false, "") + "]}"), -1);
    EXPECT_EQ(bytes(), before);

    // Start-up copies the factory files, keeps them loaded and leaves the segment alone.
    folder.makeFolder("/data/etc/zulServer/config");
    for (const char* name : {"poeConfig", "poeGuardConfig"})
        folder.writeFile(std::string("/data/etc/zulServer/factorySettings/") + name + ".json",
                         sourceFile(std::string("server/core/factorySettings/") + name + ".json"));
    EXPECT_EQ(startupPoeConfig(state, 18), 0);
    EXPECT_EQ(startupPoeGuardConfig(state, 19), 0);
    EXPECT_TRUE(folder.exists("/data/etc/zulServer/config/poeConfig.json"));
    EXPECT_TRUE(folder.exists("/data/etc/zulServer/config/poeGuardConfig.json"));
    EXPECT_TRUE(state.poe.configDocument);
    EXPECT_EQ(bytes(), before);

    // Once ports are published the same start-up applies the files.
    publish();
    // The file now exists in the config folder, so no factory copy is made; it is loaded again and
    // decoded, which sets the change flag.
    EXPECT_EQ(startupPoeConfig(state, 18), 0);
    EXPECT_EQ(raw->changeFlag, 1);
    EXPECT_EQ(raw->ports[0].priority, 3u) << "factory: port 4 Crit";
    EXPECT_EQ(raw->ports[3].priority, 0u) << "factory: port 1 Low";

    // The broken file is present, so the factory file does not replace it; loading fails and
    // start-up returns -1.
    folder.writeFile("/data/etc/zulServer/config/poeGuardConfig.json", "{ not json");
    EXPECT_EQ(startupPoeGuardConfig(state, 19), -1);
}

TEST_F(PoeObjects, EncodeBeforeAndAfterTheDaemonPublishes)
{
    // In the empty segment no record carries a number from 1 to 4, so all four elements fall back
    // to the zeroed record 0 and show port number 0.
    JsonPtr before(encodePoeConfig(state, 1));
    ASSERT_TRUE(before);
    json_t* ports = json_object_get(before.get(), "ports");
    ASSERT_EQ(json_array_size(ports), 4u);
    for (size_t i = 0; i < 4; ++i) {
        json_t* port = json_array_get(ports, i);
        EXPECT_EQ(json_integer_value(json_object_get(port, "portNumber")), 0) << i;
        EXPECT_STREQ(json_string_value(json_object_get(port, "status")), "STATUS_DETECTING");
        EXPECT_STREQ(json_string_value(json_object_get(port, "assignedClass")), "CLASS_UNKNOWN");
        EXPECT_STREQ(json_string_value(json_object_get(port, "detectionState")), "DETECTION_UNKNOWN");
    }

    publish({4, 3, 2});
    // Written through the raw mapping after publishing; encode refreshes its copy first and so
    // sees the values. Index 2 is port 2, index 1 is port 3.
    raw->ports[2].assignedClass = 8;
    raw->ports[2].status = 10;        // past the table: no name
    raw->ports[2].detection = 7;
    raw->ports[2].guardState = 9;
    raw->ports[1].guardState = 4;
    raw->chipTemperature = 41.5;
    raw->firmwareVersion = 2;
    JsonPtr after(encodePoeConfig(state, 1));
    ports = json_object_get(after.get(), "ports");
    json_t* port2 = json_array_get(ports, 1);
    EXPECT_EQ(json_integer_value(json_object_get(port2, "portNumber")), 2);
    EXPECT_STREQ(json_string_value(json_object_get(port2, "assignedClass")), "CLASS_5_4PAIR_SINGLE");
    EXPECT_EQ(json_integer_value(json_object_get(port2, "reservedPower")), 40000);
    EXPECT_STREQ(json_string_value(json_object_get(port2, "status")), "");
    EXPECT_STREQ(json_string_value(json_object_get(port2, "detectionState")), "");
    // Port 1 has no record: record 0 with its own number, as the web front end knows it.
    EXPECT_EQ(json_integer_value(json_object_get(json_array_get(ports, 0), "portNumber")), 4);
    json_t* chip = json_array_get(json_object_get(after.get(), "chips"), 0);
    EXPECT_DOUBLE_EQ(json_real_value(json_object_get(chip, "temperature")), 41.5);
    EXPECT_EQ(json_integer_value(json_object_get(chip, "firmware")), 2);
    EXPECT_EQ(json_integer_value(json_object_get(after.get(), "maxPower")), 120000);

    JsonPtr guards(encodePoeGuardConfig(state, 1));
    json_t* guardPorts = json_object_get(guards.get(), "ports");
    // State 9 of port 2 has no name of its own; element 2 is port 3 with state 4.
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(guardPorts, 1), "status")), "GUARD_UNKNOWN");
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(guardPorts, 2), "status")), "GUARD_DEVICE_REBOOTING");

    // Both encoded documents are accepted as requests.
    EXPECT_EQ(decodePoeConfig(state, after.get()), 0);
    // Extra keys such as status are ignored by json_unpack. Port 4 comes twice, as the element for
    // port 1 fell back to record 0, and a repeated port is simply applied again.
    EXPECT_EQ(decodePoeGuardConfig(state, guards.get()), 0);
}

TEST_F(PoeObjects, GuardValuesTheFieldsCannotHoldAreRefused)
{
    publish();
    struct Case {
        const char* name;
        std::string element;
    };
    // The limits are 255 for maxMisses, 65535 for the three times and 31 characters for the
    // target; each number spoiled here is past its limit or below 0, and the target is one
    // character too long.
    const Case cases[] = {
        {"maxMisses 300", guardSetting(2, false, "", 300)},
        {"maxMisses -1", guardSetting(2, false, "", -1)},
        {"startDelay 65536", guardSetting(2, false, "", 3, 65536)},
        {"pingInterval 70000", guardSetting(2, false, "", 3, 1, 70000)},
        {"turnOffTime -5", guardSetting(2, false, "", 3, 1, 1, -5)},
        {"a 32-character target", guardSetting(2, false, std::string(32, 'x'))},
        {"a port no record carries", guardSetting(9, false, "")},
        {"a missing key", R"({"portNumber": 2, "isActive": false, "targetIp": ""})"},
    };
    const std::string before = bytes();
    for (const Case& c : cases) {
        // The valid element for port 3 comes first, so each refusal happens after the copy has
        // already been edited.
        EXPECT_EQ(decodeGuard(R"({"ports": [)" + guardSetting(3, false, "") + "," + c.element + "]}"), -1) << c.name;
        EXPECT_EQ(bytes(), before) << c.name;
    }
    EXPECT_EQ(decodeGuard(R"({"other": []})"), -1);

    // The largest values fit; an inactive guard takes any text.
    ASSERT_EQ(decodeGuard(R"({"ports": [)" + guardSetting(2, false, std::string(31, '~'), 255, 65535, 65535, 65535)
                          + "]}"),
              0);
    const PoePortRecord& record = raw->ports[2];
    EXPECT_EQ(std::string(record.guardTarget), std::string(31, '~'));
    EXPECT_EQ(record.guardMaxMisses, 255);
    EXPECT_EQ(record.guardStartDelay, 65535);
    EXPECT_EQ(record.guardPingInterval, 65535);
    EXPECT_EQ(record.guardOffTime, 65535);
    EXPECT_EQ(record.guardEnabled, 0);
    EXPECT_EQ(raw->changeFlag, 1);
}

// Python's ipaddress decides for each device subnet and target what the checks must say.
TEST_F(PoeObjects, GuardAddressTableAgainstPythonsIpaddress)
{
    publish();
    // Each of the 3 subnets gets 7 edge addresses, 20 random ones and 10 hosts of its own: 37
    // targets, 111 lines in all. The fixed seed keeps the targets the same from run to run. Each
    // line holds device, mask, gateway, target and the expected key or ok.
    const char* script = R"PY(
import ipaddress, random
random.seed(7)
for net_text, device, gateway in (("192.168.1.0/24", "192.168.1.20", "192.168.1.1"),
                                  ("10.20.0.0/16", "10.20.3.4", "10.20.0.1"),
                                  ("172.16.5.32/28", "172.16.5.40", "172.16.5.33")):
    net = ipaddress.ip_network(net_text)
    targets = [net.network_address, net.broadcast_address, net.network_address + 1, net.broadcast_address - 1,
               net.broadcast_address + 1, net.network_address - 1, ipaddress.ip_address("8.8.8.8")]
    targets += [ipaddress.ip_address(random.getrandbits(32)) for _ in range(20)]
    targets += [net.network_address + random.randrange(1, net.num_addresses - 1) for _ in range(10)]
    for t in targets:
        if t in (net.network_address, net.broadcast_address):
            want = "KEY_IP_INVALID"
        elif t not in net:
            want = "KEY_WRONG_SUBNET"
        else:
            want = "ok"
        # A target that is another subnet's network or broadcast address under this mask is
        # refused as such first.
        host = int(t) & int(net.hostmask)
        if want == "KEY_WRONG_SUBNET" and host in (0, int(net.hostmask)):
            want = "KEY_IP_INVALID"
        print(device, net.netmask, gateway, t, want)
)PY";
    const std::string scriptFile = folder.path("/oracle.py");
    folder.writeFile("/oracle.py", script);
    // popen starts Python directly and not through the folder's recording runner, which would run
    // nothing.
    std::FILE* pipe = ::popen(("/usr/bin/python3 " + scriptFile).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256];
    int cases = 0;
    while (std::fgets(line, sizeof line, pipe)) {
        char device[32], mask[32], gateway[32], target[32], want[32];
        ASSERT_EQ(std::sscanf(line, "%31s %31s %31s %31s %31s", device, mask, gateway, target, want), 5) << line;
        state.ip.ipAddress = device;
        state.ip.netmask = mask;
        state.ip.gateway = gateway;
        resetReplyHeader();
        // Cleared for each target, so that a 1 afterwards comes from this request alone.
        raw->changeFlag = 0;
        int result = decodeGuard(R"({"ports": [)" + guardSetting(1, true, target) + "]}");
        std::optional<ReplyHeader> header = takeReplyHeader();
        std::string what = std::string(target) + " in " + device + "/" + mask;
        if (std::string(want) == "ok") {
            EXPECT_EQ(result, 0) << what;
            EXPECT_FALSE(header) << what;
            EXPECT_EQ(raw->changeFlag, 1) << what;
            EXPECT_STREQ(raw->ports[3].guardTarget, target) << what;
        } else {
            EXPECT_EQ(result, -1) << what;
            ASSERT_TRUE(header) << what;
            EXPECT_EQ(header->message, want) << what;
            EXPECT_EQ(header->code, std::string(want) == "KEY_IP_INVALID" ? 34152 : 34249) << what;
            EXPECT_EQ(raw->changeFlag, 0) << what;
        }
        ++cases;
    }
    EXPECT_EQ(::pclose(pipe), 0);
    // With no output the loop would pass without a single check; 111 lines are expected, so 100
    // also catches a script that stops early.
    EXPECT_GE(cases, 100);

    // Inactive guards take any text; no check runs.
    resetReplyHeader();
    EXPECT_EQ(decodeGuard(R"({"ports": [)" + guardSetting(1, false, "not an address") + "]}"), 0);
    EXPECT_FALSE(takeReplyHeader());
}

} // namespace
