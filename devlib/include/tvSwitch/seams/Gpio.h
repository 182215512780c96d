// GPIO character devices, version 1 interface: chip and line information, line-handle and
// line-event requests, line values. The real implementation issues the kernel's ioctls; the
// simulated board answers from its board model. Records are the kernel's own (linux/gpio.h).
// Threads: any thread, no lock: each call acts on its own descriptor.
#pragma once

#include <linux/gpio.h>

#include <string>
#include <vector>

namespace tvswitch {

// The chips' directory the callers scan.
inline constexpr const char* kGpioDevicesDir = "/sys/bus/gpio/devices";

class Gpio {
public:
    virtual ~Gpio() = default;
    // Entry names of kGpioDevicesDir in directory order, "." entries included (callers skip them).
    virtual std::vector<std::string> chipEntries() = 0;
    // Opens a chip device such as "/dev/gpiochip0". Result: a descriptor, or -1 with errno set.
    virtual int openChip(const std::string& path) = 0;
    // Closes a chip descriptor from openChip. Result: 0 or -1.
    virtual int closeChip(int chipFd) = 0;
    // GPIO_GET_CHIPINFO_IOCTL. Result: 0, or -1 with errno.
    virtual int chipInfo(int chipFd, gpiochip_info& info) = 0;
    // GPIO_GET_LINEINFO_IOCTL for info.line_offset. Result: 0, or -1 with errno.
    virtual int lineInfo(int chipFd, gpioline_info& info) = 0;
    // GPIO_GET_LINEHANDLE_IOCTL; on success request.fd holds the handle. Result: 0, or -1 with errno.
    virtual int requestLines(int chipFd, gpiohandle_request& request) = 0;
    // GPIO_GET_LINEEVENT_IOCTL; on success request.fd is a pollable descriptor that yields one
    // gpioevent_data record per edge. Result: 0, or -1 with errno.
    virtual int requestEvents(int chipFd, gpioevent_request& request) = 0;
    // GPIOHANDLE_GET_LINE_VALUES_IOCTL on a handle or event descriptor. Result: 0, or -1 with errno.
    virtual int getValues(int fd, gpiohandle_data& data) = 0;
    // GPIOHANDLE_SET_LINE_VALUES_IOCTL on an output handle. Result: 0, or -1 with errno.
    virtual int setValues(int fd, const gpiohandle_data& data) = 0;
    // Releases a handle or event descriptor. Result: 0 or -1.
    virtual int release(int fd) = 0;
};

// The process's GPIO access: the simulated board's when one is installed, else the kernel's.
Gpio& gpio();
// Installs an implementation (tests, simulated board); nullptr restores the real one.
void setGpio(Gpio* implementation);

// Reads one edge record from an event descriptor (blocking unless the descriptor is not).
// Result: 1 with the record, 0 when none is waiting on a non-blocking descriptor, -1 on error.
int readGpioEvent(int eventFd, gpioevent_data& event);

} // namespace tvswitch
