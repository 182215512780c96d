// Named shared-memory segments: one creation routine for every segment (creation serialised
// by a lock file of the segment's name, robust PI process-shared mutexes set up by the
// creator), the mappers of the management, measurement, SNMP and VCT segments, and a lock
// helper that recovers a mutex whose holder died.
// Threads: a segment's mapper and release from one thread at a time (they keep the process's
// address and descriptor without a lock); everything else from any thread. A segment's
// contents are guarded by its own mutexes, which only the callers take.
#pragma once

#include "tvSwitch/UniqueFd.h"

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <initializer_list>

extern "C" {

// Mapping of each segment in this process (null until mapped).
extern void* pnManagementShm;
extern void* dspInterfaceShm;
extern void* snmpManagementShm;
extern void* vctShmPtr;
extern pthread_mutexattr_t attrZulPnMgmtLockMutex;
extern pthread_mutexattr_t attrZulDspInterfaceMutex;
extern pthread_mutexattr_t attrSnmpInterfaceLockMutex;
extern pthread_mutexattr_t attrZulVctLockMutex;

// Map the segment (created zeroed with its mutexes when absent). A second call maps again
// and returns the new address. Result: the first byte, or null (journal line) on failure.
void* getZulPnMgmtStatusPtr();
void* getDspInterfacePtr();
void* getSnmpInterfacePtr();
void* getVctShmPtr();
// Close the process's descriptor; the mapping, the segment and its mutexes stay.
// Result: that of close(), -1 when nothing is open.
int cleanupZulPnMgmtStatusPtr();
int cleanupDspInterfacePtr();
int cleanupSnmpInterfacePtr();
int cleanupVctShmPtr();

} // extern "C"

namespace tvswitch {

struct SharedSegment {
    void* address = nullptr;
    int fd = -1;
    bool created = false;
};

// How long a mapper waits for a live holder of the creation lock before it goes on without it.
inline constexpr int kCreationWaitMs = 2000;

// Holds the creation lock of segment `name` for a scope: an exclusive flock on
// "/dev/shm/<name>.lock" (created 0600, never removed), which the kernel drops when its
// holder dies. A live holder past kCreationWaitMs is logged and passed by: held() is then
// false and nothing is released on its behalf. ok() is false when the file cannot be opened.
class CreationLock {
public:
    explicit CreationLock(const char* name);
    CreationLock(const CreationLock&) = delete;
    CreationLock& operator=(const CreationLock&) = delete;
    bool ok() const { return static_cast<bool>(fd_); }
    bool held() const { return held_; }

private:
    UniqueFd fd_;   // closing it releases the lock
    bool held_ = false;
};

// Maps segment `name` of `size` bytes. The creator zeroes it and initialises the mutexes at
// `mutexOffsets` with `attr` (set up here as process-shared, robust, priority-inheriting).
// `underLock`, when given, runs with the mapping under the creation lock;
// its false result fails the call. Result: address null on failure (journal level 1).
SharedSegment mapSharedSegment(const char* name, size_t size, pthread_mutexattr_t* attr,
                               std::initializer_list<size_t> mutexOffsets,
                               const std::function<bool(void* address, bool created)>& underLock = {});

// Initialises one mutex as process-shared, robust and priority-inheriting with `attr`.
int initSharedMutex(pthread_mutex_t* mutex, pthread_mutexattr_t* attr);

// Locks (or only tries) a robust mutex; a dead holder's mutex is marked consistent and
// counts as locked (ownerDied set). Result: 0 when locked, else the error number.
int lockSharedMutex(pthread_mutex_t* mutex, bool tryOnly = false, bool* ownerDied = nullptr);

// Holds a segment mutex for a scope.
class SharedMutexGuard {
public:
    explicit SharedMutexGuard(pthread_mutex_t* mutex) : mutex_(mutex), locked_(lockSharedMutex(mutex) == 0) {}
    ~SharedMutexGuard()
    {
        if (locked_)
            pthread_mutex_unlock(mutex_);
    }
    SharedMutexGuard(const SharedMutexGuard&) = delete;
    SharedMutexGuard& operator=(const SharedMutexGuard&) = delete;
    bool locked() const { return locked_; }

private:
    pthread_mutex_t* mutex_;
    bool locked_;
};

} // namespace tvswitch
