// Driver start over the chip model, read from its call log, inside a sandbox whose simulated
// platform puts the MII seam on the chip; and two processes toggling different filter bits
// under the sequence lock.
#include "SandboxedTest.h"
#include "tvChip/ChipModel.h"
#include "tvSwitch/driverLocks.h"
#include "tvSwitch/fakes/RecordingCommandRunner.h"
#include "tvSwitch/frameFilters.h"
#include "tvSwitch/seams/Platform.h"
#include "tvSwitch/switchDriver.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

using namespace tvchip;

namespace {

using tvswitch::testing::waitExit;

// Counts how often the word "reboot" occurs in the simulator's record. A file that does not exist
// reads as empty text and gives 0.
int recordedReboots()
{
    std::ifstream in("/run/tvSwitchSim/reboots");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int n = 0;
    for (size_t at = text.find("reboot"); at != std::string::npos; at = text.find("reboot", at + 1))
        ++n;
    return n;
}

// True if a call since the mark has exactly this name and result and has argsPart somewhere in its
// arguments. An empty argsPart matches any arguments. Take the mark before the action, or its
// records are missed.
bool logged(uint64_t mark, const char* call, const char* argsPart, int result)
{
    for (const CallRecord& r : callsSince(mark))
        if (std::strcmp(r.call, call) == 0 && std::strstr(r.args, argsPart) && r.result == result)
            return true;
    return false;
}

TEST(BoardChip, FirstLookMakesTheChipOfTheBoardProfile)
{
    // No chipCreate here, unlike in the DriverStart fixture: chip() itself has to come up with the
    // chip after the platform is loaded.
    ASSERT_TRUE(tvswitch::loadPlatform());
    ChipState* c = chip();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->id.hardwareType, 13u);
    EXPECT_EQ(c->id.deviceId, 0x2000u);
    uint16_t product = 0;
    EXPECT_EQ(regRead(portSmiAddress(*c, 0), 3, &product), 0);
    // The low four bits are masked off, so any value from 0x2000 to 0x200F passes.
    EXPECT_EQ(product & 0xfff0, 0x2000);
}

// Every test begins with a freshly created chip of hardware type 13 and a zeroed device. Faults
// are cleared afterwards, so one that a test did not use up cannot hit the next test.
class DriverStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tvswitch::loadPlatform());
        ASSERT_NE(chipCreate(identityForHardwareType(13)), nullptr);
    }
    void TearDown() override { clearFaults(); }
    tvswitch::fakes::RecordingCommandRunner runner;   // not ARMv7 unless a test says so
    QdDev dev{};
};

// True while the injected load delay runs: the delay is taken, the load not yet logged.
bool loadDelayed(uint64_t mark)
{
    ChipState* c = chip();
    bool taken = false;
    {
        // The lock covers only the walk over the fault table. Its scope ends before logged() goes
        // through the call log.
        ChipLock lock(c);
        for (const FaultRow& f : c->faults)
            taken |= std::strcmp(f.call, "qdLoadDriver") == 0 && f.mode == FaultMode::delay && f.remaining == 0;
    }
    return taken && !logged(mark, "qdLoadDriver", "", 0);
}

