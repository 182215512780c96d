// DSDT-style driver stand-in. Port settings live in the chip's port registers and are reached
// only through the board's MII callbacks; tables are the chip model's. Every call is logged
// with its result and honours injected faults.
#include "qdDrv.h"
#include "tvChip/ChipModel.h"
#include "PortFields.h"

#include <cstring>

using namespace tvchip;

namespace {

// Implements the C driver calls for a device structure that the caller owns and qdLoadDriver fills
// in. The port calls are thin wrappers that name a register field and go through setPortField or
// getPortField, which reach the chip by the device's MII callbacks. Address table calls convert
// between the driver's entry type and the model's and hold a driver semaphore meanwhile. The MII
// callbacks used here report success as 1, whereas these functions return 0 for it.
constexpr int kOk = 0;
constexpr int kFail = 1;
constexpr int kBadParam = 4;
constexpr int kNoSuchEntry = 0xb;

// When this returns true the fault has been logged and rc holds its status, so the caller only has
// to return rc.
bool faulted(const char* call, int& rc)
{
    int status = kFail;
    if (!takeFault(call, &status))
        return false;
    rc = status;
    logCall(call, rc, "injected");
    return true;
}

// Also rejects a null device and one whose load did not finish, so the helpers below can use the
// callbacks without further checks.
bool validPort(const QdDev* dev, int port) { return dev && dev->loaded && port >= 0 && port < dev->numOfPorts; }

int portAddress(const QdDev* dev, int port) { return static_cast<int>(dev->portSmiBase) + port; }

// The caller's value is written only when the read succeeds.
int readField(QdDev* dev, int port, PortField f, uint32_t* value)
{
    unsigned reg = 0;
    if (dev->readMii(dev, static_cast<unsigned>(portAddress(dev, port)), f.reg, &reg) != 1)
        return kFail;
    *value = fieldGet(f, static_cast<uint16_t>(reg));
    return kOk;
}

// Keeps the neighbouring bits by reading before writing. Register 4 holds both the port state and
// the egress flood setting: writing state 3 over 0x000c gives 0x000f. If the read fails, nothing
// is written.
int writeField(QdDev* dev, int port, PortField f, uint32_t value)
{
    unsigned reg = 0;
    unsigned smi = static_cast<unsigned>(portAddress(dev, port));
    if (dev->readMii(dev, smi, f.reg, &reg) != 1)
        return kFail;
    return dev->writeMii(dev, smi, f.reg, fieldSet(f, static_cast<uint16_t>(reg), value)) == 1 ? kOk : kFail;
}

int setPortField(const char* call, QdDev* dev, int port, PortField f, uint32_t value)
{
    int rc = kOk;
    if (faulted(call, rc))
        return rc;
    rc = validPort(dev, port) ? writeField(dev, port, f, value) : kBadParam;
    logCall(call, rc, "port=%d value=%u", port, value);
    return rc;
}

// Counterpart of setPortField. A null value pointer is a bad parameter, and the log reads through
// the pointer only after success.
int getPortField(const char* call, QdDev* dev, int port, PortField f, uint32_t* value)
{
    int rc = kOk;
    if (faulted(call, rc))
        return rc;
    rc = validPort(dev, port) && value ? readField(dev, port, f, value) : kBadParam;
    logCall(call, rc, "port=%d value=%u", port, rc == kOk ? *value : 0);
    return rc;
}

// Holds one of the device's driver locks around a table operation.
class DriverLock {
public:
    // Uses the device's callbacks at once, so the device must already have been checked and
    // loaded.
    DriverLock(QdDev* dev, uint32_t handle) : dev_(dev), handle_(handle) { dev_->semTake(handle_, 0); }
    ~DriverLock() { dev_->semGive(handle_); }
    // Copies are forbidden because each would release the semaphore again.
    DriverLock(const DriverLock&) = delete;
    DriverLock& operator=(const DriverLock&) = delete;

private:
    QdDev* dev_;
    uint32_t handle_;
};

// Starts from zero, so model fields without a counterpart here, such as macFPri and lag, stay 0.
// DBNum is cut to 16 bits to fit fid.
MsdAtuEntry toModel(const GtAtuEntry& e)
{
    MsdAtuEntry m{};
    std::memcpy(m.macAddr, e.macAddr, 6);
    m.portVec = e.portVec;
    m.fid = static_cast<uint16_t>(e.DBNum);
    m.entryState = e.entryState;
    m.macQPri = e.prio;
    return m;
}

// The reverse of toModel. macFPri and lag are dropped, so an entry that is read and added again
// loses them.
GtAtuEntry fromModel(const MsdAtuEntry& m)
{
    GtAtuEntry e{};
    std::memcpy(e.macAddr, m.macAddr, 6);
    e.portVec = m.portVec;
    e.DBNum = m.fid;
    e.entryState = m.entryState;
    e.prio = m.macQPri;
    return e;
}

} // namespace

