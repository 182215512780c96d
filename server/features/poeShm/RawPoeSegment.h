// For tests: the PoE segment mapped apart from any handle, as the other program or a raw writer
// sees it, through the library's creation routine. The mapping stays for the process's life.
#pragma once

#include "tvSwitch/layouts/PoeSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <unistd.h>

// Result: the segment, or null when it cannot be mapped.
inline PoeInterface* mapRawPoeSegment()
{
    pthread_mutexattr_t attr;
    tvswitch::SharedSegment s =
        tvswitch::mapSharedSegment(kPoeShmName, sizeof(PoeInterface), &attr, {offsetof(PoeInterface, mutex)});
    if (s.fd >= 0)
        ::close(s.fd);
    return static_cast<PoeInterface*>(s.address);
}
