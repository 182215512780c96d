// Segment creation and mutexes across forked processes, in a private /dev/shm.
#include "SandboxedTest.h"
#include "tvSwitch/layouts/ManagementSegment.h"
#include "tvSwitch/layouts/SnmpSegment.h"
#include "tvSwitch/layouts/VctSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <gtest/gtest.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

using tvswitch::testing::inChild;
using tvswitch::testing::waitExit;

// Forks processes that map the same shared segments and checks that one of them creates, that
// contents outlive a mapping, and that locks recover when their holder is killed. Children report
// through exit codes, because a failed expectation in a child would not reach the parent's result.
// Pipes put the processes in order where a test depends on who is first. main hands the whole run
// to the sandbox.
TEST(Segments, EightMappersAtOnceGiveOneCreatorAndAWorkingMutex)
{
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            char go;
            // Nothing is ever written to this pipe: the read returns 0 once the last write end is
            // closed. A child that kept its own copy open would wait for itself.
            close(start[1]);
            if (read(start[0], &go, 1) != 0)
                _exit(90);
            pthread_mutexattr_t attr;
            auto seg = tvswitch::mapSharedSegment("/tvTestEight", sizeof(zulPnMgmtConfig), &attr,
                                                  {offsetof(zulPnMgmtConfig, mutex)});
            if (!seg.address)
                _exit(91);
            auto* m = static_cast<zulPnMgmtConfig*>(seg.address);
            for (int k = 0; k < 1000; ++k) {
                tvswitch::SharedMutexGuard guard(&m->mutex);
                if (!guard.locked())
                    _exit(92);
                // Reading and writing are separate steps with a yield between them, so without a
                // working mutex increments would get lost. With it, 8 children times 1000 rounds
                // give exactly 8000.
                uint32_t v = m->updateZulApp;
                sched_yield();
                m->updateZulApp = v + 1;
            }
            // The exit code is 1 for the creator and 0 for the others, so the sum counts creators;
            // the codes from 90 up mark failures and trip the assertion in the parent.
            _exit(seg.created ? 1 : 0);
        }
        children.push_back(pid);
    }
    close(start[0]);
    close(start[1]);   // all children start at once
    int creators = 0;
    for (pid_t pid : children) {
        int rc = waitExit(pid);
        ASSERT_LE(rc, 1);
        creators += rc;
    }
    EXPECT_EQ(creators, 1);
    pthread_mutexattr_t attr;
    auto seg = tvswitch::mapSharedSegment("/tvTestEight", sizeof(zulPnMgmtConfig), &attr, {offsetof(zulPnMgmtConfig, mutex)});
    ASSERT_NE(seg.address, nullptr);
    EXPECT_FALSE(seg.created);
    EXPECT_EQ(static_cast<zulPnMgmtConfig*>(seg.address)->updateZulApp, 8000u);
}

TEST(Segments, RemapAndRestartKeepContents)
{
    auto* snmp = static_cast<SnmpInterface*>(getSnmpInterfacePtr());
    ASSERT_NE(snmp, nullptr);
    snmp->fdbCount = 77;
    std::strcpy(snmp->serialNumber, "SN-1");
    EXPECT_EQ(cleanupSnmpInterfacePtr(), 0);
    // The pointer is fetched anew after the cleanup. The contents belong to the segment, not to
    // one mapping of it.
    auto* again = static_cast<SnmpInterface*>(getSnmpInterfacePtr());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->fdbCount, 77);
    // A later program start (another process) sees the same contents and usable mutexes.
    pid_t pid = fork();
    if (pid == 0) {
        auto* s = static_cast<SnmpInterface*>(getSnmpInterfacePtr());
        if (!s || s->fdbCount != 77 || std::strcmp(s->serialNumber, "SN-1") != 0)
            _exit(1);
        tvswitch::SharedMutexGuard device(&s->deviceMutex);
        tvswitch::SharedMutexGuard fdb(&s->fdbMutex);
        _exit(device.locked() && fdb.locked() ? 0 : 2);
    }
    EXPECT_EQ(waitExit(pid), 0);
    for (auto map : {getZulPnMgmtStatusPtr, getDspInterfacePtr, getVctShmPtr})
        EXPECT_NE(map(), nullptr);
}

