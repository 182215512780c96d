// The simulated PoE controller's registers: detection and classification of attached devices,
// power on the pushbutton register only after classification (so the controller code's budget
// decides), measurements while powered, the SRAM download, the reset line, faults and the log.
// Everything runs with the board mutex held; nothing here sleeps or reads a real clock.
#include "tvSwitch/board/PoeModel.h"

#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/seams/Clock.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tvswitch::board {
namespace {

using namespace poereg;

// Registers a write sets as it stands.
constexpr uint8_t kStored[] = {kInterruptMask, kDisconnectEnable, kDetectClassEnable, kPortPower, kSetting50};
constexpr uint8_t kClassInterrupt = 0x10;     // bit 4 of the interrupt register
constexpr uint8_t kOvercurrentClass = 7;
// Must match the code of the valid row in kDetection, since classify compares against it.
constexpr uint8_t kValidDetection = 4;
// Both image start commands are accepted only while the address registers hold this value.
constexpr uint16_t kImageAddress = 0x8000;
constexpr double kDefaultCelsius = 40.0;

// Control commands of a download, in the order the images need them.
constexpr uint8_t kPrepare = 0x01, kFirstStart = 0xC4, kFirstEnd = 0xC5, kSecondStart = 0xC0, kRun = 0x18;

// Detection code by resistance: the first row whose bound is above the resistance.
struct DetectionRow {
    // The bound is exclusive: 26500 ohm is still valid, 26501 is already high. Rows must stay in
    // ascending order because the first match wins.
    uint32_t belowOhm;
    uint8_t code;
};
constexpr DetectionRow kDetection[] = {
    {1000, 1},          // short circuit
    {19000, 3},         // low
    {26501, 4},         // valid
    {UINT32_MAX, 5},    // high
};

// The return after the loop is reached only for UINT32_MAX, which is not below the last bound; it
// gives the same code as that row.
uint8_t detectionOf(const PoeDevice& d)
{
    for (const DetectionRow& row : kDetection) {
        if (d.ohm < row.belowOhm)
            return row.code;
    }
    return 5;
}

// 195.3125 ohm per step, rounded; 255 when out of reach.
uint8_t resistanceSteps(uint32_t ohm)
{
    // The step is 3906250 / 20000 ohm, and half the divisor is added for rounding: 25000 ohm gives
    // 128. The 64-bit product matters, as ohm * 20000 exceeds 32 bits from about 215000 ohm.
    uint64_t steps = (static_cast<uint64_t>(ohm) * 20000u + 1953125u) / 3906250u;
    return steps > 254 ? 255 : static_cast<uint8_t>(steps);
}

// One step is 0.652 degrees, counted from -20: 40 degrees is 60000 / 652, rounded to 92. Clamping
// before the cast keeps values outside the byte range from wrapping.
uint8_t temperatureRaw(double celsius)
{
    double raw = std::round((celsius * 1000.0 + 20000.0) / 652.0);
    return static_cast<uint8_t>(std::clamp(raw, 0.0, 255.0));
}

// Gives the zero-based index into the device array, whereas the public methods count ports from 1.
// Two neighbouring channels share a port, so channels 2 and 3 of node 0 both give 1.
int portOf(int node, int channel) { return node * kPoePortsPerNode + channel / 2; }

// The node and first channel of port 1..4.
struct PortPlace {
    int node;
    int first;
};
// Reverses portOf for a one-based port. With two ports per node, port 4 becomes node 1, first
// channel 2, and the caller also handles channel 3.
PortPlace placeOf(int port) { return {(port - 1) / kPoePortsPerNode, (port - 1) % kPoePortsPerNode * 2}; }
// Each channel has two bits, lowest channel first: 0x0C puts channel 1 in mode 3 and leaves the
// others at 0, which means off.
uint8_t mode(uint8_t modes, int channel) { return (modes >> (2 * channel)) & 3; }
// Looks only at the low half of the status register; powerOn and powerOff change the matching bit
// in the high half together with it.
bool powered(const PoeNode& n, int channel) { return n.regs[kPowerStatus] & (1 << channel); }

// Where a register's value lives: both addresses of an event pair share the even one.
uint8_t storageOf(uint8_t reg)
{
    bool clearingEvent = reg >= kFirstEvent && reg <= kLastEvent && (reg & 1);
    return clearingEvent ? static_cast<uint8_t>(reg - 1) : reg;
}

// Applies the register rules to a PoeChip it only refers to. It keeps no state of its own, so
// callers create one for each operation. A channel moves from detected to classified to powered,
// and the derived registers are recomputed after each change of that state.
class Chip {
public:
    explicit Chip(PoeChip& c) : c_(c) {}

