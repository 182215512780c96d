// The main-loop pass over a stepped clock: watchdog cadence, the 1 s and 25 s checks, the
// signal flags, the restart request and the deadline; and the boot-medium detection.
#include "MainLoop.h"

#include "ApplicationState.h"
#include "Signals.h"
#include "Startup.h"
#include "TestFolder.h"
#include "tvSwitch/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Stands in for the actions of a pass and appends a name for each call, so the tests can read off
// what ran and in which order. The loop's time comes from a fake clock that its sleeps move
// forward, so a minute of passes takes no real waiting. Signals are real: the tests send them to
// their own process, and the handlers set the flags that the next pass reads. fastHook runs inside
// the fast action and lets a test raise a signal, request a restart or use up time in mid-pass.
// The last test is separate and checks getMmcPartition against files in a test folder.
struct Recorder {
    std::vector<std::string> calls;
    int count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }
    PassActions actions()
    {
        PassActions a;
        a.notify = [this](std::string_view text) { calls.emplace_back(text); };
        // The action keeps the pointer and not the text, so name has to be a literal or live as
        // long.
        auto record = [this](const char* name) { return [this, name](ApplicationState&) { calls.emplace_back(name); }; };
        a.readManagement = record("readManagement");
        a.serveSnmpResets = record("snmp");
        a.dispatchRequest = record("dispatch");
        a.fastEvents = [this](ApplicationState& state) {
            calls.emplace_back("fast");
            if (fastHook)
                fastHook(state);
        };
        a.baseMacCheck = record("baseMac");
        a.slowEvents = record("slow");
        a.dhcpCheck = record("dhcp");
        return a;
    }
    std::function<void(ApplicationState&)> fastHook;
};

class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without the handlers, the signals sent below would end the test process.
        registerSignalHandlers();
        // The flags belong to the whole process, so one left by an earlier test would change the
        // first pass.
        serverFlags().stop = 0;
        serverFlags().managementChange = 0;
        serverFlags().extraEventCycle = 0;
    }
    void TearDown() override { serverFlags().stop = 0; }
    tvswitch::fakes::FakeClock clock{0s};
    Recorder recorder;
    ApplicationState state;
};

TEST_F(MainLoopTest, WatchdogOnEveryEleventhPass)
{
    MainLoop loop(recorder.actions());
    loop.setDeadline();
    std::vector<int> notified;
    // The counter starts at 0: passes 1 to 10 raise it to 10, and pass 11 notifies and sets it
    // back.
    for (int pass = 1; pass <= 33; ++pass) {
        size_t before = recorder.calls.size();
        ASSERT_TRUE(loop.pass(state));
        if (std::find(recorder.calls.begin() + static_cast<long>(before), recorder.calls.end(), "WATCHDOG=1")
            != recorder.calls.end())
            notified.push_back(pass);
    }
    EXPECT_EQ(notified, (std::vector<int>{11, 22, 33}));
}

TEST_F(MainLoopTest, SecondAndSlowChecksOnWholeSeconds)
{
    MainLoop loop(recorder.actions());
    loop.setDeadline();
    std::vector<long long> baseMacAt, slowAt;
    // The first pass does not sleep, so the passes start at 0, 0, 0.5, 1 s and so on, the last one
    // at 64 s.
    for (int pass = 0; pass < 130; ++pass) {
        // Read before the pass, whose sleep moves the clock on.
        long long seconds = tvswitch::monotonicS();
        size_t before = recorder.calls.size();
        ASSERT_TRUE(loop.pass(state));
        std::vector<std::string> passCalls(recorder.calls.begin() + static_cast<long>(before), recorder.calls.end());
        if (std::count(passCalls.begin(), passCalls.end(), "baseMac"))
            baseMacAt.push_back(seconds);
        if (std::count(passCalls.begin(), passCalls.end(), "slow"))
            slowAt.push_back(seconds);
    }
    ASSERT_GE(baseMacAt.size(), 3u);
    // The difference in whole seconds must exceed 1, so the check first runs at 2 s and then at
    // least 2 s apart.
    EXPECT_EQ(baseMacAt[0], 2);
    for (size_t i = 1; i < baseMacAt.size(); ++i)
        EXPECT_GE(baseMacAt[i] - baseMacAt[i - 1], 2);
    ASSERT_EQ(slowAt.size(), 2u);
    // 25 - 0 is not above 25, 26 is. The next run needs 26 + 26 = 52, and a third at 78 s lies
    // past the end of the loop.
    EXPECT_EQ(slowAt[0], 26);
    EXPECT_EQ(slowAt[1], 52);
    EXPECT_EQ(recorder.count("dhcp"), 0);
}

