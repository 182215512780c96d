// The stack's table of 12 IPv4 sockets (handles 1 to 12; only 12 may be TCP), used by the RPC
// task only and therefore not locked. Receives never block.
#pragma once

#include <cstdint>

inline constexpr uint32_t kSockets = 12;
inline constexpr uint32_t kSockTcpHandle = 12;
inline constexpr int kSockUdp = 0;
inline constexpr int kSockTcp = 1;

struct SocketEntry {
    uint32_t inUse;
    int descriptor;
    uint16_t boundPort;     // network order, after a successful bind
};

// IPv4 address as the calls take and return it.
struct SockAddr {
    uint16_t family;
    uint16_t port;          // network order
    uint32_t address;       // network order
};

// Opens the raw frame socket through the hardware layer, then clears the table.
// Result: 1, or 0 when the raw socket cannot be opened.
int SOCK_Init();
// UDP (0) takes the first free handle, TCP (1) only handle 12; address reuse only for TCP.
// Result: 1 with *outHandle, or 0 (104 none free, 92 other type, 112 socket failed, 118 option).
int SOCK_Open(uint32_t* outHandle, int type);
// Result: 1, or 0 (143 for a handle outside 1 to 12 or not open; the entry is kept when close fails).
int SOCK_Close(uint32_t handle);
int SOCK_Bind(uint32_t handle, const SockAddr* addr);
// One datagram of at most *len bytes when one is waiting; *len = bytes read, *from its sender.
// Result: 1 when one was read, else 0.
int SOCK_Receive(uint32_t handle, uint8_t* buf, uint32_t* len, SockAddr* from);
// Result: 1 when the whole datagram was sent.
int SOCK_SendTo(uint32_t handle, const uint8_t* buf, uint32_t len, int flags, const SockAddr* to);
uint32_t SOCK_LongestSendMs();
const SocketEntry* SOCK_Entry(uint32_t handle);