    void updateDiscovery(int node, int channel)
    {
        PoeNode& n = c_.nodes[node];
        const PoeDevice& d = c_.devices[portOf(node, channel)];
        uint8_t discovery = 0, resistance = 0;
        if (d.attached) {
            discovery = detectionOf(d);
            // The class appears in the high half only once the channel is classified. A valid
            // device of class 4 reads 0x04 before and 0x44 after.
            if (n.classified & (1 << channel))
                discovery |= static_cast<uint8_t>(d.pdClass << 4);
            resistance = resistanceSteps(d.ohm);
        }
        n.regs[kDiscovery + channel] = discovery;
        n.regs[kResistance + channel] = resistance;
    }

    // 14-bit readings, low byte first; the port's current splits over its two channels.
    void updateMeasurements(int node, int channel)
    {
        PoeNode& n = c_.nodes[node];
        const PoeDevice& d = c_.devices[portOf(node, channel)];
        uint32_t currentRaw = 0, voltageRaw = 0;
        if (powered(n, channel) && d.attached) {
            // The odd channel takes the remainder, so the shares add up to the load: 351 mA splits
            // into 175 and 176.
            uint32_t share = channel % 2 == 0 ? d.loadMa / 2 : d.loadMa - d.loadMa / 2;
            // Rounded up, so the controller's truncating conversion gives the share back.
            currentRaw = std::min<uint32_t>(static_cast<uint32_t>((uint64_t{share} * 1000000u + 70189u) / 70190u), 0x3FFF);
            // Voltage is rounded to the nearest 3.662 mV step and capped at 14 bits: 54000 mV
            // gives 14746, stored as the bytes 0x9A and 0x39.
            voltageRaw = std::min<uint32_t>((d.loadMv * 1000u + 1831u) / 3662u, 0x3FFF);
        }
        uint8_t* m = &n.regs[kMeasurements + 4 * channel];
        m[0] = static_cast<uint8_t>(currentRaw & 0xFF);
        m[1] = static_cast<uint8_t>(currentRaw >> 8);
        m[2] = static_cast<uint8_t>(voltageRaw & 0xFF);
        m[3] = static_cast<uint8_t>(voltageRaw >> 8);
    }

    // Leaves the classified bit set, so a channel switched off by the pushbutton register can be
    // switched on again without a new classification.
    void powerOff(int node, int channel)
    {
        PoeNode& n = c_.nodes[node];
        // The status bits must be cleared before updateMeasurements runs, since that method reads
        // them to decide that the readings are zero.
        n.regs[kPowerStatus] &= static_cast<uint8_t>(~((1 << channel) | (1 << (4 + channel))));
        n.regs[kAssignedClass + channel] = 0;
        updateMeasurements(node, channel);
    }

    // Only a channel classified since its mode left off, and never an overcurrent class.
    void powerOn(int node, int channel)
    {
        PoeNode& n = c_.nodes[node];
        const PoeDevice& d = c_.devices[portOf(node, channel)];
        if (!(n.classified & (1 << channel)) || !d.attached || d.pdClass == kOvercurrentClass)
            return;
        // Sets the channel's bit in both halves, 0x22 for channel 1. As in powerOff, this has to
        // come before the measurements are refreshed.
        n.regs[kPowerStatus] |= static_cast<uint8_t>((1 << channel) | (1 << (4 + channel)));
        n.regs[kAssignedClass + channel] = static_cast<uint8_t>(d.pdClass << 4);
        updateMeasurements(node, channel);
    }

