// The job slot: a claim while a worker runs fails at once, the worker frees the slot at its
// end, and the waits return once no worker runs. Workers are held by the test, not by time.
#include "JobSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

// A gate the worker waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool open = false;

    void passWhenOpen()
    {
        std::unique_lock lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void waitReached()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return reached; });
    }
    void openNow()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST(JobSlot, OneWorkerAtATime)
{
    JobSlot slot;
    Gate gate;
    std::atomic<int> runs{0};
    ASSERT_EQ(slot.start([&] {
        gate.passWhenOpen();
        ++runs;
    }),
              JobSlot::Start::started);
    gate.waitReached();
    EXPECT_TRUE(slot.busy());
    EXPECT_EQ(slot.start([&] { ++runs; }), JobSlot::Start::busy);
    gate.openNow();
    slot.waitIdle();
    EXPECT_FALSE(slot.busy());
    EXPECT_EQ(runs, 1);
    ASSERT_EQ(slot.start([&] { ++runs; }), JobSlot::Start::started);
    JobSlot::waitAllIdle();
    EXPECT_EQ(runs, 2);
}

TEST(JobSlot, SlotsOfDifferentKindsDoNotBlockEachOther)
{
    JobSlot first;
    JobSlot second;
    Gate gate;
    ASSERT_EQ(first.start([&] { gate.passWhenOpen(); }), JobSlot::Start::started);
    gate.waitReached();
    std::atomic<bool> ran{false};
    ASSERT_EQ(second.start([&] { ran = true; }), JobSlot::Start::started);
    second.waitIdle();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(first.busy());
    gate.openNow();
    JobSlot::waitAllIdle();
    EXPECT_FALSE(first.busy());
}

} // namespace
