// Buffer lists, the message pool, queues and the task loop: misuse is refused without changing a
// list, messages are never lost, forwards keep the buffer.
#include "pn/PoolList.h"
#include "pn/StackMessage.h"
#include "pn/Task.h"
#include "pn/testing/RecordingTask.h"
#include "pn/testing/StackFixture.h"
#include "tvSwitch/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <semaphore.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace pn::testing;

namespace {

class PoolListTest : public StackTest {
protected:
    void SetUp() override
    {
        StackTest::SetUp();
        ASSERT_EQ(POOL_Create(&pool, 3, 16), 1);
        ASSERT_EQ(POOL_InitQueue(&queue, 2, 16), 1);
    }
    void TearDown() override
    {
        POOL_Destroy(&pool);
        StackTest::TearDown();
    }
    PoolList pool{};
    PoolList queue{};
};

TEST_F(PoolListTest, MisuseIsRefusedAndLeavesTheListAsItWas)
{
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    ASSERT_EQ(POOL_Get(&pool, &a, 1), 1);
    ASSERT_EQ(POOL_Get(&pool, &b, 2), 1);
    ASSERT_EQ(POOL_Get(&pool, &c, 3), 1);
    EXPECT_EQ(POOL_Get(&pool, &a, 4), 0) << "empty pool";

    struct Case {
        const char* what;
        int (*op)(PoolList*, void*, void*);
        uint32_t trace;
    };
    ASSERT_EQ(POOL_PutLast(&queue, a, 10), 1);
    const uint16_t before = queue.count;
    const Case cases[] = {
        {"double put", [](PoolList* q, void* x, void*) { return POOL_PutLast(q, x, 11); }, 307},
        {"double put at head", [](PoolList* q, void* x, void*) { return POOL_PutFirst(q, x, 12); }, 254},
        {"unlink of a taken buffer", [](PoolList* q, void*, void* y) { return POOL_Unlink(q, nullptr, y, 13); }, 382},
    };
    for (const Case& k : cases) {
        LOGBOOK_Clear();
        EXPECT_EQ(k.op(&queue, a, b), 0) << k.what;
        EXPECT_EQ(queue.count, before) << k.what;
        EXPECT_TRUE(hasTrace(k.trace)) << k.what;
    }

    ASSERT_EQ(POOL_PutLast(&queue, b, 14), 1);
    LOGBOOK_Clear();
    EXPECT_EQ(POOL_PutLast(&queue, c, 15), 0) << "full list";
    EXPECT_TRUE(hasTrace(300));
    EXPECT_EQ(queue.count, 2);

    // Unlinking the last element with its predecessor makes the predecessor the tail.
    ASSERT_EQ(POOL_Unlink(&queue, a, b, 16), 1);
    EXPECT_EQ(POOL_Next(&queue, a), nullptr);
    ASSERT_EQ(POOL_PutLast(&queue, c, 17), 1);
    EXPECT_EQ(POOL_Next(&queue, a), c);
    EXPECT_EQ(POOL_Next(&queue, nullptr), a);

    // An unlink naming the wrong predecessor would break the chain.
    EXPECT_EQ(POOL_Unlink(&queue, c, a, 18), 0);
    EXPECT_EQ(queue.count, 2);

    for (void* x : {a, c}) {
        void* got = nullptr;
        ASSERT_EQ(POOL_Get(&queue, &got, 19), 1);
        EXPECT_EQ(got, x);
        ASSERT_EQ(POOL_PutFirst(&pool, got, 20), 1);
    }
    ASSERT_EQ(POOL_PutFirst(&pool, b, 21), 1);
    EXPECT_EQ(pool.count, 3);
}

class MessageTest : public StackTest {};

// A fresh buffer for destination and service, sent to task. Result: MSG_Send's.
int sendNew(uint32_t task, uint32_t destination, uint16_t service, int atHead = 0)
{
    StackMessage* m = nullptr;
    MSG_AllocWait(&m);
    m->destination = destination;
    m->service = service;
    return MSG_Send(0, task, &m, atHead);
}

TEST_F(MessageTest, ExhaustionWaitingAndLifoReuse)
{
    std::vector<StackMessage*> held;
    StackMessage* m = nullptr;
    while (MSG_Alloc(&m))
        held.push_back(m);
    ASSERT_EQ(held.size(), kMsgPoolBuffers);
    EXPECT_EQ(MSG_FreeCount(), 0);
    EXPECT_TRUE(hasTrace(136));
    for (StackMessage* x : held) {
        EXPECT_EQ(x->tag[0], 2);
        EXPECT_EQ(x->tag[1], 1);
        EXPECT_EQ(x->bufferSize, sizeof(StackMessage));
    }

    // A waiting allocation returns once another thread frees a buffer, with dataLength cleared.
    StackMessage* last = held.back();
    held.pop_back();
    last->dataLength = 77;
    std::thread freer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        MSG_Free(&last);
    });
    StackMessage* waited = nullptr;
    ASSERT_EQ(MSG_AllocWait(&waited), 1);
    freer.join();
    EXPECT_EQ(waited->dataLength, 0);
    held.push_back(waited);

    // The buffer freed last is the next one taken.
    StackMessage* x = held[10];
    StackMessage* y = held[20];
    StackMessage* const yAddress = y;
    held.erase(held.begin() + 20);
    held.erase(held.begin() + 10);
    MSG_Free(&x);
    EXPECT_EQ(x, nullptr);
    MSG_Free(&y);
    StackMessage* again = nullptr;
    ASSERT_EQ(MSG_Alloc(&again), 1);
    EXPECT_EQ(again, yAddress);
    held.push_back(again);
    for (StackMessage*& h : held)
        MSG_Free(&h);
}

