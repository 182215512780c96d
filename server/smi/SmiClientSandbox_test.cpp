// The client against the protocol-daemon stand-ins on their real socket paths. Runs inside a
// sandbox (private /tmp); outside one every test skips rather than touch the host's /tmp.
#include "SmiClient.h"
#include "SmiErrors.h"
#include "SmiIfRequests.h"
#include "Smi8021xRequests.h"
#include "SmiMrpRequests.h"
#include "SmiMstpRequests.h"
#include "SmiIgmpRequests.h"
#include "SmiQosRequests.h"
#include "SmiVlanRequests.h"
#include "MrpContract.h"
#include "testing/SmiPair.h"

#include <tvSwitch/fakes/FakeClock.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// The sandbox is recognised by a marker path on disk, so the answer stays the same for the whole
// run. SetUp asks it before anything touches a socket, because the daemons' socket paths are fixed
// names in /tmp and would otherwise collide with whatever the host keeps there.
bool inSandbox()
{
    return std::filesystem::exists("/run/tvSandbox");
}

using smitest::mutexFree;

int connectTo(const std::string& path)
{
    sockaddr_un address{};
    // The address was zeroed and the copy stops one byte short of the field, so the path stays
    // terminated even when it is too long; such a path is cut.
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Close-on-exec keeps this descriptor out of programs that the tests start later. An inherited
    // copy would hold the connection open after the test has closed its own.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Polls up to 500 times with 10 ms between tries, so a condition that stays false costs at least 5
// seconds before false comes back. The first check comes before the first sleep, so a condition
// that already holds costs nothing. The condition may run many times and must tolerate that.
bool waitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// One line to a stand-in's control socket; its whole answer.
std::string controlLine(const std::string& role, const std::string& line)
{
    // The path follows the same pattern that startStandIn passes as --control. Both places must
    // change together, or every scripted rule is lost.
    const int fd = connectTo("/tmp/.tvStandin-" + role + ".ctl");
    if (fd < 0)
        return "";
    const std::string out = line + "\n";
    // A failed or short write gives the same empty answer as a missing socket. Callers compare
    // with "ok\n" or search a dump, so either case shows up as a failed expectation in the test.
    if (write(fd, out.data(), out.size()) != ssize_t(out.size())) {
        close(fd);
        return "";
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, size_t(n));
    close(fd);
    return answer;
}

// A stand-in of one role with its control socket, started by the test.
pid_t startStandIn(const std::string& role, const std::string& output = "")
{
    const std::string control = "/tmp/.tvStandin-" + role + ".ctl";
    const pid_t pid = fork();
    if (pid == 0) {
        if (!output.empty()) {
            const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
                _exit(126);
        }
        execl(TV_STANDIN_BIN, TV_STANDIN_BIN, "--role", role.c_str(), "--ports", "4", "--control", control.c_str(),
              nullptr);
        _exit(127);
    }
    const bool up = waitFor([&] {
        const int fd = connectTo(control);
        if (fd >= 0)
            close(fd);
        return fd >= 0;
    });
    if (!up) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

void stopStandIn(pid_t pid)
{
    // The guard matters for -1, which startStandIn returns on failure: kill with -1 signals every
    // process the caller may signal, and with 0 its own process group. The wait afterwards makes
    // sure the process is gone, with its output complete, before the caller goes on.
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

const std::map<std::string, std::string> kSockets = {
    {"nsm", "/tmp/.nsmapiserv"},   {"lacp", "/tmp/.lacpapiserv"},   {"mstp", "/tmp/.mstpapiserv"},
    {"rmon", "/tmp/.rmonapiserv"}, {"802.1x", "/tmp/.8021xapiserv"}, {"mrp", "/tmp/.ringvaultapiserv"},
};

class StandIns : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running, but TearDown still runs. That is why
    // TearDown has to work with no client and an empty daemon map.
    void SetUp() override
    {
        if (!inSandbox())
            GTEST_SKIP() << "needs the sandbox's private /tmp";
        // The sink keeps just the event code, in order of arrival. It captures this, so it must
        // not outlive the fixture; TearDown takes it out again.
        smi_client_set_event_sink([this](int, int, int code, const char*, const char*) { events.push_back(code); });
    }
    // The order counts. The client stops while its daemons still run, then the mutex and the
    // module allocations are checked, and after that the daemons end. The sink goes last, so
    // events raised during the stop still have a place to go.
    void TearDown() override
    {
        stopSmiClient(0);
        // Every test inherits these two checks: no path through the client may leave the API mutex
        // locked, and every module that was allocated must be released once the client has
        // stopped.
        EXPECT_TRUE(mutexFree());
        EXPECT_EQ(kit::allocatedCount(kit::MemType::SmiModule), 0u);
        for (auto& [role, pid] : daemons) {
            // Each entry must be a child that nobody has waited for yet. A test that ends a daemon
            // itself has to erase its entry, or this loop would signal a pid that may by now
            // belong to another process.
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        smi_client_set_event_sink(nullptr);
    }

    void start(const std::vector<std::string>& roles)
    {
        for (const std::string& role : roles) {
            const pid_t pid = startStandIn(role);
            ASSERT_GT(pid, 0) << role;
            daemons[role] = pid;
        }
    }

    std::string control(const std::string& role, const std::string& line) { return controlLine(role, line); }

    std::map<std::string, pid_t> daemons;
    // Event codes since SetUp. It is not cleared between two starts of the client within one test,
    // so comparing the whole vector works after a single start.
    std::vector<int> events;
};

// One absent daemon must not stop the start: the result is still 0, the failure is kept in
// smiStartFailures and reported as a single event, and the five other slots end up connected.
TEST_F(StandIns, MissingMrpDaemonIsRecordedAndTheOthersConnect)
{
    start({"nsm", "lacp", "mstp", "rmon", "802.1x"});
    testing::internal::CaptureStdout();
    ASSERT_EQ(startSmiClient(1), 0);
    // The output is compared to the byte, including the terminal sequences that switch to green
    // and back, so any extra line printed during the start fails the test.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Starting SMI client... \33[32mokay\33[0m\n");
    EXPECT_EQ(events, std::vector<int>{2137});
    EXPECT_TRUE(smiStartFailures.mrpFailed);
    EXPECT_FALSE(smiStartFailures.nsmFailed);
    EXPECT_FALSE(smiStartFailures.mstpFailed);
    // Relies on the slot numbers from kSlotNsm to kSlot8021x being consecutive, with the MRP slot
    // outside that range.
    for (int slot = kSlotNsm; slot <= kSlot8021x; ++slot) {
        SmiConnection* c = smiSlotConnection(smiClient, slot);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->connected) << slot;
    }
    SmiConnection* mrp = smiSlotConnection(smiClient, kSlotMrp);
    // Either outcome is accepted: no connection object at all, or one that is not connected. The
    // request below must cope with both.
    EXPECT_TRUE(mrp == nullptr || !mrp->connected);
    // Sending a service request expects the caller to hold the API mutex. When the send fails
    // there is no reply to wait for, so the caller unlocks it here. After a successful send the
    // wait for the reply releases it, as ScriptedFaultsNeverHangTheClient shows.
    pthread_mutex_lock(&smiApiMutex);
    EXPECT_EQ(smi_client_send_service_request(mrp), -1959);
    pthread_mutex_unlock(&smiApiMutex);
    EXPECT_TRUE(mutexFree());
}

// Works one level below startSmiClient to see the raw result of the module start, a set of failure
// bits. Comparing for equality, not testing one bit, proves that the five other modules set none.
TEST_F(StandIns, Missing8021xSetsOnlyItsBit)
{
    start({"nsm", "lacp", "mstp", "rmon", "mrp"});
    SmiClient* client = smi_client_create(1);
    smi_client_set_modules(client, 8, nullptr);
    EXPECT_EQ(smi_client_start_modules(client), kSmiFail8021x);
    // Six modules although five daemons run: a module whose connection failed stays allocated, and
    // is released when the client stops.
    EXPECT_EQ(kit::allocatedCount(kit::MemType::SmiModule), 6u);
    smiClient = client; // stopped by the fixture
}

// Walks the interface and bridge requests in one long sequence on one connection. Later checks
// build on earlier sets, down to the dump at the end, so moving or removing a call can change what
// a later line expects.
TEST_F(StandIns, SetThenGetOnTheNsmStandIn)
{
    start({"nsm"});
    // The start gives 0 with just the NSM daemon running. Missing daemons are recorded elsewhere,
    // so this assertion alone does not say that the NSM connection came up; the first request
    // does.
    ASSERT_EQ(startSmiClient(0), 0);
    SmiClient* c = smiClient;
    uint32_t value = 0;

    ASSERT_EQ(smi_if_set_mtu(c, "eth1", 9000), 0);
    ASSERT_EQ(smi_if_get_mtu(c, "eth1", &value), 0);
    EXPECT_EQ(value, 9000u);
    // The speed is text with a decimal comma, while the bandwidth is read back as a number: "2,5G"
    // becomes 2500.
    ASSERT_EQ(smi_if_set_speed(c, "eth2", "2,5G"), 0);
    ASSERT_EQ(smi_if_get_bandwidth(c, "eth2", &value), 0);
    EXPECT_EQ(value, 2500u);
    ASSERT_EQ(smi_if_set_autoneg(c, "eth1"), 0);
    ASSERT_EQ(smi_if_get_autoneg(c, "eth1", &value), 0);
    EXPECT_EQ(value, 1u);
    // value still holds 1 from the autonegotiation read, so the 0 expected below has to come from
    // the daemon's reply. The second multicast read further down works the same way.
    ASSERT_EQ(smi_if_set_duplex(c, "eth1", 0), 0);
    ASSERT_EQ(smi_if_get_duplex(c, "eth1", &value), 0);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(smi_if_set_mcast(c, "eth3"), 0);
    ASSERT_EQ(smi_if_get_mcast(c, "eth3", &value), 0);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(smi_if_unset_mcast(c, "eth3"), 0);
    ASSERT_EQ(smi_if_get_mcast(c, "eth3", &value), 0);
    EXPECT_EQ(value, 0u);
    // 258 is 256 + 2, and just the low byte comes back, so the read gives 2. The brief record and
    // the dump below expect the same 2.
    ASSERT_EQ(smi_if_set_mdix(c, "eth1", 258), 0);
    ASSERT_EQ(smi_if_get_mdix(c, "eth1", &value), 0);
    EXPECT_EQ(value, 2u);
    ASSERT_EQ(smi_if_set_up(c, "eth1"), 0);
    ASSERT_EQ(smi_if_get_flags(c, "eth1", &value), 0);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(smi_if_get_change(c, "eth1", &value), 0);
    EXPECT_EQ(value, 1u);

    // One request returns several fields at once. It must agree with what the single reads gave:
    // the MTU of 9000, the flag set by bringing the port up, and the MDI-X value 2.
    SmiIfRecord brief{};
    ASSERT_EQ(smi_if_get_brief(c, "eth1", &brief), 0);
    EXPECT_EQ(brief.mtu, 9000u);
    EXPECT_EQ(brief.flags, 1u);
    EXPECT_EQ(brief.mdix, 2u);

    uint8_t stats[kIfStatisticsSize] = {};
    ASSERT_EQ(smi_if_get_statistics(c, "eth2", stats), 0);
    EXPECT_EQ(stats[0], 32);
    EXPECT_EQ(stats[167], uint8_t(32 + 167));
    ASSERT_EQ(smi_if_clear_statistics(c, "eth2"), 0);
    ASSERT_EQ(smi_if_get_statistics(c, "eth2", stats), 0);
    EXPECT_EQ(stats[167], 0);
    // The first byte starts as 1 so that the expected 0 proves the reply was copied in. topology
    // below starts at 9 for the same reason.
    uint8_t table[kIfTrafficClassSize] = {1};
    ASSERT_EQ(smi_if_get_traffic_class_table(c, "eth1", table), 0);
    EXPECT_EQ(table[0], 0);

    uint32_t type = 0, topology = 9;
    ASSERT_EQ(smi_xstp_mode_change(c, "0", 4), 0);
    ASSERT_EQ(smi_bridge_get_protocol(c, "0", &type, &topology), 0);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(topology, 0u);
    uint32_t protocolType = 0;
    ASSERT_EQ(smi_xstp_mode_change(c, "0", 3), 0);
    ASSERT_EQ(smi_bridge_get_protocol_type(c, "0", &protocolType), 0);
    EXPECT_EQ(protocolType, 3u);
    // Puts the bridge back to 4 after the detour through 3, so the port requests that follow run
    // in the same mode as the first protocol read.
    ASSERT_EQ(smi_xstp_mode_change(c, "0", 4), 0);
    uint8_t member = 9;
    // The byte reads 1 after the disable and 0 after the enable, so it must not be taken for an
    // enabled flag. It starts at 9, which neither answer gives.
    ASSERT_EQ(smi_xstp_disable_bridge_port(c, "0", "eth2"), 0);
    ASSERT_EQ(smi_bridge_get_port_info(c, "0", "eth2", &member), 0);
    EXPECT_EQ(member, 1);
    ASSERT_EQ(smi_xstp_enable_bridge_port(c, "0", "eth2"), 0);
    ASSERT_EQ(smi_bridge_get_port_info(c, "0", "eth2", &member), 0);
    EXPECT_EQ(member, 0);

    uint32_t direction = 9, rx = 0, tx = 0;
    ASSERT_EQ(smi_if_set_flow_control(c, "eth3", 1), 0);
    ASSERT_EQ(smi_if_get_flow_control(c, "eth3", &direction), 0);
    EXPECT_EQ(direction, 1u);
    ASSERT_EQ(smi_if_get_flow_control_stats(c, "eth3", &direction, &rx, &tx), 0);
    EXPECT_EQ(rx, 9u);
    EXPECT_EQ(tx, 15u);

    // Refusals carry the daemon's own codes: -920 for a port it does not have, -602 for a bridge
    // other than "0". The refused protocol read must also leave its outs alone, so type still
    // holds the 4 from the first read.
    EXPECT_EQ(smi_if_set_up(c, "eth9"), -920);
    EXPECT_EQ(smi_bridge_flush_dynamic(c, "1"), -602);
    EXPECT_EQ(smi_bridge_get_protocol(c, "1", &type, &topology), -602);
    EXPECT_EQ(type, 4u);

    // The dump checks the daemon's side, so a set and a get that were wrong in the same way would
    // still be caught. eth3 shows a port where multicast was set and unset again and just flow
    // control stayed, next to the values it started with, such as MTU 1500.
    const std::string state = control("nsm", "dump");
    EXPECT_NE(state.find("if eth1 up=1 mtu=9000 speed=1G autoneg=1 duplex=0 mcast=0 mdix=2"), std::string::npos) << state;
    EXPECT_NE(state.find("if eth3 up=0 mtu=1500 speed=1G autoneg=1 duplex=1 mcast=0 mdix=0 fc=1"), std::string::npos);
    EXPECT_TRUE(mutexFree());
}

// One request that returns nothing but a status: how to call it, the result the client must give,
// and the trace it leaves in the daemon.
struct MemberRow {
    const char* name;
    std::function<int(SmiClient*)> call;
    int expected;
    const char* recorded; // the request as the stand-in records it
};

TEST_F(StandIns, MembersWithoutOutsReachTheDaemon)
{
    start({"nsm"});
    ASSERT_EQ(startSmiClient(0), 0);
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 9};
    const MemberRow table[] = {
        {"8", [](SmiClient* c) { return smi_if_request_8(c, "eth1"); }, 0, "8 eth1"},
        {"13", [](SmiClient* c) { return smi_if_request_13(c, "eth2"); }, 0, "13 eth2"},
        {"13 unknown port", [](SmiClient* c) { return smi_if_request_13(c, "eth9"); }, -920, "13 eth9"},
        {"49", [](SmiClient* c) { return smi_if_request_49(c, "eth3"); }, 0, "49 eth3"},
        {"add mac", [&](SmiClient* c) { return smi_bridge_add_mac(c, "0", "eth1", mac, 1, 1); }, 0, "28 eth1"},
        {"add mac unknown bridge", [&](SmiClient* c) { return smi_bridge_add_mac(c, "1", "eth1", mac, 1, 1); }, -602, "28 eth1"},
        {"delete mac", [&](SmiClient* c) { return smi_bridge_delete_mac(c, "0", "eth4", mac, 1, 0); }, 0, "29 eth4"},
        {"delete mac unknown port", [&](SmiClient* c) { return smi_bridge_delete_mac(c, "0", "eth9", mac, 1, 0); }, -920, "29 eth9"},
        {"38", [](SmiClient* c) { return smi_bridge_request_38(c, "0"); }, 0, "38"},
        {"38 unknown bridge", [](SmiClient* c) { return smi_bridge_request_38(c, "1"); }, -602, "38"},
        {"39", [](SmiClient* c) { return smi_bridge_port_request_39(c, "0", "eth4"); }, 0, "39 eth4"},
        {"39 unknown port", [](SmiClient* c) { return smi_bridge_port_request_39(c, "0", "eth9"); }, -920, "39 eth9"},
    };
    std::string expected;
    for (const MemberRow& row : table) {
        EXPECT_EQ(row.call(smiClient), row.expected) << row.name;
        EXPECT_TRUE(mutexFree()) << row.name;
        // Builds one block of text, starting "request 8 eth1", then "request 13 eth2". Searching
        // for the block as a whole proves the order too, and that no other request came in
        // between.
        expected += std::string("request ") + row.recorded + "\n";
    }
    const std::string state = control("nsm", "dump");
    EXPECT_NE(state.find(expected), std::string::npos) << state;
}

// The two parts of an alarm the test looks at. The defaulted comparison lets whole vectors be
// compared with an expected list.
struct LocalAlarm {
    uint32_t type, client;
    bool operator==(const LocalAlarm&) const = default;
};
// The alarm callback is a lambda without captures, so it has to write to something global. The
// vector outlives the test, which therefore clears it first.
std::vector<LocalAlarm> localAlarms;

// Time is driven by hand: the fake clock moves and runOnce gives the event loop one turn without
// waiting. The 5-second delay is thus tested to the millisecond without the test sleeping.
TEST_F(StandIns, ReconnectTimerBringsAClosedConnectionBackOnce)
{
    start({"nsm"});
    // The clock is in place before the client is created, so timers armed during the client's life
    // are measured against it.
    tvswitch::fakes::FakeClock clock;
    localAlarms.clear();
    SmiClient* client = smi_client_create(1);
    smiClient = client; // stopped by the fixture
    // Just the NSM module is set up, so the alarms recorded below all come from one connection,
    // and a start result of 0 means that it connected.
    smi_client_set_modules(client, kSlotNsm, nullptr);
    smi_client_register_alarm([](uint32_t type, uint32_t, const SmiAlarmRecord* r) { localAlarms.push_back({type, r->client}); });
    ASSERT_EQ(smi_client_start_modules(client), 0u);
    // A successful connection raises alarm 10, and a lost one alarm 11. The rest of the test reads
    // the connection's history from these two types.
    EXPECT_EQ(localAlarms, (std::vector<LocalAlarm>{{10, 1}}));
    SmiConnection* nsm = smiSlotConnection(client, kSlotNsm);
    kit::EventLoop& loop = client->lib->loop();

    // The daemon drops the connection: alarm 11, then one attempt 5 s later that succeeds.
    ASSERT_EQ(control("nsm", "rule 9 eth1 close"), "ok\n");
    // The client learns of the closed connection through this request, which fails with -1959. By
    // the time it returns, the connection is marked as down and the alarm has been delivered.
    EXPECT_EQ(smi_if_set_up(client, "eth1"), -1959);
    EXPECT_FALSE(nsm->connected);
    EXPECT_EQ(localAlarms.back(), (LocalAlarm{11, 1}));
    // The rule has to go before the reconnect, or the request that checks the new connection would
    // be cut off as well.
    ASSERT_EQ(control("nsm", "clear"), "ok\n");
    // 4999 ms is one short of the delay, so the turn of the loop must change nothing. The single
    // millisecond after it reaches 5000 and fires the timer.
    clock.advance(std::chrono::milliseconds(4999));
    loop.runOnce(0);
    EXPECT_FALSE(nsm->connected);
    clock.advance(std::chrono::milliseconds(1));
    loop.runOnce(0);
    EXPECT_TRUE(nsm->connected);
    EXPECT_EQ(localAlarms.back(), (LocalAlarm{10, 1}));
    EXPECT_EQ(smi_if_set_up(client, "eth1"), 0);
    EXPECT_TRUE(mutexFree());

    // Dropped again while the daemon then stops: the one attempt fails and nothing is armed.
    ASSERT_EQ(control("nsm", "rule 9 eth1 close"), "ok\n");
    EXPECT_EQ(smi_if_set_up(client, "eth1"), -1959);
    // The daemon is waited for before the clock moves, so the reconnect attempt is sure to find
    // nobody listening. The entry is erased because the child has already been reaped.
    kill(daemons["nsm"], SIGTERM);
    waitpid(daemons["nsm"], nullptr, 0);
    daemons.erase("nsm");
    // Counted after the drop, so alarm 11 is included. The failed attempt must add no further
    // alarm.
    const size_t alarms = localAlarms.size();
    clock.advance(std::chrono::seconds(5));
    loop.runOnce(0);
    EXPECT_FALSE(nsm->connected);
    // A failed attempt does not arm the timer again. The turn after another 60 seconds confirms it
    // by handling no event at all, and a later request fails at once with -1959 and does not bring
    // the connection back.
    EXPECT_FALSE(loop.armed(nsm->module->reconnectTimer));
    clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(loop.runOnce(0), 0);
    EXPECT_EQ(localAlarms.size(), alarms);
    EXPECT_EQ(smi_if_set_up(client, "eth1"), -1959);
    EXPECT_TRUE(mutexFree());
    smi_client_register_alarm(nullptr);
}

// One scripted misbehaviour of the daemon. The result alone is not enough, because some faults
// leave the connection usable and others must drop it.
struct Fault {
    const char* rule;
    int expected;
    bool staysConnected;
};

// Every rule is bound to request 9 on eth1, the one that brings the port up. The same request on
// eth2 must work first, which shows that the start and the connection were fine before the fault.
TEST_F(StandIns, ScriptedFaultsNeverHangTheClient)
{
    start({"nsm", "mstp"});
    // A negative status is passed on as it is, -6990 for instance, while a positive one such as 5
    // counts as success. A reply that is cut short gives -1955 and keeps the connection.
    // Impossible lengths, an unknown type, silence and a close all give -1959 and end it.
    const Fault table[] = {
        {"9 eth1 alarm", 0, true},     {"9 eth1 code -6990", -6990, true}, {"9 eth1 code 5", 0, true},
        {"9 eth1 cut", -1955, true},   {"9 eth1 length 7", -1959, false},  {"9 eth1 length 4097", -1959, false},
        {"9 eth1 close", -1959, false}, {"9 eth1 silent", -1959, false},   {"9 eth1 type 99", -1959, false},
    };
    for (const Fault& row : table) {
        ASSERT_EQ(control("nsm", "clear"), "ok\n");
        ASSERT_EQ(control("nsm", std::string("rule ") + row.rule), "ok\n");
        ASSERT_EQ(startSmiClient(0), 0);
        EXPECT_EQ(smi_if_set_up(smiClient, "eth2"), 0) << row.rule; // other ports unaffected
        EXPECT_EQ(smi_if_set_up(smiClient, "eth1"), row.expected) << row.rule;
        EXPECT_TRUE(mutexFree()) << row.rule;
        EXPECT_EQ(smiSlotConnection(smiClient, kSlotNsm)->connected, row.staysConnected) << row.rule;
        // Another daemon still answers.
        SmiConnection* mstp = smiSlotConnection(smiClient, kSlotMstp);
        // The lock is taken here, and after a successful send the wait for the reply gives it
        // back; the check that the mutex is free confirms it. Unlocking here as well would be one
        // time too many.
        pthread_mutex_lock(&smiApiMutex);
        ASSERT_EQ(smi_client_send_service_request(mstp), 0);
        EXPECT_EQ(smi_client_wait_reply(mstp, smi::kTypeServiceReply, nullptr), 0) << row.rule;
        EXPECT_TRUE(mutexFree());
        // Several rows leave the connection down, so each row gets a client of its own.
        // startSmiClient at the top of the loop then connects afresh.
        stopSmiClient(0);
    }
}

// A process of another user holds the NSM socket path before the client starts. The client must
// treat the NSM daemon as missing and send that process not a single byte, while the other five
// roles connect as usual.
TEST_F(StandIns, SquatterOfAnotherUserGetsNothing)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the squatter as nobody";
    // The sandbox's private /tmp is root's only; a real one lets every user create sockets.
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    // The pipe tells the parent when the child is listening. Without it the client might start
    // before the socket exists, and the test would pass for the wrong reason.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t squatter = fork();
    if (squatter == 0) {
        // The group changes first, because a process that has given up root may no longer change
        // its group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(1);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, "/tmp/.nsmapiserv");
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)
            _exit(2);
        chmod(address.sun_path, 0777);
        (void)!write(ready[1], "r", 1);
        for (;;) {
            // A connection that opens and closes without data is tolerated, and the loop goes on
            // accepting. The first byte received ends the process with status 3, which is what the
            // parent looks for at the end.
            const int peer = accept(fd, nullptr, nullptr);
            char buffer[4096];
            while (peer >= 0 && read(peer, buffer, sizeof buffer) > 0)
                _exit(3); // the client must never send anything here
        }
    }
    // The parent gives up its copy of the write end, so if the child dies before it is ready, the
    // read below returns 0 at end of file and does not block forever.
    close(ready[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) {
        waitpid(squatter, nullptr, 0);
        GTEST_SKIP() << "the sandbox cannot run a process as nobody";
    }
    // From here TearDown ends the process like any daemon. The nsm role is left out of the start
    // below because its path is taken.
    daemons["squatter"] = squatter;
    start({"lacp", "mstp", "rmon", "802.1x", "mrp"});
    ASSERT_EQ(startSmiClient(0), 0);
    EXPECT_EQ(events, std::vector<int>{2136});
    EXPECT_TRUE(smiStartFailures.nsmFailed);
    EXPECT_EQ(smi_if_set_up(smiClient, "eth1"), -1959);
    int status = 0;
    // With WNOHANG the call returns 0 while the child is still running. Had it received data it
    // would have exited, and its pid would come back here.
    EXPECT_EQ(waitpid(squatter, &status, WNOHANG), 0) << "the squatter received a request";
}