TEST(Segments, ProcessKilledHoldingTheCreationLockDoesNotHoldUpTheNext)
{
    pid_t pid = fork();
    if (pid == 0) {
        tvswitch::CreationLock lock(kVctShmName);
        // SIGKILL lets no destructor run, so the process dies with the lock still taken.
        raise(SIGKILL);
    }
    // waitExit reports death by a signal as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(waitExit(pid), 128 + SIGKILL);
    tvswitch::CreationLock next(kVctShmName);
    EXPECT_TRUE(next.held()) << "a dead holder's lock must not need the time-out";
}

TEST(Segments, SlowLiveHolderHoldsUpAMapperBoundedlyAndCreationStaysSerialised)
{
    // The holder uses inside to say that it has the lock; closing leave tells it to go.
    int inside[2], leave[2];
    ASSERT_EQ(pipe(inside), 0);
    ASSERT_EQ(pipe(leave), 0);
    pid_t holder = fork();
    if (holder == 0) {
        // Without this the child would hold a write end of leave itself, and its read would never
        // see the end of the stream.
        close(leave[1]);
        // The inner function gives the lock a scope that ends before _exit, which would skip the
        // destructor and leave the lock taken.
        bool done = [&] {
            tvswitch::CreationLock lock(kVctShmName);
            char c = 1;
            // A slow but live holder: it leaves only when told, well after the mapper's bound.
            return lock.held() && write(inside[1], &c, 1) == 1 && read(leave[0], &c, 1) >= 0;
        }();
        _exit(done ? 0 : 1);
    }
    close(leave[0]);
    char c;
    ASSERT_EQ(read(inside[0], &c, 1), 1);
    // The mapper goes on after its bound although the holder is still inside.
    EXPECT_NE(getVctShmPtr(), nullptr);
    // The entry proves that the mapper ran into its bound and did not simply get the lock.
    EXPECT_TRUE(tvswitch::testing::journalHas("initSharedMemory(): Timeout in sem_wait(sem./zulVctInterface), holder presumed dead"));
    close(leave[1]);
    EXPECT_EQ(waitExit(holder), 0);
    // The time-out left nothing behind: of two waiters only one is inside.
    tvswitch::CreationLock first(kVctShmName);
    EXPECT_TRUE(first.held());
    // The child tries from a second process and must come back without the lock. Had the earlier
    // time-out released the lock once too often, both would get in.
    EXPECT_EQ(inChild([] { return tvswitch::CreationLock(kVctShmName).held() ? 1 : 0; }), 0)
        << "a second waiter got in while the first holds the lock";
}

TEST(Segments, HolderKilledInASegmentMutexGivesOwnerDeadThenAUsableMutex)
{
    auto* mgmt = static_cast<zulPnMgmtConfig*>(getZulPnMgmtStatusPtr());
    ASSERT_NE(mgmt, nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        pthread_mutex_lock(&mgmt->mutex);
        raise(SIGKILL);
    }
    waitExit(pid);
    EXPECT_EQ(pthread_mutex_lock(&mgmt->mutex), EOWNERDEAD);
    // EOWNERDEAD means the lock is taken, but the state it guards is in doubt. The mutex must be
    // marked consistent before the unlock, or it becomes unusable for good.
    EXPECT_EQ(pthread_mutex_consistent(&mgmt->mutex), 0);
    EXPECT_EQ(pthread_mutex_unlock(&mgmt->mutex), 0);
    pid = fork();
    if (pid == 0) {
        pthread_mutex_lock(&mgmt->mutex);
        // For a robust mutex an ordinary exit while holding it counts as a dead owner too.
        _exit(0);
    }
    waitExit(pid);
    bool died = false;
    // lockSharedMutex does the recovery itself: it returns 0 and reports the dead owner through
    // died. The next lock finds a normal mutex and has to set died back to false.
    EXPECT_EQ(tvswitch::lockSharedMutex(&mgmt->mutex, false, &died), 0);
    EXPECT_TRUE(died);
    EXPECT_EQ(pthread_mutex_unlock(&mgmt->mutex), 0);
    EXPECT_EQ(tvswitch::lockSharedMutex(&mgmt->mutex, true, &died), 0);
    EXPECT_FALSE(died);
    pthread_mutex_unlock(&mgmt->mutex);
}

} // namespace

int main(int argc, char** argv) { return tvswitch::testing::sandboxedMain(argc, argv, 13, false); }
