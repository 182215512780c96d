// The SCHEDULE task on the stepped clock: timers, the provider wheel, consumer supervision, its
// services and the request builders; then the real task ticking on its own thread.
#include "pn/CRep.h"
#include "pn/CmServices.h"
#include "pn/Drep.h"
#include "pn/ObjectModel.h"
#include "pn/Schedule.h"
#include "pn/Task.h"
#include "pn/testing/CapturePort.h"
#include "pn/testing/CmDoubles.h"
#include "pn/testing/Mailbox.h"
#include "pn/testing/StackFixture.h"
#include "tvSwitch/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace pn::testing;
using namespace std::chrono_literals;

namespace {

// Drives SCHED_Dispatch by hand on a FakeClock, with Mailbox objects receiving what SCHEDULE
// sends, so each tick has a known time and outcome. Tests call TIMER_Start directly or post a
// request that the next tick carries out, then drain the mailboxes. SCHEDULE writes handles
// through pointers the test supplies, so jobs must be removed, with one more tick, before those
// slots go out of scope. The wheel tests replace a job's callback to record the slots it runs in,
// and the consumer tests count checks of 32 ms. The last test runs SCHED_Task on its own thread,
// where nothing steps the clock.
TimerExpiryData expiryOf(const Taken& t)
{
    TimerExpiryData d;
    std::memcpy(&d, t.data.data(), sizeof d);
    return d;
}

// Keeps the order of arrival, which the counted timer test depends on.
std::vector<uint16_t> reasons(const std::vector<Taken>& got)
{
    std::vector<uint16_t> r;
    for (const Taken& t : got)
        r.push_back(expiryOf(t).reason);
    return r;
}

class ScheduleTest : public StackTest {
protected:
    void SetUp() override
    {
        StackTest::SetUp();
        // Starts with empty lists, free entries and slot counter 0, which the slot numbers in the
        // wheel tests rely on.
        SCHED_Init();
        // ConsumerCheckTest compares absolute counter values, so counts from earlier tests must be
        // gone.
        AR_CountersReset();
        useTestDevice();
    }
    void TearDown() override
    {
        sched.drain();
        StackTest::TearDown();
    }

    // One tick, then the clock moves to the next grid point.
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i) {
            SCHED_Dispatch();
            clock.advance(std::chrono::milliseconds(kTickMs));
        }
    }
    // A request to SCHEDULE, processed at the next tick.
    template <class T> void request(uint16_t service, const T& data, void* context2 = nullptr)
    {
        StackMessage* m = nullptr;
        MSG_AllocWait(&m);
        m->destination = COMP_SCHEDULE;
        m->service = service;
        m->context2 = context2;
        msgData<T>(m) = data;
        ASSERT_EQ(MSG_Send(0, sched.task(), &m, 0), 1);
    }

    tvswitch::fakes::FakeClock clock;
    CRepCyclic idle{};  // the context of jobs whose calls a test does not look at: sends nothing
    // Owns the queue that requests are sent to. The test thread serves it through SCHED_Dispatch,
    // so no SCHEDULE thread runs beside the tests.
    Mailbox sched{{COMP_SCHEDULE}};
    Mailbox sttup{{COMP_STTUP}};
};

TEST_F(ScheduleTest, TimerDelaysAreRaisedToOneTickAndZeroIsDueAtOnce)
{
    struct Row {
        uint32_t delay;
        uint32_t stored;
        std::chrono::milliseconds quiet;    // no expiry up to here
    };
    // Delays from 1 to 15 are raised to 16. Zero stays zero, and 17 is kept as it is and not
    // rounded to a multiple of 16.
    const Row rows[] = {{5, 16, 15ms}, {16, 16, 15ms}, {0, 0, 0ms}, {17, 17, 16ms}};
    for (const Row& r : rows) {
        TimerEntry* t = nullptr;
        ASSERT_EQ(TIMER_Start(&t, r.delay, 0, 0, nullptr, 7, 30, COMP_STTUP, nullptr), 1);
        EXPECT_EQ(t->delay, r.stored) << r.delay;
        if (r.quiet.count()) {
            clock.advance(r.quiet);
            SCHED_Dispatch();
            EXPECT_TRUE(sttup.drain().empty()) << r.delay;
        }
        // Covers what is left up to the stored delay, for example 16 - 15 = 1 ms; for the zero row
        // the clock does not move at all.
        clock.advance(std::chrono::milliseconds(r.stored) - r.quiet);
        SCHED_Dispatch();
        auto got = sttup.drain();
        ASSERT_EQ(got.size(), 1u) << r.delay;
        EXPECT_EQ(got[0].service, 30);
        EXPECT_EQ(got[0].dataLength, sizeof(TimerExpiryData));
        EXPECT_EQ(expiryOf(got[0]).reason, TIMER_EXPIRED);
        EXPECT_EQ(expiryOf(got[0]).userWord, 7u);
        // The expiry frees the entry but leaves the caller's handle as it was, so t may be
        // compared here but no longer used as a timer.
        EXPECT_EQ(expiryOf(got[0]).entry, t);
        EXPECT_EQ(SCHED_FreeEntries(), kTimerEntries) << "a one-shot is freed by its expiry";
    }
}

TEST_F(ScheduleTest, SettingTheWallClockFiresNoTimer)
{
    TimerEntry* t = nullptr;
    ASSERT_EQ(TIMER_Start(&t, 1000, 0, 0, nullptr, 0, 30, COMP_STTUP, nullptr), 1);
    // A year forward and then a day back would make a timer on wall time fire early or hang. The
    // four ticks cover far less than the 1000 ms delay.
    clock.setWallOffset(std::chrono::hours(24 * 365));
    tick(2);
    clock.setWallOffset(-std::chrono::hours(24));
    tick(2);
    EXPECT_TRUE(sttup.drain().empty()) << "times are monotonic";
    EXPECT_EQ(TIMER_Stop(&t), 1);
}

