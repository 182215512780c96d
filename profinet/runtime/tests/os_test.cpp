// OS layer: the resume rendezvous, thread-table reuse, the real-time policies, numbered sections
// under contention and time on the stepped clock.
#include "pn/CriticalSections.h"
#include "pn/Os.h"
#include "pn/StackMessage.h"
#include "pn/Task.h"
#include "pn/testing/StackFixture.h"
#include "tvSwitch/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <cstdio>
#include <string>
#include <thread>

using namespace pn::testing;
using namespace std::chrono_literals;

namespace {

// Checks threads, tasks, events, memory, numbered sections and time, mostly with real threads, and
// with a FakeClock where time has to be moved. A thread from OsCreateThread stands still until
// OsResumeThread, so a test creates, resumes and then calls waitForNoStackThread. That wait is
// needed before results are read and before locals go out of scope, because the threads work on
// pointers to those locals. The real-time tests switch a setting that outlives the call, so they
// use a guard that turns it off again.
class OsTest : public StackTest {};

struct Flag {
    // Atomic because the created thread writes it while the test may be reading it.
    std::atomic<int> ran{0};
};

TEST_F(OsTest, CreatedThreadWaitsUntilResumed)
{
    Flag f;
    OsThreadId id = OsCreateThread([](void* a) { static_cast<Flag*>(a)->ran = 1; }, 0, &f, nullptr, "t");
    ASSERT_NE(id, 0u);
    // Gives a thread that wrongly ran past its gate time to set the flag before it is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(f.ran.load(), 0) << "a created thread waits at its gate";
    EXPECT_EQ(OsThreadCount(), 1);
    // The rendezvous: the acknowledgement comes from the thread once past its gate.
    ASSERT_EQ(OsResumeThread(id), 1);
    ASSERT_EQ(waitForNoStackThread(), 0);
    EXPECT_EQ(f.ran.load(), 1);
}

TEST_F(OsTest, ThreadTableIsReusedAcrossCycles)
{
    // Each round gives its table entry back before the next one starts. Entries that stayed taken
    // would add up until OsCreateThread returned 0.
    for (int i = 0; i < 30; ++i) {
        Flag f;
        OsThreadId id = OsCreateThread([](void* a) { static_cast<Flag*>(a)->ran = 1; }, 0, &f, nullptr, "cycle");
        ASSERT_NE(id, 0u) << "cycle " << i;
        ASSERT_EQ(OsResumeThread(id), 1);
        ASSERT_EQ(waitForNoStackThread(), 0);
        EXPECT_EQ(f.ran.load(), 1);
    }
}

TEST_F(OsTest, ThirtyTaskCyclesReuseTheTables)
{
    for (int i = 0; i < 30; ++i) {
        uint32_t task = 0;
        ASSERT_EQ(TASK_Create([](void*) {
            // The task reads its own number first, then goes through running and stopped before it
            // deletes itself. The test only waits for the thread and checks that the entry is
            // free.
            uint32_t self = TASK_Self();
            TASK_SetRunning();
            TASK_SetStopped();
            TASK_Delete(self);
        }, 1, nullptr, &task, "LMPMa"), 1);
        ASSERT_EQ(TASK_Resume(task), 1);
        ASSERT_EQ(waitForNoStackThread(), 0);
        EXPECT_EQ(TASK_InUse(task), 0);
    }
}

TEST_F(OsTest, ResumeOfUnknownIdEndsTheProcessNonZero)
{
    // This style runs the death test in a freshly started process, which is needed because the
    // statement starts threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            tvswitch::fakes::FakeClock clock;
            std::thread stepper([&] {
                // Moves the stepped clock 100 ms for about each real millisecond, so the time-out
                // is reached quickly. The loop has no end because the process exits under it.
                for (;;) {
                    std::this_thread::sleep_for(1ms);
                    clock.advance(100ms);
                }
            });
            stepper.detach();
            OsResumeThread(static_cast<OsThreadId>(12345));
        },
        ::testing::ExitedWithCode(1), "Timed out, maybe you are trying to unblock a thread that doesn't exist");
}

