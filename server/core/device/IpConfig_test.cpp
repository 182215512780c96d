// The IP configuration: the setter's commands in order (recorded, with the fake clock's time
// of each), the refusals that change nothing, the setter's slot, the DHCP store and the SNMP
// copy. A setter is held by the recording runner, never by time.
#include "IpConfig.h"

#include "Application.h"
#include "ApplicationState.h"
#include "ConfigTable.h"
#include "EventLog.h"
#include "JobSlot.h"
#include "Json.h"
#include "SnmpShm.h"
#include "TestFolder.h"

#include "tvSwitch/fakes/FakeClock.h"
#include "tvSwitch/layouts/SnmpSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Argv = std::vector<std::string>;
using std::chrono::seconds;

// The addresses go into the JSON text unescaped, so an argument must not hold a quote or a
// backslash. Out-of-range or malformed addresses are fine and are what the refusal cases pass.
std::string request(int dhcp, const char* address, const char* mask, const char* gateway)
{
    return std::string("{\"useDhcp\":") + (dhcp ? "true" : "false") + ",\"ipAddress\":\"" + address +
           "\",\"subnetMask\":\"" + mask + "\",\"gateway\":\"" + gateway + "\",\"useProfinet\":false}";
}

class IpConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplication();
        resetReplyHeader();
        folder.makeFolder("/tmp");
        // The order matters here: the record is zeroed first, the mutex is initialised inside it,
        // and then the record is handed to the code under test. Zeroing after initSharedMutex
        // would wipe the mutex.
        snmp.reset(new SnmpInterface);
        std::memset(static_cast<void*>(snmp.get()), 0, sizeof(SnmpInterface));
        pthread_mutexattr_init(&attr);
        tvswitch::initSharedMutex(&snmp->deviceMutex, &attr);
        useSnmpRecord(snmp.get());
        // Commands come from the setter thread, so the time list is filled under the mutex. Exit
        // status 0 lets the setter go on to its next step.
        folder.commands().setResponder([this](const std::vector<Argv>&) {
            std::lock_guard lock(mutex);
            times.push_back(clock.monotonic());
            return tvswitch::CommandResult{0, {}};
        });
    }
    // The wait comes first because a running setter still uses the fake clock, the recording
    // folder and the SNMP record. Then the record's pointer is withdrawn before the fixture frees
    // it.
    void TearDown() override
    {
        ipSetterSlot().waitIdle();
        useSnmpRecord(nullptr);
    }

    // Returns what setIpConfig answered, not how the setter's commands ended. Waiting for the slot
    // means that commands() and times are complete on return and that the next set does not find
    // the slot busy.
    int set(const std::string& text)
    {
        JsonPtr value(json_loads(text.c_str(), 0, nullptr));
        EXPECT_TRUE(value) << text;
        int result = setIpConfig(value.get(), state, kIpConfigRow);
        ipSetterSlot().waitIdle();
        return result;
    }

    std::vector<Argv> commands() const { return folder.commandLines(); }

    // A missing header and a header with an empty message both give "". The unpacking case in
    // RefusalsChangeNothing expects that value.
    std::string headerKey()
    {
        auto header = takeReplyHeader();
        return header ? header->message : "";
    }

    // Members are destroyed from the last to the first, so times and mutex go before folder, whose
    // responder refers to both. No setter may run by then, which the wait in TearDown ensures.
    TestFolder folder;
    tvswitch::fakes::FakeClock clock;
    std::unique_ptr<SnmpInterface> snmp;
    pthread_mutexattr_t attr{};
    std::mutex mutex;
    std::vector<std::chrono::nanoseconds> times;
    ApplicationState state;
};

TEST_F(IpConfigTest, StaticAddressStepsInOrderAfterThePause)
{
    auto start = clock.monotonic();
    // Leading zeros are dropped and the parts are read as decimal: "001.010" ends as "1.10", where
    // an octal reading of 010 would give 8. The commands, the state and the SNMP copy must show
    // the same normalised text.
    ASSERT_EQ(set(request(0, "192.168.001.010", "255.255.255.000", "192.168.1.1")), 0);
    EXPECT_EQ(commands(), (std::vector<Argv>{{"pkill", "udhcpc"},
                                            {"ifconfig", "eth0", "192.168.1.10", "netmask", "255.255.255.0"},
                                            {"route", "del", "default"},
                                            {"route", "add", "default", "gw", "192.168.1.1"}}));
    // One time for each of the four commands, in the same order. pkill runs at once, and ifconfig
    // follows three seconds of fake time later, so the pause lies between stopping the old DHCP
    // client and setting the address.
    ASSERT_EQ(times.size(), 4u);
    EXPECT_EQ(times[0], start);
    EXPECT_EQ(times[1], start + seconds(3));
    EXPECT_EQ(state.ip.ipAddress, "192.168.1.10");
    EXPECT_EQ(state.ip.netmask, "255.255.255.0");
    EXPECT_EQ(state.ip.addressChanged, 1);
    EXPECT_STREQ(snmp->ipAddress, "192.168.1.10");
    EXPECT_STREQ(snmp->gateway, "192.168.1.1");
}

