// The hardware layer: trailers and lengths on the capture port (dissected by tshark), the kernel
// filter run by libpcap's bpf_filter, the receive drop rules and port mapping, the MACs; in a
// sandbox of its own the IP query and the systemd notifications.
#include "pn/Hardware.h"
#include "pn/testing/AppFake.h"
#include "pn/testing/CapturePort.h"
#include "pn/testing/StackFixture.h"
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/sandbox/Sandbox.h"

#include <gtest/gtest.h>

#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace pn::testing;

namespace {

using Bytes = std::vector<uint8_t>;

// The binary plays two roles: HardwareSandbox starts it again inside a sandbox with this variable
// set. The unit cases and HardwareSandbox skip when it is set, the HardwareInside cases when it is
// not.
bool inside() { return std::getenv("TV_PN_HW_INSIDE") != nullptr; }

// Builds a zeroed frame with the controller's MAC as source and the EtherType and frame ID in
// network byte order. dst must hold 6 bytes and length must be at least 16, because the frame ID
// fills bytes 14 and 15: the default 0x8001 becomes 0x80, 0x01.
Bytes frameTo(const Bytes& dst, uint16_t etherType, size_t length, uint16_t frameId = 0x8001)
{
    Bytes f(length, 0);
    std::memcpy(f.data(), dst.data(), 6);
    std::memcpy(f.data() + 6, "\x00\x0a\x0b\x0c\x0d\x0e", 6);
    f[12] = static_cast<uint8_t>(etherType >> 8);
    f[13] = static_cast<uint8_t>(etherType);
    f[14] = static_cast<uint8_t>(frameId >> 8);
    f[15] = static_cast<uint8_t>(frameId);
    return f;
}

const Bytes kOwn(kTestDeviceMac, kTestDeviceMac + 6);
const Bytes kController = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
const Bytes kLldp = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e};

// The capture port is a member, so it is constructed with the fixture and already exists when
// SetUp opens the raw socket.
class HardwareTest : public StackTest {
protected:
    void SetUp() override
    {
        if (inside())
            GTEST_SKIP() << "the unit cases run outside the sandbox";
        StackTest::SetUp();
        useTestDevice();
        appFake().reset();
        ASSERT_EQ(rawSocketOpen(), 0);
    }
    CapturePort port;
};