TEST_F(ScheduleTest, CountedTimerExpiresThreeFiveThenTwoAndComesBack)
{
    TimerEntry* t = nullptr;
    int dummy = 0;
    // A repeat count of 3 gives four expiries 100 ms apart: two plain repeats, the last repeat and
    // the final one, which frees the entry.
    ASSERT_EQ(TIMER_Start(&t, 100, 100, 3, &dummy, 9, 31, COMP_STTUP, nullptr), 1);
    std::vector<Taken> got;
    for (int i = 0; i < 4; ++i) {
        // Each round stops 1 ms short and then steps onto the due time, so both an early expiry
        // and a late one are caught.
        clock.advance(99ms);
        SCHED_Dispatch();
        EXPECT_TRUE(sttup.drain().empty()) << "early at round " << i;
        clock.advance(1ms);
        SCHED_Dispatch();
        for (Taken& x : sttup.drain())
            got.push_back(std::move(x));
    }
    EXPECT_EQ(reasons(got), (std::vector<uint16_t>{TIMER_REPEATED, TIMER_REPEATED, TIMER_LAST_REPEAT, TIMER_EXPIRED}));
    for (const Taken& x : got)
        EXPECT_EQ(x.context, &dummy);
    EXPECT_EQ(SCHED_FreeEntries(), kTimerEntries);
    EXPECT_EQ(SCHED_TimerCount(), 0);
}

TEST_F(ScheduleTest, PendingCounterHoldsExpiriesUntilTheReceiverClearsIt)
{
    uint8_t pending = 0;
    TimerEntry* t = nullptr;
    // A period with repeat count 0 runs until it is stopped. The last argument is the receiver's
    // counter of expiries it has not yet dealt with.
    ASSERT_EQ(TIMER_Start(&t, 16, 16, 0, nullptr, 0, 32, COMP_STTUP, &pending), 1);
    tick(4);
    // The period came round several times in four ticks, but while the counter is non-zero no
    // further expiry is sent, so a slow receiver cannot fill the message pool.
    EXPECT_EQ(reasons(sttup.drain()), std::vector<uint16_t>{TIMER_PERIODIC});
    EXPECT_EQ(pending, 1);
    // This is the receiver's part: without it the timer would go on running but send nothing more.
    pending = 0;
    tick(2);
    EXPECT_EQ(sttup.drain().size(), 1u);
    EXPECT_EQ(TIMER_Stop(&t), 1);
    EXPECT_EQ(t, nullptr);
}

TEST_F(ScheduleTest, SixteenthTimerIsRefusedAndAnExpiryWithoutBufferIsRetried)
{
    TimerEntry* t[kTimerEntries] = {};
    for (auto& e : t)
        ASSERT_EQ(TIMER_Start(&e, 16, 0, 0, nullptr, 0, 33, COMP_STTUP, nullptr), 1);
    // A non-null marker, so that the null below shows that the refused start cleared the handle.
    TimerEntry* extra = reinterpret_cast<TimerEntry*>(1);
    EXPECT_EQ(TIMER_Start(&extra, 16, 0, 0, nullptr, 0, 33, COMP_STTUP, nullptr), 0);
    EXPECT_EQ(extra, nullptr);
    EXPECT_TRUE(hasTrace(600));

    // No buffer at expiry: the one-shot stays and fires once one is free.
    std::vector<StackMessage*> held;
    StackMessage* m = nullptr;
    // Takes buffers until the pool is empty, so the expiries that fall due next find none.
    while (MSG_Alloc(&m))
        held.push_back(m);
    tick(2);
    // All timers are past due, yet none has been freed: an entry goes back only when its message
    // could be sent.
    EXPECT_EQ(SCHED_FreeEntries(), 0);
    for (StackMessage* h : held)
        MSG_Free(&h);
    tick(2);
    EXPECT_EQ(sttup.drain().size(), static_cast<size_t>(kTimerEntries));
    EXPECT_EQ(SCHED_FreeEntries(), kTimerEntries);
}

// A provider job with a recording callback in place of the send.
struct Calls {
    std::vector<std::pair<int, uint16_t>> seen;     // (job tag, slot)
};
// The callback is a plain function whose context already carries the job tag, so the log has to be
// reached through a global. WheelTest points it at the log of the running test.
Calls* calls = nullptr;
void recordCall(void* context, uint16_t reason)
{
    EXPECT_EQ(reason, TIMER_PERIODIC);
    // The context is a small number stored as a pointer and must not be dereferenced. The slot
    // counter is read during the call, so it names the slot the job ran in.
    calls->seen.emplace_back(static_cast<int>(reinterpret_cast<intptr_t>(context)), SCHED_SlotCounter());
}