TEST_F(MessageTest, WaitingAllocationTracesEveryMillionthMiss)
{
    std::vector<StackMessage*> held;
    StackMessage* m = nullptr;
    while (MSG_Alloc(&m))
        held.push_back(m);
    LOGBOOK_Clear();
    StackMessage* got = nullptr;
    {
        // Each 10 ms wait only steps the clock, so a million misses pass quickly.
        tvswitch::fakes::FakeClock clock;
        std::thread waiter([&] { MSG_AllocWait(&got); });
        while (!hasTrace(221))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        MSG_Free(&held.back());
        held.pop_back();
        waiter.join();
        EXPECT_GE(clock.monotonic(), std::chrono::seconds(1000) + std::chrono::milliseconds(10'000'000));
    }
    EXPECT_NE(got, nullptr);
    held.push_back(got);
    for (StackMessage*& h : held)
        MSG_Free(&h);
}

TEST_F(MessageTest, FreedLastIsTakenFirst)
{
    StackMessage* a = nullptr;
    StackMessage* b = nullptr;
    ASSERT_EQ(MSG_Alloc(&a), 1);
    ASSERT_EQ(MSG_Alloc(&b), 1);
    StackMessage* bAddress = b;
    MSG_Free(&a);
    MSG_Free(&b);
    StackMessage* c = nullptr;
    ASSERT_EQ(MSG_Alloc(&c), 1);
    EXPECT_EQ(c, bAddress);
    // A second free of the same buffer is refused and the pool count stays right.
    StackMessage* dup = c;
    MSG_Free(&c);
    const uint16_t free = MSG_FreeCount();
    MSG_Free(&dup);
    EXPECT_EQ(MSG_FreeCount(), free);
}

TEST_F(MessageTest, SendRangeAndQueuelessTask)
{
    StackMessage* m = nullptr;
    ASSERT_EQ(MSG_Alloc(&m), 1);
    for (uint32_t task : {0u, 21u}) {
        StackMessage* keep = m;
        EXPECT_EQ(MSG_Send(0, task, &m, 0), 0);
        EXPECT_EQ(m, keep) << "task " << task << " must leave the pointer set";
    }
    EXPECT_TRUE(hasTrace(323));

    // No task ever created a queue for entry 20: the put fails and the buffer goes back.
    const uint16_t free = MSG_FreeCount();
    EXPECT_EQ(MSG_Send(0, kMaxTask, &m, 0), 0);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(MSG_FreeCount(), free + 1);
}

