// MSTP stand-in: every set member read back by its get twin, the reset defaults at start, the
// refusals of an unknown bridge, port or instance, bridge status, instance VLAN bitmaps, and the
// detail blocks at their offsets with scripted root port and roles.
#include "StandinAsk.h"

#include <tvSwitch/ByteCursor.h>

#include <gtest/gtest.h>

namespace standin {
namespace {

using testing::Asked;
using testing::Bytes;

// Says which naming fields a request carries: the bridge in field 1 is in every scope, the port
// goes in field 0 and the instance in field 4.
enum class Names { Bridge, Port, Instance, InstancePort };

class Mstp : public ::testing::Test {
protected:
    // A request naming bridge "0" and, by the scope, port eth2 and instance 5.
    Builder named(Names names, uint32_t instance = 5, const std::string& port = "eth2")
    {
        Builder b = mstp.request();
        if (names == Names::Port || names == Names::InstancePort)
            b.text(0, port);
        b.text(1, "0");
        if (names == Names::Instance || names == Names::InstancePort)
            b.number(4, instance);
        return b;
    }
    // Reads one value by sending the field with a placeholder 0. A reply that just echoed the
    // request would return that 0, so a nonzero expectation proves the value came from the daemon.
    uint32_t readBack(uint16_t get, Names names, uint32_t field)
    {
        Builder b = named(names);
        if (field != set2(1)) // the auto-edge read sends the marker and no value
            b.number(field, 0);
        return mstp.fields(get, b).number(field);
    }