class WheelTest : public ScheduleTest {
protected:
    void SetUp() override
    {
        ScheduleTest::SetUp();
        calls = &log;
    }
    void TearDown() override
    {
        for (auto& [tag, slot] : handles)
            if (*slot)
                request(SCHED_SVC_REMOVE_PROVIDER, ScheduleJobStopRequest{slot.get(), nullptr, 0});
        // The removals happen in this tick, and jobs may still be called in it, so calls is set to
        // null afterwards and the handle slots must still exist.
        tick();
        ppm.drain();
        calls = nullptr;
        ScheduleTest::TearDown();
    }
    // Adds job `tag` with cycle period us, ratio and 0-based phase at the next tick.
    void addJob(int tag, uint32_t periodUs, uint16_t ratio, uint16_t phase)
    {
        auto& slot = handles[tag];
        // The slot gets a heap address of its own, because SCHEDULE keeps writing through it while
        // the map grows.
        slot = std::make_unique<TimerEntry*>(nullptr);
        ScheduleJobRequest r{};
        r.delay = r.period = periodUs;
        // The tag takes the place of a real context, so record() has to run before the job is
        // first called.
        r.context = reinterpret_cast<CRepCyclic*>(static_cast<intptr_t>(tag));
        r.handleSlot = slot.get();
        r.phase = phase;
        r.reductionRatio = ratio;
        request(SCHED_SVC_ADD_PROVIDER, r);
    }
    // After the tick that added them: the recording callback instead of the send.
    void record()
    {
        // This is in time because a tick runs its slots before it takes requests: a job added in
        // one tick is first called in the next.
        for (auto& [tag, slot] : handles)
            if (*slot)
                (*slot)->callback = &recordCall;
        auto answers = ppm.drain();
        for (const Taken& a : answers)
            EXPECT_EQ(a.service, 7);
    }
    std::vector<int> tagsOf() const
    {
        std::vector<int> t;
        for (auto& c : log.seen)
            t.push_back(c.first);
        return t;
    }

    Calls log;
    Mailbox ppm{{COMP_PPM}};
    std::map<int, std::unique_ptr<TimerEntry*>> handles;
};

TEST_F(WheelTest, JobsRunInTheSlotsOfTheirRatioAndPhase)
{
    struct Row {
        uint16_t sendClockFactor;
        uint16_t ratio;
        uint16_t phase;
        // The list number is the exponent of the slot distance: list 3 runs each 8 slots, so 1024
        // / 8 = 128 calls in a round.
        int list;
        int callsPerRound;  // over 1024 slots
    };
    // From 1 ms up, the cycle in milliseconds times the ratio picks the list by its lowest set
    // bit. 2 ms x 16 = 32 gives list 5, while 6 gives list 1 because its lowest bit is 2.
    const Row rows[] = {
        {32, 8, 2, 3, 128},     // 1 ms x 8: twice per tick, at offset 2
        {32, 1, 0, 0, 1024},    // every slot, 16 per tick
        {32, 1, 3, 0, 1024},    // ratio 1: the phase becomes 0
        {8, 4, 0, 0, 1024},     // below 1 ms: list 0
        {8, 4, 2, 0, 0},        // below 1 ms with a phase: kept, never called
        {64, 16, 5, 5, 32},     // 2 ms x 16: every 32 slots
        {32, 512, 511, 9, 2},   // the slowest list
        {32, 3, 1, 0, 0},       // lowest bit 0: list 0, a phase of 1 is never reached
        {32, 6, 1, 1, 512},     // lowest bit 1: list 1
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.sendClockFactor << " x " << r.ratio << " phase " << r.phase);
        // The jobs of the last row are dropped here without removal requests. This comes before
        // handles.clear(), so that SCHEDULE has let go of the slots before they are freed.
        SCHED_Init();
        log.seen.clear();
        handles.clear();
        addJob(1, SCHED_CycleUs(r.sendClockFactor), r.ratio, r.phase);
        tick();
        record();
        TimerEntry* jobs[2];
        ASSERT_EQ(SCHED_RatioJobs(r.list, jobs, 2), 1);
        EXPECT_EQ(jobs[0], *handles[1]);
        log.seen.clear();
        // Runs on to the start of a round, so that the 64 ticks below cover slots 0 to 1023
        // exactly once.
        while (SCHED_SlotCounter() != 0)
            tick();
        log.seen.clear();
        tick(64);
        EXPECT_EQ(static_cast<int>(log.seen.size()), r.callsPerRound);
        // Each recorded slot must leave the job's phase as remainder, for example slot 34 in list
        // 3: 34 % 8 = 2.
        const uint16_t ratioSlots = static_cast<uint16_t>(1u << r.list);
        for (auto& [tag, slot] : log.seen)
            EXPECT_EQ(slot % ratioSlots, jobs[0]->phase);
        // Lists 0 to 3 have a distance of at most 16 slots and so repeat within a tick: list 3
        // gives 16 / 8 = 2 calls.
        if (r.list < 4 && r.callsPerRound) {
            log.seen.clear();
            tick();
            EXPECT_EQ(static_cast<int>(log.seen.size()), 16 / ratioSlots) << "calls in one tick";
        }
    }
}

TEST_F(WheelTest, EqualPhasesRunNewestFirst)
{
    addJob(1, 1000, 8, 2);
    tick();
    record();
    // Job 2 has the same phase as job 1 but is added later, and goes in front of it. Job 3 has the
    // smaller phase and comes before both, though it was added last.
    addJob(2, 1000, 8, 2);
    addJob(3, 1000, 8, 1);
    tick();
    record();
    log.seen.clear();
    tick();
    // slots 32..47: offset 1 at 33 and 41 (job 3), offset 2 at 34 and 42 (2, then 1)
    EXPECT_EQ(tagsOf(), (std::vector<int>{3, 2, 1, 3, 2, 1}));
}

