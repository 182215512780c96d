// Monotonic sleep in microseconds that survives signals.
#include "tvSwitch/services.h"

#include <cerrno>
#include <ctime>

extern "C" int waitUs(uint32_t microseconds)
{
    timespec request{static_cast<time_t>(microseconds / 1000000u),
                     static_cast<long>(microseconds % 1000000u) * 1000L};
    timespec remaining{};
    int rc;
    while ((rc = clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining)) == EINTR)
        request = remaining;
    return rc;
}
