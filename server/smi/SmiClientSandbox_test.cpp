// The client against the protocol-daemon stand-ins on their real socket paths. Runs inside a
// sandbox (private /tmp); outside one every test skips rather than touch the host's /tmp.
#include "SmiClient.h"
#include "SmiErrors.h"
#include "SmiIfRequests.h"

#include <tvSwitch/fakes/FakeClock.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

bool inSandbox()
{
    return std::filesystem::exists("/run/tvSandbox");
}

bool mutexFree()
{
    if (pthread_mutex_trylock(&smiApiMutex) != 0)
        return false;
    pthread_mutex_unlock(&smiApiMutex);
    return true;
}

int connectTo(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool waitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

const std::map<std::string, std::string> kSockets = {
    {"nsm", "/tmp/.nsmapiserv"},   {"lacp", "/tmp/.lacpapiserv"},   {"mstp", "/tmp/.mstpapiserv"},
    {"rmon", "/tmp/.rmonapiserv"}, {"802.1x", "/tmp/.8021xapiserv"}, {"mrp", "/tmp/.ringvaultapiserv"},
};

class StandIns : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!inSandbox())
            GTEST_SKIP() << "needs the sandbox's private /tmp";
        smi_client_set_event_sink([this](int, int, int code, const char*, const char*) { events.push_back(code); });
    }
    void TearDown() override
    {
        stopSmiClient(0);
        EXPECT_TRUE(mutexFree());
        EXPECT_EQ(kit::allocatedCount(kit::MemType::SmiModule), 0u);
        for (auto& [role, pid] : daemons) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        smi_client_set_event_sink(nullptr);
    }

    void start(const std::vector<std::string>& roles)
    {
        for (const std::string& role : roles) {
            const std::string control = "/tmp/.tvStandin-" + role + ".ctl";
            const pid_t pid = fork();
            if (pid == 0) {
                execl(TV_STANDIN_BIN, TV_STANDIN_BIN, "--role", role.c_str(), "--ports", "4", "--control",
                      control.c_str(), nullptr);
                _exit(127);
            }
            daemons[role] = pid;
        }
        for (const std::string& role : roles)
            ASSERT_TRUE(waitFor([&] {
                const int fd = connectTo("/tmp/.tvStandin-" + role + ".ctl");
                if (fd >= 0)
                    close(fd);
                return fd >= 0;
            })) << role;
    }

    // One line to a stand-in's control socket; its whole answer.
    std::string control(const std::string& role, const std::string& line)
    {
        const int fd = connectTo("/tmp/.tvStandin-" + role + ".ctl");
        EXPECT_GE(fd, 0);
        const std::string out = line + "\n";
        EXPECT_EQ(write(fd, out.data(), out.size()), ssize_t(out.size()));
        std::string answer;
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            answer.append(buffer, size_t(n));
        close(fd);
        return answer;
    }

    std::map<std::string, pid_t> daemons;
    std::vector<int> events;
};

