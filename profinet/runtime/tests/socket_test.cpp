// The socket table in a sandbox's own network namespace: datagrams between handles and from a
// socat peer, empty polls, the 12-handle and TCP-only-12 limits, and no address reuse for UDP.
// The outer test starts the sandbox and runs this binary's SocketInside tests in it.
#include "pn/Socket.h"
#include "pn/testing/CapturePort.h"
#include "pn/testing/StackFixture.h"
#include "tvSwitch/sandbox/Sandbox.h"

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace pn::testing;

namespace {

// One binary plays both roles. Only the presence of the variable counts, so even an empty value
// selects the inner role.
bool inside() { return std::getenv("TV_PN_SOCKET_INSIDE") != nullptr; }

class SocketInside : public StackTest {
protected:
    void SetUp() override
    {
        // GoogleTest still calls TearDown after a skip here, which is why TearDown repeats this
        // check: without it, it would tear down a stack that was never set up.
        if (!inside())
            GTEST_SKIP() << "runs inside the sandbox only";
        StackTest::SetUp();
        useTestDevice();
        ASSERT_EQ(SOCK_Init(), 1) << "the raw socket opens on the capture port";
    }
    void TearDown() override
    {
        if (!inside())
            return;
        // Handles count from 1. Tests may leave theirs open, and a free handle is passed over
        // because closing it returns 0 and leaves a trace.
        for (uint32_t h = 1; h <= kSockets; ++h)
            if (SOCK_Entry(h)->inUse)
                SOCK_Close(h);
        StackTest::TearDown();
    }
    // As a member it is constructed before SetUp, so the port exists when SOCK_Init opens its raw
    // socket, and it outlives the closing in TearDown.
    CapturePort rawPort;
    static SockAddr loopback(uint16_t port) { return SockAddr{AF_INET, htons(port), htonl(INADDR_LOOPBACK)}; }
};

// Polls until a datagram is there; the receive itself never blocks.
int receiveSoon(uint32_t h, uint8_t* buf, uint32_t* len, SockAddr* from)
{
    // The length goes in as the buffer's capacity and comes out as the bytes received, so it is
    // restored before each poll.
    const uint32_t size = *len;
    // 2000 polls with 1 ms sleeps give a datagram at least two seconds to arrive before the result
    // is 0.
    for (int i = 0; i < 2000; ++i) {
        *len = size;
        if (SOCK_Receive(h, buf, len, from))
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

TEST_F(SocketInside, DatagramsBetweenHandlesWithSource)
{
    uint32_t a = 0, b = 0;
    ASSERT_EQ(SOCK_Open(&a, kSockUdp), 1);
    ASSERT_EQ(SOCK_Open(&b, kSockUdp), 1);
    // Open hands out the lowest free handle, so a handle left over from an earlier test could
    // shift these numbers.
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    SockAddr aa = loopback(34964), ba = loopback(34965);
    ASSERT_EQ(SOCK_Bind(a, &aa), 1);
    ASSERT_EQ(SOCK_Bind(b, &ba), 1);
    EXPECT_EQ(SOCK_Entry(a)->boundPort, htons(34964));

    uint8_t buf[64];
    uint32_t len = sizeof buf;
    SockAddr from{};
    EXPECT_EQ(SOCK_Receive(b, buf, &len, &from), 0) << "an empty poll gives 0";

    const uint8_t msg[] = "ping";
    ASSERT_EQ(SOCK_SendTo(a, msg, sizeof msg, 0, &ba), 1);
    len = sizeof buf;
    ASSERT_EQ(receiveSoon(b, buf, &len, &from), 1);
    // The length is 5: four letters and the terminating zero.
    EXPECT_EQ(len, sizeof msg);
    EXPECT_EQ(std::memcmp(buf, msg, sizeof msg), 0);
    EXPECT_EQ(from.family, AF_INET);
    EXPECT_EQ(from.port, htons(34964));
    EXPECT_EQ(from.address, htonl(INADDR_LOOPBACK));

    // A datagram longer than the buffer is cut to it.
    uint8_t big[40] = {1};
    ASSERT_EQ(SOCK_SendTo(b, big, sizeof big, 0, &aa), 1);
    // 40 bytes are sent into a capacity of 8. The call still succeeds and reports 8, so the length
    // alone does not show the cut.
    len = 8;
    ASSERT_EQ(receiveSoon(a, buf, &len, &from), 1);
    EXPECT_EQ(len, 8u);

    EXPECT_EQ(SOCK_Receive(13, buf, &len, &from), 0);
    EXPECT_EQ(SOCK_Receive(a, nullptr, &len, &from), 0);
    EXPECT_TRUE(hasTrace(298));
    EXPECT_EQ(SOCK_SendTo(a, msg, sizeof msg, 0, nullptr), 0);
    EXPECT_TRUE(hasTrace(363));
}

TEST_F(SocketInside, DatagramFromSocatPeer)
{
    uint32_t h = 0;
    ASSERT_EQ(SOCK_Open(&h, kSockUdp), 1);
    SockAddr addr = loopback(34970);
    ASSERT_EQ(SOCK_Bind(h, &addr), 1);
    // The status is that of socat, the last command in the pipe. The fixed source port lets the
    // sender be checked below.
    int rc = std::system("echo -n hello | socat -u - UDP-SENDTO:127.0.0.1:34970,sourceport=40001");
    ASSERT_EQ(rc, 0);
    uint8_t buf[64];
    uint32_t len = sizeof buf;
    SockAddr from{};
    ASSERT_EQ(receiveSoon(h, buf, &len, &from), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), len), "hello");
    EXPECT_EQ(from.port, htons(40001));
}

TEST_F(SocketInside, BoundUdpPortCannotBeSharedBySocat)
{
    uint32_t h = 0;
    ASSERT_EQ(SOCK_Open(&h, kSockUdp), 1);
    SockAddr addr = loopback(34980);
    ASSERT_EQ(SOCK_Bind(h, &addr), 1);
    // On Linux, two UDP sockets share a port only if both set SO_REUSEADDR. Socat sets it here, so
    // its bind is refused only while our socket does not.
    int rc = std::system("timeout 2 socat -u UDP-RECV:34980,bind=127.0.0.1,reuseaddr - >/dev/null 2>&1");
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_NE(WEXITSTATUS(rc), 0) << "socat bound our port";
    // After a successful bind socat would wait for data until timeout ends it with status 124.
    EXPECT_NE(WEXITSTATUS(rc), 124) << "socat was still listening when the time ran out";
}

TEST_F(SocketInside, TwelveHandlesAndTcpOnlyTwelve)
{
    uint32_t h = 0;
    ASSERT_EQ(SOCK_Open(&h, kSockTcp), 1);
    EXPECT_EQ(h, kSockTcpHandle);
    ASSERT_EQ(SOCK_Close(h), 1);
    EXPECT_EQ(SOCK_Close(h), 0) << "closing a free handle";
    EXPECT_TRUE(hasTrace(143));

    // UDP may take every handle, the TCP one included, which is why that one was closed first.
    for (uint32_t i = 1; i <= kSockets; ++i) {
        ASSERT_EQ(SOCK_Open(&h, kSockUdp), 1);
        EXPECT_EQ(h, i);
    }
    // Clearing the log ties the trace expected next to this refused open alone.
    LOGBOOK_Clear();
    EXPECT_EQ(SOCK_Open(&h, kSockUdp), 0) << "a 13th UDP socket";
    EXPECT_TRUE(hasTrace(104));
    // Handle 3 is now free but 12 is held by UDP, so TCP is refused while the next UDP open gets
    // 3.
    ASSERT_EQ(SOCK_Close(3), 1);
    LOGBOOK_Clear();
    EXPECT_EQ(SOCK_Open(&h, kSockTcp), 0) << "TCP takes handle 12 only";
    EXPECT_TRUE(hasTrace(104));
    ASSERT_EQ(SOCK_Open(&h, kSockUdp), 1);
    EXPECT_EQ(h, 3u);
    EXPECT_EQ(SOCK_Open(&h, 7), 0);
    EXPECT_EQ(SOCK_Close(0), 0);
    EXPECT_EQ(SOCK_Close(13), 0);
}

TEST(SocketSandbox, RunsTheSocketSuiteInItsOwnNetworkNamespace)
{
    if (inside())
        GTEST_SKIP();
    if (geteuid() != 0)
        GTEST_SKIP() << "the sandbox needs root";
    char self[4096];
    // readlink writes no terminating zero, so one byte is kept back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    tvswitch::sandbox::Options o;
    o.name = "pnsock";
    o.simulatedPlatform = false;
    o.env = {{"TV_PN_SOCKET_INSIDE", "1"}, {"TV_REALTIME", "0"}};
    tvswitch::sandbox::Sandbox sb(o);
    auto r = sb.run({self, "--gtest_filter=SocketInside.*"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Skipped tests also give exit code 0, so the count proves that the tests really ran. It must
    // change when a SocketInside test is added or removed.
    EXPECT_NE(r.out.find("[  PASSED  ] 4 tests"), std::string::npos) << r.out;
}

} // namespace