TEST_F(WheelTest, RemovingTheCursorJobMovesTheCursorOn)
{
    // Ratio 32: a tick covers half a round, so the round's cursor outlives the tick.
    addJob(10, 1000, 32, 10);
    addJob(20, 1000, 32, 20);
    addJob(25, 1000, 32, 25);
    tick();     // slots 0..15
    record();
    log.seen.clear();
    // Aligns the ticks with the round of 32 slots, so that the next tick covers its first half.
    while (SCHED_SlotCounter() != 0)
        tick();
    log.seen.clear();
    request(SCHED_SVC_REMOVE_PROVIDER, ScheduleJobStopRequest{handles[20].get(), nullptr, 0});
    tick();     // slots 0..15: job 10 runs, the cursor stops at job 20, then the removal
    EXPECT_EQ(ppm.drain().size(), 1u);
    uint16_t phase = 0;
    // The cursor stood on the removed job. It has to move to the job after it, or the next tick
    // would start from an entry that has been freed.
    EXPECT_EQ(SCHED_RatioCursor(5, &phase), *handles[25]);
    EXPECT_EQ(phase, 25);
    tick();     // slots 16..31
    EXPECT_EQ(tagsOf(), (std::vector<int>{10, 25}));
}

TEST_F(WheelTest, JobInsertedBeforeTheCursorWaitsForTheNextRound)
{
    addJob(10, 1000, 32, 10);
    addJob(25, 1000, 32, 25);
    tick();
    record();
    while (SCHED_SlotCounter() != 0)
        tick();
    log.seen.clear();
    // Its phase lies between job 10, which has already run, and job 25, where the cursor stands.
    addJob(20, 1000, 32, 20);
    tick();     // slots 0..15: job 10, cursor at job 25, then job 20 goes in front of it
    record();
    tick();     // slots 16..31: job 20's slot passes, the cursor waits for 25
    EXPECT_EQ(tagsOf(), (std::vector<int>{10, 25}));
    log.seen.clear();
    // Two ticks make one round of 32 slots, and now all three jobs run in the order of their
    // phases.
    tick(2);    // the next round
    EXPECT_EQ(tagsOf(), (std::vector<int>{10, 20, 25}));
}

class ConsumerCheckTest : public ScheduleTest {
protected:
    void SetUp() override
    {
        ScheduleTest::SetUp();
        c.state = 1;
        c.supervision = 1;
        // Three checks without a frame make one data-hold time, which here is 3 x 32 = 96 ms.
        c.dataHoldFactor = 3;
        c.sendClockFactor = 32;
        c.reductionRatio = 32;      // supervision period 32 ms: one check every second tick
        // Just the address matters: a report carries it in context, where the test compares it.
        c.ar = reinterpret_cast<Arep*>(&arTag);
        StackMessage* m = nullptr;
        MSG_AllocWait(&m);
        // The builder fills the message and sets the supervision period but sends nothing; 0 means
        // success. The job exists after the tick that follows.
        ASSERT_EQ(SCHED_ReqConsumerJobStart(&c, &m), 0);
        ASSERT_EQ(MSG_Send(0, sched.task(), &m, 0), 1);
        tick();
        auto added = cpm.drain();
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0].service, 8);
        ASSERT_NE(c.jobHandle, nullptr);
        EXPECT_EQ(c.supervisionPeriod, 32u);
    }
    void TearDown() override
    {
        StackMessage* m = nullptr;
        MSG_AllocWait(&m);
        // The job refers to c and to its handle slot, so it must be gone before the fixture's
        // members are destroyed. The cleared handle below confirms the removal.
        ASSERT_EQ(SCHED_ReqConsumerJobStop(&c, &m), 0);
        MSG_Send(0, sched.task(), &m, 0);
        tick();
        EXPECT_EQ(cpm.drain().size(), 1u);
        EXPECT_EQ(c.jobHandle, nullptr);
        ScheduleTest::TearDown();
    }
    // Runs ticks until n more checks have run (one per 32 ms).
    void checks(int n) { tick(2 * n); }

    int arTag = 0;
    CRepCyclic c{};
    Mailbox cpm{{COMP_CPM}};
    Mailbox cmio{{COMP_CMIO}};
};

TEST_F(ConsumerCheckTest, MissesCountThenOneReportUntilCmioRearms)
{
    // Two misses stay below the factor of 3: they raise counters 3 and 4 once each. The third
    // raises counter 5 and sends the report.
    checks(2);
    EXPECT_EQ(AR_CounterGet(3), 1u);
    EXPECT_EQ(AR_CounterGet(4), 1u);
    EXPECT_EQ(AR_CounterGet(5), 0u);
    EXPECT_TRUE(cmio.drain().empty());
    checks(1);
    EXPECT_EQ(AR_CounterGet(5), 1u);
    auto got = cmio.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].service, 2);
    EXPECT_EQ(got[0].dataLength, 4);
    EXPECT_EQ(got[0].data[0], 0);
    EXPECT_EQ(got[0].context, c.ar);
    EXPECT_EQ(got[0].context2, &c);
    EXPECT_EQ(c.dataHoldReportState, 1);

    // The all-ones word is cleared by the next check; misses then grow without a report.
    checks(6);
    EXPECT_TRUE(cmio.drain().empty());
    // Of the six checks the first cleared the word and the other five counted one miss each. That
    // new first miss also raised counter 3 to 2.
    EXPECT_EQ(c.missCount, 5u);
    EXPECT_EQ(AR_CounterGet(3), 2u);

    // Re-armed: the miss count is already past the factor.
    c.dataHoldReportState = 0;
    // The sixth miss is well past the factor of 3, so one check is enough for a report once the
    // state is back at 0.
    checks(1);
    EXPECT_EQ(cmio.drain().size(), 1u);

    // A frame clears the count, so a report needs a whole data-hold time again.
    c.dataHoldReportState = 0;
    // The first of these checks clears the all-ones word and the second counts one miss, so no
    // report falls due although reporting is armed.
    checks(2);
    // Set by hand as a received frame would set it. The check takes the flag back, since the
    // checks after it count misses again.
    c.received = 1;
    checks(1);
    EXPECT_EQ(c.missCount, 0u);
    checks(2);
    EXPECT_TRUE(cmio.drain().empty());
    checks(1);
    EXPECT_EQ(cmio.drain().size(), 1u);
}