TEST_F(MessageTest, HeadSendOvertakesAndUnknownServicesAreFreed)
{
    RecordingTask rec({COMP_STTUP}, "STTUP", false);
    for (uint16_t s : {1, 2, 3}) {
        StackMessage* m = nullptr;
        MSG_AllocWait(&m);
        m->destination = COMP_STTUP;
        m->service = s;
        ASSERT_EQ(MSG_Send(0, rec.task(), &m, s == 3 ? 1 : 0), 1);
        EXPECT_EQ(m, nullptr);
    }
    // Outside the table: freed by the loop, never forwarded.
    ASSERT_EQ(sendNew(rec.task(), COMP_STTUP, RecordingTask::kServices + 5), 1);
    rec.resume();
    ASSERT_TRUE(rec.waitFor(3));
    rec.stop();
    auto got = rec.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].service, 3);
    EXPECT_EQ(got[1].service, 1);
    EXPECT_EQ(got[2].service, 2);
}

TEST_F(MessageTest, ForwardKeepsTheBufferAndRefusedForwardIsFreed)
{
    RecordingTask sttup({COMP_STTUP}, "STTUP");
    RecordingTask fal({COMP_FAL, COMP_CMDMC}, "FAL");
    fal.onService(COMP_FAL, 7, [](StackMessage** m) {
        (*m)->destination = COMP_STTUP;
        (*m)->service = 44;
        return 0;
    });
    // Forward to a component no task serves: MSG_Send refuses and the loop frees it.
    fal.onService(COMP_FAL, 8, [](StackMessage** m) {
        (*m)->destination = 36;
        return 0;
    });

    StackMessage* m = nullptr;
    MSG_AllocWait(&m);
    StackMessage* sent = m;
    m->destination = COMP_FAL;
    m->service = 7;
    m->userRef = 0xABCD;
    ASSERT_EQ(MSG_Send(0, fal.task(), &m, 0), 1);
    ASSERT_TRUE(sttup.waitFor(1));
    auto got = sttup.received();
    EXPECT_EQ(got[0].buffer, sent);
    EXPECT_EQ(got[0].service, 44);
    EXPECT_EQ(got[0].userRef, 0xABCDu);
    EXPECT_EQ(got[0].senderTask, fal.task());

    ASSERT_EQ(sendNew(fal.task(), COMP_FAL, 8), 1);
    ASSERT_TRUE(fal.waitFor(2));
}

TEST_F(MessageTest, BurstDrainsWithoutEmptyWakeups)
{
    RecordingTask rec({COMP_CPM}, "CPM", false);
    constexpr int kBurst = 60;
    for (int i = 0; i < kBurst; ++i)
        ASSERT_EQ(sendNew(rec.task(), COMP_CPM, static_cast<uint16_t>(i % 10)), 1);
    rec.resume();
    ASSERT_TRUE(rec.waitFor(kBurst));
    // A second burst after the queue ran dry.
    for (int i = 0; i < 5; ++i)
        sendNew(rec.task(), COMP_CPM, 1);
    ASSERT_TRUE(rec.waitFor(kBurst + 5));
    rec.stop();
    EXPECT_FALSE(hasTrace(485));
}

TEST_F(MessageTest, StopAtHeadDrainsTheRestQuietly)
{
    RecordingTask rec({COMP_CPM}, "CPM", false);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(sendNew(rec.task(), COMP_CPM, 4), 1);
    rec.stop(true);
    EXPECT_TRUE(rec.received().empty()) << "the stop overtook them; the drain freed them unread";
    EXPECT_FALSE(hasTrace(485));
    // The event count was drained with the queue: the next wait of a new owner does not wake empty.
    int v = -1;
    sem_getvalue(TaskTable[rec.task()].event, &v);
    EXPECT_EQ(v, 0);
}

// A task body with a real table: unknown services and a component without a table are freed.
uint16_t tableRun = 1;
int stopService(StackMessage**)
{
    std::atomic_ref<uint16_t>(tableRun).store(0);
    return -1;
}
const ServiceHandler kTable[] = {MSG_UnknownService, stopService};
const TaskComponent kComponents[] = {{COMP_FAL, kTable, 2}, {COMP_CMDMC, nullptr, 0}};
void tableBody(void*)
{
    uint32_t self = TASK_Self();
    TASK_Loop(kComponents, &tableRun, true);
    TASK_Delete(self);
}