    // A device with a valid signature on a channel whose mode is not off gets classified.
    void classify(int node, int channel)
    {
        PoeNode& n = c_.nodes[node];
        const PoeDevice& d = c_.devices[portOf(node, channel)];
        if (!d.attached || detectionOf(d) != kValidDetection || mode(n.regs[kMode], channel) == 0)
            return;
        // Set before updateDiscovery, which otherwise would leave the class out of the discovery
        // register. An overcurrent class is recorded here too; it is powerOn that refuses it.
        n.classified |= static_cast<uint8_t>(1 << channel);
        n.regs[kClassEvents] |= static_cast<uint8_t>(1 << (4 + channel));
        n.regs[kInterrupt] |= kClassInterrupt;
        updateDiscovery(node, channel);
    }

    // Takes a channel back to plain detection. The classified bit goes first so that the refreshed
    // discovery value no longer carries a class; a new classify is needed before power can return.
    void forget(int node, int channel)
    {
        c_.nodes[node].classified &= static_cast<uint8_t>(~(1 << channel));
        powerOff(node, channel);
        updateDiscovery(node, channel);
    }

    // Rebuilds the registers as after a reset. Attached devices and their loads, the expected
    // images, pending failures and the finished and lastGood download results survive. Modes
    // become 0, so nothing is classified until the controller code writes kMode again.
    void powerOnValues()
    {
        for (int node = 0; node < kPoeNodes; ++node) {
            PoeNode& n = c_.nodes[node];
            // Wipes all registers, so the revision, temperature and discovery values have to be
            // filled in afterwards.
            std::memset(n.regs, 0, sizeof n.regs);
            n.pointer = 0;
            n.classified = 0;
            n.regs[kRevision] = c_.resetRevision;
            n.regs[kTemperature] = c_.temperatureRaw;
            for (int ch = 0; ch < kPoeChannels; ++ch)
                updateDiscovery(node, ch);
        }
        PoeDownload& d = c_.download;
        d.phase = PoeDownloadPhase::Idle;
        d.outOfOrder = 0;
        // 0xFFFF differs from the image address, so a download must write both address registers
        // before a start command is accepted.
        d.addressLow = d.addressHigh = 0xFF;
        std::fill(std::begin(d.bytes), std::end(d.bytes), 0u);
        std::fill(std::begin(d.crc), std::end(d.crc), 0u);
    }

    void write(int node, uint8_t reg, uint8_t value)
    {
        PoeNode& n = c_.nodes[node];
        if (std::find(std::begin(kStored), std::end(kStored), reg) != std::end(kStored)) {
            n.regs[reg] = value;
        } else if (reg == kMode) {
            // The old value is needed because only changes between off and not off count. Going
            // from 0x0F to 0x03 forgets channel 1 and leaves channel 0 powered; rewriting the same
            // modes does nothing.
            uint8_t old = n.regs[kMode];
            // Stored before the loop because classify reads the mode from the register and would
            // otherwise still see the channel as off.
            n.regs[kMode] = value;
            for (int ch = 0; ch < kPoeChannels; ++ch) {
                if (mode(old, ch) != 0 && mode(value, ch) == 0)
                    forget(node, ch);
                else if (mode(old, ch) == 0 && mode(value, ch) != 0)
                    classify(node, ch);
            }
        } else if (reg == kRestart) {
            // Bits 4 and up ask for a new classification of their channel; the low bits are
            // ignored. Powered channels are skipped.
            for (int ch = 0; ch < kPoeChannels; ++ch) {
                if ((value & (1 << (4 + ch))) && !powered(n, ch))
                    classify(node, ch);
            }
        } else if (reg == kPower) {
            // Low bits switch on and high bits switch off, so 0x11 leaves channel 0 off. A refused
            // powerOn is silent: the write still succeeds and only the status register shows the
            // result.
            for (int ch = 0; ch < kPoeChannels; ++ch) {
                if (value & (1 << (4 + ch)))
                    powerOff(node, ch);   // off wins over on
                else if (value & (1 << ch))
                    powerOn(node, ch);
            }
        } else if (reg >= kDownloadControl && reg <= kDownloadAddressHigh) {
            // The download state belongs to the chip, not to a node, so writes arriving through
            // different nodes advance the same sequence.
            download(reg, value);
        }
        // Other registers acknowledge a write and keep nothing; the log shows it.
    }

