// Register transfers of one i2c slave with the device's log lines; the pause between
// selecting a register and reading it sleeps on the clock seam.
#include "I2cDevice.h"

#include "PoeUtils.h"
#include "tvSwitch/seams/I2c.h"

namespace poe {
namespace {

constexpr uint64_t kReadPauseMs = 30;

} // namespace

I2cDevice::I2cDevice(std::string busPath, FileLogger* logger) : logger_(logger), busPath_(std::move(busPath))
{
    if (!logger_) {
        // ownLogger_ keeps this logger alive as long as the device, so logger_ is set in either
        // case and the methods use it without a null check.
        ownLogger_ = std::make_unique<FileLogger>("/data/log/", "i2cControl", 2, 2'097'152, 0);
        logger_ = ownLogger_.get();
    }
}

I2cDevice::~I2cDevice()
{
    // Close takes the mutex, so a Transaction still held by this thread would block here.
    Close();
}

bool I2cDevice::Connect(uint8_t address)
{
    std::lock_guard lock(mutex_);
    if (connected_ && descriptor_ >= 0)
        return false;
    // A descriptor left by a refused address is reused rather than leaked.
    if (descriptor_ < 0)
        descriptor_ = tvswitch::i2c().openBus(busPath_);
    if (descriptor_ < 0)
        return false;
    int result = tvswitch::i2c().setAddress(descriptor_, address);
    if (result != 0) {
        logger_->logToFile("Connect() - ioctl returned %d", result);
        return false;
    }
    logger_->logToConsoleDetail("Connected to 0x%02X on %s", address, busPath_.c_str());
    connected_ = true;
    return true;
}

bool I2cDevice::IsConnected()
{
    std::lock_guard lock(mutex_);
    return connected_ && descriptor_ >= 0;
}

bool I2cDevice::Close()
{
    std::lock_guard lock(mutex_);
    if (descriptor_ < 0)
        return true;
    // The descriptor is forgotten even when closing fails, so it is not closed a second time and
    // the next Connect opens the bus anew.
    bool closed = tvswitch::i2c().closeBus(descriptor_) == 0;
    descriptor_ = -1;
    connected_ = false;
    return closed;
}

bool I2cDevice::WriteRegister(uint8_t reg, uint8_t value)
{
    std::lock_guard lock(mutex_);
    return write(reg, value);
}

uint8_t I2cDevice::ReadRegister(uint8_t reg)
{
    return ReadRegisterChecked(reg).value_or(0);
}

std::optional<uint8_t> I2cDevice::ReadRegisterChecked(uint8_t reg)
{
    std::lock_guard lock(mutex_);
    return read(reg);
}

// Needs mutex_ held by the caller, either WriteRegister or a Transaction. Locking it here too
// would deadlock, since std::mutex is not recursive.
bool I2cDevice::write(uint8_t reg, uint8_t value)
{
    const uint8_t bytes[2] = {reg, value};
    // Without an open descriptor the bus is not touched and -1 goes into the same failure path, so
    // it is logged like a refused transfer.
    int written = descriptor_ < 0 ? -1 : tvswitch::i2c().writeBytes(descriptor_, bytes, sizeof bytes);
    if (written != 2) {
        logger_->logToFile("WriteRegister() - Writing data 0x%02X to register 0x%02X returned %d", value, reg, written);
        return false;
    }
    logger_->logToConsoleDetail("WR 0x%02X -> 0x%02X", reg, value);
    return true;
}

std::optional<uint8_t> I2cDevice::read(uint8_t reg)
{
    // This one-byte write only selects the register; its value is fetched by the separate read
    // below.
    int written = descriptor_ < 0 ? -1 : tvswitch::i2c().writeBytes(descriptor_, &reg, 1);
    if (written != 1) {
        logger_->logToFile("ReadRegister() - write returned %d", written);
        return std::nullopt;
    }
    // The mutex stays held through the pause, so no other thread can select a different register
    // on this device before the read. Threads sharing the device wait at least this long.
    sleepMs(kReadPauseMs);
    uint8_t value = 0;
    int got = tvswitch::i2c().readBytes(descriptor_, &value, 1);
    if (got != 1) {
        logger_->logToFile("ReadRegister() - read returned %d", got);
        return std::nullopt;
    }
    logger_->logToConsoleDetail("RD 0x%02X -> 0x%02X", reg, value);
    return value;
}

} // namespace poe
