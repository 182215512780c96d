// The hardware layer: one raw socket on eth0 with the kernel filter, the trailer on every frame,
// drop rules on receive, MACs, IP query, switch driver start and systemd notifications.
#include "pn/Hardware.h"

#include "pn/AppServices.h"
#include "pn/LogBook.h"
#include "tvSwitch/cpuSocket.h"
#include "tvSwitch/cpuTrailer.h"
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/frameFilters.h"
#include "tvSwitch/switchDriver.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// Carries Ethernet frames between the stack and the switch over a replaceable FramePort, and
// starts the switch driver. rawSocketOpen comes first: it reads the device MAC, puts it into the
// filter and opens the port, and the same MAC later lets receive drop the stack's own frames.
// Outgoing frames run through zul_pkt_send, which pads them and appends the trailer that picks the
// switch port; receive takes the trailer off the length again. zul_mac_fdb_init starts the driver
// handle that the address table and controller filter calls use.
constexpr uint8_t kLldpMulticast[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
constexpr uint8_t kZeroMac[6] = {};
constexpr uint8_t kAtuStaticManagementPriority = 14;  // static management multicast, priority override
constexpr uint8_t kAtuPriority = 6;
// 250,000 µs are a quarter of a second. On a quiet line a receive call gives up after that time,
// and HW_receiveFrame counts it as one failure.
constexpr long kReceiveTimeoutUs = 250'000;

// The frames the stack handles: LLDP to its multicast, PROFINET (untagged or behind one tag) to
// the own MAC or to the DCP multicasts 01:0E:CF:00:00:00/01. Instructions 6 and 8 get the MAC.
constexpr sock_filter kFilterRows[kHwFilterLength] = {
    {BPF_LD | BPF_W | BPF_ABS, 0, 0, 2},                // 0  destination bytes 2..5
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 4, 0xC200000E},      // 1  -> 2 / 6
    {BPF_LD | BPF_H | BPF_ABS, 0, 0, 0},                // 2
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 16, 0x0180},         // 3  -> 4 / 20
    {BPF_LD | BPF_H | BPF_ABS, 0, 0, 12},               // 4
    {BPF_JMP | BPF_JEQ | BPF_K, 13, 14, 0x88CC},        // 5  -> 19 / 20
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 2, 0},               // 6  own MAC bytes 2..5 -> 7 / 9
    {BPF_LD | BPF_H | BPF_ABS, 0, 0, 0},                // 7
    {BPF_JMP | BPF_JEQ | BPF_K, 4, 11, 0},              // 8  own MAC bytes 0..1 -> 13 / 20
    {BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 0xCF000000},      // 9  -> 11 / 10
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 9, 0xCF000001},      // 10 -> 11 / 20
    {BPF_LD | BPF_H | BPF_ABS, 0, 0, 0},                // 11
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 7, 0x010E},          // 12 -> 13 / 20
    {BPF_LD | BPF_H | BPF_ABS, 0, 0, 12},               // 13
    {BPF_JMP | BPF_JEQ | BPF_K, 4, 0, 0x8892},          // 14 -> 19 / 15
    {BPF_JMP | BPF_JEQ | BPF_K, 1, 0, 0x8100},          // 15 -> 17 / 16
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, 0x9100},          // 16 -> 17 / 20
    {BPF_LD | BPF_H | BPF_ABS, 0, 0, 16},               // 17 EtherType behind one tag
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0x8892},          // 18 -> 19 / 20
    {BPF_RET | BPF_K, 0, 0, 0xFFFF},                    // 19 accept
    {BPF_RET | BPF_K, 0, 0, 0},                         // 20 drop
};
// Row numbers of the two own-MAC comparisons in kFilterRows. Inserting or removing a row above
// them shifts these numbers as well as the relative jump distances.
constexpr int kFilterOwnMacLow = 6;
constexpr int kFilterOwnMacHigh = 8;

// The eth0 socket through devlib's helper.
class Eth0Port final : public FramePort {
public:
    int open(const sock_filter* filter, size_t length) override
    {
        tvswitch::CpuSocketOptions o;
        o.filter = filter;
        o.filterLength = length;
        o.receiveTimeoutUs = kReceiveTimeoutUs;
        const tvswitch::CpuSocket s = tvswitch::cpuSocketOpen(o);
        if (s.fd < 0) {
            std::fprintf(stderr, "rawSocketOpen(): %s: %s\n", tvswitch::cpuSocketStepName(s.failed), std::strerror(errno));
            return -1;
        }
        fd_ = s.fd;
        ifindex_ = s.ifindex;
        return 0;
    }
    int descriptor() const override { return fd_; }
    ssize_t send(const uint8_t* frame, size_t length) override
    {
        return tvswitch::cpuSocketSend(fd_, ifindex_, frame, length, PACKET_OTHERHOST);
    }
    ssize_t receive(uint8_t* buffer, size_t size) override { return recv(fd_, buffer, size, 0); }

private:
    int fd_ = -1;
    int ifindex_ = 0;
};

