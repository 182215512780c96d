// RMU socket and exchange of the UMSD driver's board support. Answers of other processes are
// kept out by the socket filter (sequence number in byte 19); the checks after receive are
// the second line. A switch that never answers restarts the system.
#include "tvSwitch/rmu.h"
#include "tvSwitch/cpuSocket.h"
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/driverLocks.h"
#include "tvSwitch/switchDriver.h"
#include "tvSwitch/services.h"

#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {

// Exchanges request and answer frames with the switch over one raw socket that stays open between
// calls. zulRmuSocketInit must run first: it fills macAddress, cpuEthIfindex and the filter's
// sequence number, on which exchange depends. msdBspRmuTxRx then checks the length and calls
// exchange, which sends under rmuMutex, waits for the matching answer and repeats as needed. The
// MII callbacks take the same mutex, so register accesses and exchanges of this process never
// overlap. Running out of tries leads to rebootDevice.
uint8_t macAddress[6];
int cpuEthIfindex = 0;

// Source 60:55:44:33:22:10, EtherType 0xED5A, byte 19 = the sequence number (instruction 7).
struct sock_filter code_seqNumber[kRmuFilterLength] = {
    {BPF_LD | BPF_W | BPF_ABS, 0, 0, 6},
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 7, 0x60554433},
    {BPF_LD | BPF_H | BPF_ABS, 0, 0, 10},
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 5, 0x2210},
    {BPF_LD | BPF_H | BPF_ABS, 0, 0, 12},
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 3, 0xED5A},
    {BPF_LD | BPF_B | BPF_ABS, 0, 0, 19},
    {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0},
    {BPF_RET | BPF_K, 0, 0, 0xFFFF},
    {BPF_RET | BPF_K, 0, 0, 0},
};

} // extern "C"

namespace {

constexpr uint32_t kMaxRequest = 1514;
// Limits both the sends and the receives after each send. With the 10 ms socket timeout and the 1
// ms pause, a silent switch costs about 21 x 11 = 231 ms per send and 21 x 231 ms, nearly 4.9 s,
// in all.
constexpr int kTries = 21;
constexpr int kSequenceByte = 19;
constexpr int kDeviceByte = 16;

int rmuSocket = -1;

class RmuGuard {
public:
    RmuGuard() { pthread_mutex_lock(&rmuMutex); }
    ~RmuGuard() { pthread_mutex_unlock(&rmuMutex); }
    RmuGuard(const RmuGuard&) = delete;
    RmuGuard& operator=(const RmuGuard&) = delete;
};

// Sends and waits under rmuMutex. Result: true with the answer in buffer and its length in
// *length; false after 21 sends (*length 0).
bool exchange(const uint8_t* request, uint32_t requestLength, uint8_t* buffer, uint32_t* length)
{
    // The 0xFF fill supplies four bytes behind the request that are sent with it: a 60-byte
    // request goes out as 64 bytes. The extra room keeps this in bounds up to kMaxRequest, which
    // msdBspRmuTxRx has checked.
    uint8_t frame[kMaxRequest + 4];
    std::memset(frame, 0xFF, sizeof frame);
    std::memcpy(frame, request, requestLength);
    std::memcpy(frame + 6, macAddress, 6);
    // The frame goes out with rmuSequenceNumber in this byte, the number the answer is checked
    // against. The caller's own byte is kept and put back into the answer, so the caller sees the
    // number it sent.
    uint8_t savedSequence = frame[kSequenceByte];
    frame[kSequenceByte] = static_cast<uint8_t>(rmuSequenceNumber);
    size_t sendLength = requestLength + 4;

    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = cpuEthIfindex;
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, request, 6);