// Established Unix connections whose local address is the path, as `ss -xp` lists them.
int establishedOn(const std::string& path)
{
    FILE* ss = popen("ss -x state established 2>/dev/null", "r");
    // -1 differs from every real count, so a failed popen does not satisfy the checks for one
    // connection or for none.
    if (!ss)
        return -1;
    int count = 0;
    char line[1024];
    // The space added to the path makes it match as a complete name, so a longer path with the
    // same beginning is not counted.
    while (std::fgets(line, sizeof line, ss))
        if (std::strstr(line, (path + " ").c_str()))
            ++count;
    pclose(ss);
    return count;
}

TEST_F(StandIns, LauncherCreatesTheReadyFileAfterTheFiveAccept)
{
    const pid_t launcher = fork();
    if (launcher == 0) {
        // Set in the child after the fork, so the variable reaches the script without changing the
        // test's own environment.
        setenv("TV_BUILD_DIR", TV_BUILD_DIR, 1);
        execl("/bin/sh", "sh", TV_LAUNCHER, "--ports", "4", nullptr);
        _exit(127);
    }
    ASSERT_TRUE(waitFor([] { return std::filesystem::exists("/tmp/zebosInitDone"); }));
    ASSERT_EQ(startSmiClient(0), 0);
    EXPECT_EQ(events, std::vector<int>{2137});
    EXPECT_EQ(smi_if_set_up(smiClient, "eth4"), 0);
    const char* paths[] = {"/tmp/.nsmapiserv", "/tmp/.lacpapiserv", "/tmp/.mstpapiserv", "/tmp/.rmonapiserv",
                           "/tmp/.8021xapiserv"};
    for (const char* path : paths)
        EXPECT_EQ(establishedOn(path), 1) << path;
    // The client stops while the daemons keep running. Its connections may take a moment to leave
    // the list, so the check below polls each path for a count of 0.
    stopSmiClient(0);
    for (const char* path : paths)
        EXPECT_TRUE(waitFor([&] { return establishedOn(path) == 0; })) << path;
    // The launcher is not in the fixture's map, so the test ends it itself. Waiting for it
    // matters: the ready file and the socket must be gone by the time it has exited, and looking
    // earlier would race with its clean-up.
    kill(launcher, SIGTERM);
    int status = 0;
    waitpid(launcher, &status, 0);
    EXPECT_FALSE(std::filesystem::exists("/tmp/zebosInitDone"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/.nsmapiserv"));
}

// The stand-in's MRP role as the owner of the MRP socket.
class StandInMrp : public smitest::MrpSocketOwner {
public:
    // startStandIn returns -1 on failure, so the comparison gives false then, and stop() later
    // finds nothing to end.
    bool start() override { return (pid_ = startStandIn("mrp")) > 0; }
    // Resetting the pid makes a second call harmless. That happens regularly, since the destructor
    // stops the daemon again after an explicit stop.
    void stop() override
    {
        stopStandIn(pid_);
        pid_ = -1;
    }
    bool scriptStatus(uint16_t type, int32_t code) override
    {
        return controlLine("mrp", "rule " + std::to_string(type) + " code " + std::to_string(code)) == "ok\n";
    }
    ~StandInMrp() override { stop(); }

private:
    pid_t pid_ = -1;
};

TEST_F(StandIns, MrpContractHolds)
{
    // The owner holds the daemon's pid, not the fixture's map. It is destroyed at the end of the
    // test body, so this daemon ends before TearDown stops the client.
    StandInMrp owner;
    for (const smitest::MrpCase& row : smitest::mrpContract()) {
        const smitest::MrpCaseResult result = runMrpCase(owner, row);
        std::string failures;
        for (const std::string& line : result.failures)
            failures += "\n  " + line;
        EXPECT_TRUE(result.failures.empty()) << row.name << failures;
        // A skipped case fails here. Skipping is meant for an owner that cannot script a status,
        // and this one can.
        EXPECT_FALSE(result.skipped) << row.name << ": the stand-in can script its answers";
        EXPECT_TRUE(mutexFree()) << row.name;
    }
}

// A client of its own on the MRP role; the fixture stops it.
SmiClient* mrpClient()
{
    // The client goes into the global before its start is tried, so TearDown stops it even when
    // the start fails and the function returns a null pointer. A start result of 0 means that no
    // module failed.
    smiClient = smi_client_create(1);
    smi_client_set_modules(smiClient, kSlotMrp, nullptr);
    return smi_client_start_modules(smiClient) == 0 ? smiClient : nullptr;
}

// Domains as the daemon walks them from the zero id.
std::vector<int> domainsOf(SmiClient* client)
{
    std::vector<int> found;
    // The all-zero id asks for the first domain. Each call then overwrites the settings with the
    // domain it found, and that becomes the starting point of the next call.
    MrpDomainSettings walk{};
    // The walk ends when the daemon has no further domain and returns something other than 0. The
    // limit of 10 keeps a walk that goes in circles from running forever. The number is the high
    // half of the first id byte, so a byte from 0x70 to 0x7F gives 7.
    while (found.size() < 10 && smi_mrp_get_next_domain(client, &walk) == 0)
        found.push_back(walk.domainId[0] / 16);
    return found;
}

TEST_F(StandIns, MrpSequenceLeavesOneDomainConfiguredAndStarted)
{
    // Each round gets a fresh daemon with none, one or five domains already in it. The outcome
    // must be the same for all three: just domain 7, configured and started.
    for (int existing : {0, 1, 5}) {
        start({"mrp"});
        SmiClient* client = mrpClient();
        ASSERT_NE(client, nullptr);
        // Switching MRP on first is what makes the sequence below begin with switching it off.
        ASSERT_EQ(smi_mrp_set_enable(client, 1), 0);
        for (int n = 1; n <= existing; ++n) {
            MrpDomainSettings old = smitest::mrpTestDomain(n);
            // The create field tells the request to make the domain; the settings prepared for a
            // test domain do not say so by themselves.
            old.create = 1;
            ASSERT_EQ(smi_mrp_set_domain_instance(client, &old), 0);
        }
        MrpDomainSettings wanted = smitest::mrpTestManager(7, "ring-7");
        wanted.managerPriority = 0x9000;
        // Collects the request types in the order they were sent. 569 reads the switch, 568 sets
        // it off and then on, 570 is the walk for existing domains, and 574 starts the new one.
        // Because the list is empty by the time it is walked, the sequence does not grow with the
        // number of old domains.
        std::vector<uint16_t> types;
        EXPECT_EQ(smitest::runMrpSettingsSequence(client, true, wanted, &types), 0) << existing;
        // MRP was on: off first, which empties the daemon's domain list, so both walks find none.
        EXPECT_EQ(types, (std::vector<uint16_t>{569, 568, 568, 570, 570, 571, 572, 574})) << existing;
        EXPECT_EQ(domainsOf(client), std::vector<int>{7}) << existing;
        // The settings carry the id of domain 7 into the request and the daemon's view of it out.
        // Role, priority, interface and name are then compared with what was wanted.
        MrpDomainSettings state = smitest::mrpTestDomain(7);
        EXPECT_EQ(smi_mrp_get_domain_state(client, &state), 0) << existing; // started
        EXPECT_EQ(state.role, 2) << existing;
        EXPECT_EQ(state.managerPriority, 0x9000) << existing;
        EXPECT_STREQ(state.ring1Interface, "eth1") << existing;
        EXPECT_EQ(std::string(state.domainName), "ring-7") << existing;
        EXPECT_TRUE(mutexFree());
        // The client stops before its daemon. Erasing the entry keeps TearDown away from the
        // reaped pid, and the next round starts a daemon that knows no domains.
        stopSmiClient(0);
        stopStandIn(daemons["mrp"]);
        daemons.erase("mrp");
    }
}

// When the daemon refuses the configuration, the sequence must stop there and hand back its code.
// Starting the domain anyway would run a ring with settings that were not accepted.
TEST_F(StandIns, MrpSequenceNeverStartsARefusedDomain)
{
    start({"mrp"});
    // 572 is the request that carries the configuration. The rule stays in force for the rest of
    // the test; the second sequence is not affected, because it does not send that type.
    ASSERT_EQ(control("mrp", "rule 572 code -6998"), "ok\n");
    SmiClient* client = mrpClient();
    ASSERT_NE(client, nullptr);
    const MrpDomainSettings wanted = smitest::mrpTestManager(3, "refused");
    std::vector<uint16_t> types;
    EXPECT_EQ(smitest::runMrpSettingsSequence(client, true, wanted, &types), -6998);
    // The refused request is the last one sent, and 574, which would start the domain, does not
    // appear anywhere in the list.
    EXPECT_EQ(types.back(), 572);
    EXPECT_EQ(std::count(types.begin(), types.end(), 574), 0);
    // Switching MRP off is one request after the read.
    types.clear();
    EXPECT_EQ(smitest::runMrpSettingsSequence(client, false, wanted, &types), 0);
    EXPECT_EQ(types, (std::vector<uint16_t>{569, 568}));
}

// Every MRP call must fail by itself with -1959 when its connection is missing, without waiting,
// without keeping the mutex and without changing the id in the caller's settings.
TEST_F(StandIns, EveryMrpMemberFailsWithoutTheMrpDaemon)
{
    start({"nsm"});
    ASSERT_EQ(startSmiClient(0), 0);
    EXPECT_TRUE(smiStartFailures.mrpFailed);
    // The whole list of events is compared, so four further missing daemons add a single event,
    // 2139, after the one for MRP.
    EXPECT_EQ(events, (std::vector<int>{2137, 2139}));
    MrpDomainSettings s = smitest::mrpTestDomain(1);
    int enabled = 0;
    EXPECT_EQ(smi_mrp_set_enable(smiClient, 1), -1959);
    EXPECT_EQ(smi_mrp_get_enable(smiClient, &enabled), -1959);
    EXPECT_EQ(smi_mrp_get_next_domain(smiClient, &s), -1959);
    EXPECT_EQ(smi_mrp_set_domain_instance(smiClient, &s), -1959);
    EXPECT_EQ(smi_mrp_set_domain_config(smiClient, &s), -1959);
    EXPECT_EQ(smi_mrp_get_domain_state(smiClient, &s), -1959);
    EXPECT_EQ(smi_mrp_set_domain_enable(smiClient, &s), -1959);
    EXPECT_EQ(smi_mrp_reset_round_trip_delay(smiClient, s.domainId), -1959);
    EXPECT_EQ(std::memcmp(s.domainId, smitest::mrpTestDomain(1).domainId, 16), 0); // untouched
    EXPECT_TRUE(mutexFree());
}

// A set and the read of what it set, on the stand-in's state.
struct SetThenGet {
    const char* name;
    // Set and get are kept apart so that a reset helper can stand in the place of a set. The
    // expected value is unsigned whatever type the real getter uses; read() does the conversion.
    std::function<int(SmiClient*)> set;
    std::function<int(SmiClient*, uint32_t&)> get;
    uint32_t expected;
};

// Wraps a getter with an out of type T so that getters of different widths fit in one table. T
// cannot be deduced from the lambda and has to be named at each use.
template <typename T, typename Get>
std::function<int(SmiClient*, uint32_t&)> read(Get get)
{
    return [get](SmiClient* c, uint32_t& value) {
        // Starts at zero, and value is written even when the getter fails. After a failure a row
        // therefore compares with whatever the getter left in out.
        T out{};
        const int result = get(c, &out);
        // Going through the unsigned type of the same width avoids sign extension: an int16_t of
        // -1 becomes 65535, not 4294967295. An int of -1 does become 4294967295, which the
        // reauthentication period of 802.1X relies on.
        value = uint32_t(std::make_unsigned_t<T>(out));
        return result;
    };
}

// Runs the rows in order on the global client, which must already be started. A failed row does
// not stop the rest, and the daemon keeps what earlier rows set.
void expectSetThenGet(const std::vector<SetThenGet>& table)
{
    for (const SetThenGet& row : table) {
        EXPECT_EQ(row.set(smiClient), 0) << row.name;
        // A start value that no row expects, so a read that reports success without delivering
        // anything is noticed.
        uint32_t value = 0xDEAD;
        EXPECT_EQ(row.get(smiClient, value), 0) << row.name;
        EXPECT_EQ(value, row.expected) << row.name;
        EXPECT_TRUE(mutexFree()) << row.name;
    }
}

// Sets each value to something other than its default, reads it back, and then resets part of
// them. The reset rows would prove nothing if the first table had not moved the values away
// before, for instance the ageing time from 300 to 600.
TEST_F(StandIns, MstpKeepsWhatIsSet)
{
    start({"mstp"});
    ASSERT_EQ(startSmiClient(0), 0);
    uint8_t bitmap[kMstpBitmapSize] = {}, back[kMstpBitmapSize] = {};
    bitmap[0] = 0x06; // VLANs 1 and 2
    // Instance 5 has to exist, and eth2 has to belong to it, before the table's instance rows can
    // work. The bitmap that comes back must still contain both VLAN bits.
    ASSERT_EQ(smi_xstp_add_instance(smiClient, "0", 5, bitmap, back), 0);
    EXPECT_EQ(back[0] & 0x06, 0x06);
    ASSERT_EQ(smi_xstp_add_instance_port(smiClient, "0", "eth2", 5), 0);
    // The row for request 114 uses eth3 while the plain edge row uses eth1, so neither can pass on
    // the other's value. Enabling the bridge comes before disabling it, which takes the status to
    // 1 and then back to 0.
    expectSetThenGet({
        {"ageing time", [](SmiClient* c) { return smi_xstp_set_ageing_time(c, "0", 600); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_ageing_time(c, "0", o); }), 600},
        {"hello time", [](SmiClient* c) { return smi_xstp_set_hello_time(c, "0", 4); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_hello_time(c, "0", o); }), 4},
        {"max age", [](SmiClient* c) { return smi_xstp_set_max_age(c, "0", 30); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_max_age(c, "0", o); }), 30},
        {"port edge", [](SmiClient* c) { return smi_xstp_set_port_edge(c, "0", "eth1", 1); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_port_edge(c, "0", "eth1", o); }), 1},
        {"port edge 114", [](SmiClient* c) { return smi_xstp_set_port_edge_114(c, "0", "eth3", 1); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_port_edge_115(c, "0", "eth3", o); }), 1},
        {"force version", [](SmiClient* c) { return smi_xstp_set_force_version(c, "0", 2); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_force_version(c, "0", o); }), 2},
        {"bridge priority", [](SmiClient* c) { return smi_xstp_set_bridge_priority(c, "0", 4096); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_bridge_priority(c, "0", o); }), 4096},
        {"forward delay", [](SmiClient* c) { return smi_xstp_set_forward_delay(c, "0", 20); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_forward_delay(c, "0", o); }), 20},
        {"instance priority", [](SmiClient* c) { return smi_xstp_set_instance_bridge_priority(c, "0", 5, 8192); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_instance_bridge_priority(c, "0", 5, o); }), 8192},
        {"instance port path cost", [](SmiClient* c) { return smi_xstp_set_instance_port_path_cost(c, "0", "eth2", 5, 2000); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_instance_port_path_cost(c, "0", "eth2", 5, o); }), 2000},
        {"instance restricted role", [](SmiClient* c) { return smi_xstp_set_instance_port_restricted_role(c, "0", "eth2", 5, 1); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_instance_port_restricted_role(c, "0", "eth2", 5, o); }), 1},
        {"instance restricted TCN", [](SmiClient* c) { return smi_xstp_set_instance_port_restricted_tcn(c, "0", "eth2", 5, 1); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_instance_port_restricted_tcn(c, "0", "eth2", 5, o); }), 1},
        {"instance port priority", [](SmiClient* c) { return smi_xstp_set_instance_port_priority(c, "0", "eth2", 5, 64); },
         read<int16_t>([](SmiClient* c, int16_t* o) { return smi_xstp_get_instance_port_priority(c, "0", "eth2", 5, o); }), 64},
        {"port path cost", [](SmiClient* c) { return smi_xstp_set_port_path_cost(c, "0", "eth1", 20000); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_port_path_cost(c, "0", "eth1", o); }), 20000},
        {"port p2p", [](SmiClient* c) { return smi_xstp_set_port_p2p(c, "0", "eth1", 1); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_port_p2p(c, "0", "eth1", o); }), 1},
        {"port hello time", [](SmiClient* c) { return smi_xstp_set_port_hello_time(c, "0", "eth1", 5); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_port_hello_time(c, "0", "eth1", o); }), 5},
        {"max hops", [](SmiClient* c) { return smi_xstp_set_max_hops(c, "0", 30); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_max_hops(c, "0", o); }), 30},
        {"port priority", [](SmiClient* c) { return smi_xstp_set_port_priority(c, "0", "eth4", 240); },
         read<uint16_t>([](SmiClient* c, uint16_t* o) { return smi_xstp_get_port_priority(c, "0", "eth4", o); }), 240},
        {"port restricted role", [](SmiClient* c) { return smi_xstp_set_port_restricted_role(c, "0", "eth1", 1); },
         read<int16_t>([](SmiClient* c, int16_t* o) { return smi_xstp_get_port_restricted_role(c, "0", "eth1", o); }), 1},
        {"port restricted TCN", [](SmiClient* c) { return smi_xstp_set_port_restricted_tcn(c, "0", "eth1", 1); },
         read<int16_t>([](SmiClient* c, int16_t* o) { return smi_xstp_get_port_restricted_tcn(c, "0", "eth1", o); }), 1},
        {"root guard", [](SmiClient* c) { return smi_xstp_set_port_root_guard(c, "0", "eth1", 1); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_port_root_guard(c, "0", "eth1", o); }), 1},
        {"port BPDU filter", [](SmiClient* c) { return smi_xstp_set_port_bpdu_filter(c, "0", "eth1", 1); },
         read<uint8_t>([](SmiClient* c, uint8_t* o) { return smi_xstp_get_port_bpdu_filter(c, "0", "eth1", o); }), 1},
        {"port BPDU guard", [](SmiClient* c) { return smi_xstp_set_port_bpdu_guard(c, "0", "eth1", 1); },
         read<uint8_t>([](SmiClient* c, uint8_t* o) { return smi_xstp_get_port_bpdu_guard(c, "0", "eth1", o); }), 1},
        {"transmit hold count", [](SmiClient* c) { return smi_xstp_set_transmit_hold_count(c, "0", 7); },
         read<uint8_t>([](SmiClient* c, uint8_t* o) { return smi_xstp_get_transmit_hold_count(c, "0", o); }), 7},
        {"bridge BPDU guard", [](SmiClient* c) { return smi_xstp_set_bridge_bpdu_guard(c, "0", 1); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_bridge_bpdu_guard(c, "0", o); }), 1},
        {"errdisable timeout", [](SmiClient* c) { return smi_xstp_set_bridge_errdisable_timeout(c, "0", 1); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_bridge_errdisable_timeout(c, "0", o); }), 1},
        {"errdisable interval", [](SmiClient* c) { return smi_xstp_set_bridge_errdisable_interval(c, "0", 60); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_bridge_errdisable_interval(c, "0", o); }), 60},
        {"revision", [](SmiClient* c) { return smi_xstp_set_revision_number(c, "0", 9); },
         read<uint16_t>([](SmiClient* c, uint16_t* o) { return smi_xstp_get_revision_number(c, "0", o); }), 9},
        {"auto edge", [](SmiClient* c) { return smi_xstp_set_port_auto_edge(c, "0", "eth2", 1); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_port_auto_edge(c, "0", "eth2", o); }), 1},
        {"bridge BPDU filter", [](SmiClient* c) { return smi_xstp_set_bridge_bpdu_filter(c, "0", 1); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_bridge_bpdu_filter(c, "0", o); }), 1},
        {"enable: the bridge status", [](SmiClient* c) { return smi_xstp_enable_bridge(c, "0"); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_bridge_status(c, "0", o); }), 1},
        {"disable: the bridge status", [](SmiClient* c) { return smi_xstp_disable_bridge(c, "0", 1); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_bridge_status(c, "0", o); }), 0},
    });
    char region[kMstpRegionNameSize] = {};
    // 40 characters go in and 31 come back: an over-long name is cut and does not fail.
    ASSERT_EQ(smi_xstp_set_region_name(smiClient, "0", std::string(40, 'r').c_str()), 0);
    ASSERT_EQ(smi_xstp_get_region_name(smiClient, "0", region), 0);
    EXPECT_EQ(std::string(region), std::string(31, 'r'));

    // The reset helpers put the defaults back.
    expectSetThenGet({
        {"ageing time", [](SmiClient* c) { return smi_xstp_reset_ageing_time(c, "0"); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_ageing_time(c, "0", o); }), 300},
        {"hello time", [](SmiClient* c) { return smi_xstp_reset_hello_time(c, "0"); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_hello_time(c, "0", o); }), 2},
        {"max age", [](SmiClient* c) { return smi_xstp_reset_max_age(c, "0"); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_max_age(c, "0", o); }), 20},
        {"bridge priority", [](SmiClient* c) { return smi_xstp_reset_bridge_priority(c, "0"); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_bridge_priority(c, "0", o); }), 32768},
        {"forward delay", [](SmiClient* c) { return smi_xstp_reset_forward_delay(c, "0"); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_forward_delay(c, "0", o); }), 15},
        {"port hello time", [](SmiClient* c) { return smi_xstp_reset_port_hello_time(c, "0", "eth1"); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_port_hello_time(c, "0", "eth1", o); }), 2},
        {"max hops", [](SmiClient* c) { return smi_xstp_reset_max_hops(c, "0"); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_max_hops(c, "0", o); }), 20},
        {"port priority", [](SmiClient* c) { return smi_xstp_reset_port_priority(c, "0", "eth4"); },
         read<uint16_t>([](SmiClient* c, uint16_t* o) { return smi_xstp_get_port_priority(c, "0", "eth4", o); }), 128},
        {"port BPDU filter", [](SmiClient* c) { return smi_xstp_reset_port_bpdu_filter(c, "0", "eth1"); },
         read<uint8_t>([](SmiClient* c, uint8_t* o) { return smi_xstp_get_port_bpdu_filter(c, "0", "eth1", o); }), 2},
        {"port BPDU guard", [](SmiClient* c) { return smi_xstp_reset_port_bpdu_guard(c, "0", "eth1"); },
         read<uint8_t>([](SmiClient* c, uint8_t* o) { return smi_xstp_get_port_bpdu_guard(c, "0", "eth1", o); }), 2},
        {"transmit hold count", [](SmiClient* c) { return smi_xstp_reset_transmit_hold_count(c, "0"); },
         read<uint8_t>([](SmiClient* c, uint8_t* o) { return smi_xstp_get_transmit_hold_count(c, "0", o); }), 3},
        {"errdisable interval", [](SmiClient* c) { return smi_xstp_reset_bridge_errdisable_interval(c, "0"); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_xstp_get_bridge_errdisable_interval(c, "0", o); }), 300},
    });
    // eth4 was set to 240 and reset to 128; eth3 was not touched in this test. Both must end at
    // the same number, so the reset really restores the starting value.
    uint16_t priority = 0;
    ASSERT_EQ(smi_xstp_get_port_priority(smiClient, "0", "eth3", &priority), 0);
    EXPECT_EQ(priority, 128); // a port's priority at start
}