// A frame is zero-padded to 60 bytes and followed by a 4-byte trailer. A real port appears in the
// trailer's first two bytes as 0x8000 plus a bit for the port: port 3 gives 0x8008, port 9 gives
// 0x8200. The CPU port gets a trailer of zeros.
TEST_F(HardwareTest, SendsCarryPaddingAndTheTrailerOfTheirPort)
{
    struct Row {
        const char* what;
        int port;
        Bytes dst;
        size_t length;
        int result;         // of zul_pkt_send
        size_t wire;        // bytes on the wire, 0 none
        Bytes trailer;
    };
    // Both limits are covered: 20 bytes grow to 60 + 4 = 64, and 1496 + 4 = 1500 is the longest
    // frame accepted, so 1497 is refused. The LLDP row keeps EtherType 0x8892, which shows that
    // the destination address alone turns the third trailer byte from 0xE0 into 0xF0.
    const Row rows[] = {
        {"20 bytes to port 3", 3, kController, 20, 0, 64, {0x80, 0x08, 0xE0, 0x00}},
        {"1496 bytes", 3, kController, 1496, 0, 1500, {0x80, 0x08, 0xE0, 0x00}},
        {"1497 bytes", 3, kController, 1497, -1, 0, {}},
        {"port 9", 9, kController, 60, 0, 64, {0x82, 0x00, 0xE0, 0x00}},
        {"port 10, the highest", 10, kController, 60, 0, 64, {0x84, 0x00, 0xE0, 0x00}},
        {"LLDP to port 3", 3, kLldp, 60, 0, 64, {0x80, 0x08, 0xF0, 0x00}},
        {"the CPU port", 0, kController, 100, 0, 104, {0x00, 0x00, 0x00, 0x00}},
        {"port 11: no such port", 11, kController, 60, -1, 0, {}},
        {"negative port", -1, kController, 60, -1, 0, {}},
    };
    for (const Row& r : rows) {
        port.clear();
        Bytes f = frameTo(r.dst, 0x8892, r.length);
        EXPECT_EQ(zul_pkt_send(r.port, f.data(), f.size()), r.result) << r.what;
        auto sent = port.sent();
        // Fatal on a mismatch, because the checks below index sent[0].
        ASSERT_EQ(sent.size(), r.wire ? 1u : 0u) << r.what;
        if (!r.wire)
            continue;
        EXPECT_EQ(sent[0].bytes.size(), r.wire) << r.what;
        EXPECT_EQ(Bytes(sent[0].bytes.end() - 4, sent[0].bytes.end()), r.trailer) << r.what;
        EXPECT_EQ(0, std::memcmp(sent[0].bytes.data(), f.data(), f.size())) << r.what;
        // Covers the bytes between payload and trailer. For 20 bytes that is 20 to 59; frames of
        // 60 bytes or more have no padding and the loop does nothing.
        for (size_t i = f.size(); i + 4 < sent[0].bytes.size(); ++i)
            EXPECT_EQ(sent[0].bytes[i], 0) << r.what << ": padding";
    }

    // The same trailers as tshark's hex dump shows them, frame by frame.
    port.clear();
    // The order of these sends, with the LLDP frame last, must match the order of want[] below.
    for (int p : {3, 9, 0}) {
        Bytes f = frameTo(kController, 0x8892, 20);
        zul_pkt_send(p, f.data(), f.size());
    }
    Bytes l = frameTo(kLldp, 0x88CC, 20);
    zul_pkt_send(3, l.data(), l.size());
    const std::string pcap = ::testing::TempDir() + "pn_trailer_" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(port.writePcap(pcap, true));
    std::istringstream dump(runCommand("tshark -r " + pcap + " -x 2>/dev/null"));
    std::vector<std::string> lastRows;
    std::string line, previous;
    // A blank line ends each frame's dump, so the line before it is that frame's last row, the one
    // holding the trailer.
    while (std::getline(dump, line)) {
        if (line.empty() && !previous.empty())
            lastRows.push_back(previous);
        previous = line;
    }
    // Picks up the last frame when the dump does not end with a blank line.
    if (!previous.empty())
        lastRows.push_back(previous);
    ASSERT_EQ(lastRows.size(), 4u);
    // Row 0030 ends with the last four of the 64 bytes.
    const char* want[] = {"80 08 e0 00", "82 00 e0 00", "00 00 00 00", "80 08 f0 00"};
    // A dump row has a 4-digit offset, two spaces, then three characters per byte. Each frame is
    // 64 bytes, so byte 60 is the 13th of row 0x30 and starts at column 6 + 12 * 3 = 42. Four
    // bytes take 11 characters, hence the minimum length of 53.
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_GE(lastRows[i].size(), 53u) << lastRows[i];
        EXPECT_EQ(lastRows[i].substr(0, 4), "0030") << lastRows[i];
        EXPECT_EQ(lastRows[i].substr(42, 11), want[i]) << lastRows[i];
    }
    std::remove(pcap.c_str());
}

TEST_F(HardwareTest, BridgeGroupFramesWaitForLldpAndFailedSendsAreReported)
{
    // Only the PROFINET bit is set, so the frame to the LLDP address is held back while
    // zul_pkt_send still returns 0.
    appFake().enableFlags = kEnablePnBit;
    Bytes l = frameTo(kLldp, 0x88CC, 60);
    EXPECT_EQ(zul_pkt_send(3, l.data(), l.size()), 0) << "counted as sent";
    EXPECT_TRUE(port.sent().empty());

    Bytes f = frameTo(kController, 0x8892, 60);
    // The HW_ functions report success as 1 and failure as 0, unlike zul_pkt_send with its 0 and
    // -1.
    EXPECT_EQ(HW_sendFrame(f.data(), f.size(), nullptr), 1);
    EXPECT_EQ(HW_sendPortFrame(f.data(), f.size(), 3, nullptr), 1);
    EXPECT_EQ(HW_sendPortFrame(f.data(), f.size(), 11, nullptr), 0);
    // One HW_sendFrame call retries failed sends, so 20 failures in a row still end in success.
    // With the setting of 0 further down the retries run out and the call must return 0.
    port.failSendsAfter(20);
    EXPECT_EQ(HW_sendFrame(f.data(), f.size(), nullptr), 1) << "the 21st attempt goes through";
    port.failSendsAfter(0);
    EXPECT_EQ(HW_sendFrame(f.data(), f.size(), nullptr), 0) << "a dead link is not reported healthy";
    EXPECT_EQ(HW_sendPortFrame(f.data(), f.size(), 3, nullptr), 0);
    port.failSendsAfter(-1);
}

