// Switch driver start with its board callbacks. Both starts hold the device's PHY lock until
// the driver has loaded or failed, so no two processes start a driver for one device at once.
#include "tvSwitch/switchDriver.h"
#include "tvSwitch/driverLocks.h"
#include "tvSwitch/rmu.h"
#include "tvSwitch/seams/CommandRunner.h"
#include "tvSwitch/seams/Mii.h"
#include "tvSwitch/seams/Reboot.h"
#include "tvSwitch/services.h"

#include <unistd.h>

#include <cstring>

extern "C" {
// Starts either switch driver by filling its start record with register and lock callbacks, plus
// the RMU exchange for the UMSD one, and then loading it. Both starts go the same way: check the
// device number, set up the shared lock memory, take the PHY lock, load, and give the lock back on
// each way out. The driver then calls back into the MII functions; the msdBsp pair wraps the gtBsp
// pair, which does the access under rmuMutex. qdStop gives back the thread's locks and closes the
// MII access.
QdSysConfig cfg;
}

namespace {

// Becomes "eth1" on ARMv7 boards, for every later MII access of the process.
const char* miiInterface = "eth0";
bool rmuSocketOpen = false;

// Takes the mutex that RMU exchanges also hold, so a register access waits until a running
// exchange has ended, retries included.
class MiiGuard {
public:
    MiiGuard() { pthread_mutex_lock(&rmuMutex); }
    ~MiiGuard() { pthread_mutex_unlock(&rmuMutex); }
    MiiGuard(const MiiGuard&) = delete;
    MiiGuard& operator=(const MiiGuard&) = delete;
};

bool isArmV7()
{
    return tvswitch::commandRunner().run({"grep", "-q", "ARMv7", "/proc/cpuinfo"}).exitStatus == 0;
}

} // namespace

