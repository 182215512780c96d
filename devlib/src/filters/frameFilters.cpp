// CPU-port frame filters: data registers, selector and strobe, then the enable bit in
// register 0. Name buffers are whole 10-byte chunks, so the last chunk never reads past them.
#include "tvSwitch/frameFilters.h"
#include "tvSwitch/driverLocks.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

// Sets up frame filters through registers reached with the device's MII callbacks. Filters with an
// enable bit go through enableFilter, which loads data words, strobes them under a selector and
// then sets the bit in register 0; disableFilter clears that bit again. Station and alias names
// are loaded in ten-byte chunks by loadName instead and do not touch register 0. Multi-register
// sequences run under SequenceLock, because the filters share the data, selector and strobe
// registers.
constexpr unsigned kFilterDevice = 30;
constexpr unsigned kEnableReg = 0;
constexpr unsigned kChunkReg = 11;
constexpr unsigned kAliasReg = 12;
constexpr unsigned kSelectReg = 21;
constexpr unsigned kStrobeReg = 22;
constexpr unsigned kSourceMacModeReg = 24;
constexpr unsigned kMasterBit = 0x1;
constexpr int kStationNameMax = 240;
constexpr int kAliasNameMax = 255;
constexpr int kChunk = 10;
// A name buffer covers the chunk at (length / 10) x 10 whole: 250 and 260 bytes.
constexpr int wholeChunks(int maxLength) { return (maxLength / kChunk + 1) * kChunk; }
// 240 / 10 + 1 gives 25 chunks and 255 / 10 + 1 gives 26, so the chunk at offset 250 still lies
// inside the 260 bytes.
static_assert(wholeChunks(kStationNameMax) == 250 && wholeChunks(kAliasNameMax) == 260);

enum Selector : unsigned { oui = 1, sourceMac = 2, frameId = 3, arpIp = 4, mrpId = 5, stationName = 6, aliasName = 7 };

// Holds the sequence lock of the device, when this process has the lock segment.
class SequenceLock {
public:
    explicit SequenceLock(const QdDev* device)
        : handle_(tvswitch::lockHandle(device->devNum, tvswitch::kHwAccessRegsLock)), held_(shmData && takeLock(handle_, 0) == 0) {}
    ~SequenceLock()
    {
        if (held_)
            giveLock(handle_);
    }
    // A copy would give the same lock back twice.
    SequenceLock(const SequenceLock&) = delete;
    SequenceLock& operator=(const SequenceLock&) = delete;

private:
    // Must stay declared before held_, since members are initialised in this order and takeLock
    // needs the handle.
    uint32_t handle_;
    bool held_;
};

// A missing callback counts as a failed access, and 1 is the only callback result taken as
// success.
bool readReg(QdDev* d, unsigned reg, unsigned* value) { return d->readMii && d->readMii(d, kFilterDevice, reg, value) == 1; }
bool writeReg(QdDev* d, unsigned reg, unsigned value) { return d->writeMii && d->writeMii(d, kFilterDevice, reg, value & 0xffff) == 1; }

// The selector has to be in place before the strobe is written, and the data registers before
// both.
bool strobe(QdDev* d, unsigned selector) { return writeReg(d, kSelectReg, selector) && writeReg(d, kStrobeReg, 1); }

// Loads the data words for `selector` (none when empty), then sets `bits` in register 0.
int enableFilter(QdDev* d, unsigned bits, unsigned selector, std::initializer_list<unsigned> data)
{
    if (!d)
        return -1;
    SequenceLock lock(d);
    unsigned enable = 0;
    // Register 0 is read before anything is written, so a failed read ends the call with the
    // registers unchanged.
    if (!readReg(d, kEnableReg, &enable))
        return -1;
    // Selector 0 stands for a filter without data, where only the enable bit matters.
    if (selector) {
        unsigned reg = 1;
        for (unsigned word : data)
            if (!writeReg(d, reg++, word))
                return -1;
        if (!strobe(d, selector))
            return -1;
    }
    // The bit is added after the data was strobed, so a failed load returns without enabling the
    // filter. Bits of other filters are kept.
    unsigned written = enable | bits;
    if (!writeReg(d, kEnableReg, written))
        return -1;
    // Result 1 means the bit was written but the master bit is clear. Setting 0x4 on 0x0000 writes
    // 0x0004 and returns 1; on 0x0001 it writes 0x0005 and returns 0.
    return (written & kMasterBit) ? 0 : 1;
}

// Clears one bit and leaves the other filters and the loaded data words alone: removing 0x4 from
// 0x0005 writes 0x0001.
int disableFilter(QdDev* d, unsigned bit)
{
    if (!d)
        return -1;
    SequenceLock lock(d);
    unsigned enable = 0;
    if (!readReg(d, kEnableReg, &enable))
        return -1;
    return writeReg(d, kEnableReg, enable & ~bit) ? 0 : -1;
}

// Strobes a zero as the first byte at chunk offset 0. The caller must already hold the sequence
// lock, as for loadName and aliasCommand.
bool clearName(QdDev* d, unsigned selector)
{
    return writeReg(d, kChunkReg, 0) && writeReg(d, 1, 0) && strobe(d, selector);
}