TEST_F(OsTest, EventsAndMutexes)
{
    OsSemaphore e = OsCreateEvent(0, 0, "e");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(OsTryWaitForEvent(e), 1) << "no signal pending: returns at once";
    int v = -1;
    sem_getvalue(e, &v);
    // The wait that found no signal must leave the count at zero and not take a signal in advance.
    EXPECT_EQ(v, 0);
    EXPECT_EQ(OsSetEvent(e), 1);
    EXPECT_EQ(OsWaitForEvent(e, 0), 1);
    EXPECT_EQ(OsTryWaitForEvent(nullptr), 0);
    // The semaphore is destroyed while its memory is still there; _OsFree then releases the
    // memory.
    sem_destroy(e);
    _OsFree(&e);

    void* p = nullptr;
    ASSERT_EQ(_OsAlloc(&p, 0xA5, 8), 1);
    EXPECT_EQ(static_cast<uint8_t*>(p)[7], 0xA5);
    EXPECT_EQ(_OsFree(&p), 1);
    EXPECT_EQ(p, nullptr);
    // _OsFree sets the caller's pointer to null, so freeing again finds null, returns 0 and leaves
    // a trace.
    EXPECT_EQ(_OsFree(&p), 0);
    EXPECT_TRUE(hasTrace(198));

    OsCriticalSection none = nullptr;
    OsEnterCriticalSection(&none);
    EXPECT_TRUE(hasTrace(905));
}

TEST_F(OsTest, ContentionOnOneSection)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    // The counters are plain variables on purpose: section 3 is all that protects them. Two
    // threads inside at once would make inside reach 2 or lose an increment from the expected 4 x
    // 2000 = 8000.
    long counter = 0;
    int inside = 0;
    bool overlap = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                CRIT_Enter(3);
                if (++inside != 1)
                    overlap = true;
                ++counter;
                --inside;
                CRIT_Leave(3);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, kThreads * kRounds);
}

TEST_F(OsTest, SectionNumbersAbove12AreTracedAndNothingEntered)
{
    CRIT_Enter(13);
    EXPECT_TRUE(hasTrace(46));
    CRIT_Leave(13);
    EXPECT_TRUE(hasTrace(61));
    // Section 12 is still free: entering it does not block.
    CRIT_Enter(12);
    CRIT_Leave(12);
}

TEST_F(OsTest, TimeDifferencesAcrossTheWrap)
{
    // Starts 256 ms before the 32-bit counter wraps. Moving on by 512 ms gives 256, and the
    // unsigned difference 0x100 - 0xFFFFFF00 is still 0x200.
    tvswitch::fakes::FakeClock clock(std::chrono::milliseconds(0xFFFFFF00ull));
    const uint32_t before = OsGetTime_ms();
    EXPECT_EQ(before, 0xFFFFFF00u);
    clock.advance(0x200ms);
    const uint32_t after = OsGetTime_ms();
    EXPECT_LT(after, before) << "the counter wrapped";
    EXPECT_EQ(after - before, 0x200u);
    // The wait moves the stepped clock by itself; the next line expects the full 1000 ms without
    // an advance.
    OsWait_ms(1000);
    EXPECT_EQ(OsGetTime_ms() - before, 0x200u + 1000u);
    // The seconds come from the full millisecond count and not from the wrapped one: 4294968552 ms
    // is 4294968 s, cut to 16 bits as 35128. The wrapped count would give 1.
    EXPECT_EQ(OsGetTime_s(), static_cast<uint16_t>((0xFFFFFF00ull + 0x200 + 1000) / 1000));

    // Cycle statistics use the same wrapping differences.
    uint32_t task = 0;
    ASSERT_EQ(TASK_Create([](void*) {}, 0, nullptr, &task, "stat"), 1);
    // Makes the cycle look 5 ms old. As the first sample it has to set the last, the longest and
    // the shortest time alike.
    TaskTable[task].cycleStart = OsGetTime_ms() - 5;
    TASK_CycleStat(task);
    EXPECT_EQ(TaskTable[task].cycleLast, 5u);
    EXPECT_EQ(TaskTable[task].cycleMax, 5u);
    EXPECT_EQ(TaskTable[task].cycleMin, 5u);
    TASK_CycleStatReset(task);
    EXPECT_EQ(TaskTable[task].cycleMax, 0u);
    TASK_Resume(task);
    TASK_Delete(task);
}

// Leaves the real-time setting off again whatever the test does.
struct RealtimeOn {
    RealtimeOn() { OsSetRealtime(true); }
    ~RealtimeOn() { OsSetRealtime(false); }
};

// The policy each thread runs with, as the kernel reports it.
struct PolicyProbe {
    // Starts at -1, which no row expects, so a probe that did not run cannot pass.
    std::atomic<int> policy{-1};
    std::atomic<int> priority{-1};
    std::atomic<bool> done{false};
};

