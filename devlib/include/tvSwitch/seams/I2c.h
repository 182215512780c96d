// i2c-dev buses: open a bus, select a slave address, SMBus byte transfers. Selecting an address
// never touches the bus; a transfer to an address where no device answers fails, as in the
// kernel. The real implementation uses the kernel's ioctls, the simulated board its bus model.
// Threads: any thread, no lock; the selected address belongs to the descriptor, so threads
// sharing one serialise their select-and-transfer pairs themselves.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tvswitch {

class I2c {
public:
    virtual ~I2c() = default;
    // Opens a bus device such as "/dev/i2c-1" read-write. Result: a descriptor, or -1 with errno.
    virtual int openBus(const std::string& path) = 0;
    // Closes a descriptor from openBus. Result: 0 or -1.
    virtual int closeBus(int fd) = 0;
    // I2C_SLAVE with a 7-bit address. Result: 0, or -1 with errno.
    virtual int setAddress(int fd, int address) = 0;
    // SMBus read-byte-data. Result: the byte 0..255, or -1 with errno.
    virtual int readByteData(int fd, uint8_t reg) = 0;
    // SMBus write-byte-data. Result: 0, or -1 with errno.
    virtual int writeByteData(int fd, uint8_t reg, uint8_t value) = 0;
    // Plain write of length bytes to the selected address (a 2-byte write sets a register on
    // most devices). Result: bytes written, or -1 with errno. Implementations without plain
    // transfers refuse with ENOSYS.
    virtual int writeBytes(int fd, const uint8_t* data, size_t length)
    {
        (void)fd, (void)data, (void)length;
        errno = ENOSYS;
        return -1;
    }
    // Plain read of length bytes from the selected address. Result: bytes read, or -1 with errno.
    virtual int readBytes(int fd, uint8_t* data, size_t length)
    {
        (void)fd, (void)data, (void)length;
        errno = ENOSYS;
        return -1;
    }
};

// The process's i2c access: the simulated board's when one is installed, else the kernel's.
I2c& i2c();
// Installs an implementation (tests, simulated board); nullptr restores the real one.
void setI2c(I2c* implementation);

} // namespace tvswitch