    Asked mstp{"mstp", mstpFamily()};
};

// One row of the table: the two request types, the names both need, the field that carries the
// value, and the value to store. The read type is not simply the set type plus one; 116 pairs with
// 118 and 131 with 133.
struct Pair {
    uint16_t set, get;
    Names names;
    uint32_t field;
    uint32_t value;
};

// The members that set one value and their reading twins, as the member table pairs them.
constexpr Pair kPairs[] = {
    {103, 104, Names::Bridge, 3, 600},
    {108, 109, Names::Bridge, 5, 4},
    {110, 111, Names::Bridge, 6, 33},
    {112, 113, Names::Port, 7, 1},
    {114, 115, Names::Port, 7, 1},
    {116, 118, Names::Bridge, 8, 0},
    {119, 120, Names::Bridge, 9, 4096},
    {121, 122, Names::Bridge, 11, 21},
    {123, 124, Names::Instance, 10, 8192},
    {125, 126, Names::InstancePort, 12, 123456},
    {127, 128, Names::InstancePort, 13, 1},
    {129, 130, Names::InstancePort, 14, 77},
    {131, 133, Names::Port, 16, 2000000},
    {134, 135, Names::Port, 15, 1},
    {136, 137, Names::Port, 17, 7},
    {140, 141, Names::Bridge, set2(0), 33},
    {142, 143, Names::Port, 18, 240},
    {144, 145, Names::Port, 19, 0xFFFFFFFF},
    {146, 147, Names::Port, 20, 1},
    {148, 149, Names::Port, 21, 1},
    {150, 151, Names::Port, 22, 1},
    {154, 155, Names::Port, 24, 0},
    {156, 157, Names::Bridge, 25, 9},
    {158, 159, Names::Bridge, 26, 1},
    {160, 161, Names::Bridge, 27, 1},
    {162, 163, Names::Bridge, 28, 999},
    {164, 165, Names::InstancePort, 29, 0xFFFFFF80},
    {166, 167, Names::Bridge, 30, 255},
    {172, 173, Names::Port, set2(1), 1},
    {178, 179, Names::Bridge, set2(9), 1},
};

TEST_F(Mstp, EverySetIsReadBackByItsTwin)
{
    // Where the next test checks a default for the same field, the value set here differs from it,
    // so a set that is accepted but stores nothing fails. Values such as 0xFFFFFF80, which is -128
    // as a signed number, show that all 32 bits survive.
    for (const Pair& p : kPairs) {
        EXPECT_EQ(mstp.code(p.set, named(p.names).number(p.field, p.value)), 0) << p.set;
        EXPECT_EQ(readBack(p.get, p.names, p.field), p.value) << p.get;
    }
    // The reply names what was asked for.
    const Fields f = mstp.fields(126, named(Names::InstancePort).number(12, 0));
    // The names come back beside the value, so a caller can tell which port and instance the reply
    // is about.
    EXPECT_EQ(f.text(0), "eth2");
    EXPECT_EQ(f.text(1), "0");
    EXPECT_EQ(f.number(4), 5u);
    // Values are kept per port and per instance.
    EXPECT_EQ(mstp.fields(143, named(Names::Port, 5, "eth1").number(18, 0)).number(18), 128u);
    // The loop gave instance 5 the value 8192 and port eth2 the value 240. Instance 6 and port
    // eth1 must still hold their defaults, 32768 and 128.
    EXPECT_EQ(mstp.fields(124, named(Names::Instance, 6).number(10, 0)).number(10), 32768u);
}

TEST_F(Mstp, StartsWithTheResetHelpersDefaults)
{
    const struct {
        uint16_t get;
        Names names;
        uint32_t field;
        uint32_t value;
    } defaults[] = {
        {104, Names::Bridge, 3, 300}, {109, Names::Bridge, 5, 2},       {111, Names::Bridge, 6, 20},
        {120, Names::Bridge, 9, 32768}, {122, Names::Bridge, 11, 15},   {137, Names::Port, 17, 2},
        {141, Names::Bridge, set2(0), 20}, {143, Names::Port, 18, 128}, {151, Names::Port, 22, 2},
        {155, Names::Port, 24, 2},      {157, Names::Bridge, 25, 3},    {163, Names::Bridge, 28, 300},
    };
    // The fixture builds a new daemon for each test, so these reads see start values and nothing
    // set by the pair test.
    for (const auto& d : defaults)
        EXPECT_EQ(readBack(d.get, d.names, d.field), d.value) << d.get;
}

TEST_F(Mstp, RefusesAnUnknownBridgePortOrInstance)
{
    // Each row breaks one thing, so the code shows which check refused it: -3997 for the bridge,
    // -3992 for the port, -3994 for the instance and -3999 for a missing value. Port details need
    // no bridge name, which is why that row leaves it out and still gets the port code.
    const struct {
        const char* what;
        uint16_t type;
        Builder request;
        int32_t code;
    } cases[] = {
        {"bridge 1", 110, mstp.request().text(1, "1").number(6, 20), -3997},
        {"no bridge name", 152, mstp.request(), -3997},
        {"port eth5 of four", 142, named(Names::Port, 5, "eth5").number(18, 128), -3992},
        {"the CPU port", 131, named(Names::Port, 5, "eth0").number(16, 1), -3992},
        {"port details of eth9", 169, mstp.request().text(0, "eth9").bytes(set2(4), nullptr, 0), -3992},
        {"instance 0", 123, named(Names::Instance, 0).number(10, 0), -3994},
        {"instance 64", 125, named(Names::InstancePort, 64).number(12, 1), -3994},
        {"instance details of 64", 170, named(Names::Instance, 64), -3994},
        {"a set without its value", 110, named(Names::Bridge), -3999},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mstp.code(c.type, c.request), c.code) << c.what;
    EXPECT_EQ(readBack(111, Names::Bridge, 6), 20u) << "a refused set stores nothing";
}

TEST_F(Mstp, BridgeStatusFollowsEnableAndDisable)
{
    // Sends a new request on every call, so the same expression can be compared before and after
    // each change.
    auto bridgeStatus = [&] { return mstp.fields(180, named(Names::Bridge)).number(set2(10)); };
    EXPECT_EQ(bridgeStatus(), 0u);
    EXPECT_EQ(mstp.code(152, named(Names::Bridge)), 0);
    EXPECT_EQ(bridgeStatus(), 1u);
    // Disabling takes a value in field 23. It is kept apart from the status, and the dump shows
    // both.
    EXPECT_EQ(mstp.code(153, named(Names::Bridge).number(23, 1)), 0);
    EXPECT_EQ(bridgeStatus(), 0u);
    EXPECT_NE(mstp.daemon.dump().find("status=0 "), std::string::npos);
    EXPECT_NE(mstp.daemon.dump().find("disableValue=1"), std::string::npos);
}

TEST_F(Mstp, InstanceBitmapsGrowAndShrink)
{
    // 512 bytes are 4096 bits, one for each 12-bit VLAN id. Each listed byte gets 0x0F, which is
    // four VLANs.
    auto bitmap = [](std::initializer_list<size_t> bytes) {
        Bytes b(512, 0);
        for (size_t i : bytes)
            b[i] = 0x0F;
        return b;
    };
    // Sends a bitmap for instance 7 and returns the one in the reply. That is the instance's whole
    // resulting set, not an echo of the change.
    auto send = [&](uint16_t type, const Bytes& b) {
        const Fields f = mstp.fields(type, named(Names::Instance, 7).bytes(set2(11), b.data(), b.size()));
        EXPECT_EQ(f.number(4), 7u);
        return *f.raw(set2(11));
    };
    EXPECT_EQ(send(101, bitmap({1})), bitmap({1}));
    // Type 101 adds to what is stored, so byte 1 from the request before stays set.
    EXPECT_EQ(send(101, bitmap({3})), bitmap({1, 3}));
    // Type 102 clears the given bits and leaves byte 3, which is the vlans=4 in the dump below.
    EXPECT_EQ(send(102, bitmap({1})), bitmap({3}));
    EXPECT_EQ(mstp.code(106, named(Names::InstancePort, 7)), 0);
    EXPECT_NE(mstp.daemon.dump().find("instance 7 priority=32768 vlans=4 members=eth2,"), std::string::npos)
        << mstp.daemon.dump();
    EXPECT_EQ(mstp.code(107, named(Names::InstancePort, 7)), 0);
    // The line break directly after the equals sign shows that the member list is empty again.
    EXPECT_NE(mstp.daemon.dump().find("members=\n"), std::string::npos);
}

// Reads through a bare pointer, so at + 4 must not exceed the size of the block. Callers assert
// the block size before using fixed offsets where they can.
uint32_t little32(const std::vector<uint8_t>& block, size_t at)
{
    return tvswitch::loadUint(block.data() + at, 4, tvswitch::ByteOrder::Little);
}

TEST_F(Mstp, DetailBlocksCarryTheirValuesAtTheirOffsets)
{
    // 4096 is 0x1000, which gives the first two bytes of the expected id, 0x10 and 0x00.
    ASSERT_EQ(mstp.code(119, named(Names::Bridge).number(9, 4096)), 0);
    // The detail field is sent empty; in this read it just marks what is wanted.
    Fields f = mstp.fields(168, named(Names::Bridge).bytes(set2(3), nullptr, 0));
    const std::vector<uint8_t> bridge = *f.raw(set2(3));
    ASSERT_EQ(bridge.size(), 720u);
    const Bytes ownId = {0x10, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
    // With no root port scripted the bridge is its own root, so the same eight bytes stand at
    // offset 87 and again at offset 95.
    EXPECT_EQ(Bytes(bridge.begin() + 87, bridge.begin() + 95), ownId) << "own id as root";
    EXPECT_EQ(Bytes(bridge.begin() + 95, bridge.begin() + 103), ownId);
    EXPECT_EQ(little32(bridge, 132), 0u) << "no root port";

    ASSERT_TRUE(mstp.daemon.script("rootPort 3"));
    ASSERT_TRUE(mstp.daemon.script("rootCost 20000"));
    ASSERT_TRUE(mstp.daemon.script("role eth2 2"));
    // The control lines check their arguments too: a port outside the daemon's four and a root
    // port that is no number are refused.
    EXPECT_FALSE(mstp.daemon.script("role eth9 2"));
    EXPECT_FALSE(mstp.daemon.script("rootPort x"));
    // The block is a snapshot taken when the request was answered, so it has to be read again to
    // show the scripted values.
    f = mstp.fields(168, named(Names::Bridge).bytes(set2(3), nullptr, 0));
    // Compared byte by byte to pin the byte order itself: the low byte comes first.
    EXPECT_EQ(Bytes(f.raw(set2(3))->begin() + 132, f.raw(set2(3))->begin() + 136), (Bytes{3, 0, 0, 0}));
    EXPECT_EQ(little32(*f.raw(set2(3)), 120), 20000u);

    ASSERT_EQ(mstp.code(131, named(Names::Port).number(16, 4000)), 0);
    // The 32-bit value is cut to 16 bits in the block: 0xFFFFFF90 becomes 0xFF90, which is 65424 -
    // 65536 = -112 as a signed number.
    ASSERT_EQ(mstp.code(142, named(Names::Port).number(18, 0xFFFFFF90)), 0);
    f = mstp.fields(169, mstp.request().text(0, "eth2").bytes(set2(4), nullptr, 0));
    EXPECT_EQ(f.text(0), "eth2");
    EXPECT_FALSE(f.has(1)) << "the port-details reply names no bridge";
    const std::vector<uint8_t> port = *f.raw(set2(4));
    ASSERT_EQ(port.size(), 148u);
    EXPECT_EQ(little32(port, 48), 2u);
    EXPECT_EQ(little32(port, 56), 4000u);
    // The scripted root cost appears in the port block as well, at offset 64, next to the port's
    // own cost at 56.
    EXPECT_EQ(little32(port, 64), 20000u);
    EXPECT_EQ(int16_t(tvswitch::loadUint(port.data() + 72, 2, tvswitch::ByteOrder::Little)), -112);
    f = mstp.fields(169, mstp.request().text(0, "eth1").bytes(set2(4), nullptr, 0));
    // Only eth2 was given a role by script, so eth1 still shows the default 3.
    EXPECT_EQ(little32(*f.raw(set2(4)), 48), 3u) << "a port keeps its own role";

    ASSERT_EQ(mstp.code(174, named(Names::Bridge).text(set2(2), "region-a")), 0);
    ASSERT_EQ(mstp.code(166, named(Names::Bridge).number(30, 9)), 0);
    EXPECT_EQ(mstp.fields(175, named(Names::Bridge).text(set2(2), "")).text(set2(2)), "region-a");
    // Held by value, because the Fields object it comes from is a temporary that is gone after
    // this statement.
    const std::vector<uint8_t> config = *mstp.fields(171, named(Names::Bridge).bytes(set2(7), nullptr, 0)).raw(set2(7));
    ASSERT_EQ(config.size(), 52u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(config.data())), "region-a");
    // The name takes the first 32 bytes, and the number set through type 166 follows it.
    EXPECT_EQ(little32(config, 32), 9u);
    // Nothing was configured for instance 3 in this test, yet its details are answered with a
    // block of full size.
    EXPECT_EQ(mstp.fields(176, named(Names::Instance, 3).bytes(set2(5), nullptr, 0)).raw(set2(5))->size(), 1076u);
    const Fields portInstance = mstp.fields(177, mstp.request().text(0, "eth1").number(4, 3).bytes(set2(6), nullptr, 0));
    EXPECT_EQ(little32(*portInstance.raw(set2(6)), 0), 3u);
}

TEST_F(Mstp, DumpShowsOneLinePerObjectWhateverTheNames)
{
    ASSERT_EQ(mstp.code(174, named(Names::Bridge).text(set2(2), "two\nlines")), 0);
    const std::string dump = mstp.daemon.dump();
    // The line break in the name is shown as a question mark, so a name cannot split its object's
    // line in two.
    EXPECT_NE(dump.find("region=two?lines "), std::string::npos) << dump;
    // Ports run from eth1 to eth4; the two lines after this check both neighbours of that range.
    EXPECT_NE(dump.find("port eth4 edge=0"), std::string::npos);
    EXPECT_EQ(dump.find("port eth5"), std::string::npos);
    EXPECT_EQ(dump.find("port eth0"), std::string::npos);
}

} // namespace
} // namespace standin