TEST_F(HardwareTest, TheKernelFilterPassesLldpAndProfinetOnly)
{
    // Runs the program in user space, without a kernel socket. sock_filter and bpf_insn are
    // distinct types with the same four fields, so each instruction is copied field by field.
    const auto code = port.filter();
    ASSERT_EQ(code.size(), static_cast<size_t>(kHwFilterLength));
    std::vector<bpf_insn> program;
    for (const sock_filter& i : code)
        program.push_back(bpf_insn{i.code, i.jt, i.jf, i.k});
    // Inserts a 4-byte VLAN tag after the two MACs, which moves the EtherType from offset 12 to
    // 16. The tag value 0xC000 is priority 6 with VLAN ID 0.
    auto tagged = [](Bytes f, uint16_t tpid) {
        f.insert(f.begin() + 12, {static_cast<uint8_t>(tpid >> 8), static_cast<uint8_t>(tpid), 0xC0, 0x00});
        return f;
    };
    struct Row {
        const char* what;
        Bytes frame;
        bool pass;
    };
    // Address and EtherType must fit together: the rejected rows include the LLDP EtherType sent
    // to the own MAC and PROFINET sent to the LLDP address, where each half alone would be
    // acceptable.
    const Row rows[] = {
        {"LLDP", frameTo(kLldp, 0x88CC, 60), true},
        {"PROFINET to the own MAC", frameTo(kOwn, 0x8892, 60), true},
        {"DCP Identify multicast", frameTo({0x01, 0x0e, 0xcf, 0, 0, 0}, 0x8892, 60), true},
        {"DCP Hello multicast", frameTo({0x01, 0x0e, 0xcf, 0, 0, 1}, 0x8892, 60), true},
        {"0x8100-tagged PROFINET", tagged(frameTo(kOwn, 0x8892, 60), 0x8100), true},
        {"0x9100-tagged PROFINET", tagged(frameTo(kOwn, 0x8892, 60), 0x9100), true},
        {"PROFINET to another MAC", frameTo(kController, 0x8892, 60), false},
        {"IPv4 to the own MAC", frameTo(kOwn, 0x0800, 60), false},
        {"LLDP EtherType to the own MAC", frameTo(kOwn, 0x88CC, 60), false},
        {"PROFINET to the LLDP address", frameTo(kLldp, 0x8892, 60), false},
        {"other DCP-like multicast", frameTo({0x01, 0x0e, 0xcf, 0, 0, 2}, 0x8892, 60), false},
        {"tagged IPv4", tagged(frameTo(kOwn, 0x0800, 60), 0x8100), false},
        {"MRP multicast", frameTo({0x01, 0x15, 0x4e, 0, 0, 1}, 0x88E3, 60), false},
    };
    for (const Row& r : rows) {
        // bpf_filter returns the number of bytes to keep, so 0 means the frame is dropped.
        const u_int got = bpf_filter(program.data(), r.frame.data(), static_cast<u_int>(r.frame.size()),
                                     static_cast<u_int>(r.frame.size()));
        EXPECT_EQ(got != 0, r.pass) << r.what;
    }
}

