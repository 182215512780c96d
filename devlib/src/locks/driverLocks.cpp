// Driver locks in the lock segment. Initialising a lock's mutex happens under the segment's
// creation lock, so two processes never initialise the same mutex twice; a lock no one
// created yet is initialised on first take, so a take always excludes.
#include "tvSwitch/driverLocks.h"
#include "tvSwitch/services.h"
#include "tvSwitch/sharedMemory.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

extern "C" {
// Provides numbered locks that processes share as mutexes in one mapped segment. initSharedMemory
// must run first: it maps the segment and claims a sequence number for this process, and the lock
// calls fail while shmData is null. createLock turns a device and a name into a handle; takeLock,
// giveLock and deleteLock split the handle again to find the mutex. ensureLock initialises a mutex
// when it is first needed and announces it through the used flag. Each thread notes the handles it
// holds, which lets releaseThreadLocks give them back.
MiiLockShm* shmData = nullptr;
int mutexFd = -1;
// 0 means that no number is claimed yet; claimed numbers run from 1 to 254.
int rmuSequenceNumber = 0;
// Has default attributes, so it excludes only threads of this process, unlike the mutexes in the
// segment.
pthread_mutex_t rmuMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutexattr_t attrMiiLockMutex;
}

namespace {

// The position gives the lock number, index plus one, so every process must use the same order.
// createLock compares only 10 characters, so the names must differ within those.
constexpr const char* kLockNames[kLocksPerDevice] = {
    "MULTI_ADDR_SEM", "ATU_REGS_SEM", "VTU_REGS_SEM", "STATS_REGS_SEM", "PIRL_REGS_SEM",
    "PTP_REGS_SEM", "PTP_MODE_SEM", "PTP_TOD_SEM", "TBL_REGS_SEM", "EEPROM_REGS_SEM",
    "PHY_REGS_SEM", "HW_ACCESS_REGS_SEM", "READ_MODIFY_WRITE_SEM",
};

// Holds one entry per successful take, in the order of taking.
thread_local std::vector<uint32_t> heldLocks;

bool processAlive(int32_t pid)
{
    // Signal 0 only tests for existence. An error other than ESRCH, such as EPERM, still means
    // that the process exists. Zero and negative ids are refused because kill would address
    // process groups with them.
    return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH);
}

bool claimSequenceNumber(MiiLockShm* shm)
{
    if (rmuSequenceNumber != 0)
        return true;
    int chosen = 0;
    // Takes the lowest free number; with 1 and 2 in use that is 3.
    for (int i = 1; i <= 254 && !chosen; ++i)
        if (shm->rmuSequence[i] == 0)
            chosen = i;
    // With every number taken, hand out one whose process has ended (watchdog restarts).
    for (int i = 1; i <= 254 && !chosen; ++i)
        if (shm->rmuOwner[i] != 0 && !processAlive(shm->rmuOwner[i]))
            chosen = i;
    if (!chosen) {
        tvSwitch_journal_print(1, "initSharedMemory(): Error determining rmuSequenceNumber\n");
        return false;
    }
    // The mark outlives the process, so the owner's id is stored with it: a later start can then
    // reuse the number of an ended process.
    shm->rmuSequence[chosen] = 1;
    shm->rmuOwner[chosen] = static_cast<int32_t>(getpid());
    rmuSequenceNumber = chosen;
    return true;
}

// A handle is the device times 32 plus the lock number: 67 gives device 2, number 3 and slot 2.
// Number 0 is refused, so the 0 that createLock returns on failure is not a valid handle.
bool splitHandle(uint32_t handle, int& dev, int& slot)
{
    dev = static_cast<int>(handle / 32);
    int number = static_cast<int>(handle % 32);
    slot = number - 1;
    return dev < kLockDevices && number >= 1 && number <= kLocksPerDevice;
}

// Initialises (dev, slot) unless another process did; serialised by the creation lock.
void ensureLock(int dev, int slot)
{
    // Pairs with the release store below: whoever sees the flag set also sees the finished mutex,
    // without taking the creation lock.
    if (__atomic_load_n(&shmData->used[dev][slot], __ATOMIC_ACQUIRE))
        return;
    tvswitch::CreationLock creation(kMiiLockShmName);
    // Looks again under the creation lock, since another process may have initialised the mutex in
    // between.
    if (!__atomic_load_n(&shmData->used[dev][slot], __ATOMIC_ACQUIRE)) {
        tvswitch::initSharedMutex(&shmData->mutex[dev][slot], &attrMiiLockMutex);
        __atomic_store_n(&shmData->used[dev][slot], 1u, __ATOMIC_RELEASE);
        tvSwitch_journal_print(7, "createLock(): Created DSDT/UMSD-Lock %i for Device %i\n", slot, dev);
    }
}

} // namespace