// Looks at what a failed read does to the caller's variable. 77 is a marker that must survive
// every refusal but one.
TEST_F(StandIns, MstpRefusalsLeaveOutsAndTheMutex)
{
    start({"mstp"});
    ASSERT_EQ(startSmiClient(0), 0);
    uint32_t out = 77;
    EXPECT_EQ(smi_xstp_get_max_age(smiClient, "1", &out), -3997);
    EXPECT_EQ(out, 77u);
    EXPECT_EQ(smi_xstp_get_port_edge(smiClient, "0", "eth9", &out), -3992);
    EXPECT_EQ(out, 77u);
    // The exception: this getter sets its out to 0 when the bridge is refused, while the others
    // leave it as it was. A caller cannot tell that 0 from a disabled bridge without looking at
    // the result.
    EXPECT_EQ(smi_xstp_get_bridge_status(smiClient, "1", &out), -3997);
    EXPECT_EQ(out, 0u);
    EXPECT_TRUE(mutexFree());
    // A scripted status reply to a read: its code, the out as it was.
    ASSERT_EQ(control("mstp", "rule 109 code -3957"), "ok\n");
    out = 77;
    EXPECT_EQ(smi_xstp_get_hello_time(smiClient, "0", &out), -3957);
    EXPECT_EQ(out, 77u);
    // A status that is not negative counts as success even where a value was due. The call returns
    // 0 and out keeps its old content, so a result of 0 does not prove that out was filled.
    ASSERT_EQ(control("mstp", "rule 109 code 3"), "ok\n");
    EXPECT_EQ(smi_xstp_get_hello_time(smiClient, "0", &out), 0);
    EXPECT_EQ(out, 77u);
    // The close ends the connection in the middle of a request. The call after it meets a
    // connection that is already down; both must give -1959 and release the mutex.
    ASSERT_EQ(control("mstp", "rule 109 close"), "ok\n");
    EXPECT_EQ(smi_xstp_get_hello_time(smiClient, "0", &out), -1959);
    EXPECT_TRUE(mutexFree());
    EXPECT_EQ(smi_xstp_get_hello_time(smiClient, "0", &out), -1959);
    EXPECT_EQ(out, 77u);
    EXPECT_TRUE(mutexFree());
}