TEST_F(ConsumerCheckTest, EmptyPoolNeitherBlocksTheTickNorLosesTheReport)
{
    checks(2);
    std::vector<StackMessage*> held;
    StackMessage* m = nullptr;
    while (MSG_Alloc(&m))
        held.push_back(m);
    checks(1);      // would have reported; the tick returns
    // The state stays 0 when no message could be had, so the next missed check tries the report
    // again.
    EXPECT_EQ(c.dataHoldReportState, 0);
    for (StackMessage* h : held)
        MSG_Free(&h);
    checks(1);
    EXPECT_EQ(cmio.drain().size(), 1u);
    EXPECT_EQ(c.dataHoldReportState, 1);
}

TEST_F(ConsumerCheckTest, NothingHappensWhileIdleOrUnsupervised)
{
    // Five checks would be enough for a report. Each switch is tried with the other one on, so
    // either alone must stop the supervision.
    c.state = 0;
    checks(5);
    c.state = 1;
    c.supervision = 0;
    checks(5);
    EXPECT_EQ(c.missCount, 0u);
    EXPECT_EQ(AR_CounterGet(3), 0u);
    EXPECT_TRUE(cmio.drain().empty());
}

TEST_F(ScheduleTest, UnknownServicesAreFreedAfterAForwardAndStopEndsTheLoop)
{
    Mailbox ppm{{COMP_PPM}};
    TimerEntry* slot = nullptr;
    ScheduleJobRequest r{};
    r.delay = r.period = 1000;
    r.handleSlot = &slot;
    r.context = &idle;
    r.reductionRatio = 1;
    request(SCHED_SVC_ADD_PROVIDER, r);
    // 12 and 200 are services SCHEDULE does not know. They lie between the add and the stop in one
    // queue, so the stop being obeyed shows that they did not hold up the loop.
    request(12, r);
    request(200, r);
    request(SCHED_SVC_STOP, r);
    tick();
    auto got = ppm.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].service, 7);
    EXPECT_EQ(SCHED_RunFlag().load(), 0);
    // The stop clears a flag that is not part of the fixture, so it must be set again for whatever
    // runs next.
    SCHED_RunFlag().store(1);
    request(SCHED_SVC_REMOVE_PROVIDER, ScheduleJobStopRequest{&slot, nullptr, 0});
    tick();
    EXPECT_EQ(ppm.drain().size(), 1u);
    EXPECT_EQ(slot, nullptr);
}

TEST_F(ScheduleTest, OccupiedSlotsGiveTheOldEntryBack)
{
    TimerEntry* slot = nullptr;
    TimerCreateRequest t{};
    t.component = COMP_STTUP;
    t.delay = 1000;
    t.handleSlot = &slot;
    t.service = 40;
    request(SCHED_SVC_TIMER_CREATE, t);
    tick();
    // Kept to prove that the first request filled the slot before the second one reuses it.
    TimerEntry* first = slot;
    ASSERT_NE(first, nullptr);
    request(SCHED_SVC_TIMER_CREATE, t);
    tick();
    EXPECT_TRUE(hasTrace(704));
    EXPECT_NE(slot, nullptr);
    EXPECT_EQ(SCHED_FreeEntries(), kTimerEntries - 1) << "the old timer was freed";
    request(SCHED_SVC_TIMER_DELETE, TimerDeleteRequest{&slot});
    tick();
    EXPECT_EQ(slot, nullptr);

    Mailbox ppm{{COMP_PPM}};
    ScheduleJobRequest r{};
    r.delay = r.period = 1000;
    r.handleSlot = &slot;
    r.context = &idle;
    r.reductionRatio = 8;
    request(SCHED_SVC_ADD_PROVIDER, r);
    // The second add finds the slot occupied: the first job is taken out of its list, so one job
    // and one used entry remain, and not two.
    request(SCHED_SVC_ADD_PROVIDER, r);
    tick();
    EXPECT_TRUE(hasTrace(744));
    EXPECT_EQ(SCHED_FreeEntries(), kTimerEntries - 1);
    TimerEntry* jobs[4];
    EXPECT_EQ(SCHED_RatioJobs(3, jobs, 4), 1);
    request(SCHED_SVC_REMOVE_PROVIDER, ScheduleJobStopRequest{&slot, nullptr, 0});
    tick();
    // Each add is answered, including the one that replaced a job, and so is the removal: 2 + 1 =
    // 3.
    EXPECT_EQ(ppm.drain().size(), 3u);

    // Bad slot pointers are traced and change nothing.
    request(SCHED_SVC_TIMER_DELETE, TimerDeleteRequest{reinterpret_cast<TimerEntry**>(uintptr_t(100))});
    request(SCHED_SVC_TIMER_DELETE, TimerDeleteRequest{nullptr});
    tick();
    EXPECT_TRUE(hasTrace(720));
}

