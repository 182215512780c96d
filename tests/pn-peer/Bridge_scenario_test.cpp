// The management and SNMP segments between processes, run inside a sandbox: this test plays
// the server (the real bridge functions on the mapped segments), the peer program plays the
// PROFINET daemon and the stand-in the SNMP agent extension.
#include "ApplicationState.h"
#include "EventLog.h"
#include "ManagementActions.h"
#include "ManagementShm.h"
#include "Child.h"
#include "SnmpShm.h"

#include "tvSwitch/layouts/ManagementSegment.h"
#include "tvSwitch/layouts/SnmpSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Written by the handler and read by the tests. It runs on from test to test, so a test compares
// it with a value taken earlier and not with zero.
volatile sig_atomic_t serverSignals = 0;
void onSigusr2(int) { serverSignals = serverSignals + 1; }

using pnpeer::Child;

// The number after "key": in a flat JSON line.
long number(const std::string& json, const std::string& key)
{
    size_t at = json.find("\"" + key + "\":");
    // A missing key gives -1, so it cannot pass for a value of 0. The added 3 covers two quotes
    // and the colon: for "signals" the number starts 7 + 3 = 10 characters on, and stol stops at
    // the comma.
    return at == std::string::npos ? -1 : std::stol(json.substr(at + key.size() + 3));
}

std::string text(const std::string& json, const std::string& key)
{
    size_t at = json.find("\"" + key + "\":\"");
    if (at == std::string::npos)
        return "<none>";
    at += key.size() + 4;
    // Ends at the next quote without undoing escapes, so a value holding an escaped quote comes
    // back cut.
    return json.substr(at, json.find('"', at) - at);
}

bool waitFor(const std::function<bool()>& done)
{
    // 200 rounds of 10 ms allow about two seconds, plus the time done() takes; the call after the
    // loop covers the final sleep.
    for (int i = 0; i < 200; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        struct sigaction action {};
        action.sa_handler = onSigusr2;
        // The handler is in place before initManagementShm publishes this pid, since the default
        // action of SIGUSR2 would end the test. SA_RESTART lets a blocking read of the peer's
        // answer go on after a signal.
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGUSR2, &action, nullptr);
        ManagementActions& a = managementActions();
        a.storeRow = [](ApplicationState&, const char*) {};
        a.configuredByProfinet = [] { return 1; };
        a.readTemperature = [] { return 30.0; };
        ASSERT_EQ(initManagementShm(0), 0);
        segment = managementRecord();
        ASSERT_EQ(segment->serverPid, static_cast<uint32_t>(getpid()));
    }
    void TearDown() override
    {
        releaseManagementShm();
        resetManagementActions();
    }
    zulPnMgmtConfig* segment = nullptr;
    ApplicationState state;
};

TEST_F(Bridge, PeerChangesReachTheServer)
{
    Child peer({TV_PN_PEER});
    ASSERT_EQ(peer.line(), "ready");
    EXPECT_TRUE(waitFor([&] { return segment->pnPid == static_cast<uint32_t>(peer.pid()); }));
    int before = serverSignals;
    EXPECT_EQ(peer.ask("set stationName plc-station"), "ok");
    EXPECT_EQ(peer.ask("set stationNameRemanent 1"), "ok");
    EXPECT_EQ(peer.ask("set ledSignalDuration 2500"), "ok");
    EXPECT_EQ(peer.ask("raise " + std::to_string(kMgmtStationName | kMgmtLed)), "ok");
    EXPECT_TRUE(waitFor([&] { return serverSignals > before; }));
    readManagementShm(state);
    EXPECT_EQ(state.profinet.deviceName, "plc-station");
    // The duration is not carried over unchanged: 2500 in the segment is expected as 3500 in the
    // state.
    EXPECT_EQ(state.led.ledTime, 3500);
    EXPECT_EQ(segment->updateZulApp, 0u);
    // finish() closes the peer's input and waits for it to exit, so the pid check below cannot run
    // too early.
    EXPECT_EQ(peer.finish(), 0);
    EXPECT_EQ(segment->pnPid, 0u) << "the peer clears its pid at exit";
}

