// Simulated i2c-dev bus: the multiplexer routes 0x50 (EEPROM) and 0x56 (copper PHY) to the one
// cage whose select line is high; with no module there, or none routed, nobody answers.
// Registered devices get every transfer of their address, plain ones included.
#include "tvSwitch/board/SimI2c.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace tvswitch::board {
namespace {

constexpr int kEepromAddress = 0x50;
constexpr int kPhyAddress = 0x56;

// Sets errno and hands back -1, so a failing path can report both in a single return statement.
int fail(int error)
{
    errno = error;
    return -1;
}

// The first cage routed by its select line; several routed at once is a wiring fault the
// model settles for the lowest cage.
Cage* routedCage(BoardState& s)
{
    // A cage with number 0 is an unused slot. The check for a negative selectLine has to come
    // before the lookup, because the value indexes s.lines.
    for (Cage& c : s.cages) {
        if (c.number != 0 && c.selectLine >= 0 && s.lines[c.selectLine].level)
            return &c;
    }
    return nullptr;
}

void logPhy(BoardState& s, const Cage& c, bool write, uint8_t reg, uint8_t byte)
{
    // phyLogCount keeps counting past kPhyLogSize and the remainder picks the slot, so a full log
    // overwrites its oldest entry.
    s.phyLog[s.phyLogCount % kPhyLogSize] = PhyLogEntry{c.number, static_cast<uint8_t>(write), reg, byte};
    ++s.phyLogCount;
}

// 16-bit registers move as two byte transfers of the same register, high byte first.
int phyTransfer(BoardState& s, Cage& c, bool write, uint8_t reg, uint8_t value)
{
    if (reg >= kPhyRegisters)
        return fail(EIO);
    // The low byte is due only if the previous transfer was the high byte of the same register in
    // the same direction. Reading a register that holds 0x0C60 gives 0x0C, 0x60, then 0x0C again;
    // changing register or direction starts over at the high byte.
    bool low = c.phyLastRegister == reg && (c.phyLastWrite != 0) == write && c.phyLowNext;
    c.phyLastRegister = reg;
    c.phyLastWrite = write;
    c.phyLowNext = !low;
    if (!write) {
        uint8_t byte = low ? static_cast<uint8_t>(c.phy[reg] & 0xFF) : static_cast<uint8_t>(c.phy[reg] >> 8);
        logPhy(s, c, false, reg, byte);
        return byte;
    }
    logPhy(s, c, true, reg, value);
    if (!low) {
        // The high byte only waits here; the register keeps its old value until the low byte
        // arrives. Writing 0x07 and then 0x60 stores 0x0760 in one step.
        c.phyPendingHigh = value;
        return 0;
    }
    uint16_t word = static_cast<uint16_t>(c.phyPendingHigh << 8 | value);
    if (reg == 0)
        word &= 0x7FFF;   // the reset bit clears itself
    c.phy[reg] = word;
    return 0;
}

} // namespace

// One byte selects a register for later reads; two bytes also write the second one to it. The
// selection moves only after the write succeeded, so a refused write leaves the old one in place.
int SimI2cDevice::writeBytes(const uint8_t* data, size_t length)
{
    if (!data || length < 1 || length > 2)
        return -1;
    if (length == 2 && writeByteData(data[0], data[1]) < 0)
        return -1;
    selected_ = data[0];
    return static_cast<int>(length);
}

// Reads the selected register again for each byte and does not advance. One failing byte fails the
// whole read, though earlier bytes are already in data.
int SimI2cDevice::readBytes(uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        int rc = readByteData(selected_);
        if (rc < 0)
            return -1;
        data[i] = static_cast<uint8_t>(rc);
    }
    return static_cast<int>(length);
}

SimI2c::~SimI2c()
{
    for (auto& [fd, bus] : open_)
        close(fd);
}

// Fetches the board on first need and keeps it. A null result is not kept, so a later call tries
// again.
BoardModel* SimI2c::model()
{
    if (!model_ && board_)
        model_ = board_();
    return model_;
}

void SimI2c::addDevice(const std::string& bus, int address, SimI2cDevice* device)
{
    std::lock_guard guard(mutex_);
    // The pointer is stored without taking ownership, so the device must outlive its use here. A
    // second device at the same bus and address replaces the first.
    devices_[{bus, address}] = device;
}

