// Start and stop of the two switch drivers with the board callbacks: MII register access
// over the MII seam (phy id = SMI address + 32, rmuMutex of driverLocks.h around each access)
// and the driver locks of driverLocks.h.
// Threads: the starts and qdStop from one thread, before and after the others use the driver
// (a start holds the device's PHY_REGS_SEM lock against other processes' starts); the MII
// callbacks from any thread.
#pragma once

#include "msdDrv.h"
#include "qdDrv.h"

#include <cstdint>

extern "C" {

extern QdSysConfig cfg;                 // the DSDT start record of the last qdStart

// DSDT start for devNum (0..31) into the caller's device object. Result: 0 loaded; 1 for
// our own failures; the driver's status when its load fails.
int qdStart(int cpuPort, QdDev* device, int devNum);
// UMSD start; a non-zero multi-chip address selects multi-chip SMI with that base.
// Result: 0 loaded, 1 on failure.
int qdStart_SingleDevice_SMI_MC(int devNum, int multiChipAddress);
// Frees the calling thread's driver locks, closes the lock segment's descriptor and the MII
// socket. Result: 0.
int qdStop();
// Flushes and restarts the system; returns only when that fails, with its result.
int rebootDevice();

// DSDT MII callbacks: 1 on success, 0 on failure.
int gtBspReadMii(QdDev* device, unsigned smiAddress, unsigned reg, unsigned* value);
int gtBspWriteMii(QdDev* device, unsigned smiAddress, unsigned reg, unsigned value);
// UMSD MII callbacks: 0 on success, 1 on failure (a failed read gives 0xFFFF).
int msdBspReadMii(uint8_t devNum, uint8_t smiAddress, uint8_t reg, uint16_t* value);
int msdBspWriteMii(uint8_t devNum, uint8_t smiAddress, uint8_t reg, uint16_t value);

} // extern "C"