    uint8_t read(int node, uint8_t reg)
    {
        PoeNode& n = c_.nodes[node];
        uint8_t at = storageOf(reg);
        // The value is taken before clearing, so an odd event address returns the events and
        // leaves both addresses of the pair at 0. The even address reads them without clearing.
        uint8_t value = n.regs[at];
        if (at != reg)
            n.regs[at] = 0;
        return value;
    }

private:
    // Follows a download through its phases: prepare, address, first start, data, first end,
    // second start, data, run. Mistakes do not fail the write; they set outOfOrder, which stays
    // set until the next prepare or reset and makes run reject the result.
    void download(uint8_t reg, uint8_t value)
    {
        PoeDownload& d = c_.download;
        uint16_t address = static_cast<uint16_t>(d.addressHigh << 8 | d.addressLow);
        // Advances only from the expected phase and, for the start commands, with the image
        // address loaded. Otherwise the phase stays where it is and the sequence is marked bad.
        auto step = [&](PoeDownloadPhase from, PoeDownloadPhase to, bool addressed) {
            if (d.phase == from && (!addressed || address == kImageAddress))
                d.phase = to;
            else
                d.outOfOrder = 1;
        };
        if (reg == kDownloadAddressLow) {
            d.addressLow = value;
        } else if (reg == kDownloadAddressHigh) {
            d.addressHigh = value;
        } else if (reg == kDownloadData) {
            // Data counts only between a start command and the next phase change. Bytes in another
            // phase are not added to either image and spoil the download.
            int image = d.phase == PoeDownloadPhase::First ? 0 : d.phase == PoeDownloadPhase::Second ? 1 : -1;
            if (image < 0) {
                d.outOfOrder = 1;
                return;
            }
            ++d.bytes[image];
            // The checksum continues from the previous byte's result, so an image is checked
            // without being stored.
            d.crc[image] = static_cast<uint32_t>(crc32(d.crc[image], &value, 1));
        } else if (value == kPrepare) {
            // Prepare is accepted in every phase and discards a half-finished download. The
            // running total and last result are saved across the wipe, and the address has to be
            // written again.
            uint32_t finished = d.finished;
            uint8_t lastGood = d.lastGood;
            d = PoeDownload{};
            d.phase = PoeDownloadPhase::Prepared;
            d.addressLow = d.addressHigh = 0xFF;
            d.finished = finished;
            d.lastGood = lastGood;
        } else if (value == kFirstStart) {
            step(PoeDownloadPhase::Prepared, PoeDownloadPhase::First, true);
        } else if (value == kFirstEnd) {
            step(PoeDownloadPhase::First, PoeDownloadPhase::FirstDone, false);
        } else if (value == kSecondStart) {
            step(PoeDownloadPhase::FirstDone, PoeDownloadPhase::Second, true);
        } else if (value == kRun) {
            if (d.phase == PoeDownloadPhase::Idle)
                return;   // nothing was loaded: the chip runs what it has
            // Both images must match the expected size and checksum, with no step out of order. An
            // expected size of 0 means no digest is known, so no download can pass.
            bool good = d.phase == PoeDownloadPhase::Second && !d.outOfOrder;
            for (int i = 0; i < kPoeImages; ++i)
                good = good && c_.images[i].size != 0 && d.bytes[i] == c_.images[i].size && d.crc[i] == c_.images[i].crc32;
            ++d.finished;
            d.lastGood = good;
            d.phase = PoeDownloadPhase::Idle;
            // Only a good download changes the revision, and it does so on every node. The value
            // for the next reset stays in resetRevision, so a reset can bring an older revision
            // back.
            if (good) {
                for (PoeNode& n : c_.nodes)
                    n.regs[kRevision] = kPoeDefaultRevision;
            }
        } else {
            d.outOfOrder = 1;
        }
    }