TEST_F(StandIns, MstpDetailsAtTheirOffsets)
{
    start({"mstp"});
    ASSERT_EQ(startSmiClient(0), 0);
    uint8_t bridge[kMstpBridgeDetailsSize] = {};
    uint8_t port[kMstpPortDetailsSize] = {};
    ASSERT_EQ(smi_xstp_get_bridge_details(smiClient, "0", bridge), 0);
    // A bridge that is itself the root has no root port, shown as 0. Its own id and the root's id
    // must then be the same eight bytes.
    EXPECT_EQ(smiMstpBridgeDetailsRootPort(bridge), 0u); // its own id is the root
    const MstpBridgeId own = smiMstpBridgeDetailsId(bridge);
    const MstpBridgeId root = smiMstpBridgeDetailsSecondId(bridge);
    EXPECT_EQ(std::memcmp(own.bytes, root.bytes, 8), 0);
    for (const char* name : {"eth1", "eth2", "eth3", "eth4"}) {
        ASSERT_EQ(smi_xstp_get_port_details(smiClient, name, port), 0) << name;
        // The role's offset is checked through its range: a byte read from the wrong place could
        // easily exceed 5.
        EXPECT_LE(smiMstpPortDetailsRole(port), 5u) << name;
    }
    // Scripted: the root behind port 2, port 2 the root port.
    ASSERT_EQ(control("mstp", "state rootPort 2"), "ok\n");
    ASSERT_EQ(control("mstp", "state role eth2 1"), "ok\n");
    // Both blocks are fetched again, because the control command changes the daemon's state and
    // not the buffers read earlier. The values expected now, 2 and 1, would expose a wrong offset
    // that happened to hold zeros before.
    ASSERT_EQ(smi_xstp_get_bridge_details(smiClient, "0", bridge), 0);
    EXPECT_EQ(smiMstpBridgeDetailsRootPort(bridge), 2u);
    ASSERT_EQ(smi_xstp_get_port_details(smiClient, "eth2", port), 0);
    EXPECT_EQ(smiMstpPortDetailsRole(port), 1u);
    EXPECT_TRUE(mutexFree());
}