TEST_F(ScheduleTest, JobWithoutAFreeEntryIsAnsweredWithItsSlotEmpty)
{
    Mailbox ppm{{COMP_PPM}};
    Mailbox cpm{{COMP_CPM}};
    TimerEntry* t[kTimerEntries] = {};
    // Uses up the entries with timers of 60 s, which do not expire during the test.
    for (auto& e : t)
        ASSERT_EQ(TIMER_Start(&e, 60000, 0, 0, nullptr, 0, 33, COMP_STTUP, nullptr), 1);
    TimerEntry* slot = nullptr;
    ScheduleJobRequest r{};
    r.delay = r.period = 1000;
    r.handleSlot = &slot;
    r.context = &idle;
    r.reductionRatio = 1;
    request(SCHED_SVC_ADD_PROVIDER, r);
    request(SCHED_SVC_ADD_CONSUMER, r);
    request(SCHED_SVC_ADD_CONSUMER, ScheduleJobRequest{});   // no context, no slot: traced, dropped
    // Both valid requests are answered as usual though no job was made. The answer does not say
    // so: the requester has to look at its handle slot, which is still null.
    tick();
    auto toPpm = ppm.drain();
    auto toCpm = cpm.drain();
    ASSERT_EQ(toPpm.size(), 1u);
    ASSERT_EQ(toCpm.size(), 1u);
    EXPECT_EQ(toPpm[0].service, 7);
    EXPECT_EQ(toCpm[0].service, 8);
    EXPECT_EQ(slot, nullptr);
    EXPECT_TRUE(hasTrace(748));
    EXPECT_TRUE(hasTrace(808));
    EXPECT_TRUE(hasTrace(800));
    for (auto& e : t)
        TIMER_Stop(&e);
}

TEST_F(ScheduleTest, ConsumerRemovalOfNothingIsTracedAndUnanswered)
{
    Mailbox cpm{{COMP_CPM}};
    TimerEntry* slot = nullptr;
    // The slot is empty, so there is no job to remove. A requester that waited for an answer to
    // such a removal would not get one.
    request(SCHED_SVC_REMOVE_CONSUMER, ScheduleJobStopRequest{&slot, nullptr, 0});
    tick();
    EXPECT_TRUE(cpm.drain().empty());
    EXPECT_TRUE(hasTrace(830));
}

TEST_F(ScheduleTest, RequestBuildersFillTheJobRequests)
{
    struct Row {
        uint16_t sendClockFactor, ratio, phase;
        uint32_t cycleUs;
        uint16_t phaseSent;
        uint32_t consumerMs;
    };
    // The phase in the record counts from 1 and the one sent from 0, so 3 becomes 2, while 0 or a
    // value above the ratio becomes 0. The consumer period is cycle times ratio in whole
    // milliseconds: 4000 us x 16 = 64 ms, and 31 us x 1 falls to 0.
    const Row rows[] = {
        {32, 4, 3, 1000, 2, 4},
        {32, 4, 0, 1000, 0, 4},
        {32, 4, 5, 1000, 0, 4},     // above the ratio
        {32, 4, 4, 1000, 3, 4},
        {1, 1, 1, 31, 0, 0},        // 3125 / 100 in integers
        {64, 2, 2, 2000, 1, 4},
        {128, 16, 1, 4000, 0, 64},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.sendClockFactor << " x " << r.ratio << " phase " << r.phase);
        CRepCyclic c{};
        c.sendClockFactor = r.sendClockFactor;
        c.reductionRatio = r.ratio;
        c.phase = r.phase;
        c.requestSequence = 77;
        c.frameLength = 64;
        StackMessage* m = nullptr;
        MSG_AllocWait(&m);
        m->context2 = &c;
        ASSERT_EQ(SCHED_ReqProviderJobStart(&c, &m), 0);
        EXPECT_EQ(m->destination, COMP_SCHEDULE);
        EXPECT_EQ(m->service, SCHED_SVC_ADD_PROVIDER);
        EXPECT_EQ(m->dataLength, 44);
        EXPECT_EQ(m->context2, &c);
        const auto& p = msgData<ScheduleJobRequest>(m);
        EXPECT_EQ(p.delay, r.cycleUs);
        EXPECT_EQ(p.period, r.cycleUs);
        EXPECT_EQ(p.requestSequence, 77u);
        EXPECT_EQ(p.cyclic, &c);
        EXPECT_EQ(p.context, &c);
        EXPECT_EQ(p.handleSlot, &c.jobHandle);
        // For a provider job the repeat field carries the frame length set above.
        EXPECT_EQ(p.repeat, 64);
        EXPECT_EQ(p.phase, r.phaseSent);
        // The converted phase is written back into the record, so building the request a second
        // time from the same record would lower it again.
        EXPECT_EQ(c.phase, r.phaseSent);
        EXPECT_EQ(p.reductionRatio, r.ratio);

        // The same message is built over without being freed. A consumer job has no place in the
        // wheel, so phase and ratio go out as 0.
        ASSERT_EQ(SCHED_ReqConsumerJobStart(&c, &m), 0);
        const auto& q = msgData<ScheduleJobRequest>(m);
        EXPECT_EQ(m->service, SCHED_SVC_ADD_CONSUMER);
        EXPECT_EQ(q.period, r.consumerMs);
        EXPECT_EQ(q.delay, r.consumerMs);
        EXPECT_EQ(c.supervisionPeriod, r.consumerMs);
        EXPECT_EQ(q.phase, 0);
        EXPECT_EQ(q.reductionRatio, 0);
        MSG_Free(&m);
    }

    CRepCyclic c{};
    StackMessage* m = nullptr;
    MSG_AllocWait(&m);
    struct Refusal {
        int (*build)(CRepCyclic*, StackMessage**);
        bool withJob;
        bool withIocr;
        uint32_t trace;
    };
    // Each builder refuses a null record. A start also refuses a record that already has a job,
    // and a stop one that has none; the trace number tells the cases apart.
    const Refusal refusals[] = {
        {SCHED_ReqProviderJobStart, false, false, 114}, {SCHED_ReqProviderJobStart, true, true, 122},
        {SCHED_ReqProviderJobStop, false, false, 176},  {SCHED_ReqProviderJobStop, false, true, 184},
        {SCHED_ReqConsumerJobStart, false, false, 214}, {SCHED_ReqConsumerJobStart, true, true, 222},
        {SCHED_ReqConsumerJobStop, false, false, 269},  {SCHED_ReqConsumerJobStop, false, true, 277},
    };
    for (const Refusal& f : refusals) {
        LOGBOOK_Clear();
        // The address serves as a non-null handle; the refusals are decided without a real job
        // behind it.
        c.jobHandle = f.withJob ? reinterpret_cast<TimerEntry*>(&c) : nullptr;
        m->service = 99;
        EXPECT_EQ(f.build(f.withIocr ? &c : nullptr, &m), -1) << f.trace;
        EXPECT_EQ(m->service, 99) << "a refusal leaves the message";
        EXPECT_TRUE(hasTrace(f.trace)) << f.trace;
    }
    c.jobHandle = reinterpret_cast<TimerEntry*>(&c);
    c.requestSequence = 5;
    ASSERT_EQ(SCHED_ReqProviderJobStop(&c, &m), 0);
    EXPECT_EQ(m->service, SCHED_SVC_REMOVE_PROVIDER);
    EXPECT_EQ(m->dataLength, 12);
    EXPECT_EQ(msgData<ScheduleJobStopRequest>(m).handleSlot, &c.jobHandle);
    EXPECT_EQ(msgData<ScheduleJobStopRequest>(m).cyclic, &c);
    EXPECT_EQ(msgData<ScheduleJobStopRequest>(m).requestSequence, 5u);
    ASSERT_EQ(SCHED_ReqConsumerJobStop(&c, &m), 0);
    EXPECT_EQ(m->service, SCHED_SVC_REMOVE_CONSUMER);
    MSG_Free(&m);
}

