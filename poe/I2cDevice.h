// One i2c slave on an i2c-dev bus device, reached through the i2c seam: plain transfers, a
// 2-byte write sets a register, a 1-byte write, a 30 ms pause and a 1-byte read read one.
// Every transaction holds the device's mutex; a Transaction holds it across several, so a
// read-modify-write of one register is one unit for all threads that share the device.
#pragma once

#include "FileLogger.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace poe {

class I2cDevice {
public:
    // logger: the creator's (not owned); without one the device makes its own, which writes
    // nothing until its verbosity is raised.
    explicit I2cDevice(std::string busPath, FileLogger* logger = nullptr);
    // Closes the descriptor when one is open.
    ~I2cDevice();
    I2cDevice(const I2cDevice&) = delete;
    I2cDevice& operator=(const I2cDevice&) = delete;

    // Opens the bus and selects the 7-bit address. Result: false when already connected
    // (nothing changes), when the bus cannot be opened (no message) or the address is refused
    // (logged; the descriptor stays open for a later Connect or Close).
    bool Connect(uint8_t address);
    bool IsConnected();
    // Closes an open descriptor. Result: true when none was open, else whether close succeeded.
    bool Close();

    // Single transactions (they take the mutex; never call them while holding a Transaction).
    // Result: true when both bytes were written; failures are logged.
    bool WriteRegister(uint8_t reg, uint8_t value);
    // Result: the register's value, 0 when the transfer failed (logged).
    uint8_t ReadRegister(uint8_t reg);
    // Result: the value, or nothing when the transfer failed (logged): tells 0 from a failure.
    std::optional<uint8_t> ReadRegisterChecked(uint8_t reg);

    // Holds the device's mutex until it goes out of scope; its calls are the device's register
    // calls without taking the mutex again. One thread; not movable across threads.
    class Transaction {
    public:
        bool WriteRegister(uint8_t reg, uint8_t value) { return device_.write(reg, value); }
        uint8_t ReadRegister(uint8_t reg) { return device_.read(reg).value_or(0); }
        std::optional<uint8_t> ReadRegisterChecked(uint8_t reg) { return device_.read(reg); }

    private:
        friend class I2cDevice;
        explicit Transaction(I2cDevice& device) : device_(device), lock_(device.mutex_) {}
        I2cDevice& device_;
        std::unique_lock<std::mutex> lock_;
    };
    [[nodiscard]] Transaction Begin() { return Transaction(*this); }

    FileLogger& logger() { return *logger_; }
    const std::string& busPath() const { return busPath_; }

private:
    bool write(uint8_t reg, uint8_t value);
    std::optional<uint8_t> read(uint8_t reg);

    std::unique_ptr<FileLogger> ownLogger_;
    FileLogger* logger_;
    std::mutex mutex_;
    bool connected_ = false;
    int descriptor_ = -1;
    std::string busPath_;
};

} // namespace poe
