// The kernel's GPIO character devices, version 1 ioctls, behind the GPIO seam.
#include "tvSwitch/seams/Gpio.h"
#include "Seam.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace tvswitch {
namespace {

// Reaches GPIO lines through the kernel's character devices, behind a replaceable Gpio object. The
// descriptor from openChip serves the info and request calls. A successful request delivers a
// further descriptor for its lines, which the value calls or readGpioEvent use and release closes.
// Ioctls interrupted by a signal are repeated, and other failures return -1 with errno set.
int ioctlRetry(int fd, unsigned long request, void* argument)
{
    int rc;
    do {
        rc = ioctl(fd, request, argument);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -1 : 0;
}

class RealGpio final : public Gpio {
public:
    std::vector<std::string> chipEntries() override
    {
        std::vector<std::string> names;
        DIR* dir = opendir(kGpioDevicesDir);
        if (!dir)
            return names;
        // Names are passed on unfiltered, including "." and "..", so the caller must pick out the
        // chips. A directory that cannot be opened gives an empty list.
        while (dirent* entry = readdir(dir))
            names.emplace_back(entry->d_name);
        closedir(dir);
        return names;
    }
    int openChip(const std::string& path) override { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }
    int closeChip(int chipFd) override { return close(chipFd); }
    int chipInfo(int chipFd, gpiochip_info& info) override { return ioctlRetry(chipFd, GPIO_GET_CHIPINFO_IOCTL, &info); }
    int lineInfo(int chipFd, gpioline_info& info) override { return ioctlRetry(chipFd, GPIO_GET_LINEINFO_IOCTL, &info); }
    int requestLines(int chipFd, gpiohandle_request& request) override
    {
        return ioctlRetry(chipFd, GPIO_GET_LINEHANDLE_IOCTL, &request);
    }
    int requestEvents(int chipFd, gpioevent_request& request) override
    {
        return ioctlRetry(chipFd, GPIO_GET_LINEEVENT_IOCTL, &request);
    }
    int getValues(int fd, gpiohandle_data& data) override { return ioctlRetry(fd, GPIOHANDLE_GET_LINE_VALUES_IOCTL, &data); }
    int setValues(int fd, const gpiohandle_data& data) override
    {
        // The ioctl takes a pointer to mutable data, so it gets a copy of the caller's const
        // values.
        gpiohandle_data copy = data;
        return ioctlRetry(fd, GPIOHANDLE_SET_LINE_VALUES_IOCTL, &copy);
    }
    int release(int fd) override { return close(fd); }
};

constinit Seam<Gpio, RealGpio> seam;

} // namespace

Gpio& gpio() { return seam.get(); }

void setGpio(Gpio* implementation) { seam.install(implementation); }

// Returns 1 for a complete event, 0 when a non-blocking descriptor has none waiting, and -1 with
// errno set otherwise.
int readGpioEvent(int eventFd, gpioevent_data& event)
{
    for (;;) {
        ssize_t n = read(eventFd, &event, sizeof event);
        if (n == static_cast<ssize_t>(sizeof event))
            return 1;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        // A short read or end of file sets no errno, so EIO is supplied for the caller.
        if (n >= 0)
            errno = EIO;
        return -1;
    }
}

} // namespace tvswitch