    // On entry *length is the size of the caller's buffer; it is overwritten with the answer's
    // length, or with 0 on failure.
    uint32_t capacity = *length;
    RmuGuard guard;
    for (int send = 0; send < kTries; ++send) {
        ssize_t sent = sendto(rmuSocket, frame, sendLength, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        if (sent != static_cast<ssize_t>(sendLength)) {
            tvSwitch_journal_print(1, "msdBspRmuTxRx(): Error %i in sendto()!... retrying\n", errno);
            continue;
        }
        // Each pass uses up a try, also when a frame is rejected, so a stream of foreign frames
        // cannot keep the loop going for ever.
        for (int tryRx = 0; tryRx < kTries; ++tryRx) {
            ssize_t n = recv(rmuSocket, buffer, capacity, 0);
            if (n <= 0) {
                waitUs(1000);
                continue;
            }
            // Byte 19 must have been received to be compared.
            if (n <= kSequenceByte)
                continue;
            if (std::memcmp(buffer, macAddress, 6) != 0) {
                tvSwitch_journal_print(1, "RMU-Response-Error: Please add BPF-Filter-Code!\n");
                continue;
            }
            // Only the low five bits of the byte are compared: 0x41 and 0x01 match, 0x41 and 0x02
            // do not.
            if ((buffer[kDeviceByte] & 0x1F) != (frame[kDeviceByte] & 0x1F)) {
                tvSwitch_journal_print(3, "RMU-Response-Error: Device wrong\n");
                continue;
            }
            if (buffer[kSequenceByte] != static_cast<uint8_t>(rmuSequenceNumber)) {
                tvSwitch_journal_print(3, "RMU-Response-Error: Sequence number wrong (%i instead %i)\n",
                                       buffer[kSequenceByte], rmuSequenceNumber);
                continue;
            }
            buffer[kSequenceByte] = savedSequence;
            *length = static_cast<uint32_t>(n);
            return true;
        }
        tvSwitch_journal_print(3, "Timeout reading. Sending inquiry again...\n");
    }
    *length = 0;
    tvSwitch_journal_print(1, "Timeouts. No more trials...\n");
    return false;
}

} // namespace

extern "C" {

int zulRmuSocketInit(int devNum)
{
    code_seqNumber[kRmuFilterSequenceInstruction].k = static_cast<uint32_t>(rmuSequenceNumber);
    if (rmuSocket >= 0)
        return 0;
    if (getDeviceInfoStruct(&deviceInfo) != 0) {
        tvSwitch_journal_print(1, "zulRmuSocketInit(): Error reading device-Info!\n");
        return -1;
    }
    const char* text = deviceInfo.eepromData.macAddress;
    if (std::sscanf(text, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &macAddress[0], &macAddress[1], &macAddress[2],
                    &macAddress[3], &macAddress[4], &macAddress[5]) < 6) {
        tvSwitch_journal_print(1, "zulRmuSocketInit(): Error decoding MAC-Address: %s!\n", text);
        return -1;
    }
    tvswitch::CpuSocketOptions options;
    options.filter = code_seqNumber;
    options.filterLength = kRmuFilterLength;
    options.receiveTimeoutUs = 10000;
    const tvswitch::CpuSocket s = tvswitch::cpuSocketOpen(options);
    if (s.fd < 0) {
        tvSwitch_journal_print(1, "zulRmuSocketInit(): Error %i in %s!\n", errno, tvswitch::cpuSocketStepName(s.failed));
        return -1;
    }
    // Stored only after success: a failed init leaves rmuSocket at -1, so a later call tries
    // again.
    rmuSocket = s.fd;
    cpuEthIfindex = s.ifindex;
    tvSwitch_journal_print(5, "zulRmuSocketInit(): Initialized cpuSockFd: %i on eth0, devNum %i\n", rmuSocket, devNum);
    return 0;
}

int msdBspRmuTxRx(uint8_t* request, uint32_t requestLength, uint8_t** response, uint32_t* responseLength)
{
    if (requestLength > kMaxRequest) {
        tvSwitch_journal_print(1, "msdBspRmuTxRx(): RMU-Packet too long!");
        return 1;
    }
    if (exchange(request, requestLength, *response, responseLength))
        return 0;
    // exchange has released rmuMutex by now. rebootDevice returns only when the restart fails; the
    // driver then gets 1.
    rebootDevice();
    return 1;
}

} // extern "C"
