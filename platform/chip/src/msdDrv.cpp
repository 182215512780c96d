// UMSD-style driver stand-in. Devices are kept per process by number after msdLoadDriver;
// port settings go through the board's MII callbacks, the ATU dump through its RMU exchange
// callback. Every call is logged with its result and honours injected faults.
#include "msdDrv.h"
#include "tvChip/ChipModel.h"
#include "tvChip/Rmu.h"
#include "PortFields.h"

#include <cstdio>
#include <cstring>

using namespace tvchip;

namespace {

// Implements the C driver calls on top of the chip model, with a device table indexed by device
// number. A typical call first asks for an injected fault, then looks up the device, checks its
// arguments, does the work and logs the result. Port settings are changed by reading and rewriting
// a register, while table operations work on the chip state or its address table under a lock.
// msdLoadDriver has to succeed for a device number before the other device calls accept it.
constexpr int kOk = 0;
constexpr int kFail = 1;
constexpr int kBadParam = 2;

// A slot counts only while its loaded flag is set. Callers of sohoDevGet hold pointers into this
// array, so loading the same number again changes the device they already hold.
MsdDev devices[32];
bool loaded[32];

// Returns true when a fault was injected, with its status in rc and the call already logged, so
// the caller must return rc at once and not log again. The status starts as kFail and stays so
// unless takeFault replaces it.
bool faulted(const char* call, int& rc)
{
    int status = kFail;
    if (!takeFault(call, &status))
        return false;
    rc = status;
    logCall(call, rc, "injected");
    return true;
}

// The range test comes first because devNum indexes both arrays. An unloaded number gives null,
// just like one of 32 or more.
MsdDev* device(uint8_t devNum) { return devNum < 32 && loaded[devNum] ? &devices[devNum] : nullptr; }

// Accepts a null device, so the result of device() can be passed in unchecked. With 7 ports, 0 to
// 6 are valid.
bool validPort(const MsdDev* d, int port) { return d && port >= 0 && port < d->numOfPorts; }

// Reads the register first because several settings can share it, and only the bits of f may
// change. Writing 3 to kFlowControl (shift 6, width 2) over 0x0003 gives 0x00c3. A failed read
// ends the call before anything is written.
int writeField(MsdDev* d, int port, PortField f, uint32_t value)
{
    uint16_t reg = 0;
    uint8_t smi = static_cast<uint8_t>(d->portSmiBase + static_cast<uint32_t>(port));
    if (d->cfg.readMii(d->devNum, smi, f.reg, &reg) != 0)
        return kFail;
    return d->cfg.writeMii(d->devNum, smi, f.reg, fieldSet(f, reg, value)) == 0 ? kOk : kFail;
}

// Common path of the port setters: an injected fault leaves the register untouched, a bad device
// or port gives kBadParam, and a failed MII access gives kFail. The name in call selects the fault
// and labels the log line.
int setPortField(const char* call, uint8_t devNum, int port, PortField f, uint32_t value)
{
    int rc = kOk;
    if (faulted(call, rc))
        return rc;
    MsdDev* d = device(devNum);
    rc = validPort(d, port) ? writeField(d, port, f, value) : kBadParam;
    logCall(call, rc, "dev=%u port=%d value=%u", devNum, port, value);
    return rc;
}

// Holds one driver semaphore for the length of a scope, so early exits release it too. The device
// is dereferenced at once, so build this only after the null check. Copying is deleted because a
// copy would give the semaphore back twice.
class DriverLock {
public:
    DriverLock(MsdDev* d, uint32_t handle) : d_(d), handle_(handle) { d_->cfg.semTake(handle_, 0); }
    ~DriverLock() { d_->cfg.semGive(handle_); }
    DriverLock(const DriverLock&) = delete;
    DriverLock& operator=(const DriverLock&) = delete;

private:
    MsdDev* d_;
    uint32_t handle_;
};

} // namespace