TEST_F(IpConfigTest, NoGatewayDeletesTheDefaultRouteAndNoAddressOnlyClearsIt)
{
    ASSERT_EQ(set(request(0, "10.0.0.5", "255.0.0.0", "0.0.0.0")), 0);
    EXPECT_EQ(commands(), (std::vector<Argv>{{"pkill", "udhcpc"},
                                            {"ifconfig", "eth0", "10.0.0.5", "netmask", "255.0.0.0"},
                                            {"route", "del", "default"}}));
    ASSERT_EQ(set(request(0, "0.0.0.0", "0.0.0.0", "0.0.0.0")), 0);
    auto all = commands();
    // The record keeps growing across sets, so the first three commands, which belong to the set
    // above, are skipped. Clearing the address passes ifconfig no netmask.
    EXPECT_EQ(std::vector<Argv>(all.begin() + 3, all.end()),
              (std::vector<Argv>{{"pkill", "udhcpc"}, {"ifconfig", "eth0", "0.0.0.0"}, {"route", "del", "default"}}));
}

TEST_F(IpConfigTest, DhcpStartsABackgroundClientAndStoresNoAddress)
{
    ASSERT_EQ(set(request(1, "192.168.10.1", "255.255.255.0", "0.0.0.0")), 0);
    EXPECT_EQ(commands(), (std::vector<Argv>{{"pkill", "udhcpc"},
                                            {"udhcpc", "-R", "-b", "-p", "/var/run/udhcpc.eth0.pid", "-i", "eth0"}}));
    EXPECT_EQ(state.ip.useDhcp, 1);
    EXPECT_EQ(state.ip.ipAddress, "0.0.0.0");
    JsonPtr stored(json_loads(folder.readFile("/data/etc/zulServer/config/ipConfig.json").c_str(), 0, nullptr));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(json_is_true(json_object_get(stored.get(), "useDhcp")));
    for (const char* key : {"ipAddress", "subnetMask", "gateway"})
        EXPECT_STREQ(json_string_value(json_object_get(stored.get(), key)), "0.0.0.0") << key;
}

TEST_F(IpConfigTest, RefusalsChangeNothing)
{
    // An accepted set gives the state, the SNMP copy and the command count known values, against
    // which each refusal below is compared.
    ASSERT_EQ(set(request(0, "192.168.10.1", "255.255.255.0", "0.0.0.0")), 0);
    size_t ran = commands().size();
    struct Case {
        std::string request;
        const char* key;
    };
    const Case cases[] = {
        {request(0, "192.168.1.0", "255.255.255.0", "0.0.0.0"), "KEY_IP_INVALID"},
        {request(0, "192.168.1.255", "255.255.255.0", "0.0.0.0"), "KEY_IP_INVALID"},
        {request(0, "192.168.1.10", "255.0.255.0", "0.0.0.0"), "KEY_NETMASK_INVALID"},
        {request(0, "192.168.1.10", "255.255.255.0", "192.168.1.255"), "KEY_GATEWAY_INVALID"},
        {request(0, "192.168.1.10", "255.255.255.0", "192.168.2.1"), "KEY_GATEWAY_WRONG"},
        {request(1, "192.168.1.a", "255.255.255.0", "0.0.0.0"), "KEY_IP_INVALID"},  // with a DHCP change
        {request(0, "192.168.100.1000", "255.255.255.0", "0.0.0.0"), "KEY_IP_INVALID"},
        {request(0, "1.2.3", "255.0.0.0", "0.0.0.0"), "KEY_IP_INVALID"},
        {request(0, "300.1.1.1", "255.0.0.0", "0.0.0.0"), "KEY_IP_INVALID"},
        {R"j({"useDhcp":true,"ipAddress":"1.2.3.4"})j", ""},
    };
    for (const Case& c : cases) {
        // Without the reset, a key left by the previous case could satisfy this one.
        resetReplyHeader();
        EXPECT_EQ(set(c.request), -1) << c.request;
        EXPECT_EQ(headerKey(), c.key) << c.request;
        EXPECT_EQ(state.ip.useDhcp, 0) << c.request;
        EXPECT_EQ(state.ip.ipAddress, "192.168.10.1") << c.request;
        EXPECT_EQ(state.ip.netmask, "255.255.255.0") << c.request;
        EXPECT_EQ(commands().size(), ran) << c.request;
        EXPECT_STREQ(snmp->ipAddress, "192.168.10.1") << c.request;
    }
    // The request with missing members gives the client no key, so its trace is this event in the
    // private log.
    EXPECT_NE(folder.readFile("/tmp/logs/logfile_private.csv").find(",6069,\"Error unpacking JSON! "),
              std::string::npos);
}

