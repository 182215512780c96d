// Bench program of the data plane on a live simulated switch: frames per second and added
// latency (p50, p99) port to eth0, eth0 to port and port to port; inside the switch, RMU
// exchange latency and the give-up time of an unanswered exchange.
// Usage: dataplane_bench [FRAMES]   (as root; the switch and its far ends go with the program)
#include "msdDrv.h"
#include "tvChip/ChipModel.h"
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/rmu.h"
#include "tvSwitch/switch/SimSwitch.h"
#include "tvSwitch/switchDriver.h"
#include "tvSwitch/UniqueFd.h"

#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using tvswitch::UniqueFd;
using Clock = std::chrono::steady_clock;

namespace {

// Times frames through a live simulated switch by stamping each one with the steady clock when it
// is built and subtracting that stamp on receipt. main sets up the switch and a far sandbox, opens
// one packet socket per interface and passes socket pairs to measure, which sends what benchFrame
// builds and prints rate and percentiles. At the end main runs its own executable again inside the
// switch's sandbox, where rmuBench times register exchanges through the driver. Sender and
// receiver share one process and one clock, so the stamps need no synchronising.
int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// A packet socket on ifname inside the netns at nsPath; the calling thread comes back.
UniqueFd portSocket(const std::string& nsPath, const std::string& ifname)
{
    UniqueFd here(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    UniqueFd there(open(nsPath.c_str(), O_RDONLY | O_CLOEXEC));
    // setns moves the calling thread, and a socket keeps the namespace it was created in, so the
    // thread enters, opens the socket and leaves. A return here means the thread has not moved
    // yet.
    if (!here || !there || setns(there.get(), CLONE_NEWNET) != 0)
        return UniqueFd();
    UniqueFd fd(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL)));
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_ALL);
    // The name is looked up in the thread's current namespace, so this has to happen between the
    // two setns calls.
    a.sll_ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
    int one = 1, buffer = 1 << 22;
    if (fd && bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // Keeps frames that leave through the interface out of the receive queue, so the socket
        // sees arrivals only.
        setsockopt(fd.get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
        // Asks for 4 MiB (1 << 22) so that a burst can wait for recv; the kernel caps the request
        // at net.core.rmem_max.
        setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    } else {
        fd.reset();
    }
    // Reached with or without a usable socket, so a failed bind does not leave the thread in the
    // other namespace.
    setns(here.get(), CLONE_NEWNET);
    return fd;
}

// Puts the addresses at 0 to 11, the type at 12 in network order, seq at 16 and the send time at
// 20 to 27 in host order, as measure reads it back on the same machine. The cut to 60 bytes, the
// shortest Ethernet frame without its checksum, comes before the trailer, so a trailer of four
// bytes sits at 60 to 63.
std::vector<uint8_t> benchFrame(uint16_t type, const std::vector<uint8_t>& trailer, uint32_t seq)
{
    std::vector<uint8_t> f(64, 0);
    const uint8_t dst[6] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e};
    const uint8_t src[6] = {0x02, 0x00, 0x00, 0xbe, 0x00, 0x01};
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, src, 6);
    f[12] = static_cast<uint8_t>(type >> 8);
    f[13] = static_cast<uint8_t>(type);
    std::memcpy(f.data() + 16, &seq, 4);
    int64_t t = nowNs();
    std::memcpy(f.data() + 20, &t, 8);
    f.resize(60);
    f.insert(f.end(), trailer.begin(), trailer.end());
    return f;
}

struct Path {
    const char* name;
    int from, to;
    uint16_t type;
    // Bytes appended behind the 60-byte frame: none for frames sent from a port, four tag bytes
    // for those sent from eth0.
    std::vector<uint8_t> trailer;
};

// window: frames in flight at most; 1 gives the added latency, more the rate.
void measure(const Path& p, int fromFd, int toFd, int frames, int window)
{
    std::vector<int64_t> latency;
    latency.reserve(static_cast<size_t>(frames));
    uint8_t buf[2048];
    int64_t start = nowNs();
    int sent = 0;
    // One thread does both sides: it sends while the window has room and otherwise waits for one
    // frame. Frames in flight are sent minus latency.size(), so with a window of 32 and 40 sent,
    // the next goes out once 9 have arrived.
    while (sent < frames || static_cast<int>(latency.size()) < sent) {
        if (sent < frames && sent - static_cast<int>(latency.size()) < window) {
            auto f = benchFrame(p.type, p.trailer, static_cast<uint32_t>(sent));
            // A failed send leaves sent as it is, so the next pass tries the same number again
            // with a fresh time stamp.
            if (send(fromFd, f.data(), f.size(), 0) == static_cast<ssize_t>(f.size()))
                ++sent;
            continue;
        }
        pollfd pf{toFd, POLLIN, 0};
        // Silence of 200 ms counts as loss and ends the run; the printed frame count then stays
        // below the requested one.
        if (poll(&pf, 1, 200) != 1)
            break;
        ssize_t n = recv(toFd, buf, sizeof buf, 0);
        // Skips foreign frames: the stamp ends at byte 28 (20 + 8), and bytes 6 and 9 belong to
        // the source address benchFrame writes. A failed recv gives -1 and is skipped too.
        if (n < 28 || buf[6] != 0x02 || buf[9] != 0xbe)
            continue;
        int64_t t;
        std::memcpy(&t, buf + 20, 8);
        latency.push_back(nowNs() - t);
    }
    double seconds = static_cast<double>(nowNs() - start) / 1e9;
    std::sort(latency.begin(), latency.end());
    // Takes the sorted sample at q * (size - 1), rounded down, in microseconds: of 2000 samples
    // p50 is index 999 and p99 index 1979. Without samples it gives 0.
    auto pct = [&](double q) { return latency.empty() ? 0.0 : static_cast<double>(latency[static_cast<size_t>(q * static_cast<double>(latency.size() - 1))]) / 1000.0; };
    std::printf("%-14s window %2d  %6zu/%d frames  %9.0f frames/s  p50 %7.1f us  p99 %7.1f us\n", p.name, window,
                latency.size(), frames, static_cast<double>(latency.size()) / seconds, pct(0.5), pct(0.99));
}