extern "C" {

void* msdMemSet(void* start, int symbol, size_t size) { return std::memset(start, symbol, size); }

// Builds the device in a local and stores it only after the probe and all semaphores have
// succeeded. A failed load therefore leaves a device loaded earlier under the same number as it
// was.
int msdLoadDriver(MsdSysConfig* cfg)
{
    int rc = kOk;
    if (faulted("msdLoadDriver", rc))
        return rc;
    ChipState* c = chip();
    // These callbacks are later called without a null check, so a config that lacks one is refused
    // here. A missing rmuTxRx is accepted and only keeps RMU mode off.
    if (!cfg || cfg->devNum >= 32 || !c || !cfg->readMii || !cfg->writeMii || !cfg->semCreate || !cfg->semTake ||
        !cfg->semGive) {
        logCall("msdLoadDriver", kFail, "no chip or callbacks");
        return kFail;
    }
    MsdDev d{};
    d.devNum = cfg->devNum;
    d.cfg = *cfg;
    d.interfaceChannel = cfg->interfaceChannel;
    // RMU mode needs the request flag, an exchange callback and the EtherType this driver puts in
    // its frames. If one is missing the load still succeeds, but msdRMUAtuDump will refuse.
    d.rmuMode = cfg->rmuMode && cfg->rmuTxRx && cfg->rmuEtherType == kMsdRmuEtherType;
    d.baseRegAddr = cfg->baseAddress;
    d.numOfPorts = static_cast<uint8_t>(c->id.numPorts);
    d.deviceId = c->id.deviceId;
    // The address of port 0. Other ports are reached by adding the port number, so the driver
    // relies on consecutive addresses.
    d.portSmiBase = static_cast<uint32_t>(portSmiAddress(*c, 0));
    uint16_t product = 0;
    // Proves that the expected switch answers by comparing register 3 of port 0 with the chip's
    // device id. The low four bits are ignored, so 0xabc1 and 0xabc7 would match.
    if (cfg->readMii(cfg->devNum, static_cast<uint8_t>(d.portSmiBase), 3, &product) != 0 ||
        (product & 0xfff0) != (c->id.deviceId & 0xfff0)) {
        logCall("msdLoadDriver", kFail, "devNum=%u no switch answers", cfg->devNum);
        return kFail;
    }
    // Each row points at a handle inside the local device, so the loop below fills in d itself. A
    // handle of 0 from semCreate means failure.
    struct { uint32_t* handle; const char* name; } locks[] = {
        {&d.readModifyWriteSem, "READ_MODIFY_WRITE_SEM"}, {&d.phyRegsSem, "PHY_REGS_SEM"},
        {&d.tblRegsSem, "TBL_REGS_SEM"}, {&d.atuRegsSem, "ATU_REGS_SEM"},
    };
    for (auto& l : locks) {
        *l.handle = cfg->semCreate(cfg->devNum, l.name);
        if (*l.handle == 0) {
            logCall("msdLoadDriver", kFail, "devNum=%u semCreate(%s)", cfg->devNum, l.name);
            return kFail;
        }
    }
    // The device is copied in before its flag is set, so the flag never marks a slot that has not
    // been filled.
    devices[cfg->devNum] = d;
    loaded[cfg->devNum] = true;
    logCall("msdLoadDriver", kOk, "devNum=%u channel=%u base=%u rmu=%u", cfg->devNum, cfg->interfaceChannel,
            cfg->baseAddress, d.rmuMode);
    return kOk;
}

// The pointer refers to the driver's own table and must not be freed. Null means either an
// unloaded number or an injected fault, and only the log tells them apart.
MsdDev* sohoDevGet(uint8_t devNum)
{
    int rc = kOk;
    if (faulted("sohoDevGet", rc))
        return nullptr;
    MsdDev* d = device(devNum);
    logCall("sohoDevGet", d ? kOk : kFail, "devNum=%u", devNum);
    return d;
}

int msdSemTake(uint8_t devNum, uint32_t sem, uint32_t timeout)
{
    int rc = kOk;
    if (faulted("msdSemTake", rc))
        return rc;
    MsdDev* d = device(devNum);
    // A nonzero callback result becomes kFail, while an unknown device gives kBadParam without
    // calling back.
    rc = d ? (d->cfg.semTake(sem, 0) == 0 ? kOk : kFail) : kBadParam;
    logCall("msdSemTake", rc, "dev=%u sem=%u timeout=%u", devNum, sem, timeout);
    return rc;
}

int msdSemGive(uint8_t devNum, uint32_t sem)
{
    int rc = kOk;
    if (faulted("msdSemGive", rc))
        return rc;
    MsdDev* d = device(devNum);
    rc = d ? (d->cfg.semGive(sem) == 0 ? kOk : kFail) : kBadParam;
    logCall("msdSemGive", rc, "dev=%u sem=%u", devNum, sem);
    return rc;
}

int msdSerdesPowerDown(uint8_t devNum, int port, int powerDown)
{
    int rc = kOk;
    if (faulted("msdSerdesPowerDown", rc))
        return rc;
    MsdDev* d = device(devNum);
    ChipState* c = chip();
    if (!validPort(d, port) || !c) {
        rc = kBadParam;
    } else {
        // The SERDES control register (device 4, 0x2000): bit 11 powers down.
        ChipLock lock(c);
        C45Register* r = nullptr;
        // Looks for the cell by device address, port and register, the same key msdSetSMIC45PhyReg
        // uses, so both calls act on one shared cell.
        for (uint32_t i = 0; i < c->c45Count; ++i)
            if (c->c45[i].devAddr == 4 && c->c45[i].phy == port && c->c45[i].reg == 0x2000)
                r = &c->c45[i];
        // A register not touched before gets a new cell that starts at 0, so powering down stores
        // 0x800. When the table is full r stays null and the call fails.
        if (!r && c->c45Count < kC45Capacity) {
            r = &c->c45[c->c45Count++];
            *r = C45Register{4, static_cast<uint16_t>(port), 0x2000, 0};
        }
        // Only bit 11 changes. Powering up a cell that holds 0x1840 leaves 0x1040.
        if (r)
            r->value = static_cast<uint16_t>(powerDown ? r->value | 0x800 : r->value & ~0x800);
        else
            rc = kFail;
    }
    logCall("msdSerdesPowerDown", rc, "dev=%u port=%d powerDown=%d", devNum, port, powerDown);
    return rc;
}

// The lowest bit of led picks the half of register 22: even numbers use bits 0 to 3, odd ones bits
// 4 to 7. Mode 3 for led 1 is stored as 0x30, and the other half is kept.
int msdLedModeSet(uint8_t devNum, int port, int led, uint32_t mode)
{
    return setPortField("msdLedModeSet", devNum, port, ledField(led), mode);
}

int msdPortSchedSet(uint8_t devNum, int port, uint32_t mode) { return setPortField("msdPortSchedSet", devNum, port, kSchedMode, mode); }

// Reads the register directly and extracts the three mode bits. The caller's mode is written only
// on success.
int msdPortSchedGet(uint8_t devNum, int port, uint32_t* mode)
{
    int rc = kOk;
    if (faulted("msdPortSchedGet", rc))
        return rc;
    MsdDev* d = device(devNum);
    uint16_t reg = 0;
    if (!validPort(d, port) || !mode)
        rc = kBadParam;
    else if (d->cfg.readMii(devNum, static_cast<uint8_t>(d->portSmiBase + static_cast<uint32_t>(port)), kSchedMode.reg, &reg) != 0)
        rc = kFail;
    else
        *mode = fieldGet(kSchedMode, reg);
    // mode may be null or unset after a failure, so it is dereferenced only when rc is kOk.
    logCall("msdPortSchedGet", rc, "dev=%u port=%d mode=%u", devNum, port, rc == kOk ? *mode : 0);
    return rc;
}

int msdQosPortCosToQueueSet(uint8_t devNum, int port, uint8_t cos, uint8_t queue)
{
    int rc = kOk;
    if (faulted("msdQosPortCosToQueueSet", rc))
        return rc;
    MsdDev* d = device(devNum);
    ChipState* c = chip();
    // cos and queue both run from 0 to 7. The port and cos checks also keep the table index below
    // in range.
    if (!validPort(d, port) || !c || cos > 7 || queue > 7) {
        rc = kBadParam;
    } else {
        ChipLock lock(c);
        c->cosToQueue[port][cos] = queue;
    }
    logCall("msdQosPortCosToQueueSet", rc, "dev=%u port=%d cos=%u queue=%u", devNum, port, cos, queue);
    return rc;
}

int msdPortFlowControlEnableSet(uint8_t devNum, int port, int enable, uint32_t mode)
{
    // The upper bit of the field means enabled and the lower one carries the mode. Enabled with
    // mode 1 gives 3, stored as 0xc0; mode 0 gives 2, stored as 0x80; disabled gives 0 whatever
    // the mode.
    return setPortField("msdPortFlowControlEnableSet", devNum, port, kFlowControl, enable ? (mode & 1) | 2 : 0);
}

int msdSetSMIC45PhyReg(uint8_t devNum, uint8_t devAddr, uint8_t phyAddr, uint16_t reg, uint16_t data)
{
    int rc = kOk;
    if (faulted("msdSetSMIC45PhyReg", rc))
        return rc;
    MsdDev* d = device(devNum);
    ChipState* c = chip();
    if (!d || !c) {
        rc = kBadParam;
    } else {
        // The driver semaphore is taken before the chip lock, as in msdVlanEntryAdd, and scope
        // exit releases them in reverse. Keep this order in new code, since mixed orders can
        // deadlock.
        DriverLock lock(d, d->phyRegsSem);
        ChipLock chipLock(c);
        C45Register* r = nullptr;
        for (uint32_t i = 0; i < c->c45Count; ++i)
            if (c->c45[i].devAddr == devAddr && c->c45[i].phy == phyAddr && c->c45[i].reg == reg)
                r = &c->c45[i];
        if (!r && c->c45Count < kC45Capacity)
            r = &c->c45[c->c45Count++];
        // The whole cell is rewritten, which also gives a newly appended cell its key.
        if (r)
            *r = C45Register{devAddr, phyAddr, reg, data};
        else
            rc = kFail;
    }
    logCall("msdSetSMIC45PhyReg", rc, "dev=%u devAddr=%u phy=%u reg=0x%x data=0x%x", devNum, devAddr, phyAddr, reg, data);
    return rc;
}

int msdFdbMacEntryAdd(uint8_t devNum, MsdAtuEntry* entry)
{
    int rc = kOk;
    if (faulted("msdFdbMacEntryAdd", rc))
        return rc;
    MsdDev* d = device(devNum);
    if (!d || !entry) {
        rc = kBadParam;
    } else {
        DriverLock lock(d, d->atuRegsSem);
        rc = fdbAdd(*entry) == 0 ? kOk : kFail;
    }
    logCall("msdFdbMacEntryAdd", rc, "dev=%u fid=%u vec=0x%x state=%u", devNum, entry ? entry->fid : 0,
            entry ? entry->portVec : 0, entry ? entry->entryState : 0);
    return rc;
}

// An address that is not in the table is no error: the call returns kOk with found set to 0.
// Callers have to check both values.
int msdFdbMacEntryFind(uint8_t devNum, const uint8_t* macAddr, uint32_t fid, MsdAtuEntry* entry, int* found)
{
    int rc = kOk;
    if (faulted("msdFdbMacEntryFind", rc))
        return rc;
    MsdDev* d = device(devNum);
    if (!d || !macAddr || !entry || !found) {
        rc = kBadParam;
    } else {
        DriverLock lock(d, d->atuRegsSem);
        *found = fdbFind(macAddr, fid, entry) ? 1 : 0;
    }
    logCall("msdFdbMacEntryFind", rc, "dev=%u fid=%u found=%d", devNum, fid, rc == kOk ? *found : 0);
    return rc;
}

// The key is the address together with fid, so the same address under another fid is not asked
// for. Any nonzero result of fdbDelete is reported as kFail.
int msdFdbMacEntryDelete(uint8_t devNum, const uint8_t* macAddr, uint32_t fid)
{
    int rc = kOk;
    if (faulted("msdFdbMacEntryDelete", rc))
        return rc;
    MsdDev* d = device(devNum);
    if (!d || !macAddr) {
        rc = kBadParam;
    } else {
        DriverLock lock(d, d->atuRegsSem);
        rc = fdbDelete(macAddr, fid) == 0 ? kOk : kFail;
    }
    logCall("msdFdbMacEntryDelete", rc, "dev=%u fid=%u", devNum, fid);
    return rc;
}

// Fetches one batch of the address table per call. startAddr goes out as the continuation value
// and comes back with the next one, so the caller passes it in again to go on. The entries array
// must have room for kMsdRmuAtuEntriesPerCall items. On failure startAddr keeps its value, so the
// same batch can be asked for again.
int msdRMUAtuDump(uint8_t devNum, uint32_t* startAddr, uint32_t* numOfEntries, MsdAtuEntry* entries)
{
    using namespace tvchip::rmu;
    int rc = kOk;
    if (faulted("msdRMUAtuDump", rc))
        return rc;
    MsdDev* d = device(devNum);
    if (!d || !startAddr || !numOfEntries || !entries || !d->rmuMode) {
        logCall("msdRMUAtuDump", kFail, "dev=%u no RMU", devNum);
        return kFail;
    }
    uint8_t request[64] = {};
    // The frame starts like any Ethernet frame, with the destination in bytes 0 to 5 and the type
    // at 12. Bytes 6 to 11 are left at zero here.
    std::memcpy(request, kChipRmuMac, 6);
    put16(request + 12, kMsdRmuEtherType);
    // Only the low five bits of the base address go into the frame, so 33 would be sent as 1.
    request[kDeviceByte] = static_cast<uint8_t>(d->baseRegAddr & 0x1f);
    put16(request + kCommandOffset, kAtuDump);
    put16(request + kCountOffset, kMsdRmuAtuEntriesPerCall);
    put32(request + kContinuationOffset, *startAddr);
    uint8_t answer[kMaxFrame + 4];
    // The exchange receives the address of this pointer and may redirect it, so the answer is read
    // through answerPtr and not through the array. answerLength goes in as the capacity and comes
    // back as the length received.
    uint8_t* answerPtr = answer;
    uint32_t answerLength = sizeof answer;
    *numOfEntries = 0;
    // The length tests stand before the get16 calls, so no header field is read from an answer
    // that is too short to hold it.
    if (d->cfg.rmuTxRx(request, kRequestItems, &answerPtr, &answerLength) != 0 || answerLength < kAnswerItems ||
        answerLength > sizeof answer || get16(answerPtr + kCommandOffset) != kAtuDump ||
        get16(answerPtr + kStatusOffset) != 0) {
        logCall("msdRMUAtuDump", kFail, "dev=%u start=%u", devNum, *startAddr);
        return kFail;
    }
    uint32_t count = get16(answerPtr + kCountOffset);
    // The first test protects the caller's array, the second keeps the loop from reading past the
    // received bytes.
    if (count > kMsdRmuAtuEntriesPerCall || kAnswerItems + count * kAtuItemLength > answerLength) {
        logCall("msdRMUAtuDump", kFail, "dev=%u short answer", devNum);
        return kFail;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // An item holds the address in bytes 0 to 5, the port vector at 6, the fid at 10 and four
        // single-byte fields from 12 to 15.
        const uint8_t* p = answerPtr + kAnswerItems + i * kAtuItemLength;
        MsdAtuEntry e{};
        std::memcpy(e.macAddr, p, 6);
        e.portVec = get32(p + 6);
        e.fid = get16(p + 10);
        e.entryState = p[12];
        e.macQPri = p[13];
        e.macFPri = p[14];
        e.lag = p[15];
        entries[i] = e;
    }
    // Kept for the log line, because startAddr is overwritten before it is written.
    uint32_t first = *startAddr;
    *numOfEntries = count;
    *startAddr = get32(answerPtr + kContinuationOffset);
    logCall("msdRMUAtuDump", kOk, "dev=%u start=%u count=%u next=%u", devNum, first, count, *startAddr);
    return kOk;
}

// Adds a VLAN or replaces the one with the same vid, so a vid appears once in the table and a
// repeated add uses no extra room. A new vid fails once the table is full, but replacing still
// works.
int msdVlanEntryAdd(uint8_t devNum, MsdVtuEntry* entry)
{
    int rc = kOk;
    if (faulted("msdVlanEntryAdd", rc))
        return rc;
    MsdDev* d = device(devNum);
    ChipState* c = chip();
    if (!d || !entry || !c || entry->vid > 4095) {
        rc = kBadParam;
    } else {
        DriverLock lock(d, d->tblRegsSem);
        ChipLock chipLock(c);
        uint32_t i = 0;
        // Ends with i equal to vtuCount when no entry has this vid, which selects the append
        // branch below.
        while (i < c->vtuCount && c->vtu[i].vid != entry->vid)
            ++i;
        if (i < c->vtuCount)
            c->vtu[i] = *entry;
        else if (c->vtuCount < kVtuCapacity)
            c->vtu[c->vtuCount++] = *entry;
        else
            rc = kFail;
    }
    logCall("msdVlanEntryAdd", rc, "dev=%u vid=%u fid=%u", devNum, entry ? entry->vid : 0, entry ? entry->fid : 0);
    return rc;
}

int msdVtuDump(uint8_t devNum)
{
    int rc = kOk;
    if (faulted("msdVtuDump", rc))
        return rc;
    ChipState* c = chip();
    if (!device(devNum) || !c) {
        rc = kBadParam;
    } else {
        // The lock is held while printing, so the listing shows one consistent state of the table.
        ChipLock lock(c);
        std::printf("VID  FID  member tags\n");
        for (uint32_t i = 0; i < c->vtuCount; ++i) {
            std::printf("%4u %4u ", c->vtu[i].vid, c->vtu[i].fid);
            for (uint32_t t : c->vtu[i].memberTagP)
                std::printf(" %u", t);
            std::printf("\n");
        }
    }
    logCall("msdVtuDump", rc, "dev=%u", devNum);
    return rc;
}

int msdTcamEntryAdd(uint8_t devNum, uint32_t tcamPointer, const uint8_t* entry, uint32_t length)
{
    int rc = kOk;
    if (faulted("msdTcamEntryAdd", rc))
        return rc;
    ChipState* c = chip();
    if (!device(devNum) || !c || !entry) {
        rc = kBadParam;
    } else {
        ChipLock lock(c);
        ++c->tcamCount;
    }
    logCall("msdTcamEntryAdd", rc, "dev=%u pointer=%u length=%u", devNum, tcamPointer, length);
    return rc;
}

} // extern "C"
