// The mappers of the management, measurement, SNMP and VCT segments. Releasing only closes
// the descriptor: mappings, contents and mutexes persist for the other programs.
#include "tvSwitch/layouts/ManagementSegment.h"
#include "tvSwitch/layouts/MeasurementSegment.h"
#include "tvSwitch/layouts/SnmpSegment.h"
#include "tvSwitch/layouts/VctSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <unistd.h>

extern "C" {
// Maps four shared-memory segments through mapSharedSegment() and publishes their addresses in
// C-visible globals, while the descriptors stay private to this file. A getter passes the name,
// size and mutex offsets of its segment, and keep() records the result. The cleanup functions
// close the descriptor but leave the address global set, since the mapping outlives it.
void* pnManagementShm = nullptr;
void* dspInterfaceShm = nullptr;
void* snmpManagementShm = nullptr;
void* vctShmPtr = nullptr;
// Working storage for initSharedMutex(), which initialises and destroys the object around each
// mutex it sets up, so these hold no usable attributes afterwards.
pthread_mutexattr_t attrZulPnMgmtLockMutex;
pthread_mutexattr_t attrZulDspInterfaceMutex;
pthread_mutexattr_t attrSnmpInterfaceLockMutex;
pthread_mutexattr_t attrZulVctLockMutex;
}

namespace {

int pnManagementFd = -1;
int dspInterfaceFd = -1;
int snmpInterfaceFd = -1;
int vctFd = -1;

// A failed mapping returns null and leaves the earlier address and descriptor in place. On a
// repeated call the old descriptor is closed so it does not leak; the old mapping stays, so
// pointers handed out before remain valid.
void* keep(const tvswitch::SharedSegment& seg, void*& address, int& fd)
{
    if (!seg.address)
        return nullptr;
    if (fd >= 0)
        close(fd);
    address = seg.address;
    fd = seg.fd;
    return address;
}

int release(int& fd)
{
    if (fd < 0)
        return -1;
    int rc = close(fd);
    // Reset even if close() failed, so a second cleanup returns -1 instead of closing a number
    // that may by then belong to another open file.
    fd = -1;
    return rc;
}

} // namespace

extern "C" {

void* getZulPnMgmtStatusPtr()
{
    return keep(tvswitch::mapSharedSegment(kZulPnMgmtShmName, sizeof(zulPnMgmtConfig), &attrZulPnMgmtLockMutex,
                                           {offsetof(zulPnMgmtConfig, mutex)}),
                pnManagementShm, pnManagementFd);
}

void* getDspInterfacePtr()
{
    return keep(tvswitch::mapSharedSegment(kDspInterfaceShmName, sizeof(DspInterface), &attrZulDspInterfaceMutex,
                                           {offsetof(DspInterface, mutex)}),
                dspInterfaceShm, dspInterfaceFd);
}

void* getSnmpInterfacePtr()
{
    return keep(tvswitch::mapSharedSegment(kSnmpInterfaceShmName, sizeof(SnmpInterface), &attrSnmpInterfaceLockMutex,
                                           {offsetof(SnmpInterface, deviceMutex), offsetof(SnmpInterface, fdbMutex)}),
                snmpManagementShm, snmpInterfaceFd);
}

void* getVctShmPtr()
{
    return keep(tvswitch::mapSharedSegment(kVctShmName, sizeof(VctInterface), &attrZulVctLockMutex,
                                           {offsetof(VctInterface, mutex)}),
                vctShmPtr, vctFd);
}

int cleanupZulPnMgmtStatusPtr() { return release(pnManagementFd); }
int cleanupDspInterfacePtr() { return release(dspInterfaceFd); }
int cleanupSnmpInterfacePtr() { return release(snmpInterfaceFd); }
int cleanupVctShmPtr() { return release(vctFd); }

} // extern "C"
