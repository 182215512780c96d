// Driver locks and RMU sequence numbers across forked processes, in a private /dev/shm.
// Tests run in order: the first one sees no lock segment yet.
#include "SandboxedTest.h"
#include "tvSwitch/driverLocks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <vector>

namespace {

using tvswitch::testing::inChild;
using tvswitch::testing::waitExit;

// Checks handle lookup, exclusion between processes, recovery from a dead owner and the handing
// out of sequence numbers. Forked children play the other process and report through pipes or
// their exit status. The cases share shmData, rmuSequenceNumber and the segment, so this one must
// precede the first initSharedMemory call; the later ones each call it again and expect 0.
TEST(Locks, NoSegmentGivesNoHandle)
{
    EXPECT_EQ(createLock(0, "PHY_REGS_SEM"), 0u);
    // The next test gets 11 as a real handle, so here the absent segment makes the call fail, not
    // the number.
    EXPECT_EQ(takeLock(11, 0), 1);
}

TEST(Locks, HandlesByNameAndInvalidHandles)
{
    ASSERT_EQ(initSharedMemory(), 0);
    EXPECT_EQ(createLock(0, "PHY_REGS_SEM"), 11u);
    // Handles step by 32 per first argument: 11 + 2 * 32 = 75.
    EXPECT_EQ(createLock(2, "PHY_REGS_SEM"), 75u);
    EXPECT_EQ(createLock(0, "READ_MODIFY_WRITE_SEM"), 13u);
    // A longer name that begins with a known one still finds that lock.
    EXPECT_EQ(createLock(0, "PHY_REGS_SEMAPHORE"), 11u);
    EXPECT_EQ(createLock(0, "NO_SUCH_SEM"), 0u);
    EXPECT_EQ(takeLock(0, 0), 1);
    EXPECT_EQ(takeLock(1025, 0), 1);
    EXPECT_EQ(giveLock(14), 1);
    EXPECT_EQ(deleteLock(0), 1);
    EXPECT_TRUE(tvswitch::testing::journalHas("takeLock(): Wrong mutex 1025!"));
}

TEST(Locks, BusyLockWhenTryingAndKilledHolderGivesOwnerDead)
{
    ASSERT_EQ(initSharedMemory(), 0);
    uint32_t h = createLock(1, "ATU_REGS_SEM");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        takeLock(h, 0);
        char c = 1;
        if (write(ready[1], &c, 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    char c;
    // Waits for the holder's byte, written after its takeLock, so the try below meets a lock that
    // is already held.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(takeLock(h, 1), 1);
    kill(holder, SIGKILL);
    waitExit(holder);
    EXPECT_EQ(takeLock(h, 0), 0);
    EXPECT_TRUE(tvswitch::testing::journalHas("takeLock(): EOWNERDEAD!"));
    EXPECT_EQ(giveLock(h), 0);
    // A second process can take the lock again, which shows that the dead owner's state was
    // repaired and not just reported once.
    EXPECT_EQ(inChild([&] { return takeLock(h, 1); }), 0);
}

TEST(Locks, UncreatedLockIsInitialisedOnTakeAndExcludes)
{
    ASSERT_EQ(initSharedMemory(), 0);
    uint32_t h = tvswitch::lockHandle(5, 3);
    // The lock number counts from 1 and the array from 0, so lock 3 is column 2.
    ASSERT_EQ(shmData->used[5][2], 0u);
    EXPECT_EQ(takeLock(h, 0), 0);
    EXPECT_EQ(shmData->used[5][2], 1u);
    EXPECT_EQ(inChild([&] { return takeLock(h, 1); }), 1);
    EXPECT_EQ(giveLock(h), 0);
    EXPECT_EQ(deleteLock(h), 0);
    EXPECT_EQ(deleteLock(h), 1);
}

TEST(Locks, LiveProcessesGetDistinctNumbersAndShortLivedOnesAlwaysGetOne)
{
    ASSERT_EQ(initSharedMemory(), 0);
    int own = rmuSequenceNumber;
    ASSERT_GT(own, 0);
    ASSERT_EQ(initSharedMemory(), 0);
    EXPECT_EQ(rmuSequenceNumber, own);

    int numbers[2], release[2];
    ASSERT_EQ(pipe(numbers), 0);
    ASSERT_EQ(pipe(release), 0);
    std::vector<pid_t> live;
    for (int i = 0; i < 5; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            // fork copies the parent's pointer and number; clearing both makes the child register
            // like a new process.
            shmData = nullptr;
            rmuSequenceNumber = 0;
            int n = initSharedMemory() == 0 ? rmuSequenceNumber : 0;
            if (write(numbers[1], &n, sizeof n) != sizeof n)
                _exit(1);
            char c;
            close(release[1]);
            // Keeps the child alive, and its number in use, until the parent closes the last write
            // end and read returns 0.
            if (read(release[0], &c, 1) < 0)
                _exit(1);
            _exit(0);
        }
        live.push_back(pid);
    }
    std::set<int> seen = {own};
    for (int i = 0; i < 5; ++i) {
        int n = 0;
        ASSERT_EQ(read(numbers[0], &n, sizeof n), static_cast<ssize_t>(sizeof n));
        EXPECT_GT(n, 0);
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 6u);
    close(release[1]);
    for (pid_t pid : live)
        waitExit(pid);

    int failures = 0;
    // 300 children one after another outnumber the values 1 to 254, so this passes only if numbers
    // of ended processes are reused.
    for (int i = 0; i < 300; ++i)
        failures += inChild([] {
            shmData = nullptr;
            rmuSequenceNumber = 0;
            return initSharedMemory() == 0 && rmuSequenceNumber > 0 && rmuSequenceNumber < 255 ? 0 : 1;
        });
    EXPECT_EQ(failures, 0);
}

} // namespace

int main(int argc, char** argv) { return tvswitch::testing::sandboxedMain(argc, argv, 13, false); }