extern "C" {

// The PHY id is the SMI address plus 32: address 16 is accessed as 48. Result: 1 with *value set,
// or 0 with *value unchanged. The inner scope frees the mutex before a failure is written to the
// journal.
int gtBspReadMii(QdDev*, unsigned smiAddress, unsigned reg, unsigned* value)
{
    uint16_t v = 0;
    int rc;
    {
        MiiGuard guard;
        rc = tvswitch::miiAccess().read(miiInterface, static_cast<int>(smiAddress) + 32, static_cast<int>(reg), &v);
    }
    if (rc != 0) {
        tvSwitch_journal_print(1, "gtBspReadMii(): Error %i in ioctl()!\n", rc);
        return 0;
    }
    *value = v;
    return 1;
}

int gtBspWriteMii(QdDev*, unsigned smiAddress, unsigned reg, unsigned value)
{
    int rc;
    {
        MiiGuard guard;
        rc = tvswitch::miiAccess().write(miiInterface, static_cast<int>(smiAddress) + 32, static_cast<int>(reg),
                                         static_cast<uint16_t>(value));
    }
    if (rc != 0) {
        tvSwitch_journal_print(1, "gtBspWriteMii(): Error %i in ioctl()!\n", rc);
        return 0;
    }
    return 1;
}

// Turns the result of gtBspReadMii round: its 1 for success becomes 0 here. The caller's value is
// set on both paths, and a failure puts two lines in the journal, one from each function.
int msdBspReadMii(uint8_t, uint8_t smiAddress, uint8_t reg, uint16_t* value)
{
    unsigned v = 0;
    if (gtBspReadMii(nullptr, smiAddress, reg, &v) != 1) {
        *value = 0xFFFF;
        tvSwitch_journal_print(1, "msdBspReadMii(): Leaving with error!\n");
        return 1;
    }
    *value = static_cast<uint16_t>(v);
    return 0;
}

int msdBspWriteMii(uint8_t, uint8_t smiAddress, uint8_t reg, uint16_t value)
{
    if (gtBspWriteMii(nullptr, smiAddress, reg, value) != 1) {
        tvSwitch_journal_print(1, "msdBspWriteMii(): Leaving with error!\n");
        return 1;
    }
    return 0;
}

int rebootDevice() { return tvswitch::rebootHook().reboot(); }

int qdStart(int cpuPort, QdDev* device, int devNum)
{
    if (devNum < 0 || devNum > 31) {
        tvSwitch_journal_print(1, "qdStart(): devNum %d is our of range, larger than 31. \n", devNum);
        return 1;
    }
    if (initSharedMemory() != 0) {
        tvSwitch_journal_print(1, "qdStart(): Error in initSharedMemory()\n");
        return 1;
    }
    uint32_t phyLock = createLock(devNum, "PHY_REGS_SEM");
    if (phyLock == 0) {
        tvSwitch_journal_print(1, "qdStart(): semCreate Failed (PHY_REGS_SEM).\n");
        return 1;
    }
    takeLock(phyLock, 0);

    // Both records are cleared under the PHY lock: whatever the caller had in device is lost, and
    // fields of cfg not set below reach the driver as 0.
    std::memset(&cfg, 0, sizeof cfg);
    std::memset(static_cast<void*>(device), 0, sizeof *device);
    cfg.devNum = static_cast<uint8_t>(devNum);
    cfg.cpuPort = static_cast<uint8_t>(cpuPort);
    cfg.initPorts = 0;
    cfg.readMii = gtBspReadMii;
    cfg.writeMii = gtBspWriteMii;
    cfg.semCreate = createLock;
    cfg.semDelete = deleteLock;
    cfg.semTake = takeLock;
    cfg.semGive = giveLock;
    // On ARMv7 the device number is also the base address, so devNum 3 gives base address 3;
    // elsewhere it is 0. miiInterface has to change before the load, because the register
    // callbacks handed to the driver use it.
    if (isArmV7()) {
        cfg.smiMode = 2;
        cfg.baseAddress = static_cast<uint32_t>(devNum);
        miiInterface = "eth1";
    } else {
        cfg.smiMode = 0;
        cfg.baseAddress = 0;
    }

    int rc = tvswitch::miiAccess().open();
    if (rc != 0) {
        tvSwitch_journal_print(1, "gtBspMiiInit(): Error %i in socket()!\n", rc);
        tvSwitch_journal_print(1, "qdStart():  gtBspMiiInit failed!\n");
        giveLock(phyLock);
        return 1;
    }
    int status = qdLoadDriver(&cfg, device);
    // The lock is given back before the status is looked at, so success and failure both free it.
    // On failure the MII access is closed again and the driver's own status goes to the caller.
    giveLock(phyLock);
    if (status != 0) {
        tvswitch::miiAccess().close();
        tvSwitch_journal_print(1, "qdStart(): qdLoadDriver() failed!\n");
        return status;
    }
    return 0;
}

int qdStart_SingleDevice_SMI_MC(int devNum, int multiChipAddress)
{
    if (devNum < 0 || devNum > 31) {
        tvSwitch_journal_print(1, "qdStart_SingleDevice_SMI_MC(): devNum %d is our of range, larger than 31!\n", devNum);
        return 1;
    }
    if (initSharedMemory() != 0) {
        tvSwitch_journal_print(1, "qdStart_SingleDevice_SMI_MC(): Error in initSharedMemory()!\n");
        return 1;
    }
    uint32_t phyLock = createLock(devNum, "PHY_REGS_SEM");
    if (phyLock == 0) {
        tvSwitch_journal_print(1, "qdStart_SingleDevice_SMI_MC(): semCreate Failed (PHY_REGS_SEM)!\n");
        return 1;
    }
    takeLock(phyLock, 0);

    MsdSysConfig start;
    msdMemSet(&start, 0, sizeof start);
    // A non-zero address selects channel 1 and becomes the base address as well; 0 means single
    // chip mode with base address 0.
    if (multiChipAddress != 0) {
        start.interfaceChannel = 1;
        tvSwitch_journal_print(6, "qdStart_SingleDevice_SMI_MC(): starting with multi chip mode\n");
    } else {
        start.interfaceChannel = 0;
        tvSwitch_journal_print(6, "qdStart_SingleDevice_SMI_MC(): starting with single chip mode\n");
    }
    start.devNum = static_cast<uint8_t>(devNum);
    start.baseAddress = static_cast<uint32_t>(multiChipAddress);
    start.readMii = msdBspReadMii;
    start.writeMii = msdBspWriteMii;

    if (rmuSocketOpen) {
        tvSwitch_journal_print(1, "qdStart_SingleDevice_SMI_MC() RMU-Socket existing!\n");
    } else if (zulRmuSocketInit(devNum) != 0) {
        tvSwitch_journal_print(1, "qdStart_SingleDevice_SMI_MC() RMU-Socket-Error: Not recoverable => Rebooting\n");
        // Returns only when the restart failed; the start then goes on without RMU access, its
        // fields staying as msdMemSet left them.
        rebootDevice();
    } else {
        rmuSocketOpen = true;
        start.rmuMode = 1;
        start.rmuEtherType = kMsdRmuEtherType;
        start.rmuTxRx = msdBspRmuTxRx;
        tvSwitch_journal_print(5, "qdStart_SingleDevice_SMI_MC(): RMU-Socket: Using RMU-Access\n");
    }

    start.semCreate = msdBspSemCreate;
    start.semDelete = msdBspSemDelete;
    start.semTake = msdBspSemTake;
    start.semGive = msdBspSemGive;
    if (msdLoadDriver(&start) != 0) {
        tvSwitch_journal_print(1, "qdStart_SingleDevice_SMI_MC(): msdLoadDriver return Failed!\n");
        giveLock(phyLock);
        return 1;
    }
    // A load that reports success still counts as failed without a device record, which the
    // journal lines below read.
    MsdDev* dev = sohoDevGet(static_cast<uint8_t>(devNum));
    if (!dev) {
        tvSwitch_journal_print(1, "qdStart_SingleDevice_SMI_MC(): devNum %d is NULL. Driver load failed. \n", devNum);
        giveLock(phyLock);
        return 1;
    }
    tvSwitch_journal_print(6, "Device ID     : 0x%x\n", dev->deviceId);
    tvSwitch_journal_print(6, "Base Reg Addr : 0x%x\n", dev->baseRegAddr);
    tvSwitch_journal_print(6, "No of Ports   : %d\n", dev->numOfPorts);
    tvSwitch_journal_print(6, "Driver has been started.\n");
    tvSwitch_journal_print(6, "qdStart_SingleDevice_SMI_MC success.\n");
    tvSwitch_journal_print(6, "qdStart_SingleDevice_SMI_MC readModifyWrite-Mutex: %i\n", static_cast<int>(dev->readModifyWriteSem));
    giveLock(phyLock);
    return 0;
}

int qdStop()
{
    tvswitch::releaseThreadLocks();
    if (mutexFd >= 0) {
        close(mutexFd);
        // Marks the descriptor as closed: a second qdStop would otherwise close whatever had been
        // given the same number since.
        mutexFd = -1;
    }
    tvswitch::miiAccess().close();
    return 0;
}

} // extern "C"
