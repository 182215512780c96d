// The kernel's i2c-dev interface behind the i2c seam: I2C_SLAVE, I2C_SMBUS byte transfers and
// plain reads and writes on the bus descriptor.
#include "tvSwitch/seams/I2c.h"
#include "Seam.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace tvswitch {
namespace {

// Talks to devices on an I2C bus through a replaceable I2c object, by SMBus byte registers or by
// plain reads and writes. openBus yields the descriptor, and setAddress must select the device on
// it before a transfer, since the transfers carry no address. Transfers interrupted by a signal
// are repeated.
int smbusAccess(int fd, uint8_t readWrite, uint8_t command, uint32_t size, i2c_smbus_data* data)
{
    i2c_smbus_ioctl_data args{};
    args.read_write = readWrite;
    args.command = command;
    args.size = size;
    args.data = data;
    int rc;
    do {
        rc = ioctl(fd, I2C_SMBUS, &args);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -1 : 0;
}

class RealI2c final : public I2c {
public:
    int openBus(const std::string& path) override { return open(path.c_str(), O_RDWR | O_CLOEXEC); }
    int closeBus(int fd) override { return close(fd); }
    int setAddress(int fd, int address) override
    {
        // The address stays with the open descriptor, so users who share one must not switch
        // devices between each other's calls.
        return ioctl(fd, I2C_SLAVE, static_cast<unsigned long>(address)) < 0 ? -1 : 0;
    }
    int readByteData(int fd, uint8_t reg) override
    {
        i2c_smbus_data data{};
        if (smbusAccess(fd, I2C_SMBUS_READ, reg, I2C_SMBUS_BYTE_DATA, &data) != 0)
            return -1;
        // The byte comes back as 0 to 255, so a register holding 0xFF remains distinct from the
        // error -1.
        return data.byte;
    }
    int writeByteData(int fd, uint8_t reg, uint8_t value) override
    {
        i2c_smbus_data data{};
        data.byte = value;
        return smbusAccess(fd, I2C_SMBUS_WRITE, reg, I2C_SMBUS_BYTE_DATA, &data);
    }
    int writeBytes(int fd, const uint8_t* data, size_t length) override
    {
        ssize_t n;
        do {
            n = write(fd, data, length);
        } while (n < 0 && errno == EINTR);
        // The count can be smaller than length, so the caller must compare the two.
        return n < 0 ? -1 : static_cast<int>(n);
    }
    int readBytes(int fd, uint8_t* data, size_t length) override
    {
        ssize_t n;
        do {
            n = read(fd, data, length);
        } while (n < 0 && errno == EINTR);
        return n < 0 ? -1 : static_cast<int>(n);
    }
};

constinit Seam<I2c, RealI2c> seam;

} // namespace

I2c& i2c() { return seam.get(); }

void setI2c(I2c* implementation) { seam.install(implementation); }

} // namespace tvswitch
