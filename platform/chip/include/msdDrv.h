// UMSD-style switch driver calls: the subset our programs use, over the simulated chip.
// Devices are named by number (0..31) after msdLoadDriver; results are 0 (done) or non-zero.
// msdRMUAtuDump reaches the chip through the board's RMU exchange callback.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef int (*MsdReadMii)(uint8_t devNum, uint8_t smiAddress, uint8_t reg, uint16_t* value);
typedef int (*MsdWriteMii)(uint8_t devNum, uint8_t smiAddress, uint8_t reg, uint16_t value);
// One request/response exchange; *response points to the caller's buffer, *responseLength
// holds its size on entry and the answer's length on return. 0 on success.
typedef int (*MsdRmuTxRx)(uint8_t* request, uint32_t requestLength, uint8_t** response, uint32_t* responseLength);
typedef uint32_t (*MsdSemCreate)(int devNum, const char* name);
typedef int (*MsdSemDelete)(uint32_t handle);
typedef int (*MsdSemTake)(uint32_t handle, int tryOnly);
typedef int (*MsdSemGive)(uint32_t handle);

inline constexpr uint16_t kMsdRmuEtherType = 0xED5A;
inline constexpr int kMsdRmuAtuEntriesPerCall = 48;

struct MsdSysConfig {
    uint8_t devNum;
    uint8_t interfaceChannel;   // 0 single-chip SMI, 1 multi-chip SMI
    uint8_t rmuMode;            // 1 RMU access on
    uint8_t reserved;
    uint32_t baseAddress;
    uint16_t rmuEtherType;
    uint16_t reserved2;
    MsdReadMii readMii;
    MsdWriteMii writeMii;
    MsdRmuTxRx rmuTxRx;
    MsdSemCreate semCreate;
    MsdSemDelete semDelete;
    MsdSemTake semTake;
    MsdSemGive semGive;
};

// The driver's record of a loaded device.
struct MsdDev {
    uint8_t devNum;
    uint8_t numOfPorts;
    uint8_t interfaceChannel;
    uint8_t rmuMode;
    uint32_t deviceId;
    uint32_t baseRegAddr;
    uint32_t portSmiBase;
    uint32_t readModifyWriteSem;
    uint32_t phyRegsSem;
    uint32_t tblRegsSem;
    uint32_t atuRegsSem;
    uint8_t rmuSequence;
    MsdSysConfig cfg;
};

// The ATU entry record: fixed-width fields, 24 bytes on every ABI (also the SNMP segment's).
struct MsdAtuEntry {
    uint8_t macAddr[6];
    uint8_t lag;
    uint8_t reserved7;
    uint32_t trunkId;
    uint32_t portVec;           // byte 12
    uint16_t fid;
    uint8_t entryState;
    uint8_t macQPri;
    uint8_t macFPri;
    uint8_t reserved21[3];
};
static_assert(sizeof(MsdAtuEntry) == 24);
static_assert(offsetof(MsdAtuEntry, portVec) == 12);

struct MsdVtuEntry {
    uint16_t fid;
    uint16_t vid;
    uint32_t memberTagP[11];    // per port: 0 unmodified, 1 untagged, 2 tagged, 3 not a member
};

void* msdMemSet(void* start, int symbol, size_t size);
int msdLoadDriver(MsdSysConfig* cfg);
MsdDev* sohoDevGet(uint8_t devNum);

// The driver semaphore of a device: the handle from sohoDevGet (phyRegsSem ...).
int msdSemTake(uint8_t devNum, uint32_t sem, uint32_t timeout);
int msdSemGive(uint8_t devNum, uint32_t sem);

int msdSerdesPowerDown(uint8_t devNum, int port, int powerDown);
int msdLedModeSet(uint8_t devNum, int port, int led, uint32_t mode);
int msdPortSchedSet(uint8_t devNum, int port, uint32_t mode);
int msdPortSchedGet(uint8_t devNum, int port, uint32_t* mode);
int msdQosPortCosToQueueSet(uint8_t devNum, int port, uint8_t cos, uint8_t queue);
int msdPortFlowControlEnableSet(uint8_t devNum, int port, int enable, uint32_t mode);
int msdSetSMIC45PhyReg(uint8_t devNum, uint8_t devAddr, uint8_t phyAddr, uint16_t reg, uint16_t data);

int msdFdbMacEntryAdd(uint8_t devNum, MsdAtuEntry* entry);
// *found 1 and *entry filled when (macAddr, fid) is present.
int msdFdbMacEntryFind(uint8_t devNum, const uint8_t* macAddr, uint32_t fid, MsdAtuEntry* entry, int* found);
int msdFdbMacEntryDelete(uint8_t devNum, const uint8_t* macAddr, uint32_t fid);
// Up to 48 entries from the continuation *startAddr (0 = from the start) over the RMU;
// *numOfEntries gets their count and *startAddr the next continuation (0 when done).
int msdRMUAtuDump(uint8_t devNum, uint32_t* startAddr, uint32_t* numOfEntries, MsdAtuEntry* entries);
// One RMU register command: read (0x0200), write (0x0100), or wait until bit `data` is 0 (0x0001).
inline constexpr uint16_t kMsdRegRead = 0x0200;
inline constexpr uint16_t kMsdRegWrite = 0x0100;
inline constexpr uint16_t kMsdRegWait = 0x0001;
struct MsdRegCmd {
    uint16_t cmd;
    uint8_t devAddr;
    uint8_t regAddr;
    uint16_t data;              // value to write, bit to wait for, or the value read
};
// Runs the list in one RMU exchange; reads get their values. 0 on success.
int msdRMUMultiRegAccess(uint8_t devNum, MsdRegCmd** regCmdList, uint32_t nCmd);
int msdVlanEntryAdd(uint8_t devNum, MsdVtuEntry* entry);
// Prints the VLAN table on standard output.
int msdVtuDump(uint8_t devNum);
int msdTcamEntryAdd(uint8_t devNum, uint32_t tcamPointer, const uint8_t* entry, uint32_t length);

} // extern "C"