int SimI2c::openBus(const std::string& path)
{
    std::lock_guard guard(mutex_);
    bool known = path == kSfpBus;
    for (const auto& [key, device] : devices_)
        known = known || key.first == path;
    if (!known)
        return fail(ENOENT);
    // This check lets setAddress and transfer use model_ without testing it: an SFP bus entry
    // exists in open_ only once the model was obtained.
    if (path == kSfpBus && !model())
        return fail(ENODEV);
    // The eventfd carries no data; it supplies a real, unique descriptor number to serve as the
    // key in open_. Address -1 means none has been selected yet.
    int fd = eventfd(0, EFD_CLOEXEC);
    if (fd >= 0)
        open_[fd] = Open{path, -1};
    return fd;
}

int SimI2c::closeBus(int fd)
{
    std::lock_guard guard(mutex_);
    if (open_.erase(fd) == 0)
        return fail(EBADF);
    return close(fd);
}

int SimI2c::setAddress(int fd, int address)
{
    std::lock_guard guard(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end())
        return fail(EBADF);
    // Only the 7-bit range is checked. Whether anything answers at the address shows at the first
    // transfer.
    if (address < 0 || address > 0x7F)
        return fail(EINVAL);
    it->second.address = address;
    if (it->second.bus == kSfpBus && address == kPhyAddress) {
        // Selecting the PHY address drops a half-finished word. Register -1 matches no real
        // register, so the next transfer begins with the high byte.
        model_->locked([](BoardState& s) {
            for (Cage& c : s.cages)
                c.phyLastRegister = -1;
        });
    }
    return 0;
}

int SimI2c::readByteData(int fd, uint8_t reg) { return transfer(fd, false, reg, 0); }

int SimI2c::writeByteData(int fd, uint8_t reg, uint8_t value) { return transfer(fd, true, reg, value); }

// The caller must hold mutex_. On nullptr errno is already set, so callers just return -1.
SimI2cDevice* SimI2c::deviceOf(int fd)
{
    auto it = open_.find(fd);
    if (it == open_.end()) {
        errno = EBADF;
        return nullptr;
    }
    auto dev = devices_.find({it->second.bus, it->second.address});
    if (dev != devices_.end())
        return dev->second;
    // The SFP cages' EEPROM and PHY take register transfers only.
    bool cage = it->second.bus == kSfpBus && (it->second.address == kEepromAddress || it->second.address == kPhyAddress);
    errno = cage ? ENOSYS : ENXIO;
    return nullptr;
}

int SimI2c::writeBytes(int fd, const uint8_t* data, size_t length)
{
    std::lock_guard guard(mutex_);
    SimI2cDevice* device = deviceOf(fd);
    if (!device)
        return -1;
    int rc = device->writeBytes(data, length);
    return rc < 0 ? fail(ENXIO) : rc;
}

int SimI2c::readBytes(int fd, uint8_t* data, size_t length)
{
    std::lock_guard guard(mutex_);
    SimI2cDevice* device = deviceOf(fd);
    if (!device)
        return -1;
    int rc = device->readBytes(data, length);
    return rc < 0 ? fail(ENXIO) : rc;
}

int SimI2c::transfer(int fd, bool write, uint8_t reg, uint8_t value)
{
    std::lock_guard guard(mutex_);
    auto it = open_.find(fd);
    if (it == open_.end())
        return fail(EBADF);
    int address = it->second.address;
    // Registered devices are looked up first, so one added at a cage address on the SFP bus would
    // answer in place of the cages.
    if (auto dev = devices_.find({it->second.bus, address}); dev != devices_.end()) {
        int rc = write ? dev->second->writeByteData(reg, value) : dev->second->readByteData(reg);
        return rc < 0 ? fail(ENXIO) : rc;
    }
    if (it->second.bus != kSfpBus || (address != kEepromAddress && address != kPhyAddress))
        return fail(ENXIO);
    // Routing, presence and the PHY's byte position are handled inside one locked call, so the
    // cage picked is the cage that answers.
    return model_->locked([&](BoardState& s) {
        Cage* c = routedCage(s);
        if (!c || !c->present || (address == kPhyAddress && !c->copper))
            return fail(ENXIO);
        if (address == kPhyAddress)
            return phyTransfer(s, *c, write, reg, value);
        // The identification EEPROM is read-only: writes are acknowledged and dropped.
        return write ? 0 : static_cast<int>(c->eeprom[reg]);
    });
}

} // namespace tvswitch::board