TEST_F(MainLoopTest, DhcpCheckFollowsTheSlowCycleWhenDhcpIsOn)
{
    state.ip.useDhcp = 1;
    // More than 25 s after the loop's initial 0, so the very first pass does the slow check.
    clock.set(30s);
    MainLoop loop(recorder.actions());
    loop.setDeadline();
    ASSERT_TRUE(loop.pass(state));
    auto slow = std::find(recorder.calls.begin(), recorder.calls.end(), "slow");
    ASSERT_NE(slow, recorder.calls.end());
    EXPECT_EQ(*(slow + 1), "dhcp");
}

TEST_F(MainLoopTest, PassOrder)
{
    // Late enough that both timed checks are due in the first pass.
    clock.set(100s);
    MainLoop loop(recorder.actions());
    loop.setDeadline();
    ::kill(::getpid(), SIGUSR2);
    ASSERT_TRUE(loop.pass(state));
    // The last "fast" is the extra event cycle that SIGUSR2 asks for besides the management read.
    // The watchdog only counts in this pass.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"readManagement", "snmp", "dispatch", "fast", "baseMac", "slow",
                                                        "fast"}));
    recorder.calls.clear();
    ASSERT_TRUE(loop.pass(state));
    // The first pass took both flags and noted 100 s for both checks, so only the steps of every
    // pass remain.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"snmp", "dispatch", "fast"}));
}