TEST_F(ScheduleTest, FrameRequestsReachTheWireThroughTheTick)
{
    CapturePort port;
    ASSERT_EQ(rawSocketOpen(), 0);
    std::vector<uint8_t> frame(20, 0);
    std::memcpy(frame.data(), "\x01\x0e\xcf\x00\x00\x00", 6);
    frame[12] = 0x88, frame[13] = 0x92;
    int ctx = 0;
    EXPECT_EQ(SCHED_ReqSendFrame(frame.data(), 20, &ctx, COMP_DCP), 1);
    EXPECT_EQ(SCHED_ReqSendPortFrame(frame.data(), 20, 3, &ctx, COMP_DCP), 1);
    EXPECT_EQ(SCHED_ReqSendFrame(nullptr, 20, &ctx, COMP_DCP), 0);
    EXPECT_TRUE(hasTrace(305));
    std::vector<uint8_t> huge(2000, 0);
    // The buffer is longer than 1601 bytes, so it is the length itself that is refused.
    EXPECT_EQ(SCHED_ReqSendPortFrame(huge.data(), 1601, 3, &ctx, COMP_DCP), 0);
    EXPECT_TRUE(hasTrace(341));
    std::vector<StackMessage*> held;
    StackMessage* m = nullptr;
    while (MSG_Alloc(&m))
        held.push_back(m);
    // With the pool empty the request fails at once and does not wait for a buffer, so the caller
    // has to deal with the 0.
    EXPECT_EQ(SCHED_ReqSendFrame(frame.data(), 20, &ctx, COMP_DCP), 0);
    EXPECT_TRUE(hasTrace(320));
    EXPECT_EQ(SCHED_ReqSendPortFrame(frame.data(), 20, 3, &ctx, COMP_DCP), 0);
    EXPECT_TRUE(hasTrace(355));
    for (StackMessage* h : held)
        MSG_Free(&h);
    tick();
    auto sent = port.sent();
    // Nothing reaches the port before the tick, and the refused requests leave no frame behind.
    ASSERT_EQ(sent.size(), 2u);
    // The 20 bytes are filled up to 64. The last four tell the two ways of sending apart: zero for
    // the plain frame and 80 08 E0 00 for the one sent to port 3.
    EXPECT_EQ(sent[0].bytes.size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(sent[0].bytes.end() - 4, sent[0].bytes.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(sent[1].bytes.end() - 4, sent[1].bytes.end()),
              (std::vector<uint8_t>{0x80, 0x08, 0xE0, 0x00}));
}

class ArTimerTest : public ScheduleTest {
protected:
    void SetUp() override
    {
        ScheduleTest::SetUp();
        // Links just what the record timers need, from AR to interface to device, without
        // CM_DeviceInit. The AR's two requests are members of the fixture, so the tree does not
        // own them.
        irep.owner = drep.get();
        arep.interfaceRecord = &irep;
        arep.readRequest = &read;
        arep.writeRequest = &write;
    }
    std::unique_ptr<Drep> drep = std::make_unique<Drep>();
    Irep irep{};
    Arep arep{};
    RecordRequest read{};
    RecordRequest write{};
};

TEST_F(ArTimerTest, RecordTimeoutsReachSttupWithTheirSequence)
{
    struct Row {
        uint16_t kind;
        RecordRequest* slot;
        uint16_t service;
    };
    // Kind 1 is the read request; both 2 and 0 lead to the write request and its service 70.
    const Row rows[] = {{1, &read, 67}, {2, &write, 70}, {0, &write, 70}};
    for (const Row& r : rows) {
        const uint32_t before = r.slot->seqNumber;
        ASSERT_EQ(CM_ArTimerStart(&arep, r.kind), 1);
        ASSERT_NE(r.slot->timer, nullptr);
        EXPECT_EQ(r.slot->timer->delay, 6000u);
        EXPECT_EQ(r.slot->seqNumber, before + 1);
        clock.advance(5999ms);
        SCHED_Dispatch();
        EXPECT_TRUE(sttup.drain().empty());
        clock.advance(1ms);
        SCHED_Dispatch();
        auto got = sttup.drain();
        ASSERT_EQ(got.size(), 1u) << r.kind;
        EXPECT_EQ(got[0].service, r.service);
        EXPECT_EQ(got[0].context, &arep);
        // The sequence word is raised on each start and travels in the expiry, so the receiver can
        // compare it with the request's present word.
        EXPECT_EQ(expiryOf(got[0]).userWord, r.slot->seqNumber);
        EXPECT_EQ(expiryOf(got[0]).reason, TIMER_EXPIRED);
        r.slot->timer = nullptr;    // STTUP clears the handle of an expired time-out
    }

    // A stopped time-out never arrives; the restarted one carries the newer word, so an expiry
    // with the older word would be stale to its receiver.
    ASSERT_EQ(CM_ArTimerStart(&arep, 1), 1);
    const uint32_t first = read.seqNumber;
    EXPECT_EQ(CM_ArTimerStop(&arep, 1), 1);
    EXPECT_EQ(read.timer, nullptr);
    // Stopping raises the word as well, so a stop and a restart move it by two.
    EXPECT_EQ(read.seqNumber, first + 1);
    ASSERT_EQ(CM_ArTimerStart(&arep, 1), 1);
    clock.advance(6000ms);
    SCHED_Dispatch();
    auto got = sttup.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(expiryOf(got[0]).userWord, first + 2);
    EXPECT_NE(expiryOf(got[0]).userWord, first);
}

TEST_F(ArTimerTest, PendingRecordsCancelGivesEverythingBack)
{
    PoolList pool{};
    ASSERT_EQ(POOL_Create(&pool, 2, 64), 1);
    // The cancel call is given just the AR, so the pool has to be set on the device that the AR
    // leads to.
    drep->rpcBufferPool = &pool;
    void* response = nullptr;
    ASSERT_EQ(POOL_Get(&pool, &response, 1), 1);
    MSG_AllocWait(&read.heldMessage);
    read.responseBuffer = response;
    read.responseLength = 40;
    ASSERT_EQ(CM_ArTimerStart(&arep, 1), 1);
    MSG_AllocWait(&write.heldMessage);
    write.responseBuffer = write.heldMessage->data + 20;   // inside the held message: not a pool buffer
    ASSERT_EQ(CM_ArTimerStart(&arep, 2), 1);
    const uint32_t writeSeq = write.seqNumber;
    cmDoubles().clear();

    EXPECT_EQ(CM_ArPendingRecordsCancel(&arep), 1);
    // Both buffers are back: the read response was returned once, and the write response, which
    // lies inside its message, was not put into the pool.
    EXPECT_EQ(pool.count, 2);
    EXPECT_EQ(read.heldMessage, nullptr);
    EXPECT_EQ(write.heldMessage, nullptr);
    EXPECT_EQ(read.responseBuffer, nullptr);
    EXPECT_EQ(read.responseLength, 0u);
    EXPECT_EQ(read.timer, nullptr);
    EXPECT_EQ(write.timer, nullptr);
    // The cancel moves the word on by two, so an expiry that was already on its way carries an
    // outdated one.
    EXPECT_EQ(write.seqNumber, writeSeq + 2);
    EXPECT_EQ(cmDoubles().dropped.size(), 2u);
    // Longer than the 6000 ms time-out, so a timer that survived the cancel would show up here.
    clock.advance(7000ms);
    SCHED_Dispatch();
    EXPECT_TRUE(sttup.drain().empty());
    POOL_Destroy(&pool);
}

// The real task on its own thread and the real clock: it ticks and ends on service 1.
class ScheduleLive : public StackTest {};

TEST_F(ScheduleLive, TaskTicksAndStopsOnServiceOne)
{
    Mailbox sttup{{COMP_STTUP}};
    uint32_t task = 0;
    ASSERT_EQ(TASK_Create(&SCHED_Task, 2, nullptr, &task, "SCHEDULE"), 1);
    // The queue is made and the component assigned while the task still waits to be resumed, so it
    // finds both in place when it starts.
    ASSERT_EQ(MSG_QueueCreate(task), 1);
    COMP_SetTask(COMP_SCHEDULE, task);
    ASSERT_EQ(TASK_Resume(task), 1);

    StackMessage* m = nullptr;
    MSG_AllocWait(&m);
    m->destination = COMP_SCHEDULE;
    m->service = SCHED_SVC_TIMER_CREATE;
    TimerEntry* slot = nullptr;
    TimerCreateRequest t{};
    t.component = COMP_STTUP;
    t.delay = 32;
    t.handleSlot = &slot;
    t.service = 41;
    msgData<TimerCreateRequest>(m) = t;
    ASSERT_EQ(MSG_Send(0, task, &m, 0), 1);

    std::vector<Taken> got;
    // Polls for up to about 5 s of real time, so a loaded machine does not fail the test although
    // the delay is 32 ms.
    for (int i = 0; i < 500 && got.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        got = sttup.drain();
    }
    ASSERT_EQ(got.size(), 1u) << "the timer expired on the task's own ticks";
    EXPECT_EQ(got[0].service, 41);

    MSG_AllocWait(&m);
    m->destination = COMP_SCHEDULE;
    m->service = SCHED_SVC_STOP;
    ASSERT_EQ(MSG_Send(0, task, &m, 0), 1);
    EXPECT_EQ(waitForNoStackThread(), 0);
    EXPECT_EQ(SCHED_RunFlag().load(), 1) << "set back for a later start";
    // The component is detached once the thread has ended and before the task entry is deleted, so
    // it does not name a deleted task.
    COMP_SetTask(COMP_SCHEDULE, 0);
    TASK_Delete(task);
}

} // namespace
