// RMU answers from the chip model. Register lists run through ChipRegisters so that a
// request acts as on the chip; other commands (the ATU dump) are the model's own answer.
// Answers go to the requester from the chip's address, padded to 60 bytes, without trailer.
#include "tvDataplane/RmuServer.h"
#include "tvChip/Rmu.h"

#include <algorithm>
#include <cstring>

namespace tvdp {

namespace {

constexpr int kGlobalStatus = 0;
constexpr uint16_t kDeviceInterrupt = 0x80;
constexpr int kAtuOperation = 11;
constexpr int kPhyCommand = 24;
constexpr int kPhyData = 25;
constexpr uint16_t kBusy = 0x8000;
constexpr uint16_t kCopperUp = 0x0460;       // link, MDIX, downshift
constexpr uint16_t kFullDuplex = 0x2000;
constexpr uint16_t kSerdesMmd = 4;
constexpr uint16_t kSerdesStatus = 0xA003;

} // namespace

ChipRegisters::ChipRegisters(tvchip::ChipState* chip, std::function<void(int)> irqLine)
    : chip_(chip), irqLine_(std::move(irqLine))
{
}

uint16_t* ChipRegisters::phyRegister(int phy, int reg)
{
    // SERDES lanes sit 12 addresses above their port and share its status.
    if (phy >= 12)
        phy -= 12;
    if (phy < 0 || phy >= tvchip::kChipPorts || reg < 0 || reg >= 32)
        return nullptr;
    // The pointer leads straight into the shared chip state, so it is used only while the caller
    // holds the chip lock.
    return &chip_->phyRegs[phy][reg];
}

// Reading Global 2 register 0 has side effects. The caller gets the causes as they were, then they
// are cleared for all ports together.
bool ChipRegisters::read(int device, int reg, uint16_t* value)
{
    if (tvchip::regRead(device, reg, value) != 0)
        return false;
    if (device == kGlobal2Device && reg == kGlobalStatus) {
        // Reading the port causes clears them and lets the interrupt line go.
        tvchip::regWrite(kGlobal2Device, kGlobalStatus, 0);
        uint16_t g = 0;
        tvchip::regRead(tvchip::kGlobalDevice, kGlobalStatus, &g);
        // Only the device interrupt bit is taken out; the other global status bits are written
        // back as read.
        tvchip::regWrite(tvchip::kGlobalDevice, kGlobalStatus, static_cast<uint16_t>(g & ~kDeviceInterrupt));
        if (irqLine_)
            irqLine_(1);
    }
    return true;
}

// Writes with the busy bit start an operation. The register is stored with that bit already clear,
// so a later poll sees the operation as finished. Other writes are stored as they are.
bool ChipRegisters::write(int device, int reg, uint16_t value)
{
    if (device == tvchip::kGlobalDevice && reg == kAtuOperation && (value & kBusy)) {
        // Bits 12..14 select the operation: 0x9000 removes every address entry, 0xA000 keeps the
        // static states 7, 14 and 15. Other operations leave the table alone.
        int op = (value >> 12) & 0x7;
        if (op == 1 || op == 2) {
            tvchip::ChipLock lock(chip_);
            auto* end = chip_->fdb + chip_->fdbCount;
            // Kept entries close up at the front in their old order, and the count then shrinks to
            // match.
            auto* kept = std::remove_if(chip_->fdb, end, [&](const MsdAtuEntry& e) {
                return op == 1 || !(e.entryState == 7 || e.entryState == 14 || e.entryState == 15);
            });
            chip_->fdbCount = static_cast<uint32_t>(kept - chip_->fdb);
        }
        return tvchip::regWrite(device, reg, static_cast<uint16_t>(value & ~kBusy)) == 0;
    }
    if (device == kGlobal2Device && reg == kPhyCommand && (value & kBusy)) {
        // The command is stored before it runs, and a refused store means it does not run at all.
        if (tvchip::regWrite(device, reg, static_cast<uint16_t>(value & ~kBusy)) != 0)
            return false;
        phyCommand(value);
        return true;
    }
    return tvchip::regWrite(device, reg, value) == 0;
}

// The data register is both input and output: it supplies the value or address to write and
// receives what was read. 0x9831 is a clause 22 read of register 17 on PHY 1.
void ChipRegisters::phyCommand(uint16_t command)
{
    int phy = (command >> 5) & 0x1F;
    int low = command & 0x1F;
    bool clause22 = command & 0x1000;
    int op = (command >> 10) & 0x3;
    uint16_t data = 0;
    tvchip::regRead(kGlobal2Device, kPhyData, &data);
    tvchip::ChipLock lock(chip_);
    if (clause22) {
        uint16_t* r = phyRegister(phy, low);
        if (op == 1 && r)
            *r = data;
        else if (op == 2)
            chip_->regs[kGlobal2Device][kPhyData] = r ? *r : 0xFFFF;
        return;
    }
    if (op == 0) {
        // Clause 45 takes two commands. The address given here is kept in c45Address_ until a
        // later read uses it.
        c45Address_ = data;
        return;
    }
    if (op == 3) {
        // An address with no row in the table reads as 0.
        uint16_t v = 0;
        for (uint32_t i = 0; i < chip_->c45Count && i < static_cast<uint32_t>(tvchip::kC45Capacity); ++i) {
            const auto& e = chip_->c45[i];
            if (e.devAddr == low && e.phy == phy && e.reg == c45Address_)
                v = e.value;
        }
        chip_->regs[kGlobal2Device][kPhyData] = v;
    }
}

// Sets a port control value of 0 to "not forced", which statusWord reports as 1000. Values already
// set are kept.
void ChipRegisters::powerOn()
{
    tvchip::ChipLock lock(chip_);
    for (int p = 0; p < tvchip::kChipPorts; ++p) {
        uint16_t& r = chip_->regs[tvchip::portSmiAddress(*chip_, p)][1];
        if (r == 0)
            r = 0x3;
    }
}

uint16_t ChipRegisters::statusWord(int port, bool up) const
{
    // Speed from the port's setting: 0 10, 1 100, 2 1000; not forced (3) links at 1000.
    uint16_t setting = chip_->regs[tvchip::portSmiAddress(*chip_, port)][1] & 0x3;
    uint16_t speed = setting == 3 ? 2 : setting;
    // Speed goes to bits 14..15. A port that is not forced gives 0xA460 when up; one set to 100
    // gives 0x6000 when down.
    return static_cast<uint16_t>(speed << 14 | kFullDuplex | (up ? kCopperUp : 0));
}

// Brings the PHY status, the port status and the SERDES row into line under one lock, so that code
// taking the lock never sees them disagree. With raise false the state is updated without an
// interrupt.
void ChipRegisters::linkChanged(int port, bool up, bool raise)
{
    if (port < 0 || port >= tvchip::kChipPorts)
        return;
    {
        tvchip::ChipLock lock(chip_);
        uint16_t s = statusWord(port, up);
        chip_->phyRegs[port][17] = s;
        // Port status: link bit 11, duplex bit 10, speed bits 8..9.
        uint16_t& ps = chip_->regs[tvchip::portSmiAddress(*chip_, port)][0];
        // Only bits 8..11 change. A port up at 1000 gets 0x0E00 there, one down at 100 gets
        // 0x0500.
        ps = static_cast<uint16_t>((ps & ~0x0F00) | (up ? 0x0800 : 0) | 0x0400 | ((s >> 14) << 8));
        // Finds the port's row, or stops just past the last one to append it. If the table is full
        // no row is added, and the rest still happens.
        uint32_t i = 0;
        while (i < chip_->c45Count && !(chip_->c45[i].devAddr == kSerdesMmd && chip_->c45[i].phy == port &&
                                        chip_->c45[i].reg == kSerdesStatus))
            ++i;
        if (i < static_cast<uint32_t>(tvchip::kC45Capacity)) {
            chip_->c45[i] = {kSerdesMmd, static_cast<uint16_t>(port), kSerdesStatus, static_cast<uint16_t>(up ? 0x0420 : 0)};
            chip_->c45Count = std::max(chip_->c45Count, i + 1);
        }
        if (!raise)
            return;
        // The port's cause bit is set before the line is pulled, so whoever reacts finds the cause
        // in place.
        chip_->regs[kGlobal2Device][kGlobalStatus] |= static_cast<uint16_t>(1u << port);
        chip_->regs[tvchip::kGlobalDevice][kGlobalStatus] |= kDeviceInterrupt;
    }
    // Called after the lock is released, so the callback does not run under it. 0 raises the
    // interrupt and 1, in read(), lets it go.
    if (irqLine_)
        irqLine_(0);
}

// An empty result means that no answer is sent, and only then does why have a meaning. It is
// preset to rmuBad, so the early returns need not set it.
std::optional<std::vector<uint8_t>> RmuServer::answer(std::span<const uint8_t> request, Drop* why)
{
    using namespace tvchip::rmu;
    *why = Drop::rmuBad;
    if (request.size() < static_cast<size_t>(kRequestItems) || request.size() > static_cast<size_t>(kMaxFrame) + 4)
        return std::nullopt;
    int status = 0;
    if (tvchip::takeFault("rmuDrop", &status)) {
        *why = Drop::rmuInjected;
        return std::nullopt;
    }
    std::vector<uint8_t> out(kMaxFrame + 4, 0);
    uint32_t length = static_cast<uint32_t>(out.size());
    if (get16(request.data() + kCommandOffset) == kMultiRegister) {
        uint32_t count = get16(request.data() + kCountOffset);
        // The count comes from the request, so the items must fit both the bytes received and the
        // answer buffer before one is touched.
        if (request.size() < kRequestItems + count * kRegisterItemLength || kAnswerItems + count * kRegisterItemLength > length)
            return std::nullopt;
        std::memcpy(out.data(), request.data(), kRequestItems);
        // One failed item sets the status of the whole answer, but the items after it still run.
        // They run in list order, so a wait after a write sees what the write did.
        uint16_t result = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* q = request.data() + kRequestItems + i * kRegisterItemLength;
            uint8_t* p = out.data() + kAnswerItems + i * kRegisterItemLength;
            std::memcpy(p, q, kRegisterItemLength);
            uint16_t op = get16(q);
            uint16_t data = get16(q + 4);
            if (op == 0x0200) {
                if (!registers_.read(q[2], q[3], &data))
                    result = 1;
                put16(p + 4, data);
            } else if (op == 0x0100) {
                if (!registers_.write(q[2], q[3], data))
                    result = 1;
            } else if (op == 0x0001) {
                // A wait names a bit number in its data field. Numbers above 15 fail before the
                // shift.
                uint16_t v = 0;
                // Operations finish at once in the model; a bit still set would be a fault.
                if (!registers_.read(q[2], q[3], &v) || data > 15 || (v >> data & 1))
                    result = 1;
            } else {
                result = 1;
            }
        }
        put16(out.data() + kCountOffset, count);
        put32(out.data() + kContinuationOffset, 0);
        put16(out.data() + kStatusOffset, result);
        length = kAnswerItems + count * kRegisterItemLength;
    } else if (tvchip::rmuAnswer(request.data(), static_cast<uint32_t>(request.size()), out.data(), &length) != 0) {
        return std::nullopt;
    }
    // The buffer began as zeros, so a short register answer is padded with zeros.
    out.resize(std::max<size_t>(length, kMinFrame));
    // The header is written last, over whatever either branch put there: the requester's address
    // becomes the destination.
    std::memcpy(out.data(), request.data() + 6, 6);
    std::memcpy(out.data() + 6, kChipSourceMac, 6);
    std::memcpy(out.data() + 12, request.data() + 12, kHeaderLength - 12);
    if (tvchip::takeFault("rmuWrongDevice", &status))
        out[kDeviceByte] = static_cast<uint8_t>((out[kDeviceByte] & 0xE0) | ((out[kDeviceByte] + 1) & 0x1F));
    return out;
}

} // namespace tvdp
