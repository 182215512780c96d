// The register-map bus and the recording GPIO seam of the controller's tests.
#include "FakeI2cBus.h"

#include "tvSwitch/seams/Clock.h"

#include <cerrno>

namespace poe::testing {

FakeI2cBus::FakeI2cBus(std::string bus) : bus_(std::move(bus))
{
    tvswitch::setI2c(this);
}

FakeI2cBus::~FakeI2cBus()
{
    tvswitch::setI2c(nullptr);
}

void FakeI2cBus::addDevice(int address)
{
    std::lock_guard lock(mutex_);
    // The lookup itself creates the entry: a new device starts with no registers and none
    // selected, while one already present keeps its contents.
    devices_[address];
}

void FakeI2cBus::set(int address, uint8_t reg, uint8_t value)
{
    std::lock_guard lock(mutex_);
    // Creates the device if the address is new. The store bypasses the log and onWrite, so test
    // setup does not show up as bus traffic.
    devices_[address].registers[reg] = value;
}

uint8_t FakeI2cBus::get(int address, uint8_t reg)
{
    std::lock_guard lock(mutex_);
    // A lookup inserts what is missing: an unset register reads 0, and an unknown address becomes
    // a device that answers transfers from then on.
    return devices_[address].registers[reg];
}

void FakeI2cBus::failNext(int address, int count, int reg, bool readsOnly)
{
    std::lock_guard lock(mutex_);
    failures_.push_back({address, reg, count, readsOnly});
}

std::vector<BusEvent> FakeI2cBus::log()
{
    std::lock_guard lock(mutex_);
    return log_;
}

void FakeI2cBus::clearLog()
{
    std::lock_guard lock(mutex_);
    log_.clear();
}

// Takes the mutex itself, so it must not be called from onWrite, which runs with the same
// non-recursive mutex held.
void FakeI2cBus::record(BusEvent event)
{
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(event));
}

std::vector<uint8_t> FakeI2cBus::writes(int address, uint8_t reg)
{
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> values;
    for (const BusEvent& e : log_)
        if (e.kind == BusEvent::Write && e.address == address && e.reg == reg)
            values.push_back(e.value);
    return values;
}

// The caller must hold mutex_. The thread id is that of the caller making the transfer.
void FakeI2cBus::logLocked(BusEvent::Kind kind, int address, uint8_t reg, uint8_t value)
{
    log_.push_back({tvswitch::monotonicMs(), kind, address, reg, value, {}, std::this_thread::get_id()});
}

// Called with mutex_ held. The oldest matching entry pays for the failure, and spent entries stay
// in the list with count 0. After failNext(0x3E, 2, 0x10, true), selecting 0x10 passes without
// using the count, then the next two reads of it fail.
bool FakeI2cBus::failing(int address, int reg, bool read)
{
    for (Failure& f : failures_) {
        if (f.count > 0 && f.address == address && (f.reg < 0 || f.reg == reg) && (read || !f.readsOnly)) {
            --f.count;
            return true;
        }
    }
    return false;
}

// Null means an unknown descriptor, no address set yet, or no device at the address. The pointer
// leads into devices_, so use it only while mutex_ is held.
FakeI2cBus::Device* FakeI2cBus::deviceOf(int fd)
{
    auto open = open_.find(fd);
    if (open == open_.end() || open->second < 0)
        return nullptr;
    auto device = devices_.find(open->second);
    return device == devices_.end() ? nullptr : &device->second;
}

int FakeI2cBus::openBus(const std::string& path)
{
    std::lock_guard lock(mutex_);
    if (path != bus_) {
        errno = ENOENT;
        return -1;
    }
    // Numbers count up from 1000 and are not reused, so a stale descriptor cannot reach a later
    // open.
    open_[nextFd_] = -1;
    return nextFd_++;
}

int FakeI2cBus::closeBus(int fd)
{
    std::lock_guard lock(mutex_);
    return open_.erase(fd) ? 0 : (errno = EBADF, -1);
}

int FakeI2cBus::setAddress(int fd, int address)
{
    std::lock_guard lock(mutex_);
    auto open = open_.find(fd);
    if (open == open_.end()) {
        errno = EBADF;
        return -1;
    }
    // Succeeds even where no device exists; the transfer that follows then fails with ENXIO.
    open->second = address;
    return 0;
}

int FakeI2cBus::readByteData(int, uint8_t)
{
    errno = ENOSYS;
    return -1;
}

int FakeI2cBus::writeByteData(int, uint8_t, uint8_t)
{
    errno = ENOSYS;
    return -1;
}

int FakeI2cBus::writeBytes(int fd, const uint8_t* data, size_t length)
{
    std::lock_guard lock(mutex_);
    Device* device = deviceOf(fd);
    // The order matters: failing() uses up an injected failure, so it runs last, only for a
    // well-formed transfer to a present device. A rejected transfer changes no register and is not
    // logged.
    if (!device || length < 1 || length > 2 || failing(open_[fd], data[0], false)) {
        errno = device ? EIO : ENXIO;
        return -1;
    }
    int address = open_[fd];
    if (length == 1) {
        // The selection persists, so repeated reads return the same register until another
        // one-byte write moves it.
        device->selected = data[0];
        logLocked(BusEvent::Select, address, data[0], 0);
        return 1;
    }
    device->registers[data[0]] = data[1];
    logLocked(BusEvent::Write, address, data[0], data[1]);
    // Runs after the byte is stored and logged, so the log keeps what was sent even if the
    // callback changes the register.
    if (onWrite)
        onWrite(address, data[0], data[1], device->registers);
    return 2;
}

int FakeI2cBus::readBytes(int fd, uint8_t* data, size_t length)
{
    std::lock_guard lock(mutex_);
    Device* device = deviceOf(fd);
    // A device that has had no register selected fails the read with EIO.
    if (!device || length != 1 || device->selected < 0 || failing(open_[fd], device->selected, true)) {
        errno = device ? EIO : ENXIO;
        return -1;
    }
    uint8_t reg = static_cast<uint8_t>(device->selected);
    data[0] = device->registers[reg];
    logLocked(BusEvent::Read, open_[fd], reg, data[0]);
    return 1;
}

RecordingGpio::RecordingGpio(tvswitch::Gpio& inner, FakeI2cBus& log) : inner_(inner), log_(log)
{
    tvswitch::setGpio(this);
}

RecordingGpio::~RecordingGpio()
{
    tvswitch::setGpio(&inner_);
}

int RecordingGpio::requestLines(int fd, gpiohandle_request& r)
{
    // The inner seam goes first because it fills in r.fd, the key under which the label is kept
    // for setValues.
    int result = inner_.requestLines(fd, r);
    if (result == 0) {
        std::lock_guard lock(mutex_);
        names_[r.fd] = r.consumer_label;
    }
    return result;
}

int RecordingGpio::setValues(int fd, const gpiohandle_data& d)
{
    int result = inner_.setValues(fd, d);
    std::string name;
    {
        std::lock_guard lock(mutex_);
        name = names_[fd];
    }
    // Recorded whether or not the inner call succeeded, with the level of the handle's first line.
    // mutex_ is already released here, so it is not held while the bus log takes its own.
    log_.record({tvswitch::monotonicMs(), BusEvent::Gpio, -1, 0, d.values[0], name, std::this_thread::get_id()});
    return result;
}

} // namespace poe::testing
