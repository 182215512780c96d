// Address texts: the normaliser, the dotted-quad test and the route-table reader, each
// against a table of cases; the route lines are what the kernel prints (little-endian hex).
#include "IpAddressText.h"

#include "TestFolder.h"

#include <gtest/gtest.h>

namespace {

TEST(IpAddressText, Normalisation)
{
    struct Case {
        const char* text;
        int result;
        const char* out;
    };
    const Case cases[] = {
        {"010.001.000.005", 0, "10.1.0.5"},
        {"192.168.001.010", 0, "192.168.1.10"},
        {"192.168..1", 0, "192.168.0.1"},
        {"0.0.0.0", 0, "0.0.0.0"},
        {"000.000.000.000", 0, "0.0.0.0"},
        {"", 0, "0"},
        {"1.2.3", 0, "1.2.3"},            // not checked further here
        {"255.255.255.255", 0, "255.255.255.255"},
        {"1234.1.1.1", 0, "1234.1.1.1"},
        {"192.168.100.1000", -1, nullptr},  // 16 characters
        {"192.168.1.a", -1, nullptr},
        {"192.168.1.1 ", -1, nullptr},
        {"-1.2.3.4", -1, nullptr},
        {"...............", 0, "0.0.0.0.0.0.0.0"},  // every empty group a 0, cut to 15
    };
    for (const Case& c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(normalizeIpAddress(c.text, out), c.result) << c.text;
        EXPECT_EQ(out, c.out ? c.out : "unchanged") << c.text;
    }
}

TEST(IpAddressText, DottedQuads)
{
    for (const char* good : {"0.0.0.0", "192.168.10.1", "255.255.255.255", "1.2.3.4"})
        EXPECT_TRUE(isDottedQuad(good)) << good;
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "1..2.3", "1.2.3.4.", ".1.2.3",
                            "1.2.3.4 ", "a.b.c.d", "1.2.3.1234"})
        EXPECT_FALSE(isDottedQuad(bad)) << bad;
    auto bytes = dottedQuadBytes("192.168.10.1");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, (std::array<uint8_t, 4>{192, 168, 10, 1}));
}

TEST(IpAddressText, RouteLines)
{
    struct Case {
        const char* line;
        const char* gateway;  // nullptr: not a default route with a gateway
    };
    const Case cases[] = {
        {"eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0", "192.168.1.1"},
        {"eth0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0", nullptr},  // no gateway
        {"eth0\t000AA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0", nullptr},  // a subnet route
        {"br-lan  00000000   FE01A8C0  0003", "192.168.1.254"},
        {"eth0\t00000000", nullptr},
        {"eth0\t0000000G\t0101A8C0", nullptr},
        {"eth0\t-0000000\t0101A8C0", nullptr},
        {"eth0\t000000000\t0101A8C0", nullptr},
        {"\t00000000\t0101A8C0", nullptr},  // the interface's column is empty: the columns shift
        {"", nullptr},
    };
    for (const Case& c : cases) {
        auto gateway = defaultGatewayOf(c.line);
        if (c.gateway) {
            ASSERT_TRUE(gateway) << c.line;
            EXPECT_EQ(dottedText(*gateway), c.gateway) << c.line;
        } else {
            EXPECT_FALSE(gateway) << c.line;
        }
    }
}

TEST(IpAddressText, DefaultGatewayFromTheRouteTable)
{
    TestFolder folder;
    const std::string heading = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    EXPECT_EQ(readDefaultGateway(), "0.0.0.0");  // no file
    folder.writeFile("/proc/net/route", heading + "eth0\t000AA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n");
    EXPECT_EQ(readDefaultGateway(), "0.0.0.0");  // no default route
    folder.writeFile("/proc/net/route", heading + "eth0\t000AA8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n" +
                                            std::string(300, 'x') + "\n" +
                                            "eth1\t00000000\t0A0AA8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n" +
                                            "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
    EXPECT_EQ(readDefaultGateway(), "192.168.10.10");  // the first one, whatever its interface
    folder.writeFile("/proc/net/route", "eth0\t00000000\t0101A8C0\t0003\n");
    EXPECT_EQ(readDefaultGateway(), "0.0.0.0");  // the first line is the heading
}

} // namespace
