// The PoE segment between two processes (fork): what a second open keeps, a holder killed
// with the mutex, the status write against the change flag, a server write racing the
// daemon's take, and two opens at once. Runs inside a sandbox: the segment has the system's
// fixed name.
#include "FileLogger.h"
#include "PoeShm.h"
#include "RawPoeSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Runs the handle against a real shared segment, partly across processes. child() forks and turns
// a lambda's result into an exit code, which waitExit() collects, giving 128 plus the signal
// number for a killed child; the parent asserts on that code, so a nonzero number tells which step
// failed. Pipes and the test hooks stop a process at a chosen point, and a raw mapping shows or
// changes the segment without the handle. The fixture removes the segment's name around each test,
// so none sees another's data.
int waitExit(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The child leaves through _exit, so it neither runs on into the parent's test body nor executes
// the test program's exit handlers. Expectations recorded in a child would not reach the parent,
// which is why the lambdas return codes.
template <class F> pid_t child(F fn)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    return pid;
}

// Must be constructed before child() is called, so that both processes inherit the same two ends.
// A byte stays in the pipe until it is read, so signal() may come before await().
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        close(fd[0]);
        close(fd[1]);
    }
    bool signal() const
    {
        char c = 1;
        return write(fd[1], &c, 1) == 1;
    }
    bool await() const
    {
        char c;
        return read(fd[0], &c, 1) == 1;
    }
};