Eth0Port eth0;
FramePort* framePort = &eth0;
bool portOpen = false;
uint8_t ownMac[6];
uint8_t transmitBuffer[kHwTransmitBuffer];
int recvSocket = 0;
int sendSocket = 0;
uint32_t interfaceId = 0;
QdDev qdDevice;

// Six hexadecimal pairs at character offsets 0, 3, ... 15, colons between them.
bool parseMac(const char* text, uint8_t* mac)
{
    // Fewer than 17 characters cannot hold six pairs and five colons. Text after the 17th
    // character is ignored.
    if (strnlen(text, 17) < 17)
        return false;
    for (int i = 0; i < 6; ++i) {
        const char* pair = text + 3 * i;
        const auto r = std::from_chars(pair, pair + 2, mac[i], 16);
        // The end pointer must have moved two characters, so a one-digit pair such as "A:" is
        // refused although from_chars accepts the A. Pairs already parsed stay written in mac when
        // a later one fails.
        if (r.ec != std::errc() || r.ptr != pair + 2 || (i < 5 && pair[2] != ':'))
            return false;
    }
    return true;
}

bool ownSourceDrop(const uint8_t* frame)
{
    // The stack's own DCP Get/Set frames come back from the switch and are wanted.
    static constexpr uint8_t kDcpGetSet[4] = {0x88, 0x92, 0xFE, 0xFD};
    // Bytes 6 to 11 are the source MAC. The exception matches untagged frames only, since a tagged
    // one has its tag at offset 12, so an own frame with a tag is dropped.
    return std::memcmp(frame + 6, ownMac, 6) == 0 && std::memcmp(frame + 12, kDcpGetSet, 4) != 0;
}

} // namespace

void HW_SetFramePort(FramePort* port)
{
    framePort = port ? port : &eth0;
    // A newly set port counts as closed, so rawSocketGet returns 0 until rawSocketOpen has run
    // again.
    portOpen = false;
}

void HW_BuildFilter(sock_filter (&code)[kHwFilterLength], const uint8_t* mac)
{
    std::memcpy(code, kFilterRows, sizeof code);
    // BPF loads words most significant byte first, so the MAC bytes are packed in that order:
    // bytes 2 to 5 of 12 34 56 78 become 0x12345678.
    code[kFilterOwnMacLow].k = uint32_t(mac[2]) << 24 | uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5];
    code[kFilterOwnMacHigh].k = uint32_t(mac[0]) << 8 | mac[1];
}

int rawSocketOpen()
{
    if (!HW_getMac(ownMac))
        return -1;
    sock_filter code[kHwFilterLength];
    HW_BuildFilter(code, ownMac);
    std::printf("Filter Code 6 after %x\n", code[kFilterOwnMacLow].k);
    std::printf("Filter Code 8 after %x\n", code[kFilterOwnMacHigh].k);
    if (framePort->open(code, kHwFilterLength) != 0)
        return -1;
    portOpen = true;
    return 0;
}

// A result of 0 stands for no open port, not for a descriptor.
int rawSocketGet() { return portOpen ? framePort->descriptor() : 0; }

int HW_getRecvSocket() { return recvSocket = rawSocketGet(); }

int HW_getSendSocket() { return sendSocket = rawSocketGet(); }

uint32_t HW_setInterfaceId(uint32_t id) { return interfaceId = id; }