extern "C" {

int initSharedMemory()
{
    if (shmData)
        return 0;
    tvswitch::SharedSegment seg = tvswitch::mapSharedSegment(
        kMiiLockShmName, sizeof(MiiLockShm), &attrMiiLockMutex, {},
        [](void* address, bool) { return claimSequenceNumber(static_cast<MiiLockShm*>(address)); });
    if (!seg.address)
        return -1;
    shmData = static_cast<MiiLockShm*>(seg.address);
    mutexFd = seg.fd;
    return 0;
}

uint32_t createLock(int devNum, const char* name)
{
    tvSwitch_journal_print(6, "createLock(): Creating Mutex for devNum %i: %s...\n", devNum, name ? name : "");
    if (!shmData) {
        tvSwitch_journal_print(1, "createLock(): shmData not initialized!\n");
        return 0;
    }
    int number = 0;
    // A null name skips the search and leaves number at 0, which is the error case. STATS_REGS_SEM
    // is found at index 3 and becomes number 4.
    for (int i = 0; i < kLocksPerDevice && name && !number; ++i)
        if (std::strncmp(name, kLockNames[i], 10) == 0)
            number = i + 1;
    if (!number || devNum < 0 || devNum >= kLockDevices) {
        tvSwitch_journal_print(1, "createLock(): Wrong mutexNumber!\n");
        return 0;
    }
    ensureLock(devNum, number - 1);
    uint32_t handle = tvswitch::lockHandle(devNum, static_cast<uint32_t>(number));
    tvSwitch_journal_print(6, "createLock(): Returning %i\n", static_cast<int>(handle));
    return handle;
}

int takeLock(uint32_t handle, int tryOnly)
{
    int dev = 0, slot = 0;
    if (!splitHandle(handle, dev, slot) || !shmData) {
        tvSwitch_journal_print(1, "takeLock(): Wrong mutex %i!\n", static_cast<int>(handle));
        return 1;
    }
    ensureLock(dev, slot);
    bool ownerDied = false;
    int rc = tvswitch::lockSharedMutex(&shmData->mutex[dev][slot], tryOnly != 0, &ownerDied);
    // A dead owner is only logged; rc alone decides whether the lock counts as taken.
    if (ownerDied)
        tvSwitch_journal_print(1, "takeLock(): EOWNERDEAD!\n");
    if (rc != 0) {
        tvSwitch_journal_print(1, "takeLock(): Error %i in locking mutex!\n", rc);
        return 1;
    }
    heldLocks.push_back(handle);
    return 0;
}

int giveLock(uint32_t handle)
{
    int dev = 0, slot = 0;
    if (!splitHandle(handle, dev, slot) || !shmData) {
        tvSwitch_journal_print(1, "giveLock(): Wrong mutex %i!\n", static_cast<int>(handle));
        return 1;
    }
    if (!__atomic_load_n(&shmData->used[dev][slot], __ATOMIC_ACQUIRE)) {
        tvSwitch_journal_print(1, "giveLock(): not initialized!\n");
        return 0;
    }
    int rc = pthread_mutex_unlock(&shmData->mutex[dev][slot]);
    if (rc != 0) {
        tvSwitch_journal_print(1, "giveLock(): Error %i in unlocking mutex!\n", rc);
        return 1;
    }
    // Removes one entry per give, so a handle recorded twice stays recorded once.
    auto it = std::find(heldLocks.begin(), heldLocks.end(), handle);
    if (it != heldLocks.end())
        heldLocks.erase(it);
    return 0;
}

// No one may hold or wait for the mutex at this point. With the flag cleared, the next take or
// create initialises it again.
int deleteLock(uint32_t handle)
{
    int dev = 0, slot = 0;
    if (!splitHandle(handle, dev, slot) || !shmData) {
        tvSwitch_journal_print(1, "deleteLock(): Wrong mutex %i!\n", static_cast<int>(handle));
        return 1;
    }
    if (!shmData->used[dev][slot]) {
        tvSwitch_journal_print(1, "deleteLock(): Device %i mutex %i unused!\n", dev, slot);
        return 1;
    }
    pthread_mutex_destroy(&shmData->mutex[dev][slot]);
    __atomic_store_n(&shmData->used[dev][slot], 0u, __ATOMIC_RELEASE);
    return 0;
}

uint32_t msdBspSemCreate(int devNum, const char* name) { return createLock(devNum, name); }
int msdBspSemDelete(uint32_t handle) { return deleteLock(handle); }
int msdBspSemTake(uint32_t handle, int tryOnly) { return takeLock(handle, tryOnly); }
int msdBspSemGive(uint32_t handle) { return giveLock(handle); }

} // extern "C"

namespace tvswitch {

void releaseThreadLocks()
{
    // Works on a copy because giveLock erases from heldLocks, which would invalidate the
    // iterators. Locks go back in reverse order: A, B, C are given as C, B, A.
    std::vector<uint32_t> held = heldLocks;
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        giveLock(*it);
}

} // namespace tvswitch