TEST_F(StandIns, Dot1xKeepsWhatIsSet)
{
    start({"802.1x"});
    ASSERT_EQ(startSmiClient(0), 0);
    // The reauthentication row sends the largest 32-bit value through a getter with a signed out.
    // It arrives as -1, and read() turns it back into 4294967295.
    expectSetThenGet({
        {"port control", [](SmiClient* c) { return smi_8021x_set_port_control(c, "eth1", 3); },
         read<int>([](SmiClient* c, int* o) { return smi_8021x_get_port_control(c, "eth1", o); }), 3},
        {"protocol version", [](SmiClient* c) { return smi_8021x_set_port_protocol_version(c, "eth1", 1); },
         read<char>([](SmiClient* c, char* o) { return smi_8021x_get_port_protocol_version(c, "eth1", o); }), 1},
        {"quiet period", [](SmiClient* c) { return smi_8021x_set_quiet_period(c, "eth2", 30); },
         read<int>([](SmiClient* c, int* o) { return smi_8021x_get_quiet_period(c, "eth2", o); }), 30},
        {"max requests", [](SmiClient* c) { return smi_8021x_set_max_requests(c, "eth2", 4); },
         read<int>([](SmiClient* c, int* o) { return smi_8021x_get_max_requests(c, "eth2", o); }), 4},
        {"tx period", [](SmiClient* c) { return smi_8021x_set_tx_period(c, "eth3", 40); },
         read<int>([](SmiClient* c, int* o) { return smi_8021x_get_tx_period(c, "eth3", o); }), 40},
        {"supplicant timeout", [](SmiClient* c) { return smi_8021x_set_supplicant_timeout(c, "eth3", 50); },
         read<int>([](SmiClient* c, int* o) { return smi_8021x_get_supplicant_timeout(c, "eth3", o); }), 50},
        {"reauth period", [](SmiClient* c) { return smi_8021x_set_reauth_period(c, "eth4", 4294967295u); },
         read<int>([](SmiClient* c, int* o) { return smi_8021x_get_reauth_period(c, "eth4", o); }), 4294967295u},
        {"global retransmit", [](SmiClient* c) { return smi_8021x_set_radius_retransmit(c, 7); },
         read<uint16_t>([](SmiClient* c, uint16_t* o) { return smi_8021x_get_radius_retransmit(c, o); }), 7},
        {"global timeout", [](SmiClient* c) { return smi_8021x_set_radius_timeout(c, 9); },
         read<int>([](SmiClient* c, int* o) { return smi_8021x_get_radius_timeout(c, o); }), 9},
        {"dead time", [](SmiClient* c) { return smi_8021x_set_radius_deadtime(c, 1440); },
         read<int>([](SmiClient* c, int* o) { return smi_8021x_get_radius_deadtime(c, o); }), 1440},
    });
    EXPECT_EQ(smi_8021x_enable_system_auth(smiClient), 0);
    EXPECT_EQ(smi_8021x_unset_port_control(smiClient, "eth1"), 0);

    ASSERT_EQ(smi_8021x_add_radius_server(smiClient, "192.0.2.10", 1812, "first-key", 3, 5), 0);
    ASSERT_EQ(smi_8021x_add_radius_server(smiClient, "192.0.2.11", 1645, "second-key", 2, 8), 0);
    // The read allocates the list and its entries, and the caller hands them back with
    // smi_8021x_free_server_list. Servers are expected in the order in which they were added.
    Smi8021xServerList servers{};
    ASSERT_EQ(smi_8021x_get_radius_servers(smiClient, &servers), 0);
    ASSERT_NE(servers.list, nullptr);
    EXPECT_EQ(servers.count, 2);
    std::vector<std::string> addresses;
    for (const smi::SmiListEntry* entry : *servers.list) {
        // Each entry is a block of fixed size with the address as text at its start. strnlen ends
        // at the first zero byte, or at the end of the block if there is none.
        EXPECT_EQ(entry->bytes.size(), k8021xServerEntrySize);
        addresses.emplace_back(reinterpret_cast<const char*>(entry->bytes.data()),
                               strnlen(reinterpret_cast<const char*>(entry->bytes.data()), entry->bytes.size()));
    }
    EXPECT_EQ(addresses, (std::vector<std::string>{"192.0.2.10", "192.0.2.11"}));
    smi_8021x_free_server_list(servers);
    ASSERT_EQ(smi_8021x_delete_radius_server(smiClient, "192.0.2.10", 1812), 0);
    ASSERT_EQ(smi_8021x_delete_radius_server(smiClient, "192.0.2.11", 1645), 0);
    // The structure is used again after its list was freed, so the read has to overwrite both
    // fields. With no servers left it gives a count of 0 and a null list, which leaves nothing to
    // free.
    ASSERT_EQ(smi_8021x_get_radius_servers(smiClient, &servers), 0);
    EXPECT_EQ(servers.count, 0);
    EXPECT_EQ(servers.list, nullptr);
    EXPECT_EQ(kit::allocatedCount(kit::MemType::SmiListEntry), 0u);
    EXPECT_TRUE(mutexFree());
}

