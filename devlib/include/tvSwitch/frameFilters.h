// CPU-port frame filters of the filter device (SMI address 30), programmed through the
// device object's MII callbacks. Any thread, once the driver is loaded: every register
// sequence holds the device's HW_ACCESS_REGS_SEM driver lock, so sequences of different
// threads and processes never interleave.
// Enables give 0 (loaded, master bit on), 1 (loaded, master bit off) or -1 (register access
// failed); disables 0 or -1.
#pragma once

#include "qdDrv.h"

#include <cstdint>

extern "C" {

// The MRP domain UUID record as it is passed by value.
struct MrpDomainUuid {
    uint32_t timeLow;
    uint16_t timeMid;
    uint16_t timeHigh;
    uint8_t rest[8];
};

int enableOuiFilter(QdDev* device, const uint8_t* oui);
int disableOuiFilter(QdDev* device);
int enablePnSourceMacFilter(QdDev* device, const uint8_t* mac);
int disablePnSourceMacFilter(QdDev* device);
int enablePnFrameIdFilter(QdDev* device, uint16_t frameId);
int disablePnFrameIdFilter(QdDev* device);
int enablePnFrameIdRangeFilter(QdDev* device);
int disablePnFrameIdRangeFilter(QdDev* device);
int enableArpIpFilter(QdDev* device, const uint8_t* address);
int disableArpIpFilter(QdDev* device);
int enableUnknownBroadcastFilter(QdDev* device);
int disableUnknownBroadcastFilter(QdDev* device);
int enableIpIdFilter(QdDev* device);
int disableIpIdFilter(QdDev* device);
int enableMrpIdFilter(QdDev* device, MrpDomainUuid uuid);
int disableMrpIdFilter(QdDev* device);
int enableLldpFilter(QdDev* device);
int disableLldpFilter(QdDev* device);
// name: `length` bytes, not NUL-terminated, at most 240. Result 0 or -1 (-1 without any
// register access when too long).
int enablePnStationNameFilter(QdDev* device, const char* name, int length);
int disablePnStationNameFilter(QdDev* device);
// One alias name of at most 255 bytes into entry 1 (first non-zero) or 2. Result 0 or -1.
int enablePnAliasNameFilter(QdDev* device, const char* name, int length, int first);
int disableAllPnAliasNameFilters(QdDev* device);
// Register 24 into *value. Result 0, or -1 (value unchanged).
int readProfinetSourceMacUsingVlan(QdDev* device, uint32_t* value);

} // extern "C"