    PoeChip& c_;
};

// The log is a ring and logCount counts entries ever added since the last clear, not those still
// held. A merged entry keeps the time of its first byte and the value of its last.
void logEntry(PoeChip& c, int node, PoeLogKind kind, uint8_t reg, uint8_t value, bool ok)
{
    // A download's data bytes become one entry per run, so a control turn stays in the log.
    if (c.logCount > 0 && kind == PoeLogKind::Write && reg == kDownloadData && ok) {
        PoeLogEntry& last = c.log[(c.logCount - 1) % kPoeLogSize];
        if (last.kind == kind && last.node == node && last.reg == reg && last.ok) {
            ++last.count;
            last.value = value;
            return;
        }
    }
    c.log[c.logCount % kPoeLogSize] = PoeLogEntry{monotonicMs(), 1, static_cast<uint8_t>(node), kind, reg, value, ok};
    ++c.logCount;
}

// One transfer on a node. Result: the byte read, 0 for a write, -1 when the node does not answer.
int transfer(BoardState& s, int node, PoeLogKind kind, uint8_t reg, uint8_t value)
{
    PoeChip& c = s.poe;
    PoeNode& n = c.nodes[node];
    bool fails = c.inReset;
    // A pending failure is used up only by a transfer it applies to. During reset the count stays
    // as it is, since the node does not answer anyway.
    if (!fails && n.failCount > 0 && (n.failRegister < 0 || n.failRegister == reg)) {
        --n.failCount;
        fails = true;
    }
    if (fails) {
        logEntry(c, node, kind, reg, 0, false);
        return -1;
    }
    Chip chip(c);
    // Set only after the failure check, so a failed transfer leaves the pointer where it was. It
    // is never advanced by a read.
    n.pointer = reg;
    int result = 0;
    if (kind == PoeLogKind::Write)
        chip.write(node, reg, value);
    else if (kind == PoeLogKind::Read)
        result = value = chip.read(node, reg);
    logEntry(c, node, kind, reg, kind == PoeLogKind::Select ? 0 : value, true);
    return result;
}

bool validPort(int port) { return port >= 1 && port <= kPoePorts; }
bool validNode(int node) { return node >= 0 && node < kPoeNodes; }

} // namespace

// Reads decimal size and hexadecimal checksum pairs, such as "10:ab,20:cd" for two images. A zero
// size, a missing separator or trailing text fails the whole parse, and out is then left
// untouched.
bool parsePoeDigests(const std::string& text, std::array<PoeImageDigest, kPoeImages>& out)
{
    std::array<PoeImageDigest, kPoeImages> parsed{};
    const char* p = text.data();
    const char* end = p + text.size();
    for (int i = 0; i < kPoeImages; ++i) {
        auto size = std::from_chars(p, end, parsed[i].size, 10);
        if (size.ec != std::errc{} || size.ptr == end || *size.ptr != ':' || parsed[i].size == 0)
            return false;
        auto crc = std::from_chars(size.ptr + 1, end, parsed[i].crc32, 16);
        bool last = i + 1 == kPoeImages;
        // The last checksum must end the text, while the others must be followed by a comma with
        // the next size behind it.
        if (crc.ec != std::errc{} || (last ? crc.ptr != end : crc.ptr == end || *crc.ptr != ','))
            return false;
        if (!last)
            p = crc.ptr + 1;
    }
    out = parsed;
    return true;
}

// If the built-in text does not parse, the digests keep size 0 and kRun counts no download as
// good.
std::array<PoeImageDigest, kPoeImages> builtPoeDigests()
{
    std::array<PoeImageDigest, kPoeImages> digests{};
    parsePoeDigests(TV_POE_SIM_DIGESTS, digests);
    return digests;
}

