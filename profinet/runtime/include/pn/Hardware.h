// Hardware layer of the stack: every layer-2 frame goes through one raw socket on "eth0", the
// CPU port of the switch, with the switch's 4-byte trailer (egress port on send, ingress port on
// receive); a kernel filter keeps all but LLDP and PROFINET frames out. Also the device and port
// MACs, the IP query, the switch driver start with the LLDP entry, the controller source-MAC
// filter and the systemd notifications. The socket is opened once at stack start; only the
// SCHEDULE task sends (one transmit buffer, unlocked) and only the frame-receive task receives.
#pragma once

#include <linux/filter.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Under the hardware layer: the real port is devlib's eth0 socket; unit suites install a fake.
class FramePort {
public:
    virtual ~FramePort() = default;
    // Opens with the kernel filter (already carrying the own MAC). Result: 0 or -1.
    virtual int open(const sock_filter* filter, size_t length) = 0;
    virtual int descriptor() const = 0;
    // One frame as given (trailer included), addressed to its destination MAC. Result: bytes
    // sent, or -1.
    virtual ssize_t send(const uint8_t* frame, size_t length) = 0;
    // One frame of at most size bytes, waiting at most 250 ms. Result: its length, 0 or -1 when
    // none came.
    virtual ssize_t receive(uint8_t* buffer, size_t size) = 0;
};

// Installs the port under the layer (none: the eth0 socket). Before rawSocketOpen.
void HW_SetFramePort(FramePort* port);

inline constexpr size_t kHwMaxFrame = 1496;        // without padding and trailer
inline constexpr size_t kHwMinFrame = 60;          // frames are padded to this
inline constexpr size_t kHwTransmitBuffer = 1500;
inline constexpr size_t kHwReceiveMinimum = 56;    // trailer included
inline constexpr int kHwFilterLength = 21;
inline constexpr int kHwReceiveTries = 21;
inline constexpr int kHwSendTries = 21;

// The kernel filter with the own MAC written into instructions 6 and 8.
void HW_BuildFilter(sock_filter (&code)[kHwFilterLength], const uint8_t* ownMac);

// Opens and configures the raw socket once (through the socket layer at stack start).
// Result: 0 or -1.
int rawSocketOpen();
int rawSocketGet();
int HW_getRecvSocket();
int HW_getSendSocket();
uint32_t HW_setInterfaceId(uint32_t id);

// Sends frame out of switch port `port` with the trailer (the CPU port: all-zero trailer).
// Result: 0 when sent (also a bridge-group frame held back while LLDP is off), -1 for a frame
// above 1496 bytes, a port above the highest index, or after 21 failed attempts.
int zul_pkt_send(int port, const uint8_t* frame, size_t length);
// To the CPU port, forwarded by the switch's tables. Result: 1 when sent, 0 on failure.
int HW_sendFrame(const uint8_t* frame, size_t length, void* ctx);
// Out of front-panel port `port`. Result: 1 when sent, 0 for a port above the highest index or
// a failed send.
int HW_sendPortFrame(const uint8_t* frame, size_t length, uint32_t port, void* ctx);

// The next frame that passes the drop rules into buf; *len is the buffer size on entry and the
// frame length without trailer on return (the trailer stays after it). Result: 1, or 0 after 21
// failed receives in this call or while neither PROFINET nor LLDP is enabled.
int HW_receiveFrame(uint8_t* buf, size_t* len);
// As HW_receiveFrame; *port = the 1-based front-panel port the trailer names, 0 when the trailer
// is invalid or names no port.
int HW_receivePortFrame(uint8_t* buf, size_t* len, uint32_t* port);
// The ingress front-panel port of a trailer, 0 when unknown.
uint32_t HW_TrailerPort(const uint8_t* trailer);

// The device MAC from the device information. Result: 1, 0 for none or an unreadable text.
int HW_getMac(uint8_t* mac);
// Device MAC + (port + 1) over the last three bytes (0-based port index). Result: 1.
int HW_getPortMac(uint8_t* mac, int port);
// For LLDP: media 0x6C00 and autonegotiation supported 1 unless the port is fibre (type 2).
int HW_getPortMedia(int port, uint16_t* media, uint16_t* autoneg);
// IPv4 address and netmask in host order, gw 0. Result: 1, or 0 (no name, socket or ioctl failure).
int HW_getIp(const char* ifname, uint32_t* ip, uint32_t* mask, uint32_t* gw);
// The switch's PROFINET source-MAC filter for the controller, then the management segment.
// Result: 1, or 0 when the filter cannot be set (the segment is left unchanged).
int HW_setControllerMac(const uint8_t* mac);

// Starts the switch drivers and adds the static LLDP entry. Result: 0 or -1.
int zul_mac_fdb_init();
// A static address-table entry, read back. Result: 0 when found after the add, else -1.
int fdbAddStaticMacEntry(const uint8_t* mac, uint32_t portVector, uint32_t dbNum);

// systemd: watchdog query (*out 1 when enabled), "WATCHDOG=1" (0 without sending when not
// enabled), "READY=1". Results: those of libsystemd.
int zul_watchdog_enabled(int* out);
int zul_watchdog_notify(int enabled);
int zul_ready_notify();