TEST_F(IpConfigTest, ASetWhileTheSetterRunsFailsAndTheDhcpSetRepliesFirst)
{
    std::condition_variable changed;
    bool searching = false;
    bool leased = false;
    // Replaces the fixture's responder, so times stays empty in this test. The DHCP client's
    // command blocks until leased is set, which keeps the setter's slot taken for as long as the
    // test needs.
    folder.commands().setResponder([&](const std::vector<Argv>& stages) {
        if (stages.front().front() == "udhcpc") {
            std::unique_lock lock(mutex);
            searching = true;
            changed.notify_all();
            changed.wait(lock, [&] { return leased; });
        }
        return tvswitch::CommandResult{0, {}};
    });
    JsonPtr dhcp(json_loads(request(1, "0.0.0.0", "0.0.0.0", "0.0.0.0").c_str(), 0, nullptr));
    // Called directly, because set() would wait for a setter that this test itself holds.
    // Returning 0 here shows that the reply does not depend on the client finding a lease.
    ASSERT_EQ(setIpConfig(dhcp.get(), state, kIpConfigRow), 0);  // the client still searches
    {
        // Once searching is true the setter is inside its udhcpc command, so the next set meets a
        // busy slot whatever the thread timing.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return searching; });
    }
    JsonPtr other(json_loads(request(0, "10.0.0.5", "255.0.0.0", "0.0.0.0").c_str(), 0, nullptr));
    EXPECT_EQ(setIpConfig(other.get(), state, kIpConfigRow), -1);
    EXPECT_EQ(headerKey(), "KEY_SETTING_IP_FAILED");
    EXPECT_NE(folder.readFile("/tmp/logs/logfile_private.csv").find(",6070,\"Error setting IP-configuration\""),
              std::string::npos);
    EXPECT_EQ(state.ip.useDhcp, 1);
    {
        // The flag changes under the mutex that the waiting responder uses; otherwise the
        // notification could fall between its check and its sleep and be lost.
        std::lock_guard lock(mutex);
        leased = true;
    }
    changed.notify_all();
    ipSetterSlot().waitIdle();
    // The same request that was refused now passes, so the refusal came from the busy slot and not
    // from the request's content.
    EXPECT_EQ(setIpConfig(other.get(), state, kIpConfigRow), 0);
    ipSetterSlot().waitIdle();
    EXPECT_EQ(state.ip.ipAddress, "10.0.0.5");
}

TEST_F(IpConfigTest, StartupAppliesTheStoredFileAndProgressReloadKeepsTheSlot)
{
    folder.writeFile("/data/etc/zulServer/config/ipConfig.json",
                     request(0, "192.168.10.1", "255.255.255.0", "0.0.0.0"));
    ASSERT_EQ(startupIpConfig(state, kIpConfigRow), 0);
    ipSetterSlot().waitIdle();
    // Index 0 is the pkill, so index 1 is the command that sets the address.
    EXPECT_EQ(commands().at(1), (Argv{"ifconfig", "eth0", "192.168.10.1", "netmask", "255.255.255.0"}));
    // A reload without startup: free, then decode; the next set still has its setter.
    const ConfigObject& row = configObjects()[kIpConfigRow];
    EXPECT_EQ(row.free(state), 0);
    JsonPtr stored(json_loads(request(0, "192.168.10.2", "255.255.255.0", "0.0.0.0").c_str(), 0, nullptr));
    EXPECT_EQ(row.decode(state, stored.get()), 0);
    EXPECT_EQ(state.ip.ipAddress, "192.168.10.2");
    EXPECT_EQ(set(request(0, "192.168.10.3", "255.255.255.0", "0.0.0.0")), 0);
    EXPECT_EQ(commands().back(), (Argv{"route", "del", "default"}));
}

TEST_F(IpConfigTest, EncodedForm)
{
    // The fields are filled directly, with no set, so no setter runs and the result depends on the
    // state alone.
    state.ip.ipAddress = "192.168.10.1";
    state.ip.netmask = "255.255.255.0";
    state.ip.gateway = "0.0.0.0";
    state.profinet.profinetEnabled = 1;
    state.profinet.arStatus = "Online";
    JsonPtr value(encodeIpConfig(state, 0));
    // Comparing the whole text fixes the member order and the five-space indentation as well as
    // the values. Both PROFINET members are true here, with profinetEnabled at 1 and the status
    // "Online".
    EXPECT_EQ(dumpJson(value.get()), "{\n     \"useDhcp\": false,\n     \"ipAddress\": \"192.168.10.1\",\n"
                                     "     \"subnetMask\": \"255.255.255.0\",\n     \"gateway\": \"0.0.0.0\",\n"
                                     "     \"useProfinet\": true,\n     \"useDcp\": true\n}");
}

} // namespace