TEST_F(HardwareTest, ReceiveDropsShortZeroAndOwnFramesAndMapsThePort)
{
    auto withTrailer = [](Bytes f, Bytes t) {
        f.insert(f.end(), t.begin(), t.end());
        return f;
    };
    // On receive the second trailer byte holds the port as a plain number, not as a bit like on
    // send.
    const Bytes port4 = {0x80, 0x04, 0x00, 0x00};
    // Frames carrying the device's own source MAC. Frame ID 0xFEFD is still received, while
    // changing byte 15 to make 0xFEFE gets the frame dropped as the device's own Identify.
    Bytes own = frameTo(kController, 0x8892, 52, 0xFEFD);
    std::memcpy(own.data() + 6, kOwn.data(), 6);
    Bytes ownIdentify = own;
    ownIdentify[15] = 0xFE;
    struct Row {
        const char* what;
        Bytes frame;
        bool received;
        uint32_t port;
    };
    // The minimum of 56 bytes includes the trailer: 52 + 4 passes, 51 + 4 does not. A trailer that
    // is not valid does not drop the frame, it only makes the ingress port 0. The port column
    // holds the switch port before mapping.
    const Row rows[] = {
        {"55 bytes", withTrailer(frameTo(kOwn, 0x8892, 51), port4), false, 0},
        {"56 bytes", withTrailer(frameTo(kOwn, 0x8892, 52), port4), true, 4},
        {"zero destination", withTrailer(frameTo(Bytes(6, 0), 0x8892, 52), port4), false, 0},
        {"own source, Get/Set", withTrailer(own, port4), true, 4},
        {"own source, Identify", withTrailer(ownIdentify, port4), false, 0},
        {"trailer bit 7 clear", withTrailer(frameTo(kOwn, 0x8892, 60), {0x00, 0x04, 0, 0}), true, 0},
        {"trailer port 15", withTrailer(frameTo(kOwn, 0x8892, 60), {0x80, 0x0F, 0, 0}), true, 0},
        {"trailer port 10", withTrailer(frameTo(kOwn, 0x8892, 60), {0x80, 0x0A, 0, 0}), true, 10},
        {"trailer byte 2 set", withTrailer(frameTo(kOwn, 0x8892, 60), {0x80, 0x04, 0x01, 0}), true, 0},
        {"CPU port", withTrailer(frameTo(kOwn, 0x8892, 60), {0x80, 0x00, 0, 0}), true, 0},
    };
    deviceInfo.portMapping[4] = 7;  // switch port 4 is front port 7
    for (const Row& r : rows) {
        port.clear();
        port.queue(r.frame);
        uint8_t buf[1518];
        size_t len = sizeof buf;
        // Starts at a value no row expects, so a port that was never written fails the check, also
        // where 0 is expected.
        uint32_t ingress = 99;
        EXPECT_EQ(HW_receivePortFrame(buf, &len, &ingress), r.received ? 1 : 0) << r.what;
        if (!r.received)
            continue;
        // The trailer is cut off before the frame is handed up.
        EXPECT_EQ(len, r.frame.size() - 4) << r.what;
        EXPECT_EQ(ingress, r.port == 4 ? 7u : r.port) << r.what;
    }
    appFake().enableFlags = 0;
    port.queue(frameTo(kOwn, 0x8892, 64));
    size_t len = 1518;
    uint8_t buf[1518];
    EXPECT_EQ(HW_receiveFrame(buf, &len), 0) << "neither PROFINET nor LLDP enabled";
    // With both protocols disabled the frame is not even read and stays in the queue.
    EXPECT_EQ(port.queued(), 1u);
}

// A port's MAC is the device MAC plus port + 1, added to the last three bytes only. 33:FF:FE with
// port 1 adds 2 and carries to 34:00:00; FF:FF:FF with port 0 wraps to 00:00:00 and leaves
// 00:11:22 untouched.
TEST_F(HardwareTest, PortMacsCarryAcrossTheLastThreeBytes)
{
    struct Row {
        const char* device;
        int port;
        Bytes mac;
    };
    const Row rows[] = {
        {"00:11:22:33:44:55", 0, {0x00, 0x11, 0x22, 0x33, 0x44, 0x56}},
        {"00:11:22:33:44:FF", 0, {0x00, 0x11, 0x22, 0x33, 0x45, 0x00}},
        {"00:11:22:33:FF:FE", 1, {0x00, 0x11, 0x22, 0x34, 0x00, 0x00}},
        {"00:11:22:FF:FF:FF", 0, {0x00, 0x11, 0x22, 0x00, 0x00, 0x00}},
        {"0a:0B:0c:0D:0e:0F", 9, {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x19}},
    };
    for (const Row& r : rows) {
        std::snprintf(deviceInfo.eepromData.macAddress, sizeof deviceInfo.eepromData.macAddress, "%s", r.device);
        uint8_t mac[6];
        ASSERT_EQ(HW_getPortMac(mac, r.port), 1) << r.device;
        EXPECT_EQ(Bytes(mac, mac + 6), r.mac) << r.device;
    }
    uint8_t mac[6];
    for (const char* bad : {"00:11:22:33:44", "00-11-22-33-44-55", "zz:11:22:33:44:55", ""}) {
        std::snprintf(deviceInfo.eepromData.macAddress, sizeof deviceInfo.eepromData.macAddress, "%s", bad);
        EXPECT_EQ(HW_getMac(mac), 0) << bad;
    }
    EXPECT_EQ(HW_getMac(nullptr), 0);
    // Restores a valid device after the malformed addresses.
    useTestDevice();
    appFake().portType[1] = 2;
    // Both start nonzero, so the zeros expected for port 1 must really have been written.
    uint16_t media = 1, autoneg = 1;
    EXPECT_EQ(HW_getPortMedia(1, &media, &autoneg), 1);
    EXPECT_EQ(media, 0);
    EXPECT_EQ(autoneg, 0);
    EXPECT_EQ(HW_getPortMedia(0, &media, &autoneg), 1);
    EXPECT_EQ(media, 0x6C00);
    EXPECT_EQ(autoneg, 1);
}