TEST_F(StandIns, MissingMrpDaemonIsRecordedAndTheOthersConnect)
{
    start({"nsm", "lacp", "mstp", "rmon", "802.1x"});
    testing::internal::CaptureStdout();
    ASSERT_EQ(startSmiClient(1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Starting SMI client... \33[32mokay\33[0m\n");
    EXPECT_EQ(events, std::vector<int>{2137});
    EXPECT_TRUE(smiStartFailures.mrpFailed);
    EXPECT_FALSE(smiStartFailures.nsmFailed);
    EXPECT_FALSE(smiStartFailures.mstpFailed);
    for (int slot = kSlotNsm; slot <= kSlot8021x; ++slot) {
        SmiConnection* c = smiSlotConnection(smiClient, slot);
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->connected) << slot;
    }
    SmiConnection* mrp = smiSlotConnection(smiClient, kSlotMrp);
    EXPECT_TRUE(mrp == nullptr || !mrp->connected);
    pthread_mutex_lock(&smiApiMutex);
    EXPECT_EQ(smi_client_send_service_request(mrp), -1959);
    pthread_mutex_unlock(&smiApiMutex);
    EXPECT_TRUE(mutexFree());
}

TEST_F(StandIns, Missing8021xSetsOnlyItsBit)
{
    start({"nsm", "lacp", "mstp", "rmon", "mrp"});
    SmiClient* client = smi_client_create(1);
    smi_client_set_modules(client, 8, nullptr);
    EXPECT_EQ(smi_client_start_modules(client), kSmiFail8021x);
    EXPECT_EQ(kit::allocatedCount(kit::MemType::SmiModule), 6u);
    smiClient = client; // stopped by the fixture
}

TEST_F(StandIns, SetThenGetOnTheNsmStandIn)
{
    start({"nsm"});
    ASSERT_EQ(startSmiClient(0), 0);
    SmiClient* c = smiClient;
    uint32_t value = 0;

    ASSERT_EQ(smi_if_set_mtu(c, "eth1", 9000), 0);
    ASSERT_EQ(smi_if_get_mtu(c, "eth1", &value), 0);
    EXPECT_EQ(value, 9000u);
    ASSERT_EQ(smi_if_set_speed(c, "eth2", "2,5G"), 0);
    ASSERT_EQ(smi_if_get_bandwidth(c, "eth2", &value), 0);
    EXPECT_EQ(value, 2500u);
    ASSERT_EQ(smi_if_set_autoneg(c, "eth1"), 0);
    ASSERT_EQ(smi_if_get_autoneg(c, "eth1", &value), 0);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(smi_if_set_duplex(c, "eth1", 0), 0);
    ASSERT_EQ(smi_if_get_duplex(c, "eth1", &value), 0);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(smi_if_set_mcast(c, "eth3"), 0);
    ASSERT_EQ(smi_if_get_mcast(c, "eth3", &value), 0);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(smi_if_unset_mcast(c, "eth3"), 0);
    ASSERT_EQ(smi_if_get_mcast(c, "eth3", &value), 0);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(smi_if_set_mdix(c, "eth1", 258), 0);
    ASSERT_EQ(smi_if_get_mdix(c, "eth1", &value), 0);
    EXPECT_EQ(value, 2u);
    ASSERT_EQ(smi_if_set_up(c, "eth1"), 0);
    ASSERT_EQ(smi_if_get_flags(c, "eth1", &value), 0);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(smi_if_get_change(c, "eth1", &value), 0);
    EXPECT_EQ(value, 1u);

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
    ASSERT_EQ(smi_xstp_mode_change(c, "0", 4), 0);
    uint8_t member = 9;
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

    EXPECT_EQ(smi_if_set_up(c, "eth9"), -920);
    EXPECT_EQ(smi_bridge_flush_dynamic(c, "1"), -602);
    EXPECT_EQ(smi_bridge_get_protocol(c, "1", &type, &topology), -602);
    EXPECT_EQ(type, 4u);

    const std::string state = control("nsm", "dump");
    EXPECT_NE(state.find("if eth1 up=1 mtu=9000 speed=1G autoneg=1 duplex=0 mcast=0 mdix=2"), std::string::npos) << state;
    EXPECT_NE(state.find("if eth3 up=0 mtu=1500 speed=1G autoneg=1 duplex=1 mcast=0 mdix=0 fc=1"), std::string::npos);
    EXPECT_TRUE(mutexFree());
}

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
        expected += std::string("request ") + row.recorded + "\n";
    }
    const std::string state = control("nsm", "dump");
    EXPECT_NE(state.find(expected), std::string::npos) << state;
}

struct LocalAlarm {
    uint32_t type, client;
    bool operator==(const LocalAlarm&) const = default;
};
std::vector<LocalAlarm> localAlarms;

TEST_F(StandIns, ReconnectTimerBringsAClosedConnectionBackOnce)
{
    start({"nsm"});
    tvswitch::fakes::FakeClock clock;
    localAlarms.clear();
    SmiClient* client = smi_client_create(1);
    smiClient = client; // stopped by the fixture
    smi_client_set_modules(client, kSlotNsm, nullptr);
    smi_client_register_alarm([](uint32_t type, uint32_t, const SmiAlarmRecord* r) { localAlarms.push_back({type, r->client}); });
    ASSERT_EQ(smi_client_start_modules(client), 0u);
    EXPECT_EQ(localAlarms, (std::vector<LocalAlarm>{{10, 1}}));
    SmiConnection* nsm = smiSlotConnection(client, kSlotNsm);
    kit::EventLoop& loop = client->lib->loop();

    // The daemon drops the connection: alarm 11, then one attempt 5 s later that succeeds.
    ASSERT_EQ(control("nsm", "rule 9 eth1 close"), "ok\n");
    EXPECT_EQ(smi_if_set_up(client, "eth1"), -1959);
    EXPECT_FALSE(nsm->connected);
    EXPECT_EQ(localAlarms.back(), (LocalAlarm{11, 1}));
    ASSERT_EQ(control("nsm", "clear"), "ok\n");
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
    kill(daemons["nsm"], SIGTERM);
    waitpid(daemons["nsm"], nullptr, 0);
    daemons.erase("nsm");
    const size_t alarms = localAlarms.size();
    clock.advance(std::chrono::seconds(5));
    loop.runOnce(0);
    EXPECT_FALSE(nsm->connected);
    EXPECT_FALSE(loop.armed(nsm->module->reconnectTimer));
    clock.advance(std::chrono::seconds(60));
    EXPECT_EQ(loop.runOnce(0), 0);
    EXPECT_EQ(localAlarms.size(), alarms);
    EXPECT_EQ(smi_if_set_up(client, "eth1"), -1959);
    EXPECT_TRUE(mutexFree());
    smi_client_register_alarm(nullptr);
}

struct Fault {
    const char* rule;
    int expected;
    bool staysConnected;
};

TEST_F(StandIns, ScriptedFaultsNeverHangTheClient)
{
    start({"nsm", "mstp"});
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
        pthread_mutex_lock(&smiApiMutex);
        ASSERT_EQ(smi_client_send_service_request(mstp), 0);
        EXPECT_EQ(smi_client_wait_reply(mstp, smi::kTypeServiceReply, nullptr), 0) << row.rule;
        EXPECT_TRUE(mutexFree());
        stopSmiClient(0);
    }
}