TEST_F(MessageTest, UnknownServiceAndComponentWithoutTableAreFreed)
{
    uint32_t task = 0;
    ASSERT_EQ(TASK_Create(tableBody, 0, nullptr, &task, "FAL"), 1);
    ASSERT_EQ(MSG_QueueCreate(task), 1);
    const uint32_t unknownBefore = MSG_UnknownServiceCount();
    const struct {
        uint32_t destination;
        uint16_t service;
    } sends[] = {{COMP_FAL, 0}, {COMP_CMDMC, 0}, {COMP_CMDMC, 1}, {COMP_DCP, 0}, {COMP_FAL, 1}};
    for (const auto& s : sends)
        ASSERT_EQ(sendNew(task, s.destination, s.service), 1);
    ASSERT_EQ(TASK_Resume(task), 1);
    ASSERT_EQ(waitForNoStackThread(), 0);
    EXPECT_EQ(MSG_UnknownServiceCount(), unknownBefore + 1);
    EXPECT_TRUE(hasTrace(572));
}

// A queue made anew for an entry that still holds messages hands them back to the pool; the
// conservation check of the fixture counts them.
TEST_F(MessageTest, QueueCreateOverQueuedMessagesReturnsThem)
{
    RecordingTask rec({COMP_STTUP}, "STTUP", false);
    for (uint16_t s : {1, 2, 3})
        ASSERT_EQ(sendNew(rec.task(), COMP_STTUP, s), 1);
    ASSERT_EQ(MSG_FreeCount(), kMsgPoolBuffers - 3);
    ASSERT_EQ(MSG_QueueCreate(rec.task()), 1);
    EXPECT_EQ(MSG_FreeCount(), kMsgPoolBuffers);
    StackMessage* m = nullptr;
    EXPECT_EQ(MSG_Receive(rec.task(), &m), 0);
    EXPECT_EQ(sem_trywait(TaskTable[rec.task()].event), -1);  // no signal left for a message gone

    // The queue works as before: the task gets the next message, and only that one.
    ASSERT_EQ(sendNew(rec.task(), COMP_STTUP, 4), 1);
    rec.resume();
    ASSERT_TRUE(rec.waitFor(1));
    rec.stop();
    auto got = rec.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].service, 4);
}

TEST_F(MessageTest, TwoSendersOneReceiverLoseNothing)
{
    RecordingTask rec({COMP_PPM}, "PPM");
    constexpr int kEach = 500;
    auto sender = [&] {
        for (int i = 0; i < kEach; ++i)
            sendNew(rec.task(), COMP_PPM, 2, i % 7 == 0);
    };
    std::thread a(sender), b(sender);
    a.join();
    b.join();
    ASSERT_TRUE(rec.waitFor(2 * kEach));
    rec.stop();
    EXPECT_EQ(rec.received().size(), static_cast<size_t>(2 * kEach));
}

TEST_F(MessageTest, TaskTableFullAndFailedCreateFreesEntry)
{
    std::vector<uint32_t> tasks;
    uint32_t t = 0;
    auto noop = [](void*) {};
    // Fills the task table; the OS table holds 15 threads, so the 16th creation fails there and
    // must give its task entry back.
    for (int i = 0; i < kOsThreadSlots; ++i) {
        ASSERT_EQ(TASK_Create(noop, 0, nullptr, &t, "T"), 1);
        tasks.push_back(t);
    }
    LOGBOOK_Clear();
    EXPECT_EQ(TASK_Create(noop, 0, nullptr, &t, "T"), 0);
    EXPECT_TRUE(hasTrace(330));
    EXPECT_TRUE(hasTrace(415));
    int used = 0;
    for (uint32_t i = 1; i <= kMaxTask; ++i)
        used += TASK_InUse(i);
    EXPECT_EQ(used, kOsThreadSlots);
    for (uint32_t task : tasks) {
        ASSERT_EQ(TASK_Resume(task), 1);
        TASK_Delete(task);
    }
    ASSERT_EQ(waitForNoStackThread(), 0);
    // After a delete the lowest free entry is taken again.
    ASSERT_EQ(TASK_Create(noop, 0, nullptr, &t, "again"), 1);
    EXPECT_EQ(t, tasks.front());
    TASK_Resume(t);
    TASK_Delete(t);
}

TEST_F(MessageTest, TaskSelfOfForeignThreadIsZero)
{
    uint32_t self = 99;
    std::thread([&] { self = TASK_Self(); }).join();
    EXPECT_EQ(self, 0u);
}

} // namespace
