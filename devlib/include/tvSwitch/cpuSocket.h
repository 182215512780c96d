// The raw packet socket on the CPU's Ethernet interface ("eth0"), one helper for every program
// that talks to the switch through it: bound to the interface, a classic BPF program attached
// (frames queued before it are drained), optional receive time-out and PACKET_AUXDATA (the
// kernel takes VLAN tags off before a packet socket sees the frame and reports them there).
// No shared state: any thread; one socket belongs to its opener.
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace tvswitch {

enum class CpuSocketStep : uint8_t { None, Socket, InterfaceIndex, Bind, ReceiveTimeout, Auxdata, Filter, NonBlocking };

struct CpuSocketOptions {
    const char* interface = "eth0";
    const sock_filter* filter = nullptr;    // none: every frame
    size_t filterLength = 0;
    long receiveTimeoutUs = -1;             // SO_RCVTIMEO; negative: blocking
    bool auxdata = false;                   // PACKET_AUXDATA for the VLAN tag
    bool nonBlocking = false;
};

struct CpuSocket {
    int fd = -1;
    int ifindex = 0;
    CpuSocketStep failed = CpuSocketStep::None;     // the step that failed, errno kept
};

// Opens and configures the socket; a failed step closes it again. Result: fd >= 0, or fd -1
// with `failed` set and errno from that step.
CpuSocket cpuSocketOpen(const CpuSocketOptions& options);
// Name of a step for messages ("bind", "SO_ATTACH_FILTER", ...).
const char* cpuSocketStepName(CpuSocketStep step);

// One frame of at most size bytes. With auxdata on the socket, *tci gets the removed tag's TCI
// and *tagged whether there was one (both may be none). Result: its length, or -1 (errno).
ssize_t cpuSocketReceive(int fd, uint8_t* buffer, size_t size, uint16_t* tci = nullptr, bool* tagged = nullptr);
// Sends frame out of the interface ifindex, addressed to its own destination MAC, with the
// given packet type (PACKET_OTHERHOST, PACKET_MULTICAST ...). Result: bytes sent, or -1.
ssize_t cpuSocketSend(int fd, int ifindex, const uint8_t* frame, size_t length, int packetType);
// The filter attached to fd read back (SO_GET_FILTER) into out, at most max instructions.
// Result: the instruction count, or -1.
int cpuSocketFilter(int fd, sock_filter* out, int max);

} // namespace tvswitch