int zul_pkt_send(int port, const uint8_t* frame, size_t length)
{
    if (!frame || length < 6)
        return -1;
    // Padding goes between frame and trailer. If kHwMinFrame is 60, a 42-byte frame gets 18 bytes
    // of padding and its trailer starts at offset 60.
    const size_t pad = length < kHwMinFrame ? kHwMinFrame - length : 0;
    if (length > kHwMaxFrame) {
        std::printf("Datenpaket zu groß!\n");
        return -1;
    }
    const bool bridgeGroup = tvswitch::isBridgeGroupAddress(frame);
    // With LLDP switched off, a frame to a bridge group address is skipped without a message, and
    // the caller sees 0 as for a sent frame.
    if (bridgeGroup && !(API_EnableFlagsGet() & kEnableLldpBit))
        return 0;
    tvswitch::CpuTrailer trailer = tvswitch::kCpuPortTrailer;
    // The CPU port keeps the default trailer. Another port needs a directed one, and an index
    // above the highest gives none and ends in -1.
    if (port != deviceInfo.cpuPort) {
        const auto directed = port <= tvswitch::highestPortIndex()
                                  ? tvswitch::directedTrailer(port, bridgeGroup ? tvswitch::kTrailerByte2Bridge
                                                                                : tvswitch::kTrailerByte2)
                                  : std::nullopt;
        if (!directed) {
            std::printf("Portnummer zu hoch: %i!\n", port);
            return -1;
        }
        trailer = *directed;
    }
    // Clearing the whole buffer makes the padding zero and keeps bytes of an earlier, longer frame
    // from going out with this one.
    std::memset(transmitBuffer, 0, sizeof transmitBuffer);
    std::memcpy(transmitBuffer, frame, length);
    std::memcpy(transmitBuffer + length + pad, trailer.data(), trailer.size());
    const size_t total = length + pad + trailer.size();
    // A short write counts as failed too, and the complete frame is sent again, up to kHwSendTries
    // times in all.
    for (int attempt = 0; attempt < kHwSendTries; ++attempt)
        if (framePort->send(transmitBuffer, total) == static_cast<ssize_t>(total))
            return 0;
    std::printf("zul_pkt_send(): Error in sendto()\n");
    return -1;
}

int HW_sendFrame(const uint8_t* frame, size_t length, void*)
{
    return zul_pkt_send(deviceInfo.cpuPort, frame, length) == 0 ? 1 : 0;
}

int HW_sendPortFrame(const uint8_t* frame, size_t length, uint32_t port, void*)
{
    // Here port is an index into deviceInfo.portIndex, which supplies the switch port for the
    // trailer, so it has to be checked before the lookup.
    if (port > static_cast<uint32_t>(tvswitch::highestPortIndex()))
        return 0;
    return zul_pkt_send(deviceInfo.portIndex[port], frame, length) == 0 ? 1 : 0;
}

// On entry *len is the buffer size; on success it becomes the frame length without the trailer,
// and on failure it is unchanged. The trailer bytes stay in buf right behind the frame, where
// HW_receivePortFrame reads them.
int HW_receiveFrame(uint8_t* buf, size_t* len)
{
    if (!buf || !len || !(API_EnableFlagsGet() & (kEnablePnBit | kEnableLldpBit)))
        return 0;
    const size_t size = *len;
    int failures = 0;
    while (failures < kHwReceiveTries) {
        const ssize_t n = framePort->receive(buf, size);
        if (n <= 0) {
            // Timeouts and errors use up a try. The frames dropped below do not, so reading goes
            // on while unwanted frames arrive.
            ++failures;
            continue;
        }
        // The length test must come first: ownSourceDrop reads up to byte 15, and the subtraction
        // below needs at least the size of a trailer.
        if (static_cast<size_t>(n) < kHwReceiveMinimum || std::memcmp(buf, kZeroMac, 6) == 0 || ownSourceDrop(buf))
            continue;
        *len = static_cast<size_t>(n) - tvswitch::kCpuTrailerSize;
        return 1;
    }
    return 0;
}

uint32_t HW_TrailerPort(const uint8_t* trailer)
{
    const auto switchPort = tvswitch::trailerIngressPort(trailer, tvswitch::highestPortIndex());
    if (!switchPort)
        return 0;
    const int front = deviceInfo.portMapping[*switchPort];
    // A switch port without a positive front port number yields 0, the same answer as a trailer
    // that names no port.
    return front > 0 ? static_cast<uint32_t>(front) : 0;
}

int HW_receivePortFrame(uint8_t* buf, size_t* len, uint32_t* port)
{
    if (!HW_receiveFrame(buf, len))
        return 0;
    if (port)
        *port = HW_TrailerPort(buf + *len);
    return 1;
}

int HW_getMac(uint8_t* mac)
{
    if (!mac)
        return 0;
    return parseMac(deviceInfo.eepromData.macAddress, mac) ? 1 : 0;
}

int HW_getPortMac(uint8_t* mac, int port)
{
    if (!mac || !HW_getMac(mac))
        return 0;
    // Only the lower three bytes take part in the sum, and a carry out of them is lost. Bytes 00
    // 00 FF with port 0 add 1 and become 00 01 00.
    uint32_t low = uint32_t(mac[3]) << 16 | uint32_t(mac[4]) << 8 | mac[5];
    low += static_cast<uint32_t>(port + 1);
    mac[3] = static_cast<uint8_t>(low >> 16);
    mac[4] = static_cast<uint8_t>(low >> 8);
    mac[5] = static_cast<uint8_t>(low);
    return 1;
}