// Inside the switch: RMU exchange latency and the give-up time.
int rmuBench(int exchanges)
{
    if (getDeviceInfoStruct(&deviceInfo) != 0)
        return 1;
    int dev = deviceInfo.multiChipDeviceAddress;
    if (qdStart_SingleDevice_SMI_MC(dev, dev) != 0)
        return 1;
    std::vector<int64_t> latency;
    for (int i = 0; i < exchanges; ++i) {
        MsdRegCmd c{kMsdRegRead, 27, 3, 0};
        MsdRegCmd* list[] = {&c};
        int64_t t = nowNs();
        // A failed exchange adds no sample, so the printed count can be lower than the argument.
        if (msdRMUMultiRegAccess(static_cast<uint8_t>(dev), list, 1) == 0)
            latency.push_back(nowNs() - t);
    }
    std::sort(latency.begin(), latency.end());
    if (!latency.empty())
        std::printf("%-14s %8zu exchanges  p50 %7.1f us  p99 %7.1f us\n", "RMU exchange", latency.size(),
                    static_cast<double>(latency[latency.size() / 2]) / 1000.0,
                    static_cast<double>(latency[(latency.size() - 1) * 99 / 100]) / 1000.0);
    // Comes after the latency loop, so the dropped answer does not disturb those samples; what is
    // timed next is the library's own wait.
    tvchip::injectFault("rmuDrop", tvchip::FaultMode::fail, -1, 1);
    uint8_t request[64] = {0x01, 0x50, 0x43, 0x00, 0x00, 0x00};
    request[12] = 0xED, request[13] = 0x5A, request[21] = 0x02;
    uint8_t answer[1600];
    uint8_t* p = answer;
    uint32_t length = sizeof answer;
    int64_t t = nowNs();
    msdBspRmuTxRx(request, 28, &p, &length);
    std::printf("%-14s %8.2f s until an unanswered exchange gives up\n", "RMU give-up", static_cast<double>(nowNs() - t) / 1e9);
    tvchip::clearFaults();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The role main starts inside the sandbox; it is tested first because "rmu" is no frame count.
    if (argc == 3 && std::strcmp(argv[1], "rmu") == 0)
        return rmuBench(std::atoi(argv[2]));
    int frames = argc > 1 ? std::atoi(argv[1]) : 20000;
    using namespace tvswitch::simswitch;
    SwitchOptions o;
    o.name = "bench";
    o.hardwareType = 13;
    SimSwitch sw(o);
    tvswitch::sandbox::Options fo;
    fo.name = "benchfar";
    fo.simulatedPlatform = false;
    tvswitch::sandbox::Sandbox far(fo);
    for (int front : {1, 2})
        sw.link(front, far.netns(), portName(front));
    sw.start();
    std::string farNs = "/run/netns/" + far.netns();
    UniqueFd eth0 = portSocket("/run/netns/" + sw.netns(), "eth0");
    UniqueFd p1 = portSocket(farNs, "p1");
    UniqueFd p2 = portSocket(farNs, "p2");
    if (!eth0 || !p1 || !p2) {
        std::fprintf(stderr, "dataplane_bench: no sockets\n");
        return 1;
    }
    // Port to port needs p2's address learned and the LLDP group kept to the CPU.
    sw.table({"fdb", "add", "01:80:c2:00:00:0e", "0", "1", "15"});
    int s1 = sw.switchPort(1);
    for (int window : {1, 32}) {
        // With one frame in flight a run is slow, so it is capped: 20000 asked gives 2000 at
        // window 1 and 20000 at window 32.
        int n = window == 1 ? std::min(frames, 2000) : frames;
        measure({"port to eth0", 1, 0, 0x88B5, {}}, p1.get(), eth0.get(), n, window);
        measure({"eth0 to port", 0, 1, 0x88CC, {0x80, static_cast<uint8_t>(1 << s1), 0xE0, 0}}, eth0.get(), p1.get(), n, window);
    }
    // Points the same group address at p2's port, one bit per switch port, so port 2 would give 4.
    // It must follow the loop above, whose frames to eth0 depend on the earlier entry.
    sw.table({"fdb", "add", "01:80:c2:00:00:0e", "0", std::to_string(1 << sw.switchPort(2)), "15"});
    for (int window : {1, 32})
        measure({"port to port", 1, 2, 0x88B5, {}}, p1.get(), p2.get(), window == 1 ? std::min(frames, 2000) : frames, window);
    char self[4096] = {};
    // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;
    auto r = sw.sandbox().run({self, "rmu", "2000"});
    std::printf("%s%s", r.out.c_str(), r.err.c_str());
    return 0;
}