extern "C" {

// Prepares dev in place: identity and callbacks first, then a probe of the switch, then the
// semaphores. A refused config leaves dev untouched, but a later failure leaves it cleared of its
// old contents and not loaded.
int qdLoadDriver(QdSysConfig* cfg, QdDev* dev)
{
    int rc = kOk;
    if (faulted("qdLoadDriver", rc))
        return rc;
    ChipState* c = chip();
    if (!cfg || !dev || !c || !cfg->readMii || !cfg->writeMii || !cfg->semCreate || !cfg->semTake || !cfg->semGive) {
        logCall("qdLoadDriver", kFail, "no chip or callbacks");
        return kFail;
    }
    // This also clears the loaded flag, so until the end of a successful load the other calls
    // answer kBadParam.
    std::memset(static_cast<void*>(dev), 0, sizeof *dev);
    dev->devNum = cfg->devNum;
    dev->cpuPort = cfg->cpuPort;
    dev->smiMode = cfg->smiMode;
    dev->baseAddress = cfg->baseAddress;
    // The callbacks have to be in place before the probe, because readMii is handed dev itself.
    dev->readMii = cfg->readMii;
    dev->writeMii = cfg->writeMii;
    dev->semCreate = cfg->semCreate;
    dev->semDelete = cfg->semDelete;
    dev->semTake = cfg->semTake;
    dev->semGive = cfg->semGive;
    dev->numOfPorts = static_cast<uint8_t>(c->id.numPorts);
    // One bit for each port: 7 ports give 0x7f.
    dev->validPortVec = (1u << c->id.numPorts) - 1;
    dev->portSmiBase = static_cast<uint32_t>(portSmiAddress(*c, 0));
    dev->devGroup = c->id.devGroup;
    dev->deviceId = c->id.deviceId;

    unsigned product = 0;
    // Register 3 of port 0 must match the device id in its upper 12 bits; the low four may differ.
    if (cfg->readMii(dev, dev->portSmiBase, 3, &product) != 1 || (product & 0xfff0) != (c->id.deviceId & 0xfff0)) {
        logCall("qdLoadDriver", kFail, "devNum=%u no switch answers", cfg->devNum);
        return kFail;
    }
    struct { uint32_t* handle; const char* name; } locks[] = {
        {&dev->multiAddrSem, "MULTI_ADDR_SEM"}, {&dev->atuRegsSem, "ATU_REGS_SEM"},
        {&dev->vtuRegsSem, "VTU_REGS_SEM"},     {&dev->statsRegsSem, "STATS_REGS_SEM"},
        {&dev->pirlRegsSem, "PIRL_REGS_SEM"},   {&dev->tblRegsSem, "TBL_REGS_SEM"},
        {&dev->phyRegsSem, "PHY_REGS_SEM"},
    };
    // Each row points at a field of dev, so the handles land there directly. A handle of 0 means
    // that the semaphore could not be created.
    for (auto& l : locks) {
        *l.handle = cfg->semCreate(cfg->devNum, l.name);
        if (*l.handle == 0) {
            logCall("qdLoadDriver", kFail, "devNum=%u semCreate(%s)", cfg->devNum, l.name);
            return kFail;
        }
    }
    // Set last, since this flag is what lets the other calls use the device.
    dev->loaded = 1;
    logCall("qdLoadDriver", kOk, "devNum=%u cpuPort=%u initPorts=%u smiMode=%u base=%u", cfg->devNum, cfg->cpuPort,
            cfg->initPorts, cfg->smiMode, cfg->baseAddress);
    return kOk;
}

// The mode takes two bits, so a larger value is trimmed by the field mask: 5 would be stored as 1,
// although the log shows 5.
int gprtSetIngressMode(QdDev* dev, int port, uint32_t mode) { return setPortField("gprtSetIngressMode", dev, port, kIngressMode, mode); }
int gprtGetIngressMode(QdDev* dev, int port, uint32_t* mode) { return getPortField("gprtGetIngressMode", dev, port, kIngressMode, mode); }
int gprtSetEgressFlood(QdDev* dev, int port, uint32_t mode) { return setPortField("gprtSetEgressFlood", dev, port, kEgressFlood, mode); }
int gprtSetPortSpeed(QdDev* dev, int port, uint32_t speed) { return setPortField("gprtSetPortSpeed", dev, port, kPortSpeed, speed); }
int gstpSetPortState(QdDev* dev, int port, uint32_t state) { return setPortField("gstpSetPortState", dev, port, kPortState, state); }
int gstpGetPortState(QdDev* dev, int port, uint32_t* state) { return getPortField("gstpGetPortState", dev, port, kPortState, state); }
int grcGetLimitMode(QdDev* dev, int port, uint32_t* mode) { return getPortField("grcGetLimitMode", dev, port, kLimitMode, mode); }
// The four priority rates fill one whole 16-bit register each, from 12 for priority 0 to 15 for
// priority 3.
int grcGetPri0Rate(QdDev* dev, int port, uint32_t* rate) { return getPortField("grcGetPri0Rate", dev, port, kPriRate[0], rate); }
int grcGetPri1Rate(QdDev* dev, int port, uint32_t* rate) { return getPortField("grcGetPri1Rate", dev, port, kPriRate[1], rate); }
int grcGetPri2Rate(QdDev* dev, int port, uint32_t* rate) { return getPortField("grcGetPri2Rate", dev, port, kPriRate[2], rate); }
int grcGetPri3Rate(QdDev* dev, int port, uint32_t* rate) { return getPortField("grcGetPri3Rate", dev, port, kPriRate[3], rate); }
int grcGetEgressRate(QdDev* dev, int port, uint32_t* rate) { return getPortField("grcGetEgressRate", dev, port, kEgressRate, rate); }

// PHY registers sit behind the switch; the model keeps them per port.
int gprtPortPowerDown(QdDev* dev, int port, int powerDown)
{
    int rc = kOk;
    if (faulted("gprtPortPowerDown", rc))
        return rc;
    ChipState* c = chip();
    if (!validPort(dev, port) || !c) {
        rc = kBadParam;
    } else {
        // Driver semaphore first, chip lock second; the scope releases them in reverse.
        // gprtPhyIntEnable uses the same order, and new code should too.
        DriverLock lock(dev, dev->phyRegsSem);
        ChipLock chipLock(c);
        // Bit 11 of PHY register 0 is the standard power-down bit. The other bits are kept: 0x1140
        // becomes 0x1940 and goes back to 0x1140 on power up.
        c->phyRegs[port][0] = static_cast<uint16_t>(powerDown ? c->phyRegs[port][0] | 0x800 : c->phyRegs[port][0] & ~0x800);
    }
    logCall("gprtPortPowerDown", rc, "port=%d powerDown=%d", port, powerDown);
    return rc;
}

int gprtPhyIntEnable(QdDev* dev, int port, uint16_t mask)
{
    int rc = kOk;
    if (faulted("gprtPhyIntEnable", rc))
        return rc;
    ChipState* c = chip();
    if (!validPort(dev, port) || !c) {
        rc = kBadParam;
    } else {
        DriverLock lock(dev, dev->phyRegsSem);
        ChipLock chipLock(c);
        // Replaces the whole register, so the mask must name all wanted interrupts, not just
        // additional ones.
        c->phyRegs[port][18] = mask;
    }
    logCall("gprtPhyIntEnable", rc, "port=%d mask=0x%x", port, mask);
    return rc;
}

int gfdbAddMacEntry(QdDev* dev, GtAtuEntry* entry)
{
    int rc = kOk;
    if (faulted("gfdbAddMacEntry", rc))
        return rc;
    if (!dev || !dev->loaded || !entry) {
        rc = kBadParam;
    } else {
        DriverLock lock(dev, dev->atuRegsSem);
        rc = fdbAdd(toModel(*entry)) == 0 ? kOk : kFail;
    }
    // This line also runs for a rejected call, so every field is guarded against a null entry.
    logCall("gfdbAddMacEntry", rc, "mac=%02x:%02x:%02x:%02x:%02x:%02x db=%u vec=0x%x state=%u",
            entry ? entry->macAddr[0] : 0, entry ? entry->macAddr[1] : 0, entry ? entry->macAddr[2] : 0,
            entry ? entry->macAddr[3] : 0, entry ? entry->macAddr[4] : 0, entry ? entry->macAddr[5] : 0,
            entry ? entry->DBNum : 0, entry ? entry->portVec : 0, entry ? entry->entryState : 0);
    return rc;
}

int gfdbDelMacEntry(QdDev* dev, const uint8_t* macAddr)
{
    int rc = kOk;
    if (faulted("gfdbDelMacEntry", rc))
        return rc;
    if (!dev || !dev->loaded || !macAddr) {
        rc = kBadParam;
    } else {
        DriverLock lock(dev, dev->atuRegsSem);
        // No database number is passed, only the address. A result of zero removed entries is
        // reported as kNoSuchEntry, not as success.
        rc = fdbDeleteEverywhere(macAddr) > 0 ? kOk : kNoSuchEntry;
    }
    logCall("gfdbDelMacEntry", rc, "mac=%02x:%02x:%02x:%02x:%02x:%02x", macAddr ? macAddr[0] : 0, macAddr ? macAddr[1] : 0,
            macAddr ? macAddr[2] : 0, macAddr ? macAddr[3] : 0, macAddr ? macAddr[4] : 0, macAddr ? macAddr[5] : 0);
    return rc;
}

// entry is both key and result: the caller fills in the address and DBNum, and a hit overwrites
// the whole structure. A miss returns kOk with found set to 0.
int gfdbFindAtuMacEntry(QdDev* dev, GtAtuEntry* entry, int* found)
{
    int rc = kOk;
    if (faulted("gfdbFindAtuMacEntry", rc))
        return rc;
    if (!dev || !dev->loaded || !entry || !found) {
        rc = kBadParam;
    } else {
        DriverLock lock(dev, dev->atuRegsSem);
        // The lookup fills a separate model entry, so a miss leaves the caller's entry as it was.
        MsdAtuEntry m{};
        *found = fdbFind(entry->macAddr, entry->DBNum, &m) ? 1 : 0;
        if (*found)
            *entry = fromModel(m);
    }
    logCall("gfdbFindAtuMacEntry", rc, "db=%u found=%d", entry ? entry->DBNum : 0, found && rc == kOk ? *found : 0);
    return rc;
}

int gfdbGetAtuDynamicCount(QdDev* dev, uint32_t* count)
{
    int rc = kOk;
    if (faulted("gfdbGetAtuDynamicCount", rc))
        return rc;
    if (!dev || !dev->loaded || !count) {
        rc = kBadParam;
    } else {
        DriverLock lock(dev, dev->atuRegsSem);
        *count = fdbDynamicCount();
    }
    logCall("gfdbGetAtuDynamicCount", rc, "count=%u", rc == kOk ? *count : 0);
    return rc;
}

// Common step of the table walk, with the caller's entry as the cursor. Set DBNum, call
// gfdbGetAtuEntryFirst, then pass the same entry to gfdbGetAtuEntryNext until kNoSuchEntry comes
// back. No position is kept in the driver, so the address must not be changed between calls.
static int atuWalk(const char* call, QdDev* dev, GtAtuEntry* entry, bool first)
{
    int rc = kOk;
    if (faulted(call, rc))
        return rc;
    if (!dev || !dev->loaded || !entry) {
        rc = kBadParam;
    } else {
        DriverLock lock(dev, dev->atuRegsSem);
        MsdAtuEntry m{};
        // A null address asks for the start of the walk; otherwise it goes on from the address in
        // entry. At the end entry keeps its last contents.
        if (fdbNext(entry->DBNum, first ? nullptr : entry->macAddr, &m))
            *entry = fromModel(m);
        else
            rc = kNoSuchEntry;
    }
    logCall(call, rc, "db=%u", entry ? entry->DBNum : 0);
    return rc;
}

int gfdbGetAtuEntryFirst(QdDev* dev, GtAtuEntry* entry) { return atuWalk("gfdbGetAtuEntryFirst", dev, entry, true); }
int gfdbGetAtuEntryNext(QdDev* dev, GtAtuEntry* entry) { return atuWalk("gfdbGetAtuEntryNext", dev, entry, false); }

} // extern "C"