TEST_F(StandIns, SquatterOfAnotherUserGetsNothing)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the squatter as nobody";
    // The sandbox's private /tmp is root's only; a real one lets every user create sockets.
    ASSERT_EQ(chmod("/tmp", 01777), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t squatter = fork();
    if (squatter == 0) {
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
            const int peer = accept(fd, nullptr, nullptr);
            char buffer[4096];
            while (peer >= 0 && read(peer, buffer, sizeof buffer) > 0)
                _exit(3); // the client must never send anything here
        }
    }
    close(ready[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) {
        waitpid(squatter, nullptr, 0);
        GTEST_SKIP() << "the sandbox cannot run a process as nobody";
    }
    daemons["squatter"] = squatter;
    start({"lacp", "mstp", "rmon", "802.1x", "mrp"});
    ASSERT_EQ(startSmiClient(0), 0);
    EXPECT_EQ(events, std::vector<int>{2136});
    EXPECT_TRUE(smiStartFailures.nsmFailed);
    EXPECT_EQ(smi_if_set_up(smiClient, "eth1"), -1959);
    int status = 0;
    EXPECT_EQ(waitpid(squatter, &status, WNOHANG), 0) << "the squatter received a request";
}

// Established Unix connections whose local address is the path, as `ss -xp` lists them.
int establishedOn(const std::string& path)
{
    FILE* ss = popen("ss -x state established 2>/dev/null", "r");
    if (!ss)
        return -1;
    int count = 0;
    char line[1024];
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
    stopSmiClient(0);
    for (const char* path : paths)
        EXPECT_TRUE(waitFor([&] { return establishedOn(path) == 0; })) << path;
    kill(launcher, SIGTERM);
    int status = 0;
    waitpid(launcher, &status, 0);
    EXPECT_FALSE(std::filesystem::exists("/tmp/zebosInitDone"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/.nsmapiserv"));
}

} // namespace
