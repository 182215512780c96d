// Switch register access over MII ioctls of the CPU's Ethernet interface. The real seam uses
// SIOCGMIIREG/SIOCSMIIREG on a datagram socket; the simulated board's reads the chip model.
// Threads: open and close by the thread that starts and stops the drivers; read and write
// from any thread holding rmuMutex (driverLocks.h), as the driver callbacks do.
#pragma once

#include <cstdint>

namespace tvswitch {

class MiiAccess {
public:
    virtual ~MiiAccess() = default;
    // Opens the ioctl socket. Result: 0, or the error number.
    virtual int open() = 0;
    virtual void close() = 0;
    // One 16-bit register of the PHY id (SMI address + 32) on the interface.
    // Result: 0, or the error number of the failed access.
    virtual int read(const char* interfaceName, int phyId, int reg, uint16_t* value) = 0;
    virtual int write(const char* interfaceName, int phyId, int reg, uint16_t value) = 0;
};

MiiAccess& miiAccess();
// nullptr restores the real access.
void setMiiAccess(MiiAccess* access);

} // namespace tvswitch
