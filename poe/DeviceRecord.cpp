// Whether the process's device record was filled.
#include "DeviceRecord.h"

#include <atomic>
#include <cstdio>

namespace poe {
namespace {

// Gates the global deviceInfo: the two getters below hand it out only while this is true.
std::atomic<bool> filled{false};

} // namespace

bool loadDeviceRecord()
{
    // Zero counts as success. A later load that fails clears the flag again, so both getters
    // return nullptr from then on.
    filled = getDeviceInfoStruct(&deviceInfo) == 0;
    return filled;
}

void markDeviceRecordFilled(bool isFilled)
{
    filled = isFilled;
}

const DeviceInfoStruct* deviceRecord()
{
    return filled ? &deviceInfo : nullptr;
}

const DeviceInfoStruct* deviceRecordOrSay()
{
    if (!filled) {
        std::printf("Error reading deviceInfoInfoStruct!\n");
        std::fflush(stdout);
        return nullptr;
    }
    return &deviceInfo;
}

} // namespace poe