TEST_F(MainLoopTest, SignalFlags)
{
    MainLoop loop(recorder.actions());
    loop.setDeadline();
    ::kill(::getpid(), SIGUSR1);
    ASSERT_TRUE(loop.pass(state));
    // One regular cycle and one extra at the end of the pass; SIGUSR1 does not ask for the
    // management read.
    EXPECT_EQ(recorder.count("fast"), 2);
    EXPECT_EQ(recorder.count("readManagement"), 0);
    // The pass does not touch this flag, so it is still set; the exchange also clears it.
    EXPECT_EQ(serverFlags().portChange.exchange(0), 1);

    // A SIGUSR2 during the fast cycle is served in the next pass.
    recorder.calls.clear();
    // The management flag is tested before the fast cycle and so waits for the next pass, while
    // the extra-cycle flag is tested after it and is served in this one. The hook therefore runs
    // twice here, and a second signal from the extra cycle would give the next pass two fast
    // cycles instead of one.
    recorder.fastHook = [](ApplicationState&) {
        static bool once = false;
        if (!once)
            ::kill(::getpid(), SIGUSR2);
        once = true;
    };
    ASSERT_TRUE(loop.pass(state));
    EXPECT_EQ(recorder.count("readManagement"), 0);
    EXPECT_EQ(recorder.count("fast"), 2);
    recorder.calls.clear();
    ASSERT_TRUE(loop.pass(state));
    EXPECT_EQ(recorder.count("readManagement"), 1);
    EXPECT_EQ(recorder.count("fast"), 1);

    ::kill(::getpid(), SIGTERM);
    recorder.calls.clear();
    // The stop flag is tested before all else, so not even the watchdog counter moves.
    EXPECT_FALSE(loop.pass(state));
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(MainLoopTest, RestartRequestEndsTheSamePass)
{
    MainLoop loop(recorder.actions());
    loop.setDeadline();
    clock.set(100s);
    recorder.fastHook = [](ApplicationState& s) { s.server.restartRequest = 1; };
    ::kill(::getpid(), SIGUSR1);
    EXPECT_FALSE(loop.pass(state));
    // At 100 s both timed checks are due and SIGUSR1 has asked for an extra cycle, but the restart
    // request returns ahead of them.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"snmp", "dispatch", "fast"}));
    // The pass ended before it could take this flag.
    serverFlags().extraEventCycle = 0;
}

TEST_F(MainLoopTest, DeadlineGridAndOverrun)
{
    clock.set(1000ms);
    MainLoop loop(recorder.actions());
    // Each pass adds 500 ms to the old deadline, not to the present time, so the deadlines are
    // 1000, 1500, 2000, 2500 and 3000 whatever the work takes.
    loop.setDeadline();
    ASSERT_TRUE(loop.pass(state));  // the first deadline is now: no sleep
    EXPECT_EQ(clock.monotonic(), 1000ms);
    clock.advance(120ms);           // work of the next pass
    ASSERT_TRUE(loop.pass(state));
    EXPECT_EQ(clock.monotonic(), 1500ms) << "sleeps to the grid, not 500 ms after the work";
    recorder.fastHook = [this](ApplicationState&) { clock.advance(700ms); };
    ASSERT_TRUE(loop.pass(state));  // overruns: 1500 + 700 = 2200, past the 2000 deadline
    EXPECT_EQ(clock.monotonic(), 2200ms);
    recorder.fastHook = nullptr;
    ASSERT_TRUE(loop.pass(state));  // the next pass starts at once and sleeps to 2500
    EXPECT_EQ(clock.monotonic(), 2500ms);
    ASSERT_TRUE(loop.pass(state));
    EXPECT_EQ(clock.monotonic(), 3000ms);
}

struct PartitionCase {
    const char* what;
    std::string cmdline;
    std::string linkName;    // below /dev/disk/by-partuuid/, empty for none
    std::string linkTarget;
    int result;
    int out;
};

TEST(MmcPartition, Table)
{
    // 50 characters are the longest id that is looked up; with 51 the result is -1 although the
    // link exists.
    const std::string uuid50(50, 'a');
    const std::string uuid51(51, 'b');
    const PartitionCase cases[] = {
        {"root= mmcblk0", "console=ttyS0 root=/dev/mmcblk0p2 rw", "", "", 0, 0},
        {"root= mmcblk1", "root=/dev/mmcblk1p3", "", "", 0, 1},
        {"mmcblk2", "root=/dev/mmcblk2p1", "", "", -1, -1},
        {"neither", "console=ttyS0 quiet", "", "", -1, -1},
        {"PARTUUID link", "root=PARTUUID=1234-02 rw", "1234-02", "../../mmcblk1p2", 0, 1},
        {"PARTUUID 50 characters", "root=PARTUUID=" + uuid50 + " rw", uuid50, "../../mmcblk0p2", 0, 0},
        {"PARTUUID 51 characters", "root=PARTUUID=" + uuid51 + " rw", uuid51, "../../mmcblk0p2", -1, -1},
        {"PARTUUID without link falls back to the text", "root=PARTUUID=abcd mmcblk1", "", "", 0, 1},
        {"PARTUUID without link and no mmcblk", "root=PARTUUID=abcd", "", "", -1, -1},
    };
    for (const PartitionCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, so no link of an earlier one can answer.
        TestFolder folder;
        folder.makeFolder("/proc");
        folder.writeFile("/proc/cmdline", c.cmdline + "\n");
        // Made even for cases without a link, so that they lack just the link and not the folder.
        folder.makeFolder("/dev/disk/by-partuuid");
        // The target is not created, so the medium has to come from the text of the link.
        if (!c.linkName.empty())
            std::filesystem::create_symlink(c.linkTarget, folder.path("/dev/disk/by-partuuid/" + c.linkName));
        int out = -1;
        EXPECT_EQ(getMmcPartition(out), c.result);
        // After a failure only the result counts; out is not compared.
        if (c.result == 0) {
            EXPECT_EQ(out, c.out);
        }
    }
    TestFolder empty;
    int out = -1;
    EXPECT_EQ(getMmcPartition(out), -1) << "no /proc/cmdline";
}

} // namespace