// Reads a file of any size in pieces. A file that cannot be opened gives an empty text, the same
// as an empty file.
std::string fileText(const std::string& path)
{
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// Python's hashlib, apart from the stand-in's digest.
std::string sha256(const std::string& text)
{
    // The text goes to Python as a single-quoted shell argument, so it must not contain a single
    // quote itself.
    FILE* p = popen(("/usr/bin/python3 -c 'import hashlib, sys; print(hashlib.sha256(sys.argv[1].encode()).hexdigest())' '" +
                     text + "'").c_str(),
                    "r");
    // Room enough for the 64 hexadecimal digits of the digest with the newline and the terminator.
    char line[80] = {};
    const bool read = p && std::fgets(line, sizeof line, p);
    if (p)
        pclose(p);
    std::string digest = read ? line : "";
    // Cuts the newline at the end. On an empty text the search finds nothing, and adding one to
    // that result wraps to 0, so the erase is still valid.
    digest.erase(digest.find_last_not_of('\n') + 1);
    return digest;
}

// Sends a key along three paths, one of them a refusal, and then searches everything that was
// written for it. The digest in the dump proves that the key did arrive; without that, not finding
// it would mean little.
TEST_F(StandIns, TheRadiusKeyReachesTheStandInAndNoOutput)
{
    const std::string standInOutput = "/tmp/standin-8021x.out";
    const pid_t pid = startStandIn("802.1x", standInOutput);
    ASSERT_GT(pid, 0);
    daemons["802.1x"] = pid;
    std::vector<std::string> messages;
    // Replaces the fixture's sink in order to keep the texts as well as the codes, since an
    // event's message is another place where a key could turn up.
    smi_client_set_event_sink([&](int, int, int code, const char* message, const char* reference) {
        events.push_back(code);
        messages.push_back(std::string(message) + " " + reference);
    });
    const std::string key = "Key-Of-The-Test-0815";
    // Both streams are captured before the client starts and read after the last request, so the
    // start messages and the refusal's output are part of the searched text.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_EQ(startSmiClient(1), 0);
    EXPECT_EQ(smi_8021x_add_radius_server(smiClient, "192.0.2.20", 1812, key.c_str(), 3, 5), 0);
    EXPECT_EQ(smi_8021x_set_radius_key(smiClient, key.c_str()), 0);
    // This call differs from the first just in its last argument, 1001 in place of 5, and is
    // refused with -2978. It is there because error paths tend to print their arguments.
    EXPECT_EQ(smi_8021x_add_radius_server(smiClient, "192.0.2.20", 1812, key.c_str(), 3, 1001), -2978);
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    const std::string dump = control("802.1x", "dump");
    stopSmiClient(0);
    stopStandIn(pid);
    daemons.erase("802.1x");
    EXPECT_NE(dump.find("192.0.2.20"), std::string::npos) << dump; // the server arrived, its key as a digest
    EXPECT_NE(dump.find("keyLength=" + std::to_string(key.size()) + " keySha256=" + sha256(key)), std::string::npos)
        << dump;
    for (const auto& [where, text] : std::vector<std::pair<std::string, std::string>>{
             {"standard output and error", printed},
             {"the stand-in's output", fileText(standInOutput)},
             {"the stand-in's dump", dump},
             {"the journal", fileText("/run/tvSandbox/records/journal")},
         })
        EXPECT_EQ(text.find(key), std::string::npos) << where << ": " << text;
    for (const std::string& message : messages)
        EXPECT_EQ(message.find(key), std::string::npos) << message;
}

// tv-smi with its arguments; its standard output and error together, and its exit status.
std::string tvSmi(const std::vector<std::string>& args, int* status = nullptr)
{
    // Each argument is wrapped in single quotes for the shell, so spaces survive, but an argument
    // must not contain a single quote.
    std::string command = TV_SMI_TOOL;
    for (const std::string& arg : args)
        command += " '" + arg + "'";
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return "";
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    // pclose returns the raw wait status. It becomes the tool's exit code after a normal exit and
    // -1 after a death by signal. If popen failed, the caller's status keeps its previous value.
    const int raw = pclose(p);
    if (status)
        *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

// No client is started in the test process; each call of the tool is a process with its own
// connection. That 30 can be read by the next call shows that the value lives in the daemon.
TEST_F(StandIns, TvSmiSetsReadsAndRefuses)
{
    start({"mstp", "mrp"});
    int status = -1;
    EXPECT_EQ(tvSmi({"smi_xstp_set_max_age", "0", "30"}, &status), "result 0 OK\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(tvSmi({"smi_xstp_get_max_age", "0"}, &status), "result 0 OK\nmaxAge=30\n");
    // 41 lies just above the permitted 6 to 40. The exit statuses tell the cases apart: 0 for
    // success, 1 for a refused value, and 2 below for a missing argument.
    EXPECT_EQ(tvSmi({"smi_xstp_set_max_age", "0", "41"}, &status),
              "\n\tError: Value [41] is out of range: <6 - 40>\nresult -3956 MSTP_ERR_INVALID_MAX_AGE\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(tvSmi({"smi_xstp_get_max_age", "0"}), "result 0 OK\nmaxAge=30\n"); // the refusal changed nothing
    EXPECT_EQ(tvSmi({"smi_xstp_reset_max_age", "0"}), "result 0 OK\n");
    EXPECT_EQ(tvSmi({"smi_xstp_get_port_priority", "0", "eth2"}), "result 0 OK\nportPriority=128\n");
    // rfind with position 0 asks whether the output starts with the text, so whatever follows the
    // usage line does not matter.
    EXPECT_EQ(tvSmi({"smi_xstp_set_max_age", "0"}, &status).rfind("usage: tv-smi smi_xstp_set_max_age bridgeName maxAge", 0), 0u);
    EXPECT_EQ(status, 2);

    // MRP with its settings as words.
    EXPECT_EQ(tvSmi({"smi_mrp_set_enable", "1"}), "result 0 OK\n");
    EXPECT_EQ(tvSmi({"smi_mrp_get_enable"}), "result 0 OK\nenable=1\n");
    // The tool takes the id with dashes and prints it without them, which is why the check on the
    // next domain uses the other spelling.
    const std::string id = "domainId=00112233-4455-6677-8899-aabbccddeeff";
    EXPECT_EQ(tvSmi({"smi_mrp_set_domain_instance", id, "create=1"}), "result 0 OK\n");
    // The domain exists since the call before, but eth9 does not, so the refusal concerns the
    // interface. The walk afterwards still finds the domain.
    EXPECT_EQ(tvSmi({"smi_mrp_set_domain_config", id, "role=1", "ring1Interface=eth1", "ring2Interface=eth9"}),
              "result -6998 RINGVAULT_ERR_NO_SUCH_INTERFACE\n");
    const std::string next = tvSmi({"smi_mrp_get_next_domain"});
    EXPECT_EQ(next.rfind("result 0 OK\ndomainId=00112233445566778899aabbccddeeff\n", 0), 0u) << next;
}

// The same search as for the client, now for the command-line tool. The outputs of the calls are
// joined and searched once, covering success, a refusal, a read of the key and a usage error.
TEST_F(StandIns, TvSmiNeverPrintsTheKey)
{
    const std::string standInOutput = "/tmp/standin-8021x-tool.out";
    const pid_t pid = startStandIn("802.1x", standInOutput);
    ASSERT_GT(pid, 0);
    daemons["802.1x"] = pid;
    const std::string key = "Tool-Key-Never-Shown";
    std::string printed = tvSmi({"smi_8021x_add_radius_server", "192.0.2.30", "1812", key, "3", "5"});
    EXPECT_EQ(printed, "result 0 OK\n");
    printed += tvSmi({"smi_8021x_set_radius_key", key});
    // The key has 20 characters, so this one has 80 and is refused for its length. It still begins
    // with the real key, so the final search would find it if the tool echoed it.
    printed += tvSmi({"smi_8021x_set_radius_key", key + std::string(60, 'x')}); // refused silently
    printed += tvSmi({"smi_8021x_get_radius_key"});
    printed += tvSmi({"smi_8021x_add_radius_server", "192.0.2.30", "1812", key, "3"}); // a usage error
    EXPECT_NE(printed.find("result -2988 SMI_AUTH_SECRET_KEY_LEN_EXCEEDS\n"), std::string::npos) << printed;
    // Reading the key back prints a placeholder in its place, which shows that the read was
    // carried out and its value held back.
    EXPECT_NE(printed.find("radiusKey=<secret>\n"), std::string::npos) << printed;
    const std::string dump = control("802.1x", "dump");
    stopStandIn(pid);
    daemons.erase("802.1x");
    for (const auto& [where, text] : std::vector<std::pair<std::string, std::string>>{
             {"tv-smi's output", printed},
             {"the stand-in's output", fileText(standInOutput)},
             {"the stand-in's dump", dump},
             {"the journal", fileText("/run/tvSandbox/records/journal")},
         })
        EXPECT_EQ(text.find(key), std::string::npos) << where << ": " << text;
}

// ---- QoS, VLAN and IGMP on the NSM stand-in's state

TEST_F(StandIns, QosAndRateLimitsKeepWhatIsSet)
{
    start({"nsm"});
    ASSERT_EQ(startSmiClient(0), 0);
    // The sets use a value that the row's getter must return unchanged. Rows for the same port
    // touch different settings, so their order matters little, but each one adds to the state of
    // the same daemon.
    expectSetThenGet({
        {"QoS on", [](SmiClient* c) { return smi_qos_enable(c); },
         read<uint8_t>([](SmiClient* c, uint8_t* o) { return smi_qos_get_status(c, o); }), 1},
        {"port mode", [](SmiClient* c) { return smi_qos_set_port_mode(c, "eth1", 1); },
         read<uint8_t>([](SmiClient* c, uint8_t* o) { return smi_qos_get_port_mode(c, "eth1", o); }), 1},
        {"mode", [](SmiClient* c) { return smi_qos_set_mode(c, 1); },
         read<uint8_t>([](SmiClient* c, uint8_t* o) { return smi_qos_get_mode(c, o); }), 1},
        {"default user priority", [](SmiClient* c) { return smi_qos_set_default_user_prio(c, "eth2", 5); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_qos_get_default_user_prio(c, "eth2", o); }), 5},
        {"regenerated priority", [](SmiClient* c) { return smi_qos_set_regen_user_prio(c, "eth2", 3, 6); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_qos_get_regen_user_prio(c, "eth2", 3, o); }), 6},
        {"default CoS", [](SmiClient* c) { return smi_qos_set_default_cos(c, "eth3", 4); },
         read<uint8_t>([](SmiClient* c, uint8_t* o) { return smi_qos_get_default_cos(c, "eth3", o); }), 4},
        {"trust", [](SmiClient* c) { return smi_qos_set_port_trust(c, "eth1", 2); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_qos_get_port_trust(c, "eth1", o); }), 2},
        {"trust option", [](SmiClient* c) { return smi_qos_port_trust_option_on(c, "eth1"); },
         read<uint8_t>([](SmiClient* c, uint8_t* o) { return smi_qos_get_port_trust_option(c, "eth1", o); }), 1},
        {"VLAN priority", [](SmiClient* c) { return smi_qos_set_vlan_prio(c, "0", 10, 6); },
         read<uint8_t>([](SmiClient* c, uint8_t* o) { return smi_qos_get_vlan_prio(c, "0", 10, o); }), 6},
        {"VLAN priority override", [](SmiClient* c) { return smi_qos_set_port_vlan_prio_override(c, "eth1", 3); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_qos_get_port_vlan_prio_override(c, "eth1", o); }), 3},
        {"DA mode", [](SmiClient* c) { return smi_qos_set_port_da_mode(c, "eth1", 2); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_qos_get_port_da_mode(c, "eth1", o); }), 2},
        {"rate-limit mode", [](SmiClient* c) { return smi_ratelimit_set_mode(c, "eth1", 3); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_ratelimit_get_mode(c, "eth1", o); }), 3},
        {"egress", [](SmiClient* c) { return smi_ratelimit_set_egress(c, "eth1", 5000); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_ratelimit_get_egress(c, "eth1", o); }), 5000},
    });
    // Sets change one element, but the reads return the whole map, so the test picks out the
    // element by index: CoS 5 goes to queue 2. The DSCP check uses 63, the last of the 64 code
    // points.
    uint8_t map[kQosCosMapSize] = {};
    ASSERT_EQ(smi_qos_set_cos_queue(smiClient, 5, 2), 0);
    ASSERT_EQ(smi_qos_get_cos_queue_map(smiClient, map), 0);
    EXPECT_EQ(map[5], 2);
    uint8_t dscp[kQosDscpMapSize] = {};
    ASSERT_EQ(smi_qos_set_dscp_queue(smiClient, 63, 7), 0);
    ASSERT_EQ(smi_qos_get_dscp_queue_map(smiClient, dscp), 0);
    EXPECT_EQ(dscp[63], 7);
    uint8_t weights[kQosWeightsSize] = {};
    // Queue 3 begins at byte 3 x 4 = 12, and 17 fits in the lowest byte, so a single byte is
    // enough for the check.
    ASSERT_EQ(smi_qos_set_queue_weight(smiClient, 3, 17), 0);
    ASSERT_EQ(smi_qos_get_queue_weights(smiClient, weights), 0);
    EXPECT_EQ(weights[12], 17); // one little-endian u32 per queue
    uint32_t rate = 0, flags[3] = {};
    ASSERT_EQ(smi_ratelimit_set_ingress(smiClient, "eth2", 64000, 1, 0, 1), 0);
    ASSERT_EQ(smi_ratelimit_get_ingress(smiClient, "eth2", &rate, &flags[0], &flags[1], &flags[2]), 0);
    EXPECT_EQ(rate, 64000u);
    // Packs the three flags into one number. 1, 0 and 1 give 1 + 0 + 4 = 5.
    EXPECT_EQ(flags[0] + 2 * flags[1] + 4 * flags[2], 5u);
    uint32_t unit = 9;
    ASSERT_EQ(smi_qos_set_traffic_shape(smiClient, "eth3", 1000, 1), 0);
    ASSERT_EQ(smi_qos_get_traffic_shape(smiClient, "eth3", &rate, &unit), 0);
    EXPECT_EQ(rate, 1000u);
    EXPECT_EQ(unit, 1u);
    // A scripted failure zeroes every out of a multi-out read.
    EXPECT_EQ(control("nsm", "rule 457 eth2 code -600"), "ok\n");
    // rate still holds 1000 from the shaping read, and two of the flags are 1, so a sum of 0
    // proves that the failed read cleared them. The single-value MSTP reads mostly behave the
    // other way and keep the old content.
    EXPECT_EQ(smi_ratelimit_get_ingress(smiClient, "eth2", &rate, &flags[0], &flags[1], &flags[2]), -600);
    EXPECT_EQ(rate + flags[0] + flags[1] + flags[2], 0u);
}