// A forked prober waits until the load is inside its injected delay and then tries the PHY lock
// once, without waiting. Its exit code carries what it found, so the parent can tell a busy lock
// (1) from a free one (0), and from a prober that never got that far (8 or 9).
TEST_F(DriverStart, DsdtStartHoldsThePhyLockThroughADelayedLoad)
{
    // Exit status 1 is what grep gives for no match, so this start takes the path for a CPU that
    // is not ARMv7: smiMode 0 and eth0.
    runner.queueResult({1, ""});
    injectFault("qdLoadDriver", FaultMode::delay, 1, 500);
    // Taken before the fork, so that parent and child judge the log from the same point.
    uint64_t mark = callMark();
    pid_t prober = fork();
    if (prober == 0) {
        // The child drops the mapping pointer it inherited and attaches by itself, as a separate
        // program would.
        shmData = nullptr;
        if (initSharedMemory() != 0)
            _exit(9);
        // 2000 rounds with 2 ms of sleep give the load at least 4 seconds to show up before the
        // child gives up with 8.
        for (int i = 0; i < 2000; ++i) {
            if (loadDelayed(mark))
                _exit(takeLock(tvswitch::lockHandle(0, tvswitch::kPhyRegsLock), 1));
            usleep(2000);
        }
        _exit(8);
    }
    EXPECT_EQ(qdStart(0, &dev, 0), 0);
    EXPECT_EQ(waitExit(prober), 1);   // busy while the driver loaded
    EXPECT_TRUE(logged(mark, "qdLoadDriver", "smiMode=0 base=0", 0));
    EXPECT_TRUE(logged(mark, "miiRead", "if=eth0", 0));
    EXPECT_EQ(dev.deviceId, 0x2000u);
    // The start must have let go of the lock again. It is given back at once, so that later tests
    // do not find it held.
    EXPECT_EQ(takeLock(tvswitch::lockHandle(0, tvswitch::kPhyRegsLock), 1), 0);
    giveLock(tvswitch::lockHandle(0, tvswitch::kPhyRegsLock));
}

// Device number 32 is refused with 1. A load error comes back unchanged, here 0x17, while a
// failing miiOpen turns into 1.
TEST_F(DriverStart, DsdtStartResults)
{
    EXPECT_EQ(qdStart(0, &dev, 32), 1);
    runner.queueResult({1, ""});
    injectFault("qdLoadDriver", FaultMode::fail, 1, 0x17);
    EXPECT_EQ(qdStart(0, &dev, 0), 0x17);
    runner.queueResult({1, ""});
    injectFault("miiOpen", FaultMode::fail, 1, 1);
    EXPECT_EQ(qdStart(0, &dev, 0), 1);
    // ARMv7: multi-chip SMI with the device number as base, MII over eth1 from now on.
    runner.queueResult({0, "model name : ARMv7 Processor rev 10 (v7l)\n"});
    uint64_t mark = callMark();
    // The device number is 3, so the base address must be 3 too; in the start with device 0 the
    // two modes could not be told apart by the base alone.
    EXPECT_EQ(qdStart(0, &dev, 3), 0);
    EXPECT_EQ(cfg.smiMode, 2);
    EXPECT_EQ(cfg.baseAddress, 3u);
    EXPECT_TRUE(logged(mark, "miiRead", "if=eth1", 0));
    ASSERT_FALSE(runner.calls().empty());
    // With -q grep prints nothing and answers through its exit status, 0 for a match, which the
    // queued result imitates.
    EXPECT_EQ(runner.calls().back()[0], (std::vector<std::string>{"grep", "-q", "ARMv7", "/proc/cpuinfo"}));
}

// Covers the good start and three ways to fail: a device number out of range, a failing load, and
// a load that works but whose device cannot be looked up afterwards. All three give 1.
TEST_F(DriverStart, UmsdStartChannelRmuAndFailures)
{
    uint64_t mark = callMark();
    EXPECT_EQ(qdStart_SingleDevice_SMI_MC(2, 2), 0);
    EXPECT_TRUE(logged(mark, "msdLoadDriver", "devNum=2 channel=1 base=2 rmu=0", 0));
    EXPECT_EQ(recordedReboots(), 1);   // no RMU socket: a recorded restart, RMU stays off
    ASSERT_NE(sohoDevGet(2), nullptr);
    EXPECT_NE(sohoDevGet(2)->readModifyWriteSem, 0u);
    EXPECT_EQ(qdStart_SingleDevice_SMI_MC(32, 0), 1);
    injectFault("msdLoadDriver", FaultMode::fail, 1, 1);
    EXPECT_EQ(qdStart_SingleDevice_SMI_MC(0, 0), 1);
    injectFault("sohoDevGet", FaultMode::fail, 1, 1);
    EXPECT_EQ(qdStart_SingleDevice_SMI_MC(0, 0), 1);
    // Checked after the failing starts, so an error path that kept the PHY lock would show up
    // here.
    EXPECT_EQ(takeLock(tvswitch::lockHandle(0, tvswitch::kPhyRegsLock), 1), 0);
    giveLock(tvswitch::lockHandle(0, tvswitch::kPhyRegsLock));
}

