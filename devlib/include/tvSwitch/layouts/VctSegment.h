// Layout of the VCT segment "/zulVctInterface": a mutex and contents no program fixes;
// `mutex` guards the contents.
#pragma once

#include <pthread.h>

#include <cstdint>

inline constexpr const char* kVctShmName = "/zulVctInterface";

struct VctInterface {
    pthread_mutex_t mutex;
    uint8_t contents[2952 - 24];
};

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(VctInterface) == 2952);
#endif