// Inside a sandbox with the notify listener: the IP query and the systemd notifications.
TEST(HardwareInside, IpQueryFollowsTheInterfaceAddress)
{
    if (!inside())
        GTEST_SKIP() << "runs inside the sandbox only";
    ASSERT_EQ(std::system("ip link add pnhw0 type veth peer name pnhw1 && ip link set pnhw0 up"), 0);
    // Nonzero start values prove that an interface without an address is reported as success with
    // zeros, unlike a missing interface, which returns 0.
    uint32_t ip = 1, mask = 1, gw = 1;
    EXPECT_EQ(HW_getIp("pnhw0", &ip, &mask, &gw), 1);
    EXPECT_EQ(ip, 0u);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(gw, 0u);
    ASSERT_EQ(std::system("ip addr add 10.1.2.3/24 dev pnhw0"), 0);
    EXPECT_EQ(HW_getIp("pnhw0", &ip, &mask, &gw), 1);
    EXPECT_EQ(ip, 0x0A010203u);
    EXPECT_EQ(mask, 0xFFFFFF00u);
    ASSERT_EQ(std::system("ip addr del 10.1.2.3/24 dev pnhw0"), 0);
    EXPECT_EQ(HW_getIp("pnhw0", &ip, &mask, &gw), 1);
    EXPECT_EQ(ip, 0u);
    EXPECT_EQ(HW_getIp("nosuch0", &ip, &mask, &gw), 0) << "no such interface";
    EXPECT_EQ(HW_getIp(nullptr, &ip, &mask, &gw), 0);
}

TEST(HardwareInside, ReadyAndWatchdogGoToSystemd)
{
    if (!inside())
        GTEST_SKIP() << "runs inside the sandbox only";
    int enabled = -1;
    const int r = zul_watchdog_enabled(&enabled);
    // The case runs in sandboxes with and without a watchdog, so the expectation is taken from the
    // environment.
    const bool want = std::getenv("WATCHDOG_USEC") != nullptr;
    EXPECT_EQ(enabled, want ? 1 : 0);
    EXPECT_EQ(r > 0, want);
    EXPECT_GT(zul_ready_notify(), 0);
    // The argument decides whether a notification goes out, not the environment: 1 sends even in
    // the run without a watchdog.
    EXPECT_GT(zul_watchdog_notify(1), 0);
    EXPECT_EQ(zul_watchdog_notify(0), 0) << "nothing sent while not enabled";
}

class HardwareSandbox : public ::testing::TestWithParam<long> {};

TEST_P(HardwareSandbox, RunsTheInsideCasesWithAndWithoutAWatchdog)
{
    // Keeps the copy running in the sandbox from starting a sandbox of its own.
    if (inside())
        GTEST_SKIP();
    if (geteuid() != 0)
        GTEST_SKIP() << "the sandbox needs root";
    char self[4096];
    // readlink does not terminate the string, so one byte is kept free for the zero written below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    tvswitch::sandbox::Options o;
    o.name = "pnhw";
    o.simulatedPlatform = false;
    o.services = {tvswitch::sandbox::Service::Notify};
    o.watchdogUsec = GetParam();
    o.env = {{"TV_PN_HW_INSIDE", "1"}, {"TV_REALTIME", "0"}};
    tvswitch::sandbox::Sandbox sb(o);
    auto r = sb.run({self, "--gtest_filter=HardwareInside.*"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Skipped cases also end with exit code 0, so the count proves that both inside cases really
    // ran.
    EXPECT_NE(r.out.find("[  PASSED  ] 2 tests"), std::string::npos) << r.out;
    std::ifstream records(sb.recordsFile("notify"));
    std::string all((std::istreambuf_iterator<char>(records)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("READY=1"), std::string::npos) << all;
    // Expected for both parameters, since the inside case calls zul_watchdog_notify(1) either way.
    EXPECT_NE(all.find("WATCHDOG=1"), std::string::npos) << all;
}

// The values are microseconds: no watchdog, and one of 2 seconds.
INSTANTIATE_TEST_SUITE_P(Watchdog, HardwareSandbox, ::testing::Values(0L, 2000000L));

} // namespace
