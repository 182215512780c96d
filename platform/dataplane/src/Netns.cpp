// rtnetlink requests for moving interfaces and setting them up. Interfaces get no IPv6
// address, so the kernel never speaks on the ports behind the simulated chip.
#include "tvDataplane/Netns.h"
#include "tvSwitch/UniqueFd.h"

#include <fcntl.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tvdp {

namespace {

using tvswitch::UniqueFd;

// One RTM_NEWLINK message built in place. nlmsg_len doubles as the write position: it starts
// behind the ifinfomsg, and each attribute moves it on.
class LinkRequest {
public:
    LinkRequest(int ifindex, unsigned flags, unsigned change)
    {
        auto* h = header();
        h->nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
        h->nlmsg_type = RTM_NEWLINK;
        // NLM_F_ACK makes the kernel reply on success too; without it send() would wait for an
        // answer that never comes.
        h->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
        auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(h));
        info->ifi_family = AF_UNSPEC;
        info->ifi_index = ifindex;
        // With flags and change both 0 the kernel leaves the interface flags alone. Otherwise
        // change selects which flags are to be set.
        info->ifi_flags = flags;
        info->ifi_change = change;
    }
    // A nest starts as an empty attribute. Keep the pointer and hand it to end() once the content
    // is in, inner nests first.
    rtattr* begin(unsigned short type) { return add(type, nullptr, 0); }
    // The nest's length runs from its own header to the current write position. In setUp the outer
    // nest starts at 32, the inner at 36, and the one-byte mode ends at 48 after alignment, so the
    // lengths become 12 and 16.
    void end(rtattr* nest) { nest->rta_len = static_cast<unsigned short>(buffer_ + header()->nlmsg_len - reinterpret_cast<char*>(nest)); }
    rtattr* add(unsigned short type, const void* data, size_t length)
    {
        auto* h = header();
        auto* a = reinterpret_cast<rtattr*>(buffer_ + NLMSG_ALIGN(h->nlmsg_len));
        a->rta_type = type;
        a->rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
        if (length)
            std::memcpy(RTA_DATA(a), data, length);
        h->nlmsg_len = NLMSG_ALIGN(h->nlmsg_len) + RTA_ALIGN(a->rta_len);
        return a;
    }
    // Sends and waits for the acknowledgement. Result: 0 or the negative errno.
    int send(int fd)
    {
        if (::send(fd, buffer_, header()->nlmsg_len, 0) < 0)
            return -errno;
        alignas(nlmsghdr) char reply[1024];
        ssize_t n = recv(fd, reply, sizeof reply, 0);
        // A failed recv gives -1 and lands here as well, so it is reported as -EIO.
        if (n < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr))))
            return -EIO;
        auto* h = reinterpret_cast<nlmsghdr*>(reply);
        if (h->nlmsg_type != NLMSG_ERROR)
            return -EIO;
        // An acknowledgement is an NLMSG_ERROR message whose error field is 0.
        return static_cast<nlmsgerr*>(NLMSG_DATA(h))->error;
    }

private:
    nlmsghdr* header() { return reinterpret_cast<nlmsghdr*>(buffer_); }
    alignas(nlmsghdr) char buffer_[256] = {};
};

// A netlink socket stays with the network namespace it was opened in, so each namespace switch
// needs a new one.
UniqueFd routeSocket()
{
    return UniqueFd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
}

int setUp(int fd, int ifindex)
{
    // Address generation is turned off before the interface comes up, because the kernel would
    // create the link-local address at that moment.
    LinkRequest noAddresses(ifindex, 0, 0);
    rtattr* afSpec = noAddresses.begin(IFLA_AF_SPEC);
    rtattr* inet6 = noAddresses.begin(AF_INET6);
    uint8_t mode = IN6_ADDR_GEN_MODE_NONE;
    noAddresses.add(IFLA_INET6_ADDR_GEN_MODE, &mode, sizeof mode);
    noAddresses.end(inet6);
    noAddresses.end(afSpec);
    noAddresses.send(fd);   // lo refuses it; nothing to hide there
    return LinkRequest(ifindex, IFF_UP, IFF_UP).send(fd);
}

} // namespace

// unshare and setns act on the calling thread only; threads started later inherit its namespace.
// On success the caller is left in the new namespace.
int enterOwnNetns(const std::vector<std::string>& interfaces)
{
    // This descriptor is the way back to the old namespace and must be opened before unshare
    // leaves it.
    UniqueFd previous(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    if (!previous || unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "tv-dataplane: own network namespace: %s\n", std::strerror(errno));
        return -1;
    }
    UniqueFd own(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    // The interfaces can only be found and moved from the namespace they are in, hence the return
    // to the old one.
    if (!own || setns(previous.get(), CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "tv-dataplane: back to the programs' namespace: %s\n", std::strerror(errno));
        return -1;
    }
    {
        UniqueFd nl = routeSocket();
        for (const std::string& name : interfaces) {
            int index = static_cast<int>(if_nametoindex(name.c_str()));
            // An interface that does not exist is skipped here and again below, so it is not an
            // error.
            if (index == 0)
                continue;
            LinkRequest move(index, 0, 0);
            uint32_t nsFd = static_cast<uint32_t>(own.get());
            move.add(IFLA_NET_NS_FD, &nsFd, sizeof nsFd);
            if (int rc = move.send(nl.get()); rc != 0) {
                std::fprintf(stderr, "tv-dataplane: moving %s: %s\n", name.c_str(), std::strerror(-rc));
                return -1;
            }
        }
    }
    if (setns(own.get(), CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "tv-dataplane: own namespace: %s\n", std::strerror(errno));
        return -1;
    }
    UniqueFd nl = routeSocket();
    // Loopback starts out down in a new namespace. Its result is ignored.
    setUp(nl.get(), static_cast<int>(if_nametoindex("lo")));
    for (const std::string& name : interfaces) {
        // Looked up again by name, since an interface may get another index when it moves.
        int index = static_cast<int>(if_nametoindex(name.c_str()));
        if (index != 0 && setUp(nl.get(), index) != 0) {
            std::fprintf(stderr, "tv-dataplane: %s up failed\n", name.c_str());
            return -1;
        }
    }
    return 0;
}

} // namespace tvdp