TEST_F(StandIns, VlansKeepWhatIsSetAndListInOrder)
{
    start({"nsm"});
    ASSERT_EQ(startSmiClient(0), 0);
    // A VLAN is added before it is named or given ports, and each port gets its mode before its
    // membership: 2 before the trunk request, 1 before the access request.
    ASSERT_EQ(smi_vlan_add(smiClient, 10), 0);
    ASSERT_EQ(smi_vlan_set_name(smiClient, "office", 10), 0);
    ASSERT_EQ(smi_vlan_add(smiClient, 20), 0);
    ASSERT_EQ(smi_vlan_set_port_mode(smiClient, "eth1", 2), 0);
    ASSERT_EQ(smi_vlan_trunk_port_add(smiClient, "eth1", 10), 0);
    ASSERT_EQ(smi_vlan_set_port_mode(smiClient, "eth2", 1), 0);
    ASSERT_EQ(smi_vlan_access_port_add(smiClient, "eth2", 20), 0);
    ASSERT_EQ(smi_vlan_port_set_pvid(smiClient, "eth2", 20), 0);
    // The access VLAN of eth4 is 20 and its PVID 10. Two different numbers show that request 72
    // and request 81 read different settings.
    expectSetThenGet({
        {"port mode", [](SmiClient* c) { return smi_vlan_set_port_mode(c, "eth3", 2); },
         read<uint32_t>([](SmiClient* c, uint32_t* o) { return smi_vlan_get_port_mode(c, "eth3", o); }), 2},
        {"access VLAN", [](SmiClient* c) { return smi_vlan_access_port_add(c, "eth4", 20); },
         read<uint16_t>([](SmiClient* c, uint16_t* o) { return smi_vlan_get_port_value_72(c, "eth4", o); }), 20},
        {"PVID", [](SmiClient* c) { return smi_vlan_port_set_pvid(c, "eth4", 10); },
         read<uint16_t>([](SmiClient* c, uint16_t* o) { return smi_vlan_get_port_value_81(c, "eth4", o); }), 10},
    });
    SmiVlanEntry entry;
    ASSERT_EQ(smi_vlan_get_entry(smiClient, "0", 10, &entry), 0);
    EXPECT_EQ(smiVlanEntryId(entry), 10);
    EXPECT_EQ(smiVlanEntryName(entry), "office");

    smi::SmiList list;
    // Fills the list with entries that belong to the caller from then on. Each must be released
    // with the SmiListEntry type, which the loop does right after copying out the bytes it needs.
    ASSERT_EQ(smi_vlan_get_list(smiClient, 1, 4095, &list, nullptr), 0);
    std::vector<uint16_t> ids;
    for (smi::SmiListEntry* e : list) {
        std::memcpy(entry.bytes, e->bytes.data(), sizeof entry.bytes);
        ids.push_back(smiVlanEntryId(entry));
        kit::release(kit::MemType::SmiListEntry, e);
    }
    EXPECT_EQ(ids, (std::vector<uint16_t>{1, 10, 20}));
    EXPECT_TRUE(mutexFree());
}

