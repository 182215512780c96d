// PortGuard::Run on the test's thread: a clock that moves only by the guard's own sleeps and
// stops it at a set time, scripted ping replies, and a port that records its power switches.
// The oracle is the trace of (state, misses) the guard shows at each of its sleeps.
#include "Ping.h"
#include "PoePort.h"
#include "PortGuard.h"
#include "tvSwitch/seams/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace poe {
namespace {

using namespace std::chrono_literals;

// Runs the guard's loop to its end on one thread with no real waiting. run() builds a guard on the
// recording port, points the clock at it and calls Run(), which returns because sleepFor() stops
// the guard once the end time is reached. Pings and power switches are stamped from the same
// clock, so the tests can compare exact milliseconds. The onSleep hook is where a test changes the
// port or the settings in mid-run. Clock, pinger and port live on over several runs in one test,
// so their records have to be cleared in between.
struct Step {
    uint32_t state;
    uint32_t misses;
    bool operator==(const Step&) const = default;
};

// GoogleTest picks this up and prints a failed trace as readable pairs instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Step& s)
{
    return out << "(" << s.state << "," << s.misses << ")";
}

// Moves by sleeps only; past `end` it stops the guard. Records the guard's state at each sleep.
class GuardClock final : public tvswitch::Clock {
public:
    GuardClock() { tvswitch::setClockSource(this); }
    ~GuardClock() override { tvswitch::setClockSource(nullptr); }

    std::chrono::nanoseconds monotonic() override { return now; }
    std::chrono::system_clock::time_point wall() override { return {}; }
    void sleepFor(std::chrono::nanoseconds d) override
    {
        // Time moves before the state is recorded: a step shows what the guard set before it went
        // to sleep, while ms() in onSleep already gives the wake-up time.
        now += d;
        if (guard == nullptr)
            return;
        Step step{guard->GetState(), guard->GetMisses()};
        // Equal neighbours collapse into one entry, so the trace does not depend on how finely the
        // guard cuts up a wait.
        if (trace.empty() || !(trace.back() == step))
            trace.push_back(step);
        if (onSleep)
            onSleep();
        // Checked last, so the final sleep is still recorded and its hook still runs.
        if (now >= end)
            guard->Stop();
    }
    long long ms() const { return std::chrono::duration_cast<std::chrono::milliseconds>(now).count(); }

    std::chrono::nanoseconds now = 100s;
    std::chrono::nanoseconds end = 200s;
    PortGuard* guard = nullptr;
    std::vector<Step> trace;
    std::function<void()> onSleep;
};

class ScriptedPinger final : public Pinger {
public:
    explicit ScriptedPinger(GuardClock& clock) : clock_(clock) {}
    // Takes the next scripted reply. The cases below count 0 and -1 as misses and positive values
    // as answers.
    int64_t Ping(const std::string& target) override
    {
        targets.push_back(target);
        times.push_back(clock_.ms());
        if (replies.empty())
            return 0;
        int64_t r = replies.front();
        replies.pop_front();
        return r;
    }
    std::deque<int64_t> replies;    // then no answers
    std::vector<std::string> targets;
    std::vector<long long> times;

private:
    GuardClock& clock_;
};

class RecordingPort final : public PoePort {
public:
    explicit RecordingPort(GuardClock& clock) : PoePort(nullptr), clock_(clock) {}
    // Notes the switch with its time and does not call the base, which was built on a null
    // pointer.
    void SetPower(bool on) override
    {
        switches.emplace_back(on, clock_.ms());
        if (onSwitch)
            onSwitch(on);
    }
    std::vector<std::pair<bool, long long>> switches;
    std::function<void(bool)> onSwitch;

private:
    GuardClock& clock_;
};

class GuardRun : public ::testing::Test {
protected:
    // The parameter order differs from the struct's: the delay comes last here but before interval
    // and off time in the braces. All three are uint16_t, so a swap would compile unnoticed.
    PortGuardSettings settings(const std::string& target, uint8_t maxMisses, uint16_t interval = 0,
                               uint16_t offTime = 5, uint16_t delay = 0)
    {
        return {1, target, maxMisses, delay, interval, offTime};
    }
    // Runs a guard with these settings until the clock passes end (s after the start).
    PortGuard& run(const PortGuardSettings& s, std::chrono::seconds length, std::deque<int64_t> replies = {})
    {
        guard = std::make_unique<PortGuard>(port, s);
        clock.guard = guard.get();
        // Relative to the present time, because the clock is not set back between the runs of one
        // test.
        clock.end = clock.now + length;
        pinger.replies = std::move(replies);
        port.enabled = 1;
        port.guardStart = 1;
        start = clock.ms();
        guard->Run(pinger);
        return *guard;
    }

