// The real MII access: register ioctls on an IPv4 datagram socket.
#include "tvSwitch/seams/Mii.h"
#include "Seam.h"

#include <linux/mii.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tvswitch {
namespace {

// Reads and writes PHY registers with ioctls on a datagram socket that serves only as a handle and
// carries no traffic. open must succeed before read or write can work; each of these names its
// interface anew. Results are 0 or an errno value, not -1.
class RealMiiAccess final : public MiiAccess {
public:
    int open() override
    {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return errno;
        // The swap hands each old descriptor to exactly one caller, so a repeated open neither
        // leaks it nor closes it twice.
        int old = fd_.exchange(fd);
        if (old >= 0)
            ::close(old);
        return 0;
    }
    void close() override
    {
        int old = fd_.exchange(-1);
        if (old >= 0)
            ::close(old);
    }
    int read(const char* interfaceName, int phyId, int reg, uint16_t* value) override
    {
        ifreq ifr{};
        if (!prepare(ifr, interfaceName, phyId, reg))
            return EINVAL;
        if (ioctl(fd_.load(), SIOCGMIIREG, &ifr) < 0)
            return errno;
        *value = mii(ifr)->val_out;
        return 0;
    }
    int write(const char* interfaceName, int phyId, int reg, uint16_t value) override
    {
        ifreq ifr{};
        if (!prepare(ifr, interfaceName, phyId, reg))
            return EINVAL;
        mii(ifr)->val_in = value;
        return ioctl(fd_.load(), SIOCSMIIREG, &ifr) < 0 ? errno : 0;
    }

private:
    // The register data lies inside the request's union, where the kernel expects it for these
    // ioctls.
    static mii_ioctl_data* mii(ifreq& ifr) { return reinterpret_cast<mii_ioctl_data*>(&ifr.ifr_ifru); }
    static bool prepare(ifreq& ifr, const char* interfaceName, int phyId, int reg)
    {
        // A name that does not fit with its null byte is refused, since a shortened one could
        // match another interface.
        if (!interfaceName || std::strlen(interfaceName) >= IFNAMSIZ)
            return false;
        std::strncpy(ifr.ifr_name, interfaceName, IFNAMSIZ - 1);
        mii(ifr)->phy_id = static_cast<uint16_t>(phyId);
        mii(ifr)->reg_num = static_cast<uint16_t>(reg);
        return true;
    }
    std::atomic<int> fd_{-1};
};

constinit Seam<MiiAccess, RealMiiAccess> seam;

} // namespace

MiiAccess& miiAccess() { return seam.get(); }

void setMiiAccess(MiiAccess* access) { seam.install(access); }

} // namespace tvswitch