int HW_getPortMedia(int port, uint16_t* media, uint16_t* autoneg)
{
    // Port type 2 counts as fibre and reports 0 for both values. Either pointer may be null when
    // the caller wants just one of them.
    const bool fibre = API_ZULPortTypeGet(port) == 2;
    if (media)
        *media = fibre ? 0 : 0x6C00;
    if (autoneg)
        *autoneg = fibre ? 0 : 1;
    return 1;
}

int HW_getIp(const char* ifname, uint32_t* ip, uint32_t* mask, uint32_t* gw)
{
    if (!ifname) {
        TRACE_Line(327);
        return 0;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
    if (ioctl(fd, SIOCGIFADDR, &ifr) == 0) {
        if (ip)
            *ip = ntohl(reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr)->sin_addr.s_addr);
    } else if (errno == EADDRNOTAVAIL) {
        // EADDRNOTAVAIL means that the interface exists but has no address, which is reported as 0
        // and not as a failure.
        if (ip)
            *ip = 0;
    } else {
        // Saved first, because printf and perror may change errno before it is tested.
        const bool noDevice = errno == ENODEV;
        std::printf("errno: %d\n", errno);
        std::perror("HW_getIp, ioctl, SIOCGIFADDR");
        if (!noDevice)
            return 0;
    }
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
    if (ioctl(fd, SIOCGIFNETMASK, &ifr) == 0) {
        if (mask)
            *mask = ntohl(reinterpret_cast<sockaddr_in*>(&ifr.ifr_netmask)->sin_addr.s_addr);
    } else if (errno == EADDRNOTAVAIL) {
        if (mask)
            *mask = 0;
    } else {
        std::perror("HW_getIp, ioctl, SIOCGIFNETMASK");
        return 0;
    }
    if (gw)
        *gw = 0;
    return 1;
}

int HW_setControllerMac(const uint8_t* mac)
{
    // The address is stored only after the driver has accepted the filter. The driver handle comes
    // from zul_mac_fdb_init, so that has to run earlier.
    if (!mac || enablePnSourceMacFilter(&qdDevice, mac) != 0)
        return 0;
    API_ZULControllerMacSet(mac);
    return 1;
}

int zul_mac_fdb_init()
{
    if (qdStart(deviceInfo.cpuPort, &qdDevice, deviceInfo.multiChipDeviceAddress) != 0) {
        std::printf("zul_mac_fdb_init(): qdStart failed!\n");
        return -1;
    }
    // The vector has one bit per port: a CPU port of 5 gives 0x20, so this multicast is directed
    // to the CPU port alone. The entry needs the handle started by qdStart above.
    fdbAddStaticMacEntry(kLldpMulticast, 1u << deviceInfo.cpuPort, 0);
    const int dev = deviceInfo.multiChipDeviceAddress & 0xFF;
    if (qdStart_SingleDevice_SMI_MC(dev, dev) != 0) {
        std::fprintf(stderr, "zul_mac_fdb_init(): qdStart_SingleDevice_SMI_MC()-Error\n");
        return -1;
    }
    return 0;
}

int fdbAddStaticMacEntry(const uint8_t* mac, uint32_t portVector, uint32_t dbNum)
{
    GtAtuEntry entry{};
    std::memcpy(entry.macAddr, mac, 6);
    entry.prio = kAtuPriority;
    entry.entryState = kAtuStaticManagementPriority;
    entry.portVec = portVector;
    entry.DBNum = dbNum;
    if (gfdbAddMacEntry(&qdDevice, &entry) != 0)
        return -1;
    // The entry is looked up again by MAC and database number, so 0 means that it is in the table
    // and not merely that the write was accepted.
    GtAtuEntry found{};
    std::memcpy(found.macAddr, mac, 6);
    found.DBNum = dbNum;
    int present = 0;
    return gfdbFindAtuMacEntry(&qdDevice, &found, &present) == 0 && present ? 0 : -1;
}

int zul_watchdog_enabled(int* out)
{
    uint64_t usec = 0;
    // The 0 leaves the watchdog environment variables in place, so the question can be asked
    // again. On a negative result *out reads 0 while the return value keeps the error code.
    const int r = sd_watchdog_enabled(0, &usec);
    if (out)
        *out = r > 0 ? 1 : 0;
    return r;
}

// With the watchdog on, this must be repeated within its interval, or systemd treats the service
// as hung.
int zul_watchdog_notify(int enabled) { return enabled ? sd_notify(0, "WATCHDOG=1") : 0; }

int zul_ready_notify() { return sd_notify(0, "READY=1"); }
