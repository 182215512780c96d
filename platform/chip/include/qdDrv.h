// DSDT-style switch driver calls: the subset our programs use, over the simulated chip.
// Calls take the caller's device object filled by qdLoadDriver; results are 0 (done) or a
// non-zero status. Register access goes through the board's MII callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct QdDev;

// Board callbacks: MII access gives 1 on success and 0 on failure; locks as the lock segment.
typedef int (*QdReadMii)(QdDev* dev, unsigned smiAddress, unsigned reg, unsigned* value);
typedef int (*QdWriteMii)(QdDev* dev, unsigned smiAddress, unsigned reg, unsigned value);
typedef uint32_t (*QdSemCreate)(int devNum, const char* name);
typedef int (*QdSemDelete)(uint32_t handle);
typedef int (*QdSemTake)(uint32_t handle, int tryOnly);
typedef int (*QdSemGive)(uint32_t handle);

// The start record qdLoadDriver is given.
struct QdSysConfig {
    uint8_t devNum;
    uint8_t cpuPort;
    uint8_t initPorts;          // 0: the driver leaves the ports as they are
    uint8_t smiMode;            // 0 single chip, 2 multi-chip with baseAddress
    uint32_t baseAddress;
    QdReadMii readMii;
    QdWriteMii writeMii;
    QdSemCreate semCreate;
    QdSemDelete semDelete;
    QdSemTake semTake;
    QdSemGive semGive;
};

// The device object (192 bytes on the target): identity words at bytes 28 and 32.
struct QdDev {
    uint8_t devNum;
    uint8_t cpuPort;
    uint8_t numOfPorts;
    uint8_t smiMode;
    uint32_t baseAddress;
    uint32_t validPortVec;
    uint32_t portSmiBase;       // SMI address of port 0's register block
    uint32_t revision;
    uint32_t loaded;
    uint32_t reserved24;
    uint32_t devGroup;          // 0x100 for the small family
    uint32_t deviceId;          // 0x800 or 0x2000 on the boards we build for
    QdReadMii readMii;
    QdWriteMii writeMii;
    QdSemCreate semCreate;
    QdSemDelete semDelete;
    QdSemTake semTake;
    QdSemGive semGive;
    uint32_t atuRegsSem;
    uint32_t vtuRegsSem;
    uint32_t statsRegsSem;
    uint32_t pirlRegsSem;
    uint32_t phyRegsSem;
    uint32_t tblRegsSem;
    uint32_t multiAddrSem;
    uint32_t hwAccessSem;
    uint8_t reserved[100];
};

#if __SIZEOF_POINTER__ == 4
static_assert(offsetof(QdDev, devGroup) == 28);
static_assert(offsetof(QdDev, deviceId) == 32);
static_assert(sizeof(QdDev) == 192);
#endif

// Address-table entry of the DSDT calls.
struct GtAtuEntry {
    uint8_t macAddr[6];
    uint8_t prio;
    uint8_t entryState;         // 1 dynamic unicast, 0 invalid, others static
    uint32_t portVec;
    uint32_t DBNum;
};

int qdLoadDriver(QdSysConfig* cfg, QdDev* dev);

int gprtSetIngressMode(QdDev* dev, int port, uint32_t mode);
int gprtGetIngressMode(QdDev* dev, int port, uint32_t* mode);
int gprtPortPowerDown(QdDev* dev, int port, int powerDown);
int gprtPhyIntEnable(QdDev* dev, int port, uint16_t mask);
int gprtSetEgressFlood(QdDev* dev, int port, uint32_t mode);
int gprtSetPortSpeed(QdDev* dev, int port, uint32_t speed);
int gstpSetPortState(QdDev* dev, int port, uint32_t state);
int gstpGetPortState(QdDev* dev, int port, uint32_t* state);
int grcGetLimitMode(QdDev* dev, int port, uint32_t* mode);
int grcGetPri0Rate(QdDev* dev, int port, uint32_t* rate);
int grcGetPri1Rate(QdDev* dev, int port, uint32_t* rate);
int grcGetPri2Rate(QdDev* dev, int port, uint32_t* rate);
int grcGetPri3Rate(QdDev* dev, int port, uint32_t* rate);
int grcGetEgressRate(QdDev* dev, int port, uint32_t* rate);

int gfdbAddMacEntry(QdDev* dev, GtAtuEntry* entry);
int gfdbDelMacEntry(QdDev* dev, const uint8_t* macAddr);
// entry->macAddr and entry->DBNum select; *found is 1 and *entry filled when present.
int gfdbFindAtuMacEntry(QdDev* dev, GtAtuEntry* entry, int* found);
int gfdbGetAtuDynamicCount(QdDev* dev, uint32_t* count);
// First/next in (DBNum, address) order; DBNum of the argument selects the database.
int gfdbGetAtuEntryFirst(QdDev* dev, GtAtuEntry* entry);
int gfdbGetAtuEntryNext(QdDev* dev, GtAtuEntry* entry);

} // extern "C"