// Writes the chunks from the last one down to offset 0; buf holds whole chunks.
bool loadName(QdDev* d, unsigned selector, const uint8_t* buf, int length)
{
    if (!clearName(d, selector))
        return false;
    // Length 23 writes offsets 20, 10 and 0, with zeros from the buffer after byte 22. Length 20
    // also starts at offset 20, so an all-zero chunk follows the name, and length 0 writes one
    // zero chunk.
    for (int n = (length / kChunk) * kChunk; n >= 0; n -= kChunk) {
        if (!writeReg(d, kChunkReg, static_cast<unsigned>(n)))
            return false;
        for (int i = 0; i < kChunk; ++i)
            if (!writeReg(d, static_cast<unsigned>(1 + i), buf[n + i]))
                return false;
        if (!strobe(d, selector))
            return false;
    }
    return true;
}

// Strobes the command, then strobes a 0 in the same register so the command does not stay there.
// The callers send 1 or 2 after loading a name and 3 to disable all alias names.
bool aliasCommand(QdDev* d, unsigned command)
{
    return writeReg(d, kAliasReg, command) && strobe(d, aliasName) && writeReg(d, kAliasReg, 0) && strobe(d, aliasName);
}

} // namespace

extern "C" {

int enableOuiFilter(QdDev* device, const uint8_t* oui)
{
    if (!oui)
        return -1;
    return enableFilter(device, 0x1, Selector::oui, {oui[0], oui[1], oui[2]});
}
// Bit 0x1 is also the master bit that enableFilter tests, so after this call enabling another
// filter returns 1 until the OUI filter is enabled again.
int disableOuiFilter(QdDev* device) { return disableFilter(device, 0x1); }

int enablePnSourceMacFilter(QdDev* device, const uint8_t* mac)
{
    if (!mac)
        return -1;
    return enableFilter(device, 0x2, sourceMac, {mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]});
}
int disablePnSourceMacFilter(QdDev* device) { return disableFilter(device, 0x2); }

int enablePnFrameIdFilter(QdDev* device, uint16_t id) { return enableFilter(device, 0x4, frameId, {id}); }
int disablePnFrameIdFilter(QdDev* device) { return disableFilter(device, 0x4); }
int enablePnFrameIdRangeFilter(QdDev* device) { return enableFilter(device, 0x8, 0, {}); }
int disablePnFrameIdRangeFilter(QdDev* device) { return disableFilter(device, 0x8); }

int enableArpIpFilter(QdDev* device, const uint8_t* a)
{
    if (!a)
        return -1;
    return enableFilter(device, 0x10, arpIp, {a[0], a[1], a[2], a[3]});
}
int disableArpIpFilter(QdDev* device) { return disableFilter(device, 0x10); }

int enableUnknownBroadcastFilter(QdDev* device) { return enableFilter(device, 0x20, 0, {}); }
int disableUnknownBroadcastFilter(QdDev* device) { return disableFilter(device, 0x20); }
int enableIpIdFilter(QdDev* device) { return enableFilter(device, 0x40, 0, {}); }
int disableIpIdFilter(QdDev* device) { return disableFilter(device, 0x40); }

int enableMrpIdFilter(QdDev* device, MrpDomainUuid u)
{
    // Joins two bytes with the first one high: 0x12 and 0x34 give 0x1234. With timeLow split into
    // halves the UUID fills eight words, registers 1 to 8.
    auto pair = [&](int i) { return static_cast<unsigned>(u.rest[i] << 8 | u.rest[i + 1]); };
    return enableFilter(device, 0x80, mrpId,
                        {u.timeLow >> 16, u.timeLow & 0xffff, u.timeMid, u.timeHigh, pair(0), pair(2), pair(4), pair(6)});
}
int disableMrpIdFilter(QdDev* device) { return disableFilter(device, 0x80); }

int enableLldpFilter(QdDev* device) { return enableFilter(device, 0x100, 0, {}); }
int disableLldpFilter(QdDev* device) { return disableFilter(device, 0x100); }

int enablePnStationNameFilter(QdDev* device, const char* name, int length)
{
    // The length must be bounded before the copy into the fixed buffer; a null name is accepted
    // only with length 0.
    if (!device || length < 0 || length > kStationNameMax || (length > 0 && !name))
        return -1;
    uint8_t buf[wholeChunks(kStationNameMax)] = {};
    if (length > 0)
        std::memcpy(buf, name, static_cast<size_t>(length));
    SequenceLock lock(device);
    return loadName(device, stationName, buf, length) ? 0 : -1;
}

int disablePnStationNameFilter(QdDev* device)
{
    if (!device)
        return -1;
    SequenceLock lock(device);
    return clearName(device, stationName) ? 0 : -1;
}

int enablePnAliasNameFilter(QdDev* device, const char* name, int length, int first)
{
    if (!device || length < 0 || length > kAliasNameMax || (length > 0 && !name))
        return -1;
    uint8_t buf[wholeChunks(kAliasNameMax)] = {};
    if (length > 0)
        std::memcpy(buf, name, static_cast<size_t>(length));
    SequenceLock lock(device);
    return loadName(device, aliasName, buf, length) && aliasCommand(device, first ? 1 : 2) ? 0 : -1;
}

int disableAllPnAliasNameFilters(QdDev* device)
{
    if (!device)
        return -1;
    SequenceLock lock(device);
    return aliasCommand(device, 3) ? 0 : -1;
}

int readProfinetSourceMacUsingVlan(QdDev* device, uint32_t* value)
{
    unsigned v = 0;
    if (!device || !value || !readReg(device, kSourceMacModeReg, &v))
        return -1;
    *value = v;
    return 0;
}

} // extern "C"