void poeInitialise(BoardState& s, const std::array<PoeImageDigest, kPoeImages>& images)
{
    PoeChip& c = s.poe;
    c.resetLine = static_cast<int16_t>(BoardModel::findLine(s, kPoeResetLine));
    // The board's lines must be set up before this runs. Without a reset line the chip answers at
    // once; with the line low it starts in reset.
    c.inReset = c.resetLine >= 0 && s.lines[c.resetLine].level == 0;
    c.resetRevision = kPoeDefaultRevision;
    c.temperatureRaw = temperatureRaw(kDefaultCelsius);
    std::copy(images.begin(), images.end(), c.images);
    for (PoeNode& n : c.nodes)
        n.failRegister = -1;
    // Comes last because it copies the revision and temperature set above into the registers.
    Chip(c).powerOnValues();
}

// Pulling the line low cuts power but leaves other registers as they are, out of reach because
// transfers fail. Letting it rise is what rebuilds them.
void poeResetEdge(BoardState& s, int level)
{
    PoeChip& c = s.poe;
    logEntry(c, kPoeChipNode, PoeLogKind::Reset, 0, static_cast<uint8_t>(level != 0), true);
    Chip chip(c);
    if (level == 0) {
        c.inReset = 1;
        for (int node = 0; node < kPoeNodes; ++node) {
            for (int ch = 0; ch < kPoeChannels; ++ch)
                chip.powerOff(node, ch);
        }
    } else {
        c.inReset = 0;
        chip.powerOnValues();
    }
}

int PoeNodeDevice::readByteData(uint8_t reg)
{
    BoardModel* m = board_ ? board_() : nullptr;
    return m ? m->locked([&](BoardState& s) { return transfer(s, node_, PoeLogKind::Read, reg, 0); }) : -1;
}

int PoeNodeDevice::writeByteData(uint8_t reg, uint8_t value)
{
    BoardModel* m = board_ ? board_() : nullptr;
    return m ? m->locked([&](BoardState& s) { return transfer(s, node_, PoeLogKind::Write, reg, value); }) : -1;
}

// One byte only selects a register for a following readBytes; two bytes are register and value.
// Other lengths are refused before anything is logged.
int PoeNodeDevice::writeBytes(const uint8_t* data, size_t length)
{
    BoardModel* m = board_ ? board_() : nullptr;
    if (!m || !data || (length != 1 && length != 2))
        return -1;
    PoeLogKind kind = length == 1 ? PoeLogKind::Select : PoeLogKind::Write;
    int rc = m->locked([&](BoardState& s) { return transfer(s, node_, kind, data[0], length == 2 ? data[1] : 0); });
    return rc < 0 ? -1 : static_cast<int>(length);
}

int PoeNodeDevice::readBytes(uint8_t* data, size_t length)
{
    BoardModel* m = board_ ? board_() : nullptr;
    if (!m || !data || length != 1)
        return -1;
    // The pointer is read under the same lock as the transfer, so no other write can move it
    // between the two.
    int rc = m->locked([&](BoardState& s) { return transfer(s, node_, PoeLogKind::Read, s.poe.nodes[node_].pointer, 0); });
    if (rc < 0)
        return -1;
    data[0] = static_cast<uint8_t>(rc);
    return 1;
}

int PoeModel::attach(int port, int pdClass, uint32_t ohm)
{
    if (!validPort(port) || pdClass < 0 || pdClass > 15)
        return -1;
    return board_.locked([&](BoardState& s) {
        Chip chip(s.poe);
        auto [node, first] = placeOf(port);
        // The previous device's power and classification are dropped before it is replaced, so the
        // new one must be classified itself.
        for (int ch = first; ch < first + 2; ++ch)
            chip.forget(node, ch);
        s.poe.devices[port - 1] = PoeDevice{1, static_cast<uint8_t>(pdClass), ohm, 0, kPoeDefaultMv};
        for (int ch = first; ch < first + 2; ++ch) {
            chip.updateDiscovery(node, ch);
            // Classification happens at once only if a channel's mode is already on. A device
            // attached during reset waits until kMode is written after the release.
            if (!s.poe.inReset)
                chip.classify(node, ch);
        }
        return 0;
    });
}

