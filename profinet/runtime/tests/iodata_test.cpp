// IO data objects: argument checks take no object, exhaustion mid-add keeps what was placed,
// and every move stays consistent while another thread detaches under the pool lock.
#include "pn/Errors.h"
#include "pn/IoDataObject.h"
#include "pn/testing/StackFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace pn::testing;

namespace {

// Copies the shorter of the two lengths, so neither buffer is overrun: lengths 8 and 5 copy 5
// bytes.
int copyCb(uint8_t* d, const uint8_t* s, uint16_t a, uint16_t f)
{
    for (uint16_t i = 0; i < (a < f ? a : f); ++i)
        d[i] = s[i];
    return 1;
}

class IoDataTest : public StackTest {
protected:
    // Drops the pool even after a failed assertion, so the next test can create its own; a second
    // create on a live pool is refused.
    void TearDown() override
    {
        PI_ObjectPoolDestroy();
        StackTest::TearDown();
    }
    ListHead owner[kOwnerLists]{};
    uint8_t buffer[8]{};
};

TEST_F(IoDataTest, CreateAddAndRelease)
{
    uint16_t err = 0;
    EXPECT_EQ(PI_ProviderObjectAdd(owner, copyCb, IO_DATA, buffer, 8, 0, &err), 0);
    EXPECT_EQ(err, PNIO_ERR_WRONG_STATE) << "no pool yet";
    ASSERT_EQ(PI_ObjectPoolCreate(4, &err), 1);
    // The pool holds three objects for each unit asked for, one for each owner list, so 4 gives
    // 12.
    EXPECT_EQ(PI_PoolFree(), 12u);
    EXPECT_EQ(PI_ObjectPoolCreate(4, &err), 0);
    EXPECT_EQ(err, PNIO_ERR_WRONG_STATE) << "second pool";
    EXPECT_EQ(PI_ObjectPoolCreate(4, nullptr), 0);

    struct Bad {
        ListHead* owner;
        IoCopyFn copy;
        uint8_t type;
    };
    // Both data types need a callback, types 0 and 5 are out of range, and the last row has no
    // owner.
    const Bad bad[] = {{owner, nullptr, IO_DATA}, {owner, nullptr, IO_DATA_CLEAR_NEXT}, {owner, copyCb, 0},
                       {owner, copyCb, 5}, {nullptr, copyCb, IO_IOPS}};
    for (const Bad& b : bad) {
        err = 0;
        EXPECT_EQ(PI_ConsumerObjectAdd(b.owner, b.copy, b.type, buffer, 1, 0, &err), 0);
        EXPECT_EQ(err, PNIO_ERR_PARAM) << "type " << int(b.type);
        EXPECT_EQ(PI_PoolFree(), 12u) << "no object taken";
    }

    // IOPS without callback is accepted: its objects are never copied.
    ASSERT_EQ(PI_ConsumerObjectAdd(owner, nullptr, IO_IOPS, buffer, 1, 9, &err), 1);
    EXPECT_EQ(err, PNIO_OK);
    ASSERT_EQ(PI_ProviderObjectAdd(owner, copyCb, IO_DATA, buffer + 1, 7, 10, &err), 1);
    // Each add takes one object for each of the three lists: 12 - 3 - 3 = 6.
    EXPECT_EQ(PI_PoolFree(), 6u);
    for (int i = 0; i < kOwnerLists; ++i) {
        ASSERT_EQ(owner[i].count, 2);
        // The cast from list node to object relies on the node being the first member of
        // IoDataObject.
        auto* first = reinterpret_cast<IoDataObject*>(LIST_First(&owner[i]));
        auto* second = reinterpret_cast<IoDataObject*>(LIST_Next(&first->node));
        EXPECT_EQ(first->side, IO_SIDE_PROVIDER_FRAME) << "consumer add makes the side-1 objects";
        EXPECT_EQ(first->firstData, buffer);
        EXPECT_EQ(first->secondData, nullptr);
        EXPECT_EQ(first->copy, nullptr);
        EXPECT_EQ(first->homeList, &owner[i]);
        // The provider add makes the opposite side and puts its buffer in secondData. It comes
        // second because adds append to the lists.
        EXPECT_EQ(second->side, IO_SIDE_CONSUMER_FRAME);
        EXPECT_EQ(second->secondData, buffer + 1);
        EXPECT_EQ(second->firstData, nullptr);
        EXPECT_EQ(second->appLength, 7);
        EXPECT_EQ(second->userWord, 10u);
    }
    ASSERT_EQ(PI_ObjectsRelease(owner, &err), 1);
    EXPECT_EQ(PI_PoolFree(), 12u);
    EXPECT_EQ(PI_ObjectsRelease(nullptr, &err), 0);
    EXPECT_EQ(err, PNIO_ERR_PARAM);
}

TEST_F(IoDataTest, ExhaustionKeepsWhatWasPlaced)
{
    uint16_t err = 0;
    ASSERT_EQ(PI_ObjectPoolCreate(1, &err), 1);
    // One of three objects is bound to an IOCR (off the owner's lists): two are left.
    ListHead other[kOwnerLists]{};
    ListHead iocr;
    LIST_Init(&iocr);
    ASSERT_EQ(PI_ConsumerObjectAdd(other, copyCb, IO_DATA, buffer, 1, 0, &err), 1);
    {
        PI_PoolGuard g(PI_PoolMutex());
        // Moves the object by hand under the pool lock, as binding does. Its homeList still points
        // to other[0], which is how it finds its way back later.
        LIST_Append(&iocr, LIST_RemoveFirst(&other[0]));
    }
    ASSERT_EQ(PI_ObjectsRelease(other, &err), 1);
    ASSERT_EQ(PI_PoolFree(), 2u);

    // The add needs three objects and finds two. It fills owner[0] and owner[1], then fails
    // without undoing them, so the caller must still release the owner to get them back.
    EXPECT_EQ(PI_ProviderObjectAdd(owner, copyCb, IO_DATA, buffer, 8, 0, &err), 0);
    EXPECT_EQ(err, PNIO_ERR_INTERNAL);
    EXPECT_EQ(owner[0].count, 1);
    EXPECT_EQ(owner[1].count, 1);
    EXPECT_EQ(owner[2].count, 0);
    EXPECT_TRUE(hasTrace(90));
    ASSERT_EQ(PI_ObjectsRelease(owner, &err), 1);

    // An owner whose objects are all bound returns nothing and succeeds.
    ASSERT_EQ(PI_ObjectsRelease(other, &err), 1);
    // The bound object is on none of the owner's lists, so the release cannot reach it and it
    // stays out of the pool.
    EXPECT_EQ(PI_PoolFree(), 2u);
    {
        PI_PoolGuard g(PI_PoolMutex());
        auto* o = reinterpret_cast<IoDataObject*>(LIST_RemoveFirst(&iocr));
        EXPECT_EQ(o->homeList, &other[0]);
        // Once back on its home list the object is released like the others, which makes the pool
        // complete again with 3.
        LIST_Append(o->homeList, &o->node);
    }
    ASSERT_EQ(PI_ObjectsRelease(other, &err), 1);
    EXPECT_EQ(PI_PoolFree(), 3u);
}

TEST_F(IoDataTest, DetachOnAnotherThreadWhileAddingAndReleasing)
{
    uint16_t err = 0;
    ASSERT_EQ(PI_ObjectPoolCreate(64, &err), 1);
    ListHead iocrList;
    LIST_Init(&iocrList);
    std::atomic<bool> stop{false};
    // The SCHEDULE side: bind objects to the IOCR list and detach them back home.
    std::thread scheduler([&] {
        while (!stop) {
            // The guard lives for one pass only, so the lock is free between passes and the main
            // thread can get in.
            PI_PoolGuard g(PI_PoolMutex());
            if (ListNode* n = LIST_RemoveFirst(&iocrList)) {
                auto* o = reinterpret_cast<IoDataObject*>(n);
                LIST_Append(o->homeList, &o->node);
            }
        }
    });
    for (int round = 0; round < 300; ++round) {
        ASSERT_EQ(PI_ConsumerObjectAdd(owner, copyCb, IO_DATA, buffer, 8, 0, &err), 1) << round;
        {
            // Bound objects stay off the lists until the other thread detaches them; keep a few.
            PI_PoolGuard g(PI_PoolMutex());
            // At most 16 objects are bound at a time, so the 192 in the pool cannot run out. The
            // list taken from is never empty here, because the add above has just placed an object
            // on each one and only this thread releases.
            if (iocrList.count < 16)
                LIST_Append(&iocrList, LIST_RemoveFirst(&owner[round % kOwnerLists]));
        }
        ASSERT_EQ(PI_ObjectsRelease(owner, &err), 1);
    }
    // Waits until the scheduler has detached everything. Stopping it earlier could leave objects
    // on iocrList, where no release would find them.
    for (;;) {
        PI_PoolGuard g(PI_PoolMutex());
        if (LIST_IsEmpty(&iocrList))
            break;
    }
    stop = true;
    scheduler.join();
    // Collects the objects that were detached after the last round's release; only then is the
    // full count of 64 * 3 = 192 due.
    ASSERT_EQ(PI_ObjectsRelease(owner, &err), 1);
    EXPECT_EQ(PI_PoolFree(), 192u);
}

} // namespace