// The largest table there can be, read in many replies, with a second thread using the same client
// meanwhile. Replies must not get mixed up between the two requests.
TEST_F(StandIns, AFullVlanTableComesBackWhileAnotherThreadWaits)
{
    start({"nsm"});
    ASSERT_EQ(startSmiClient(0), 0);
    for (uint16_t id = 2; id <= 4094; ++id)
        ASSERT_EQ(smi_vlan_add(smiClient, id), 0) << id;
    // The other thread's request waits for the mutex, which the list read keeps to its last
    // reply; both results stay right whichever comes first.
    int otherResult = 1;
    // Both start values, 1 for the result and 0 for the mode, differ from what is expected, so a
    // thread that did nothing would be noticed.
    uint32_t mode = 0;
    ASSERT_EQ(smi_vlan_set_port_mode(smiClient, "eth3", 2), 0);
    smi::SmiList list;
    std::thread other([&] { otherResult = smi_vlan_get_port_mode(smiClient, "eth3", &mode); });
    const int result = smi_vlan_get_list(smiClient, 1, 4095, &list, nullptr);
    // The thread writes to locals of this function by reference, so it has to end before they are
    // read.
    other.join();
    EXPECT_EQ(result, 0);
    // 4093 VLANs were added, 2 to 4094, and VLAN 1 was there already: 4094 entries.
    EXPECT_EQ(list.size(), 4094u);
    EXPECT_EQ(otherResult, 0);
    EXPECT_EQ(mode, 2u);
    for (smi::SmiListEntry* e : list)
        kit::release(kit::MemType::SmiListEntry, e);
    EXPECT_EQ(kit::allocatedCount(kit::MemType::SmiListEntry), 0u);
}

TEST_F(StandIns, ListFaultsGiveAClearCodeAndFreeTheMutex)
{
    start({"nsm"});
    ASSERT_EQ(startSmiClient(0), 0);
    // 39 VLANs are added, and with VLAN 1 a complete list has 40 entries, the number that the
    // cases below refer to.
    for (uint16_t id = 2; id <= 40; ++id)
        ASSERT_EQ(smi_vlan_add(smiClient, id), 0);
    // The baseline for the leak check. After each case the count must return to it once the test
    // has released what the list holds.
    const size_t before = kit::allocatedCount(kit::MemType::SmiListEntry);
    // A failed list read may still hand over entries, so the number kept is expected separately
    // from the result.
    struct Case {
        const char* rule;
        int expected;
        size_t entries; // that the caller's list keeps
    };
    // Alarms between replies do no harm. A count larger than the data gives -1955 and an empty
    // list. When the daemon stops after one reply, the 16 entries of that reply stay with the
    // caller next to -1959; a list that does not end keeps its 40.
    for (const Case& c : {Case{"84 alarms", 0, 40}, Case{"84 overcount", -1955, 0}, Case{"84 endless", -1959, 40},
                          Case{"84 closeafter 1", -1959, 16}, Case{"84 hangafter 1", -1959, 16}}) {
        ASSERT_EQ(control("nsm", "clear"), "ok\n");
        ASSERT_EQ(control("nsm", std::string("rule ") + c.rule), "ok\n") << c.rule;
        smi::SmiList list;
        EXPECT_EQ(smi_vlan_get_list(smiClient, 1, 4095, &list, nullptr), c.expected) << c.rule;
        EXPECT_EQ(list.size(), c.entries) << c.rule;
        EXPECT_TRUE(mutexFree()) << c.rule;
        // Runs after failures as well, because entries that arrived before the error belong to the
        // caller just like those of a complete list.
        for (smi::SmiListEntry* e : list)
            kit::release(kit::MemType::SmiListEntry, e);
        EXPECT_EQ(kit::allocatedCount(kit::MemType::SmiListEntry), before) << c.rule;
        // What a failed read left unread belongs to no request: a new connection for each case.
        stopSmiClient(0);
        ASSERT_EQ(startSmiClient(0), 0);
    }
    ASSERT_EQ(control("nsm", "clear"), "ok\n");
    // The daemon's -5 does not come through here; the caller sees -1959, unlike the interface
    // request that passed on -6990. The connection survives, since the next read uses it without a
    // new start.
    ASSERT_EQ(control("nsm", "rule 497 code -5"), "ok\n");
    smi::SmiList list;
    EXPECT_EQ(smi_igmp_snoop_get_if_info(smiClient, "vlan0.2", &list, nullptr), -1959);
    EXPECT_TRUE(mutexFree());

    // Learned ports with "all": one entry per port, an alarm between replies queued.
    ASSERT_EQ(control("nsm", "clear"), "ok\n");
    ASSERT_EQ(control("nsm", "rule 497 alarms"), "ok\n");
    // 1 + port % 4 goes through eth2, eth3, eth4 and eth1, three times over, so the ports are
    // reported more than once. The check below asks for at least one entry and examines each that
    // came.
    for (int port = 1; port <= 12; ++port)
        ASSERT_EQ(control("nsm", "state igmpLearned vlan0.7 eth" + std::to_string(1 + port % 4)), "ok\n");
    EXPECT_EQ(smi_igmp_snoop_get_if_info(smiClient, "all", &list, nullptr), 0);
    EXPECT_GE(list.size(), 1u);
    for (smi::SmiListEntry* e : list) {
        SmiIgmpIfEntry entry;
        std::memcpy(entry.bytes, e->bytes.data(), sizeof entry.bytes);
        EXPECT_TRUE(smiIgmpIfEntryFlags(entry) & kIgmpEntryLearned);
        // The number comes from the interface name: vlan0.7 is VLAN 7.
        EXPECT_EQ(smiIgmpIfEntryVid(entry), 7u);
        kit::release(kit::MemType::SmiListEntry, e);
    }
    EXPECT_TRUE(mutexFree());
}

TEST_F(StandIns, IgmpKeepsWhatIsSet)
{
    start({"nsm"});
    ASSERT_EQ(startSmiClient(0), 0);
    // Snooping is switched on as a whole first and then for the one interface, whose state the
    // entry below must show.
    ASSERT_EQ(smi_igmp_snoop_enable(smiClient), 0);
    ASSERT_EQ(smi_igmp_snoop_if_enable(smiClient, "vlan0.10"), 0);
    ASSERT_EQ(smi_igmp_snoop_if_fast_leave_enable(smiClient, "vlan0.10"), 0);
    ASSERT_EQ(smi_igmp_snoop_if_add_static_port(smiClient, "vlan0.10", "eth3"), 0);
    ASSERT_EQ(smi_igmp_snoop_if_set_value_490(smiClient, "vlan0.10", 125), 0);
    uint32_t value = 0;
    ASSERT_EQ(smi_igmp_snoop_if_get_value_492(smiClient, "vlan0.10", &value), 0);
    EXPECT_EQ(value, 125u);

    smi::SmiList list;
    ASSERT_EQ(smi_igmp_snoop_get_if_info(smiClient, "vlan0.10", &list, nullptr), 0);
    // A named interface gives exactly one entry, unlike the name "all", which asks for every
    // learned port.
    ASSERT_EQ(list.size(), 1u);
    SmiIgmpIfEntry info;
    std::memcpy(info.bytes, list.front()->bytes.data(), sizeof info.bytes);
    EXPECT_TRUE(smiIgmpIfEntryFlags(info) & kIgmpEntryState);
    EXPECT_TRUE(smiIgmpIfEntryState(info) & kIgmpStateSnooping);
    EXPECT_TRUE(smiIgmpIfEntryState(info) & kIgmpStateFastLeave);
    // Nothing in this test switched the querier on, so its bit must be clear. With the two bits
    // that must be set, this shows that the state is not simply all ones.
    EXPECT_FALSE(smiIgmpIfEntryState(info) & kIgmpStateQuerier);
    // The entry is released and the pointer to it removed before the same list is filled again.
    // Otherwise front() below would be the released entry.
    kit::release(kit::MemType::SmiListEntry, list.front());
    list.clear();

    ASSERT_EQ(smi_igmp_snoop_get_static_ports(smiClient, "vlan0.10", &list, nullptr), 0);
    ASSERT_EQ(list.size(), 1u);
    SmiIgmpStaticPortEntry port;
    std::memcpy(port.bytes, list.front()->bytes.data(), sizeof port.bytes);
    EXPECT_EQ(smiIgmpStaticPortName(port), "eth3");
    kit::release(kit::MemType::SmiListEntry, list.front());
    EXPECT_TRUE(mutexFree());
}

// Like the other tool test, this one starts no client of its own. The VLAN, its name and the list
// come from three separate processes that share just the daemon's state.
TEST_F(StandIns, TvSmiAddsAndListsAVlan)
{
    start({"nsm"});
    int status = -1;
    EXPECT_EQ(tvSmi({"smi_vlan_add", "30"}, &status), "result 0 OK\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(tvSmi({"smi_vlan_set_name", "lab", "30"}), "result 0 OK\n");
    const std::string listed = tvSmi({"smi_vlan_get_list", "1", "4095"}, &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(listed.find("entry id=30 name=lab"), std::string::npos) << listed;
    char name[smi::kErrorNameSize] = {};
    // The name is looked up from the code, so the expected text follows the error table and does
    // not repeat its wording here.
    smi_error_to_name(-941, name);
    // 4095 is refused as a VLAN to add, where the range ends at 4094, although the list request
    // above accepts it as an upper limit. As with MSTP, a refused value makes the tool exit with
    // 1.
    EXPECT_EQ(tvSmi({"smi_vlan_add", "4095"}, &status),
              "\n\tError: Value [4095] is out of range: <1 - 4094>\nresult -941 " + std::string(name) + "\n");
    EXPECT_EQ(status, 1);
}

} // namespace
