// The server's handle of the switch chip: the DSDT device object the driver start fills, the
// UMSD device number, and the static address-table entries every object may write. Main
// thread, or a worker while the request engine refuses other requests.
#pragma once

#include "qdDrv.h"

#include <cstdint>

// The server's DSDT device object, filled by the driver start.
QdDev& switchDevice();
// UMSD device number: the device's multi-chip address.
uint8_t switchDeviceNumber();

// Static entry for address (6 bytes) on the port vector; replace 0 refuses an existing entry.
// prioritySelector below 8 gives priority 5, else 7. Result: 0, or -1 (event 2205 either way).
int writeMacToFdb(const uint8_t* address, uint32_t portVector, int prioritySelector, int replace, int entryState);
// Removes the entry. Result: 0, or -1 when it is still there (event 2205 either way).
int deleteMacFromFdb(const uint8_t* address);
// The device's own MAC towards the CPU port (add 1) or its removal (add 0). Result: 0 or -1.
int baseMacInFdb(int entryState, int add);
