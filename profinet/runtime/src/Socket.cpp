// The RPC task's socket table over IPv4 UDP (and one TCP handle). Only the TCP socket allows
// address reuse, so no other local process can bind a port the stack holds.
#include "pn/Socket.h"

#include "pn/Hardware.h"
#include "pn/LogBook.h"
#include "pn/Os.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
// The table is indexed by handle minus one, so handles run from 1 to kSockets and 0 is free to
// mean that no slot was found.
SocketEntry sockets[kSockets];
uint32_t longestSendMs = 0;

// Gives null for a handle that is out of range or not open, so callers need just one test before
// they use the descriptor.
SocketEntry* openEntry(uint32_t handle)
{
    if (handle < 1 || handle > kSockets || !sockets[handle - 1].inUse)
        return nullptr;
    return &sockets[handle - 1];
}

// Port and address are copied without byte swapping, so a SockAddr must already hold both in
// network byte order.
sockaddr_in toSockaddr(const SockAddr* a)
{
    sockaddr_in sa{};
    sa.sin_family = a->family;
    sa.sin_port = a->port;
    sa.sin_addr.s_addr = a->address;
    return sa;
}
} // namespace

int SOCK_Init()
{
    if (rawSocketOpen() != 0)
        return 0;
    for (auto& s : sockets)
        s = SocketEntry{0, -1, 0};
    return 1;
}

// A TCP open can get only its fixed slot, while other types take the lowest free one: with only
// handle 1 in use, a UDP open gets handle 2. The slot is marked in use after the last step that
// can fail, so a failed open leaves it free.
int SOCK_Open(uint32_t* outHandle, int type)
{
    if (!outHandle)
        return 0;
    uint32_t handle = 0;
    if (type == kSockTcp) {
        if (!sockets[kSockTcpHandle - 1].inUse)
            handle = kSockTcpHandle;
    } else {
        for (uint32_t i = 0; i < kSockets; ++i)
            if (!sockets[i].inUse) {
                handle = i + 1;
                break;
            }
    }
    if (!handle) {
        TRACE_Line(104);
        return 0;
    }
    SocketEntry& e = sockets[handle - 1];
    e = SocketEntry{0, -1, 0};
    int fd;
    if (type == kSockUdp)
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    else if (type == kSockTcp)
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    else {
        TRACE_Line(92);
        return 0;
    }
    if (fd < 0) {
        TRACE_Line(112);
        return 0;
    }
    if (type == kSockTcp) {
        int one = 1;
        // The option has to be set before SOCK_Bind, because bind is where the kernel decides
        // whether the address may be reused.
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
            TRACE_Line(118);
            close(fd);
            return 0;
        }
    }
    e.inUse = 1;
    e.descriptor = fd;
    *outHandle = handle;
    return 1;
}

int SOCK_Close(uint32_t handle)
{
    SocketEntry* e = openEntry(handle);
    if (!e) {
        TRACE_Line(143);
        return 0;
    }
    if (close(e->descriptor) != 0)
        return 0;
    *e = SocketEntry{0, -1, 0};
    return 1;
}

int SOCK_Bind(uint32_t handle, const SockAddr* addr)
{
    if (!addr) {
        TRACE_Line(184);
        return 0;
    }
    SocketEntry* e = openEntry(handle);
    if (!e) {
        TRACE_Line(189);
        return 0;
    }
    sockaddr_in sa = toSockaddr(addr);
    if (bind(e->descriptor, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        std::perror("bind failed");
        TRACE_Line(197);
        return 0;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    // Binding to port 0 lets the kernel choose, so the real port is read back. If that fails, the
    // requested port is recorded instead.
    e->boundPort = getsockname(e->descriptor, reinterpret_cast<sockaddr*>(&bound), &len) == 0 ? bound.sin_port : addr->port;
    return 1;
}

// On entry len holds the room in buf, on success the bytes received. A result of 0 covers both an
// empty socket and an error, and leaves len and from unchanged.
int SOCK_Receive(uint32_t handle, uint8_t* buf, uint32_t* len, SockAddr* from)
{
    if (!buf) {
        TRACE_Line(298);
        return 0;
    }
    if (!len) {
        TRACE_Line(304);
        return 0;
    }
    if (!from) {
        TRACE_Line(310);
        return 0;
    }
    SocketEntry* e = openEntry(handle);
    if (!e)
        return 0;
    pollfd p{e->descriptor, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN))
        return 0;
    sockaddr_in sa{};
    socklen_t salen = sizeof sa;
    // Linux can report a datagram as readable and then drop it for a bad checksum, so MSG_DONTWAIT
    // keeps the task from blocking here. A datagram longer than the buffer is cut.
    ssize_t n = recvfrom(e->descriptor, buf, *len, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sa), &salen);
    if (n < 0)
        return 0;
    *len = static_cast<uint32_t>(n);
    from->family = sa.sin_family;
    from->port = sa.sin_port;
    from->address = sa.sin_addr.s_addr;
    return 1;
}

int SOCK_SendTo(uint32_t handle, const uint8_t* buf, uint32_t len, int flags, const SockAddr* to)
{
    if (!buf) {
        TRACE_Line(357);
        return 0;
    }
    if (!to) {
        TRACE_Line(363);
        return 0;
    }
    SocketEntry* e = openEntry(handle);
    if (!e)
        return 0;
    sockaddr_in sa = toSockaddr(to);
    const uint32_t start = OsGetTime_ms();
    ssize_t n = sendto(e->descriptor, buf, len, flags | MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFFE to 3
    // gives 5. Failed sends are timed as well.
    const uint32_t took = OsGetTime_ms() - start;
    if (took > longestSendMs)
        longestSendMs = took;
    return n == static_cast<ssize_t>(len) ? 1 : 0;
}

uint32_t SOCK_LongestSendMs() { return longestSendMs; }

// Unlike openEntry, this also returns the record of a closed handle, so the caller has to look at
// inUse.
const SocketEntry* SOCK_Entry(uint32_t handle) { return handle >= 1 && handle <= kSockets ? &sockets[handle - 1] : nullptr; }