TEST_F(Bridge, ServerChangesReachThePeer)
{
    Child peer({TV_PN_PEER});
    ASSERT_EQ(peer.line(), "ready");
    state.basic.name = "switch-7";
    state.profinet.profinetEnabled = 1;
    writeManagementShm(state);
    std::string dump;
    EXPECT_TRUE(waitFor([&] { dump = peer.ask("dump"); return number(dump, "signals") >= 1; }));
    EXPECT_EQ(text(dump, "sysName"), "switch-7");
    EXPECT_EQ(number(dump, "profinetEnable"), 1);
    EXPECT_TRUE(waitFor([&] { return number(peer.ask("dump"), "updateProfinet") == 0; })) << "peer copied and cleared";

    // While the peer holds its bits every pass signals again; once cleared, none follows.
    EXPECT_EQ(peer.ask("hold 1"), "ok");
    state.basic.location = "hall";
    for (int pass = 0; pass < 3; ++pass) {
        writeManagementShm(state);
        // Pending SIGUSR2 signals do not queue, so two in quick succession could count as one. The
        // pause gives the peer time to take each by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    dump = peer.ask("dump");
    // One signal from the first write and one from each of the three passes make 4, though just
    // the first pass brings a new location.
    EXPECT_EQ(number(dump, "signals"), 4);
    constexpr auto kBasic = static_cast<long>(kMgmtBasicSettings);
    EXPECT_EQ(number(dump, "updateProfinet") & kBasic, kBasic);
    EXPECT_EQ(peer.ask("clear"), "ok");
    writeManagementShm(state);
    EXPECT_EQ(segment->updateProfinet, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(number(peer.ask("dump"), "signals"), 4);
}

TEST_F(Bridge, StalePidsAreNeverSignalled)
{
    Child peer({TV_PN_PEER});
    ASSERT_EQ(peer.line(), "ready");
    // A live process that is not the peer; SIGUSR2 would end it, which the waitpid below would
    // show.
    Child sleeper({"/bin/sleep", "30"});
    EXPECT_EQ(peer.ask("pid " + std::to_string(sleeper.pid())), "ok");
    state.basic.name = "other";
    writeManagementShm(state);
    // With pid 0, kill would signal the caller's whole process group, this test included.
    EXPECT_EQ(peer.ask("pid 0"), "ok");
    state.basic.name = "again";
    writeManagementShm(state);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int status = 0;
    EXPECT_EQ(::waitpid(sleeper.pid(), &status, WNOHANG), 0) << "the sleep survives";
    EXPECT_EQ(number(peer.ask("dump"), "signals"), 0);
}

TEST_F(Bridge, ServerPidClearedAtStop)
{
    Child peer({TV_PN_PEER});
    ASSERT_EQ(peer.line(), "ready");
    EXPECT_EQ(number(peer.ask("dump"), "serverPid"), getpid());
    releaseManagementShm();
    EXPECT_EQ(number(peer.ask("dump"), "serverPid"), 0);
    // Set up again so that the release in TearDown has a matching init.
    ASSERT_EQ(initManagementShm(0), 0);
}

TEST(SnmpSegment, AgentRequestsAndADeadHolder)
{
    auto* snmp = static_cast<SnmpInterface*>(getSnmpInterfacePtr());
    ASSERT_NE(snmp, nullptr);
    ApplicationState state;
    int resets = 0;
    managementActions().resetShieldingCurrentAlarm = [&](ApplicationState&) { ++resets; };
    managementActions().resetAllPortCounters = [&](ApplicationState&) { ++resets; };
    writeSnmpDeviceInfo();
    {
        Child dump({TV_SNMP_AGENT, "dump"});
        std::string line = dump.line();
        EXPECT_EQ(number(line, "numberOfExternalPorts"), snmp->numberOfExternalPorts);
        EXPECT_EQ(text(line, "hardwareVersion"), std::string(snmp->hardwareVersion));
    }
    {
        Child request({TV_SNMP_AGENT, "request", "3"});
        EXPECT_EQ(request.finish(), 0);
    }
    // The request process has exited by now, so what it stored is there to be served.
    serveSnmpResetRequests(state);
    EXPECT_EQ(resets, 2);
    {
        Child dump({TV_SNMP_AGENT, "dump"});
        std::string line = dump.line();
        EXPECT_EQ(number(line, "requestBits"), 0);
        EXPECT_EQ(number(line, "shieldingResetWord"), 0);
        EXPECT_EQ(number(line, "counterResetWord"), 0);
    }
    {
        // The holder is killed without a chance to let go, and the end of the block waits until it
        // is gone. The write that follows must still get through.
        Child holder({TV_SNMP_AGENT, "hold"});
        ASSERT_EQ(holder.line(), "held");
        ::kill(holder.pid(), SIGKILL);
    }
    writeSnmpIpSettings("192.168.1.5", "255.255.255.0", "192.168.1.1");
    Child dump({TV_SNMP_AGENT, "dump"});
    EXPECT_EQ(text(dump.line(), "ipAddress"), "192.168.1.5");
    // The two reset actions refer to the local counter, so they have to be replaced before it goes
    // out of scope.
    resetManagementActions();
}

} // namespace