// The two callback families report in opposite ways: gtBsp returns 1 for success and 0 for
// failure, msdBsp returns 0 for success and 1 for failure. A failed msdBsp read also sets the
// value to 0xFFFF.
TEST_F(DriverStart, InjectedMiiFailureResults)
{
    // The fault is good for two reads, one for each family, so the gtBsp read near the end of the
    // test goes through again.
    injectFault("miiRead", FaultMode::fail, 2, 1);
    unsigned v = 7;
    EXPECT_EQ(gtBspReadMii(nullptr, 16, 4, &v), 0);
    uint16_t w = 7;
    EXPECT_EQ(msdBspReadMii(0, 16, 4, &w), 1);
    EXPECT_EQ(w, 0xFFFF);
    injectFault("miiWrite", FaultMode::fail, 2, 1);
    EXPECT_EQ(gtBspWriteMii(nullptr, 16, 4, 1), 0);
    EXPECT_EQ(msdBspWriteMii(0, 16, 4, 1), 1);
    uint64_t mark = callMark();
    EXPECT_EQ(gtBspReadMii(nullptr, 3, 3, &v), 1);
    EXPECT_TRUE(logged(mark, "miiRead", "smi=3 reg=3", 0));
}

// This thread holds one lock and a second thread the other. The second thread calls qdStop, which
// must free its own lock and leave this thread's lock alone, although both belong to the same
// process.
TEST_F(DriverStart, QdStopFreesOnlyTheCallersLocks)
{
    ASSERT_EQ(initSharedMemory(), 0);
    uint32_t mine = createLock(4, "TBL_REGS_SEM");
    uint32_t theirs = createLock(4, "VTU_REGS_SEM");
    ASSERT_EQ(takeLock(theirs, 0), 0);
    std::thread([&] {
        takeLock(mine, 0);
        qdStop();
    }).join();
    // Tries the lock from a new process, which holds neither of them: 0 means it was free, 1 that
    // it is still held.
    auto probe = [](uint32_t h) {
        pid_t pid = fork();
        if (pid == 0)
            _exit(takeLock(h, 1));
        return waitExit(pid);
    };
    EXPECT_EQ(probe(mine), 0);
    EXPECT_EQ(probe(theirs), 1);
    giveLock(theirs);
    // Setting up the shared memory has to work again after a qdStop.
    ASSERT_EQ(initSharedMemory(), 0);
}

// Both filters live in register 0, and each toggle reads it, changes one bit and writes it back.
// Without a lock around the whole sequence, one process could write back an old value and undo the
// other's bit.
TEST_F(DriverStart, TwoProcessesTogglingDifferentFilterBitsKeepBoth)
{
    runner.queueResult({1, ""});
    ASSERT_EQ(qdStart(0, &dev, 0), 0);
    auto toggler = [&](int (*on)(QdDev*), int (*off)(QdDev*)) {
        pid_t pid = fork();
        if (pid == 0) {
            // Only a negative result is a failure, as a successful enable may return 0 or 1. The
            // last step after the loop is one more enable, so both bits must be set at the end.
            for (int i = 0; i < 1000; ++i)
                if (on(&dev) < 0 || off(&dev) < 0)
                    _exit(1);
            _exit(on(&dev) < 0 ? 1 : 0);
        }
        return pid;
    };
    pid_t a = toggler(enableLldpFilter, disableLldpFilter);
    pid_t b = toggler(enableIpIdFilter, disableIpIdFilter);
    EXPECT_EQ(waitExit(a), 0);
    EXPECT_EQ(waitExit(b), 0);
    uint16_t reg0 = 0;
    ASSERT_EQ(regRead(30, 0, &reg0), 0);
    // 0x140 is 0x100 for LLDP plus 0x40 for the IP ID filter.
    EXPECT_EQ(reg0 & 0x140, 0x140);
}

} // namespace

int main(int argc, char** argv) { return tvswitch::testing::sandboxedMain(argc, argv, 13, true); }