    // The order matters: pinger and port are built on the clock, and guard, declared after them,
    // is destroyed before the port it was given.
    GuardClock clock;
    ScriptedPinger pinger{clock};
    RecordingPort port{clock};
    std::unique_ptr<PortGuard> guard;
    long long start = 0;
};

TEST_F(GuardRun, NoTargetMeansNoPingAndStateDisabled)
{
    for (const char* target : {"", "0.0.0.0"}) {
        pinger.times.clear();
        PortGuard& g = run(settings(target, 2), 10s);
        EXPECT_TRUE(pinger.times.empty()) << target;
        EXPECT_EQ(g.GetState(), kGuardDisabled) << target;
        EXPECT_EQ(g.GetMisses(), 0u);
    }
    // A guard switched off, or its port disabled, idles the same way.
    PortGuardSettings off = settings("192.0.2.7", 2);
    off.guardEnabled = 0;
    EXPECT_EQ(run(off, 5s).GetState(), kGuardDisabled);
    EXPECT_TRUE(pinger.times.empty());
}

TEST_F(GuardRun, IntervalZeroPingsEverySecondAndIntervalThreeEveryFour)
{
    // Twenty answers outlast ten seconds at one ping a second, so the run ends on an answer and
    // the state can be checked below.
    run(settings("192.0.2.7", 2, 0), 10s, std::deque<int64_t>(20, 300));
    ASSERT_GE(pinger.times.size(), 8u);
    for (size_t i = 1; i < pinger.times.size(); ++i)
        EXPECT_EQ(pinger.times[i] - pinger.times[i - 1], 1000) << i;
    EXPECT_EQ(pinger.targets.front(), "192.0.2.7");
    EXPECT_EQ(guard->GetState(), kGuardDeviceOk);

    pinger.times.clear();
    // The spacing is the interval plus one second, 3 + 1 = 4 s, which leaves room for about five
    // pings in twenty seconds.
    run(settings("192.0.2.7", 2, 3), 20s, std::deque<int64_t>(20, 300));
    ASSERT_GE(pinger.times.size(), 3u);
    for (size_t i = 1; i < pinger.times.size(); ++i)
        EXPECT_EQ(pinger.times[i] - pinger.times[i - 1], 4000) << "not later than last + interval waits";
}

TEST_F(GuardRun, StartDelayComesBeforeTheFirstPing)
{
    // run() is of no use here, as it sets guardStart to 1 before the loop begins.
    port.guardStart = 0;
    int polls = 0;
    clock.onSleep = [&] {
        // Thirty sleeps make three seconds only if the guard polls every 100 ms.
        if (++polls == 30)
            port.guardStart = 1;    // the daemon releases the guards three seconds in
    };
    guard = std::make_unique<PortGuard>(port, settings("192.0.2.7", 2, 0, 5, 7));
    clock.guard = guard.get();
    clock.end = clock.now + 20s;
    port.enabled = 1;
    long long t0 = clock.ms();
    guard->Run(pinger);
    ASSERT_FALSE(pinger.times.empty());
    // The 7 s delay counts from the release, so the ping is due from 10000 ms on; the upper bound
    // allows the loop one more second.
    EXPECT_GE(pinger.times.front() - t0, 3000 + 7000);
    EXPECT_LE(pinger.times.front() - t0, 3000 + 7000 + 1000);
}

// Misses count consecutively; one more than maxMisses cycles the port: off, the off time,
// on, the start delay, misses cleared.
TEST_F(GuardRun, ConsecutiveMissesCycleThePortAndAReplyResetsTheCount)
{
    struct Case {
        const char* name;
        uint8_t maxMisses;
        std::deque<int64_t> replies;        // then misses
        size_t pingsBeforeCycle;
        std::vector<Step> trace;
    };
    // In the second case the replies 0, -1, 500 and three misses give the counts 1, 2, 0, 1, 2, 3,
    // so the sixth ping is the first above 2. The miss that starts a cycle appears directly as
    // Rebooting, with no Inaccessible step of the same count before it.
    const std::vector<Case> cases = {
        {"maxMisses 2: the third miss", 2, {}, 3,
         {{kGuardIdle, 0}, {kGuardDeviceInaccessible, 1}, {kGuardDeviceInaccessible, 2},
          {kGuardDeviceRebooting, 3}, {kGuardPingActive, 3}}},
        {"a reply between misses resets the count", 2, {0, -1, 500}, 6,
         {{kGuardIdle, 0}, {kGuardDeviceInaccessible, 1}, {kGuardDeviceInaccessible, 2}, {kGuardDeviceOk, 0},
          {kGuardDeviceInaccessible, 1}, {kGuardDeviceInaccessible, 2}, {kGuardDeviceRebooting, 3},
          {kGuardPingActive, 3}}},
        {"maxMisses 0: the first miss", 0, {}, 1, {{kGuardIdle, 0}, {kGuardDeviceRebooting, 1}, {kGuardPingActive, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Records left from the case before would shift the indices used below.
        clock.trace.clear();
        pinger.times.clear();
        port.switches.clear();
        run(settings("192.0.2.7", c.maxMisses, 0, 5, 2), 60s, c.replies);
        ASSERT_GE(pinger.times.size(), c.pingsBeforeCycle);
        ASSERT_GE(port.switches.size(), 2u);
        // The ping that went over the limit: index 2, the third ping, in the first case.
        const long long cycleAt = pinger.times[c.pingsBeforeCycle - 1];
        // Exact equality holds because the clock stands still unless the guard sleeps, and no
        // sleep may lie between the miss and the switch.
        EXPECT_EQ(port.switches[0], std::make_pair(false, cycleAt));
        EXPECT_EQ(port.switches[1], std::make_pair(true, cycleAt + 5000));
        // The trace up to the end of the first cycle, then the count is cleared.
        ASSERT_GE(clock.trace.size(), c.trace.size() + 1);
        // Just the first cycle is compared, since the 60 s run goes on into further ones.
        EXPECT_EQ(std::vector<Step>(clock.trace.begin(), clock.trace.begin() + static_cast<long>(c.trace.size())),
                  c.trace);
        EXPECT_EQ(clock.trace[c.trace.size()].misses, 0u);
        // The next ping comes after the start delay.
        ASSERT_GT(pinger.times.size(), c.pingsBeforeCycle);
        // For a cycle at T the port is on at T + 5000, the delay is over at T + 7000 and the ping
        // follows at T + 8000.
        EXPECT_EQ(pinger.times[c.pingsBeforeCycle], cycleAt + 5000 + 2000 + 1000);
    }
}

// 255 is the largest limit a uint8_t holds, so the count has to reach 256; kept in eight bits it
// would wrap to 0 and never exceed the limit. The 256th ping has index 255.
TEST_F(GuardRun, MaxMisses255StillCycles)
{
    run(settings("192.0.2.7", 255, 0, 1, 0), 400s);
    ASSERT_GE(pinger.times.size(), 256u);
    ASSERT_FALSE(port.switches.empty());
    EXPECT_EQ(port.switches[0], std::make_pair(false, pinger.times[255]));
}

TEST_F(GuardRun, APortDisabledDuringTheOffTimeStaysOff)
{
    int offSleeps = 0;
    // Counts the sleeps taken while rebooting, so the port is disabled after the power went off
    // and before the off time is over.
    clock.onSleep = [&] {
        if (guard->GetState() == kGuardDeviceRebooting && ++offSleeps == 2)
            port.enabled = 0;
    };
    run(settings("192.0.2.7", 0, 0, 5, 3), 30s);
    ASSERT_EQ(port.switches.size(), 1u);
    EXPECT_FALSE(port.switches[0].first);
    // It still passes through the start delay and clears the count, then idles.
    EXPECT_NE(std::find(clock.trace.begin(), clock.trace.end(), Step{kGuardPingActive, 1}), clock.trace.end());
    EXPECT_EQ(clock.trace.back(), (Step{kGuardDisabled, 0}));
    EXPECT_EQ(pinger.times.size(), 1u);
}

TEST_F(GuardRun, SettingsChangedWhileRunningTakeEffect)
{
    // The comparisons need sleeps that end exactly 3000 and 6000 ms after start. If none did, the
    // setters would not run and the checks below would fail.
    clock.onSleep = [&] {
        if (clock.ms() - start == 3000)
            guard->SetIpAddress("192.0.2.99");
        if (clock.ms() - start == 6000)
            guard->SetEnabled(false);
    };
    run(settings("192.0.2.7", 9), 10s, std::deque<int64_t>(20, 1));
    ASSERT_FALSE(pinger.targets.empty());
    EXPECT_EQ(pinger.targets.front(), "192.0.2.7");
    EXPECT_EQ(pinger.targets.back(), "192.0.2.99");
    EXPECT_EQ(guard->GetState(), kGuardDisabled);
    // Leaves room for a ping at the moment of switching off, but not for one a full second later.
    EXPECT_LT(pinger.times.back() - start, 7000);
}

} // namespace
} // namespace poe