// True once another task sleeps on the PI mutex (the kernel sets the futex's waiters bit).
bool someoneWaitsOn(pthread_mutex_t& mutex)
{
    // volatile forces a fresh read in each round; the word is changed by other processes and the
    // kernel, not by this code.
    auto* word = reinterpret_cast<volatile uint32_t*>(&mutex.__data.__lock);
    // 5000 rounds of at least 1 ms bound the wait to roughly five seconds, after which the caller
    // gets false instead of hanging.
    for (int i = 0; i < 5000; ++i) {
        if (*word & 0x80000000u)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class PoeSegment : public ::testing::Test {
protected:
    // A segment left by an aborted run would be opened rather than created, with its old contents.
    // The result is ignored because the name is usually absent.
    void SetUp() override { shm_unlink(kPoeShmName); }
    void TearDown() override { shm_unlink(kPoeShmName); }
    FileLogger logger;
};

TEST_F(PoeSegment, SecondOpenNeitherClearsNorReinitialises)
{
    PoeShm first(logger);
    ASSERT_EQ(first.openPoeShm(), 1);
    PoeInterface* raw = mapRawPoeSegment();
    ASSERT_NE(raw, nullptr);
    // Marker values: a second open that zeroed the segment would wipe them, and the child would
    // exit with 2.
    raw->budgetMw = 4242;
    std::strcpy(raw->ports[2].guardTarget, "10.0.0.7");
    // Held by the parent for the child's whole life, so the child's attempt to lock must find the
    // mutex busy.
    tvswitch::SharedMutexGuard held(&raw->mutex);
    ASSERT_TRUE(held.locked());
    int rc = waitExit(child([] {
        FileLogger quiet;
        // A new handle is needed because the one inherited through fork is already mapped and
        // would not exercise the open.
        PoeShm second(quiet);
        bool created = false;
        second.setTestHooks({[&](PoeInterface&) { created = true; }, {}});
        if (second.openPoeShm() != 1 || created)
            return 1;
        PoeInterface* mine = mapRawPoeSegment();
        if (mine->budgetMw != 4242 || std::strcmp(mine->ports[2].guardTarget, "10.0.0.7") != 0)
            return 2;
        // A re-initialised mutex would be free now.
        return tvswitch::lockSharedMutex(&mine->mutex, true) == EBUSY ? 0 : 3;
    }));
    EXPECT_EQ(rc, 0);
}

TEST_F(PoeSegment, HolderKilledWithTheMutexLeavesItUsable)
{
    PoeShm handle(logger);
    ASSERT_EQ(handle.openPoeShm(), 1);
    pid_t holder = child([] {
        PoeInterface* raw = mapRawPoeSegment();
        if (tvswitch::lockSharedMutex(&raw->mutex) != 0)
            return 1;
        raw->reservedMw = 77;
        // SIGKILL cannot be caught, so no unlock runs and the mutex is left with a dead owner. The
        // parent sees 128 + 9 = 137.
        raise(SIGKILL);
        return 2;
    });
    ASSERT_EQ(waitExit(holder), 128 + SIGKILL);
    PoeInterface* raw = mapRawPoeSegment();
    bool died = false;
    // The first lock after the death is the one that reports it, so it is taken directly here,
    // before readPoeShm would use up the report.
    ASSERT_EQ(tvswitch::lockSharedMutex(&raw->mutex, false, &died), 0);
    EXPECT_TRUE(died) << "the dead holder must show as EOWNERDEAD";
    pthread_mutex_unlock(&raw->mutex);
    PoeInterface copy{};
    ASSERT_EQ(handle.readPoeShm(copy), 1);
    // The dead holder's write is kept; recovering the mutex does not roll data back.
    EXPECT_EQ(copy.reservedMw, 77u);
    // died is still true from the first call, so the check below also needs the helper to set it
    // to false on an ordinary lock.
    ASSERT_EQ(tvswitch::lockSharedMutex(&raw->mutex, false, &died), 0);
    EXPECT_FALSE(died);
    pthread_mutex_unlock(&raw->mutex);
}

TEST_F(PoeSegment, StatusWaitsForTheSettingsAndWritesFourRecords)
{
    // Two handles in one process map the same segment twice and play the two programs.
    PoeShm server(logger);
    PoeShm daemon(logger);
    ASSERT_EQ(server.openPoeShm(), 1);
    ASSERT_EQ(daemon.openPoeShm(), 1);
    PoeInterface copy{};
    // Read first, because writePoeConfigShm stores enabled and priority of all four records from
    // copy.
    ASSERT_EQ(server.readPoeShm(copy), 1);
    copy.ports[1].enabled = 1;
    copy.ports[1].priority = 2;
    copy.enableSnmp = 1;
    ASSERT_EQ(server.writePoeConfigShm(copy), 1);

    PoeStatus status;
    status.budgetMw = 120000;
    status.reservedMw = 30000;
    status.consumedMw = 28800;
    status.fanActive = 1;
    status.firmwareVersion = 2;
    status.chipTemperature = 41.5;
    // Six ports with 32-character targets exceed both limits: four records, and 31 characters plus
    // the zero.
    for (uint8_t i = 0; i < 6; ++i) {
        PoePortStatus port;
        port.physicalPort = static_cast<uint8_t>(i + 1);
        port.priority = 1;
        port.guardTarget = std::string(32, static_cast<char>('a' + i));
        port.guardMaxMisses = 9;
        status.ports.push_back(port);
    }
    PoeInterface before{};
    ASSERT_EQ(server.readPoeShm(before), 1);
    EXPECT_EQ(daemon.writePoeStatusShm(status), 0) << "skipped while settings wait";
    PoeInterface after{};
    ASSERT_EQ(server.readPoeShm(after), 1);
    // Compares from changeFlag to the end of the structure; bytes ahead of that member are not
    // checked.
    EXPECT_EQ(std::memcmp(&before.changeFlag, &after.changeFlag, sizeof(PoeInterface) - offsetof(PoeInterface, changeFlag)), 0);

    PoeInterface taken{};
    // Lowers the flag, so the same status that was just refused is accepted by the next call.
    ASSERT_EQ(daemon.takePoeSettings(taken), 1);
    EXPECT_EQ(taken.changeFlag, 1);
    EXPECT_EQ(taken.ports[1].priority, 2u);
    ASSERT_EQ(daemon.writePoeStatusShm(status), 1);
    ASSERT_EQ(server.readPoeShm(after), 1);
    EXPECT_EQ(after.changeFlag, 0);
    EXPECT_EQ(after.enableSnmp, 1) << "the daemon never writes the SNMP flag";
    EXPECT_EQ(after.portCount, 4);
    EXPECT_EQ(after.budgetMw, 120000u);
    EXPECT_EQ(after.consumedMw, 28800u);
    EXPECT_EQ(after.firmwareVersion, 2);
    EXPECT_EQ(after.chipTemperature, 41.5);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(after.ports[i].physicalPort, i + 1);
        EXPECT_EQ(after.ports[i].priority, 1u) << "the echo replaces the server's value once taken";
        EXPECT_EQ(std::string(after.ports[i].guardTarget), std::string(31, static_cast<char>('a' + i)));
        EXPECT_EQ(after.ports[i].guardMaxMisses, 9);
    }
}

TEST_F(PoeSegment, GuardWriteTakesOnlyGuardFieldsAndTerminatesTheTarget)
{
    PoeShm server(logger);
    ASSERT_EQ(server.openPoeShm(), 1);
    PoeInterface* raw = mapRawPoeSegment();
    // Set through the raw mapping because the guard write must leave these alone; copy gets
    // different values (0 and 7) below, so a stray write would show.
    raw->ports[0].enabled = 1;
    raw->ports[0].status = 2;
    PoeInterface copy{};
    ASSERT_EQ(server.readPoeShm(copy), 1);
    copy.ports[0].enabled = 0;      // not a guard field: stays
    copy.ports[0].status = 7;
    copy.ports[0].guardEnabled = 1;
    std::memset(copy.ports[0].guardTarget, 'x', sizeof copy.ports[0].guardTarget);   // no terminator
    // 65535 and 255 are the largest values of the 16-bit and 8-bit fields and must arrive
    // unshortened.
    copy.ports[0].guardStartDelay = 65535;
    copy.ports[0].guardMaxMisses = 255;
    copy.ports[0].guardPingInterval = 3;
    copy.ports[0].guardOffTime = 10;
    ASSERT_EQ(server.writePoeGuardShm(copy), 1);
    EXPECT_EQ(raw->changeFlag, 1);
    EXPECT_EQ(raw->ports[0].enabled, 1);
    EXPECT_EQ(raw->ports[0].status, 2u);
    EXPECT_EQ(raw->ports[0].guardEnabled, 1);
    EXPECT_EQ(std::string(raw->ports[0].guardTarget), std::string(31, 'x'));
    EXPECT_EQ(raw->ports[0].guardStartDelay, 65535);
    EXPECT_EQ(raw->ports[0].guardMaxMisses, 255);
    EXPECT_EQ(raw->ports[0].guardPingInterval, 3);
    EXPECT_EQ(raw->ports[0].guardOffTime, 10);
}

TEST_F(PoeSegment, ServerWriteDuringTheDaemonsTakeSurvives)
{
    PoeShm daemon(logger);
    ASSERT_EQ(daemon.openPoeShm(), 1);
    PoeInterface* raw = mapRawPoeSegment();
    // Prepared before the fork: settings are already waiting with priority 1, so the first take
    // has something to return.
    raw->changeFlag = 1;
    raw->ports[3].priority = 1;
    Pipe inside, written;
    pid_t server = child([&] {
        FileLogger quiet;
        PoeShm handle(quiet);
        // The child opens first and then waits, so that after the signal only the mutex stands
        // between it and its write.
        if (handle.openPoeShm() != 1 || !inside.await())
            return 1;
        PoeInterface copy{};
        copy.ports[3].enabled = 1;
        copy.ports[3].priority = 3;
        // Blocks on the mutex the daemon holds inside its take.
        return handle.writePoeConfigShm(copy) == 1 ? 0 : 2;
    });
    bool serverWaited = false;
    // Runs inside the take, after the copy and before the clear, with the mutex held. It lets the
    // server go and returns once the server sleeps on the mutex, which forces the order copy
    // (priority 1), clear, server write (priority 3, flag 1).
    daemon.setTestHooks({{}, [&] {
                             inside.signal();
                             serverWaited = someoneWaitsOn(raw->mutex);
                         }});
    PoeInterface first{};
    ASSERT_EQ(daemon.takePoeSettings(first), 1);
    // Without this the second take would signal again and wait the full timeout for a server that
    // has already gone.
    daemon.setTestHooks({});
    EXPECT_TRUE(serverWaited) << "the server never reached the mutex";
    // Reaping the child also guarantees that its write is finished before the flag is read below.
    EXPECT_EQ(waitExit(server), 0);
    EXPECT_EQ(first.changeFlag, 1);
    EXPECT_EQ(first.ports[3].priority, 1u);
    EXPECT_EQ(raw->changeFlag, 1) << "the server's write raised the flag after the take";
    PoeInterface second{};
    ASSERT_EQ(daemon.takePoeSettings(second), 1);
    EXPECT_EQ(second.changeFlag, 1);
    EXPECT_EQ(second.ports[3].enabled, 1);
    EXPECT_EQ(second.ports[3].priority, 3u);
    EXPECT_EQ(raw->changeFlag, 0);
}

TEST_F(PoeSegment, OfTwoOpensAtOnceOneInitialises)
{
    Pipe inCreation, secondStarted, release;
    pid_t creator = child([&] {
        FileLogger quiet;
        PoeShm handle(quiet);
        bool created = false;
        handle.setTestHooks({[&](PoeInterface& segment) {
                                 created = true;
                                 // Written while creation is still in progress; if the second
                                 // process zeroed the segment again, it would read 0 instead of
                                 // 5151.
                                 segment.budgetMw = 5151;
                                 inCreation.signal();
                                 release.await();
                             },
                             {}});
        return handle.openPoeShm() == 1 && created ? 0 : 1;
    });
    // The second process starts only once the first is inside the creation, which fixes who the
    // creator is.
    ASSERT_TRUE(inCreation.await());
    pid_t second = child([&] {
        FileLogger quiet;
        PoeShm handle(quiet);
        bool created = false;
        handle.setTestHooks({[&](PoeInterface&) { created = true; }, {}});
        // Sent before the open, since that call may block until the creator is released, and the
        // parent releases it only after this byte.
        secondStarted.signal();
        if (handle.openPoeShm() != 1)
            return 1;
        if (created)
            return 2;
        PoeInterface copy{};
        if (handle.readPoeShm(copy) != 1)
            return 3;
        return copy.budgetMw == 5151 ? 0 : 4;
    });
    ASSERT_TRUE(secondStarted.await());
    // The second process may or may not have reached its open by now; the expected results are the
    // same either way.
    release.signal();
    EXPECT_EQ(waitExit(creator), 0);
    EXPECT_EQ(waitExit(second), 0) << "1 open failed, 2 initialised twice, 3 no copy, 4 creator's write lost";
}

TEST_F(PoeSegment, UnmappedHandleRefusesEveryAccess)
{
    PoeShm handle(logger);
    PoeInterface copy{};
    // A marker: the failed read below must leave copy untouched.
    copy.budgetMw = 9;
    EXPECT_EQ(handle.readPoeShm(copy), 0);
    EXPECT_EQ(copy.budgetMw, 9u);
    EXPECT_EQ(handle.takePoeSettings(copy), 0);
    EXPECT_EQ(handle.writePoeConfigShm(copy), 0);
    EXPECT_EQ(handle.writePoeGuardShm(copy), 0);
    // -1 keeps a missing mapping apart from 0, which means the write was skipped for the flag.
    EXPECT_EQ(handle.writePoeStatusShm(PoeStatus{}), -1);
    // A closed handle keeps its mapping.
    ASSERT_EQ(handle.openPoeShm(), 1);
    handle.closePoeShm();
    // isOpen follows the descriptor, not the mapping, so it is false although the read below
    // succeeds.
    EXPECT_FALSE(handle.isOpen());
    EXPECT_EQ(handle.readPoeShm(copy), 1);
}

} // namespace
