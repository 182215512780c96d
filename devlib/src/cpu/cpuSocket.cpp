// The raw "eth0" socket helper shared by the RMU exchange and the protocol daemons.
#include "tvSwitch/cpuSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tvswitch {
namespace {

// Opens a raw packet socket bound to one interface, then receives and sends whole Ethernet frames
// on it. cpuSocketOpen applies the requested options step by step; a failing step leaves through
// failAt, which closes the descriptor and hands back the step, with errno still that of the failed
// call because close() may change it. Callers keep the returned descriptor and interface index and
// pass them to the other functions; nothing is remembered between calls.
CpuSocket failAt(int fd, CpuSocketStep step)
{
    const int saved = errno;
    if (fd >= 0)
        close(fd);
    errno = saved;
    return CpuSocket{-1, 0, step};
}

} // namespace

CpuSocket cpuSocketOpen(const CpuSocketOptions& o)
{
    int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0)
        return failAt(fd, CpuSocketStep::Socket);
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", o.interface ? o.interface : "eth0");
    if (ioctl(fd, SIOCGIFINDEX, &ifr) != 0)
        return failAt(fd, CpuSocketStep::InterfaceIndex);
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_ALL);
    addr.sll_ifindex = ifr.ifr_ifindex;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return failAt(fd, CpuSocketStep::Bind);
    // A negative timeout sets none. Other values are split into seconds and microseconds:
    // 2,500,000 gives 2 s and 500,000 us. To the kernel 0 means no timeout, so receives block.
    if (o.receiveTimeoutUs >= 0) {
        timeval tv{o.receiveTimeoutUs / 1'000'000, o.receiveTimeoutUs % 1'000'000};
        if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return failAt(fd, CpuSocketStep::ReceiveTimeout);
    }
    if (o.auxdata) {
        int one = 1;
        if (setsockopt(fd, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one) != 0)
            return failAt(fd, CpuSocketStep::Auxdata);
    }
    if (o.filter) {
        sock_fprog program{static_cast<unsigned short>(o.filterLength), const_cast<sock_filter*>(o.filter)};
        if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
            return failAt(fd, CpuSocketStep::Filter);
        // Frames queued between bind and filter never passed it.
        uint8_t stale[64];
        // Discards without waiting until recv reports an error, normally EAGAIN on an empty queue.
        // A 64-byte buffer is enough because the rest of a longer frame is dropped with it.
        while (recv(fd, stale, sizeof stale, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
        }
    }
    if (o.nonBlocking) {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
            return failAt(fd, CpuSocketStep::NonBlocking);
    }
    return CpuSocket{fd, ifr.ifr_ifindex, CpuSocketStep::None};
}

const char* cpuSocketStepName(CpuSocketStep step)
{
    switch (step) {
    case CpuSocketStep::None: return "none";
    case CpuSocketStep::Socket: return "socket";
    case CpuSocketStep::InterfaceIndex: return "SIOCGIFINDEX";
    case CpuSocketStep::Bind: return "bind";
    case CpuSocketStep::ReceiveTimeout: return "SO_RCVTIMEO";
    case CpuSocketStep::Auxdata: return "PACKET_AUXDATA";
    case CpuSocketStep::Filter: return "SO_ATTACH_FILTER";
    case CpuSocketStep::NonBlocking: return "O_NONBLOCK";
    }
    return "?";
}

// Receives one frame and takes its VLAN tag from the control message, as the kernel removes the
// tag from the frame data; that message comes only when the socket was opened with auxdata. On
// failure or without the message *tagged is false and *tci keeps its old value. Both pointers may
// be null.
ssize_t cpuSocketReceive(int fd, uint8_t* buffer, size_t size, uint16_t* tci, bool* tagged)
{
    iovec iov{buffer, size};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(tpacket_auxdata))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(fd, &msg, 0);
    if (tagged)
        *tagged = false;
    if (n < 0)
        return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_PACKET || c->cmsg_type != PACKET_AUXDATA || c->cmsg_len < CMSG_LEN(sizeof(tpacket_auxdata)))
            continue;
        tpacket_auxdata aux;
        std::memcpy(&aux, CMSG_DATA(c), sizeof aux);
        // A tag with priority 0 and VLAN 0 has a TCI of 0 and is recognised by the status bit
        // alone; a non-zero TCI counts even without the bit.
        const bool has = (aux.tp_status & TP_STATUS_VLAN_VALID) || aux.tp_vlan_tci != 0;
        if (tagged)
            *tagged = has;
        if (tci)
            *tci = has ? aux.tp_vlan_tci : 0;
    }
    return n;
}

// The frame carries its own Ethernet header. Its first six bytes, the destination MAC, are copied
// into the link-layer address, so anything shorter fails with EINVAL before the send.
ssize_t cpuSocketSend(int fd, int ifindex, const uint8_t* frame, size_t length, int packetType)
{
    if (!frame || length < 6) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ALL);
    to.sll_ifindex = ifindex;
    to.sll_pkttype = static_cast<unsigned char>(packetType);
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, frame, 6);
    return sendto(fd, frame, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Result: the number of instructions, 0 when no filter is attached, or -1 with errno.
int cpuSocketFilter(int fd, sock_filter* out, int max)
{
    socklen_t count = static_cast<socklen_t>(max);     // SO_GET_FILTER counts instructions
    if (getsockopt(fd, SOL_SOCKET, SO_GET_FILTER, out, &count) != 0)
        return -1;
    return static_cast<int>(count);
}

} // namespace tvswitch