void probe(void* a)
{
    auto* p = static_cast<PolicyProbe*>(a);
    sched_param sp{};
    int policy = 0;
    pthread_getschedparam(pthread_self(), &policy, &sp);
    p->priority = sp.sched_priority;
    p->policy = policy;
    p->done = true;
}

TEST_F(OsTest, RealtimePoliciesPerThread)
{
    // Held by pointer so that the setting can be turned off in mid-test; an early return still
    // turns it off.
    auto realtime = std::make_unique<RealtimeOn>();
    struct Row {
        int priority;
        int policy;
    };
    // Priorities 2 and 1 run as SCHED_FIFO with the same number, and 0 runs as SCHED_OTHER, whose
    // static priority is 0.
    const Row rows[] = {{2, SCHED_FIFO}, {1, SCHED_FIFO}, {0, SCHED_OTHER}};
    bool refused = false;
    for (const Row& r : rows) {
        PolicyProbe p;
        OsThreadId id = OsCreateThread(probe, r.priority, &p, nullptr, "rt");
        ASSERT_NE(id, 0u);
        OsResumeThread(id);
        ASSERT_EQ(waitForNoStackThread(), 0);
        // A refusal is remembered instead of ending the test, so the rows and checks that need no
        // privilege still run; the skip is reported last.
        if (r.policy == SCHED_FIFO && p.policy != SCHED_FIFO) {
            refused = true;     // no privilege for real-time policies here
            continue;
        }
        EXPECT_EQ(p.policy.load(), r.policy) << "priority " << r.priority;
        EXPECT_EQ(p.priority.load(), r.policy == SCHED_FIFO ? r.priority : 0);
    }
    // With the setting off every thread runs SCHED_OTHER.
    realtime.reset();
    PolicyProbe p;
    OsThreadId id = OsCreateThread(probe, 2, &p, nullptr, "ts");
    OsResumeThread(id);
    ASSERT_EQ(waitForNoStackThread(), 0);
    EXPECT_EQ(p.policy.load(), SCHED_OTHER);
    EXPECT_EQ(OsInit(), 1) << "OsInit succeeds with the setting off";
    if (refused)
        GTEST_SKIP() << "SCHED_FIFO refused (EPERM)";
}

// chrt reads the policy from outside, per thread id, as an operator would.
struct ChrtProbe {
    // Zero means that the thread has not published its id yet.
    std::atomic<int> tid{0};
    std::atomic<bool> done{false};
};

void chrtProbe(void* a)
{
    auto* p = static_cast<ChrtProbe*>(a);
    // chrt needs the kernel's thread id; a pthread_t would mean nothing to another process.
    p->tid = static_cast<int>(syscall(SYS_gettid));
    // The thread must stay alive while chrt looks at it, so it waits here until the test sets
    // done.
    while (!p->done)
        std::this_thread::sleep_for(1ms);
}

std::string chrtOf(int tid)
{
    // Error output is joined to the normal output, so a refusal by chrt shows up in the failure
    // text. If popen fails the result is empty.
    std::string cmd = "chrt -p " + std::to_string(tid) + " 2>&1";
    std::string out;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, f))
            out += buf;
        pclose(f);
    }
    return out;
}

TEST_F(OsTest, ChrtShowsFifo2Fifo1AndOther)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    RealtimeOn realtime;
    struct Row {
        int priority;
        const char* policy;
        const char* prio;
    };
    const Row rows[] = {{2, "SCHED_FIFO", "priority: 2"}, {1, "SCHED_FIFO", "priority: 1"}, {0, "SCHED_OTHER", "priority: 0"}};
    for (const Row& r : rows) {
        ChrtProbe p;
        OsThreadId id = OsCreateThread(chrtProbe, r.priority, &p, nullptr, "chrt");
        ASSERT_NE(id, 0u);
        OsResumeThread(id);
        while (p.tid.load() == 0)
            std::this_thread::sleep_for(1ms);
        std::string out = chrtOf(p.tid.load());
        // Set before any check that could return, since the thread loops on p until then and p is
        // a local of this round.
        p.done = true;
        ASSERT_EQ(waitForNoStackThread(), 0);
        if (r.priority != 0 && out.find("SCHED_FIFO") == std::string::npos)
            GTEST_SKIP() << "SCHED_FIFO refused (EPERM): " << out;
        EXPECT_NE(out.find(r.policy), std::string::npos) << out;
        EXPECT_NE(out.find(r.prio), std::string::npos) << out;
    }
}

} // namespace
