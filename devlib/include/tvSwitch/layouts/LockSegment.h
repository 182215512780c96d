// Layout of the driver-lock segment "/zulMiiLockMutex": 13 driver locks for each of 32
// devices, their used flags and the RMU sequence map; the owner table after the documented
// 11904 bytes lets a number of a process that has ended be handed out again.
// Each `mutex` is a driver lock itself. A lock's initialisation with its `used` flag (read
// atomically without a lock) and the RMU maps are written under the segment's creation lock.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

inline constexpr const char* kMiiLockShmName = "/zulMiiLockMutex";
inline constexpr int kLockDevices = 32;
inline constexpr int kLocksPerDevice = 13;
inline constexpr int kRmuSequenceSlots = 256;

struct MiiLockShm {
    pthread_mutex_t mutex[kLockDevices][kLocksPerDevice];
    uint32_t used[kLockDevices][kLocksPerDevice];
    uint8_t rmuSequence[kRmuSequenceSlots];      // 1 = number taken; 0 and 255 never used
    int32_t rmuOwner[kRmuSequenceSlots];         // pid that holds each taken number
};

#if __SIZEOF_POINTER__ == 4
static_assert(offsetof(MiiLockShm, used) == 9984);
static_assert(offsetof(MiiLockShm, rmuSequence) == 11648);
static_assert(offsetof(MiiLockShm, rmuOwner) == 11904);
#endif
