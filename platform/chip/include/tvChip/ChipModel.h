// The simulated switch chip: registers by SMI address, address and VLAN tables, a call log
// and fault injection, all in one shared-memory segment so every process of one switch sees
// one chip. The segment name is "/tvSwitchSimChip" unless TV_CHIP_SHM names another.
#pragma once

#include "msdDrv.h"

#include <pthread.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tvchip {

inline constexpr const char* kDefaultChipShm = "/tvSwitchSimChip";
inline constexpr uint32_t kChipMagic = 0x54564348;
inline constexpr int kSmiAddresses = 32;
inline constexpr int kChipPorts = 11;
inline constexpr int kFdbCapacity = 4128;
inline constexpr int kVtuCapacity = 64;
inline constexpr int kC45Capacity = 64;
inline constexpr int kCallLogSize = 8192;
inline constexpr int kFaultRows = 16;
inline constexpr int kFilterDevice = 30;
inline constexpr int kGlobalDevice = 27;

// Identity and shape of the chip, from the board profile.
struct ChipIdentity {
    uint32_t hardwareType = 0;
    uint32_t devGroup = 0;       // 0x100 for the small family
    uint32_t deviceId = 0x2000;  // 0x800: ports at SMI 16 + port; else at the port's own address
    uint32_t numPorts = 11;
    uint32_t cpuPort = 0;
};

struct CallRecord {
    int32_t pid;
    int32_t result;
    char call[32];
    char args[96];
};

enum class FaultMode : int32_t { none = 0, fail = 1, delay = 2 };

struct FaultRow {
    char call[32];               // call name, or "reg" for a register fault
    FaultMode mode;
    int32_t remaining;           // calls still affected; -1 = until cleared
    int32_t value;               // status to return, or delay in ms
    int32_t smiAddress;          // register faults: which register fails
    int32_t reg;
};

struct C45Register {
    uint16_t devAddr, phy, reg, value;
};

struct ChipState {
    uint32_t magic;
    pthread_mutex_t mutex;
    ChipIdentity id;
    uint16_t regs[kSmiAddresses][32];
    uint16_t phyRegs[kChipPorts][32];
    C45Register c45[kC45Capacity];
    uint32_t c45Count;
    uint8_t cosToQueue[kChipPorts][8];
    uint32_t fdbCount;
    MsdAtuEntry fdb[kFdbCapacity];        // kept sorted by (fid, address)
    uint32_t vtuCount;
    MsdVtuEntry vtu[kVtuCapacity];
    uint32_t tcamCount;
    uint64_t callCount;                   // every call ever logged; the log keeps the last kCallLogSize
    CallRecord calls[kCallLogSize];
    FaultRow faults[kFaultRows];
};

const char* chipSegmentName();
// Creates (or resets) the chip segment with the identity. Result: the state, or null.
ChipState* chipCreate(const ChipIdentity& id);
// The chip of this process, mapped once; null when no chip segment exists.
ChipState* chip();
// Identity a board's hardware type suggests: 12 has external PHYs (0x800), others 0x2000.
ChipIdentity identityForHardwareType(uint32_t hardwareType);

// Holds the chip mutex for a scope (a dead holder's mutex is recovered).
class ChipLock {
public:
    explicit ChipLock(ChipState* chip);
    ~ChipLock();
    ChipLock(const ChipLock&) = delete;
    ChipLock& operator=(const ChipLock&) = delete;

private:
    ChipState* chip_;
};

// SMI address of a port's register block.
int portSmiAddress(const ChipState& chip, int port);

// Register access as the MII bus sees it. Result: 0, or -1 (injected register fault, bad address).
int regRead(int smiAddress, int reg, uint16_t* value);
int regWrite(int smiAddress, int reg, uint16_t value);

// Call log.
void logCall(const char* call, int result, const char* format, ...) __attribute__((format(printf, 3, 4)));
uint64_t callMark();
std::vector<CallRecord> callsSince(uint64_t mark);

// Fault injection. The next `count` calls of `call` fail with `value` (fail) or are delayed
// by `value` ms (delay); count -1 lasts until cleared.
void injectFault(const char* call, FaultMode mode, int count, int value);
void injectRegisterFault(int smiAddress, int reg, int count);
void clearFaults();
// For a driver call: sleeps for a delay fault; result 1 and *status for a fail fault, else 0.
int takeFault(const char* call, int* status);

// Address table, kept sorted by (fid, address). Add replaces an entry of the same key.
// Result of add: 0, or -1 when the table is full; of delete: 0, or -1 when absent.
int fdbAdd(const MsdAtuEntry& entry);
bool fdbFind(const uint8_t* macAddr, uint32_t fid, MsdAtuEntry* entry);
int fdbDelete(const uint8_t* macAddr, uint32_t fid);
// Deletes the address from every database. Result: entries removed.
int fdbDeleteEverywhere(const uint8_t* macAddr);
// First entry of database fid (after == null) or the one after `after` in it.
bool fdbNext(uint32_t fid, const uint8_t* after, MsdAtuEntry* entry);
uint32_t fdbDynamicCount();

// Answers one RMU request frame as the chip's remote management unit would.
// Result: 0 with the answer in response/responseLength, -1 for a request it cannot parse.
int rmuAnswer(const uint8_t* request, uint32_t requestLength, uint8_t* response, uint32_t* responseLength);

} // namespace tvchip
