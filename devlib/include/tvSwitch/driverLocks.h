// Switch-driver locks shared by every process of one switch, kept in "/zulMiiLockMutex",
// and the per-process RMU sequence number claimed there. A handle is lock number (1..13)
// + 32 x device number; 0 is failure.
// Threads: initSharedMemory from the thread that starts the drivers, before the others use
// them; the lock calls from any thread (each lock is a robust process-shared mutex, and the
// segment's creation lock guards a lock's first initialisation and the sequence map).
#pragma once

#include "tvSwitch/layouts/LockSegment.h"

#include <pthread.h>

#include <cstdint>

extern "C" {

extern MiiLockShm* shmData;                 // null until initSharedMemory succeeded
extern int mutexFd;
extern int rmuSequenceNumber;               // 0 until claimed
extern pthread_mutex_t rmuMutex;            // serialises this process's MII and RMU accesses
extern pthread_mutexattr_t attrMiiLockMutex;

// Maps the lock segment and claims this process's RMU sequence number (kept on later calls;
// with all 254 taken, one of a process that has ended). Result: 0 or -1.
int initSharedMemory();

// Handle of the named lock of devNum (name matched on its first 10 characters); the lock is
// initialised when it was not yet. Result: the handle, or 0.
uint32_t createLock(int devNum, const char* name);
// Locks (tryOnly: only tries). Result 0 when locked, also from a dead holder (marked
// consistent); 1 for an invalid handle, no segment, a busy lock when trying, other errors.
int takeLock(uint32_t handle, int tryOnly);
// Result: 0 when unlocked (or never initialised), 1 for an invalid handle or an unlock error.
int giveLock(uint32_t handle);
// Destroys the lock's mutex. Result: 0, or 1 for an invalid handle or a lock never initialised.
int deleteLock(uint32_t handle);

uint32_t msdBspSemCreate(int devNum, const char* name);
int msdBspSemDelete(uint32_t handle);
int msdBspSemTake(uint32_t handle, int tryOnly);
int msdBspSemGive(uint32_t handle);

} // extern "C"

namespace tvswitch {

inline constexpr uint32_t kPhyRegsLock = 11;
inline constexpr uint32_t kHwAccessRegsLock = 12;
inline constexpr uint32_t lockHandle(int devNum, uint32_t number) { return number + 32u * static_cast<uint32_t>(devNum); }

// Releases every driver lock the calling thread holds (qdStop).
void releaseThreadLocks();

} // namespace tvswitch