int PoeModel::detach(int port)
{
    if (!validPort(port))
        return -1;
    return board_.locked([&](BoardState& s) {
        Chip chip(s.poe);
        auto [node, first] = placeOf(port);
        // Cleared before forget, whose refresh then finds no device and sets discovery and
        // resistance to 0.
        s.poe.devices[port - 1] = PoeDevice{};
        for (int ch = first; ch < first + 2; ++ch)
            chip.forget(node, ch);
        return 0;
    });
}

int PoeModel::setLoad(int port, uint32_t milliamps, uint32_t millivolts)
{
    if (!validPort(port) || milliamps > kPoeMaxPortMa || millivolts > kPoeMaxMv)
        return -1;
    return board_.locked([&](BoardState& s) {
        // A load needs an attached device but not a powered one. It is kept and shows in the
        // measurements once the channels are switched on.
        PoeDevice& d = s.poe.devices[port - 1];
        if (!d.attached)
            return -1;
        d.loadMa = milliamps;
        d.loadMv = millivolts;
        Chip chip(s.poe);
        auto [node, first] = placeOf(port);
        for (int ch = first; ch < first + 2; ++ch)
            chip.updateMeasurements(node, ch);
        return 0;
    });
}

int PoeModel::setTemperature(double celsius)
{
    // The finite check is needed because NaN compares false with both limits and would pass them.
    if (!std::isfinite(celsius) || celsius < kPoeMinCelsius || celsius > kPoeMaxCelsius)
        return -1;
    return board_.locked([&](BoardState& s) {
        // Kept outside the registers as well, so the temperature survives a reset.
        s.poe.temperatureRaw = temperatureRaw(celsius);
        for (PoeNode& n : s.poe.nodes)
            n.regs[kTemperature] = s.poe.temperatureRaw;
        return 0;
    });
}

int PoeModel::setResetRevision(int revision)
{
    if (revision < 0 || revision > 255)
        return -1;
    return board_.locked([&](BoardState& s) {
        // Does not touch the current registers; the value shows after the reset line next goes
        // high.
        s.poe.resetRevision = static_cast<uint8_t>(revision);
        return 0;
    });
}

// Replaces an earlier setting instead of adding to it. A count of 0 cancels it, and a register of
// -1 matches any register.
int PoeModel::failNext(int node, int count, int reg)
{
    if (!validNode(node) || count < 0 || reg < -1 || reg > 255)
        return -1;
    return board_.locked([&](BoardState& s) {
        s.poe.nodes[node].failCount = count;
        s.poe.nodes[node].failRegister = static_cast<int16_t>(reg);
        return 0;
    });
}

// Looks at the stored value without clearing events, logging or using up a failure, and works
// during reset. An odd event address shows the value of its even partner.
int PoeModel::peek(int node, int reg)
{
    if (!validNode(node) || reg < 0 || reg > 255)
        return -1;
    return board_.locked([&](BoardState& s) { return static_cast<int>(s.poe.nodes[node].regs[storageOf(static_cast<uint8_t>(reg))]); });
}

// Stores the raw byte without the effects of a bus write: poking kMode classifies nothing, and
// poking kPowerStatus leaves the measurements unchanged.
int PoeModel::poke(int node, int reg, uint8_t value)
{
    if (!validNode(node) || reg < 0 || reg > 255)
        return -1;
    return board_.locked([&](BoardState& s) {
        s.poe.nodes[node].regs[storageOf(static_cast<uint8_t>(reg))] = value;
        return 0;
    });
}

std::vector<PoeLogEntry> PoeModel::log()
{
    return board_.locked([](BoardState& s) {
        const PoeChip& c = s.poe;
        // Returns oldest entries first. With a ring of 100 and a count of 130, it walks entries 30
        // to 129.
        uint32_t first = c.logCount > kPoeLogSize ? c.logCount - kPoeLogSize : 0;
        std::vector<PoeLogEntry> out;
        out.reserve(c.logCount - first);
        for (uint32_t i = first; i < c.logCount; ++i)
            out.push_back(c.log[i % kPoeLogSize]);
        return out;
    });
}

void PoeModel::clearLog()
{
    board_.locked([](BoardState& s) { s.poe.logCount = 0; });
}

} // namespace tvswitch::board
