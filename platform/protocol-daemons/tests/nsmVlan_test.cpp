// NSM stand-in, VLANs: the table of ids and names, per-port mode, access VLAN, PVID and trunk
// VLANs, the 248-byte entry of one VLAN and a range read in replies of at most 16 entries,
// each counting the replies still to come.
#include "StandinAsk.h"

#include <tvSwitch/ByteCursor.h>

#include <gtest/gtest.h>

namespace standin {
namespace {

using testing::Asked;
using testing::Bytes;
using testing::hexBytes;
using tvswitch::ByteOrder;
using tvswitch::loadUint;

uint32_t word(const Bytes& head, size_t index) { return uint32_t(loadUint(head.data() + 4 * index, 4, ByteOrder::Network)); }

class Vlan : public ::testing::Test {
protected:
    Builder id(uint32_t vid) { return x.request().number(2, vid); }
    Builder port(const std::string& name) { return x.request().text(7, name); }
    // Three words are given and the builder adds the entry count as the fourth, 0 for this empty
    // list.
    Builder range(uint32_t first, uint32_t last) { return x.request().list(25, {}, {0, first, last}); }
    // Every reply of a list answer, read back.
    std::vector<Fields> replies(const Answer& answer)
    {
        std::vector<Bytes> bodies{answer.body};
        bodies.insert(bodies.end(), answer.more.begin(), answer.more.end());
        std::vector<Fields> out;
        for (const Bytes& body : bodies) {
            auto f = Fields::parse(body.data(), body.size(), vlanFamily());
            // EXPECT, since ASSERT only compiles in functions returning void; a body that fails to
            // parse adds empty Fields so that positions still match the replies.
            EXPECT_TRUE(f);
            out.push_back(f ? *f : Fields{});
        }
        return out;
    }

    Asked x{"nsm", vlanFamily()};
};

TEST(VlanBuilder, WritesTheVlanTableAsTheWireCarriesIt)
{
    const Family& vlan = vlanFamily();
    const std::string fifty(50, 'n');
    const Bytes named = Builder{vlan}.text(1, fifty).body();
    ASSERT_EQ(named.size(), 54u);
    EXPECT_EQ(Bytes(named.begin(), named.begin() + 4), hexBytes("00 01 00 36"));
    EXPECT_EQ(named.back(), 'n') << "a 50-character name fills its field without NUL";
    EXPECT_EQ(Builder{vlan}.number(2, 10).body(), hexBytes("00 02 00 08 00 00 00 0A"));
    EXPECT_EQ(Builder{vlan}.number(24, 0xABCD).body(), hexBytes("00 18 00 08 00 00 AB CD"));
    EXPECT_EQ(Builder{vlan}.list(25, {}, {0, 1, 4095}).body(),
              hexBytes("00 19 00 14 00000000 00000001 00000FFF 00000000"));
    const Bytes one = Builder{vlan}.list(25, {Bytes{7}}, {3, 1, 2}).body();
    // Four header bytes, four words and one entry stretched to 248 bytes make 268, stated as
    // 0x010C.
    ASSERT_EQ(one.size(), 20u + 248u);
    EXPECT_EQ(Bytes(one.begin(), one.begin() + 21), hexBytes("00 19 01 0C 00000003 00000001 00000002 00000001 07"));
    EXPECT_THROW(Builder{vlan}.number(12, 0), std::logic_error) << "field 12 has no row";

    // A list whose count runs past the body, and one whose count would overflow the size.
    for (const char* hex :
         {"00 19 01 0C 00000000 00000001 00000002 00000002", "00 19 00 14 00000000 00000001 00000002 FFFFFFFF"}) {
        // The first body counts two entries, which need 20 + 2 * 248 = 516 bytes, but has 20. The
        // second counts 4294967295, and that times 248 does not fit 32 bits.
        const Bytes body = hexBytes(hex);
        EXPECT_FALSE(Fields::parse(body.data(), body.size(), vlan)) << hex;
    }
}

TEST_F(Vlan, KeepsTheTableOfIdsAndNames)
{
    EXPECT_EQ(x.code(62, id(10)), 0);
    EXPECT_EQ(x.code(62, id(10)), 0) << "adding a known VLAN again";
    EXPECT_EQ(x.code(64, x.request().text(1, std::string(50, 'v')).number(2, 10)), 0);
    // Just outside the usable ids: 4094 is still accepted, as the range test at the end shows.
    for (uint32_t bad : {0u, 4095u}) {
        EXPECT_EQ(x.code(62, id(bad)), -941) << bad;
        EXPECT_EQ(x.code(63, id(bad)), -941) << bad;
        EXPECT_EQ(x.code(71, id(bad).text(7, "eth1")), -941) << bad;
    }
    EXPECT_EQ(x.code(64, x.request().text(1, "x").number(2, 11)), -983) << "naming an unknown VLAN";
    EXPECT_EQ(x.code(63, id(11)), -983);
    const std::string dump = x.daemon.dump();
    EXPECT_NE(dump.find("vlan 1 name=default\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("vlan 10 name=" + std::string(50, 'v') + "\n"), std::string::npos) << dump;
    EXPECT_EQ(x.code(63, id(10)), 0);
    EXPECT_EQ(x.code(83, x.request().text(0, "0").number(2, 10).bytes(13, nullptr, 0)), -983);
}

TEST_F(Vlan, PortSettingsAreSetAndReadBack)
{
    // Must come first: 71 refuses an id missing from the table, as the check with 30 below shows.
    EXPECT_EQ(x.code(62, id(20)), 0);
    EXPECT_EQ(x.fields(66, port("eth2").number(5, 0)).number(5), 1u) << "untagged at start";
    EXPECT_EQ(x.fields(72, port("eth2").number(2, 0)).number(2), 1u);
    EXPECT_EQ(x.fields(81, port("eth2").number(2, 0)).number(2), 1u);
    EXPECT_EQ(x.code(65, port("eth2").number(5, 2)), 0);
    EXPECT_EQ(x.code(71, port("eth2").number(2, 20)), 0);
    EXPECT_EQ(x.code(75, port("eth2").number(2, 20)), 0);
    EXPECT_EQ(x.code(79, port("eth2").number(2, 20)), 0);
    const Fields mode = x.fields(66, port("eth2").number(5, 0));
    EXPECT_EQ(mode.number(5), 2u);
    EXPECT_EQ(mode.text(7), "eth2");
    EXPECT_EQ(x.fields(72, port("eth2").number(2, 0)).number(2), 20u);
    EXPECT_EQ(x.fields(81, port("eth2").number(2, 0)).number(2), 20u);
    EXPECT_EQ(x.fields(81, port("eth3").number(2, 0)).number(2), 1u) << "per port";

    for (uint32_t mode : {0u, 3u})
        EXPECT_EQ(x.code(65, port("eth2").number(5, mode)), -984) << mode;
    EXPECT_EQ(x.code(71, port("eth2").number(2, 30)), -983) << "an access VLAN that does not exist";
    for (const char* name : {"eth0", "eth5", "eth01", ""})
        EXPECT_EQ(x.code(72, port(name).number(2, 0)), -920) << name;
    // These four accept 4095, which 62 refuses as an id. They go to eth1, so the dump of eth2
    // below stays as set.
    for (uint16_t recorded : {76, 77, 78, 80})
        EXPECT_EQ(x.code(recorded, port("eth1").number(2, 4095)), 0) << recorded;
    EXPECT_NE(x.daemon.dump().find("vlanport eth2 mode=2 access=20 pvid=20 trunk=20,\n"), std::string::npos);
}

TEST_F(Vlan, AnEntryNamesItsMembersByOffset)
{
    EXPECT_EQ(x.code(62, id(7)), 0);
    EXPECT_EQ(x.code(64, x.request().text(1, "seven").number(2, 7)), 0);
    // eth1 joins through its access VLAN and is listed with (u); eth3 in mode 2 joins through its
    // trunk list and is listed with (t).
    EXPECT_EQ(x.code(71, port("eth1").number(2, 7)), 0);
    EXPECT_EQ(x.code(65, port("eth3").number(5, 2)), 0);
    EXPECT_EQ(x.code(79, port("eth3").number(2, 7)), 0);
    EXPECT_EQ(x.code(82, x.request().text(0, "1").bytes(11, nullptr, 0)), -986);
    const Fields f = x.fields(83, x.request().text(0, "0").number(2, 7).bytes(13, nullptr, 0));
    ASSERT_TRUE(f.raw(13));
    const Bytes& entry = *f.raw(13);
    ASSERT_EQ(entry.size(), 248u);
    EXPECT_STREQ(reinterpret_cast<const char*>(entry.data()), "seven");
    EXPECT_EQ(loadUint(entry.data() + 52, 2, ByteOrder::Little), 7u);
    // Names take 16 bytes each from offset 64, and byte 240 counts them: eth1 at 64, eth3 at 80.
    EXPECT_EQ(entry[240], 2);
    EXPECT_STREQ(reinterpret_cast<const char*>(entry.data() + 64), "eth1(u)");
    EXPECT_STREQ(reinterpret_cast<const char*>(entry.data() + 80), "eth3(t)");
}

TEST(VlanEntry, ListsAtMostElevenMembers)
{
    Asked x{"nsm", vlanFamily(), 14};
    const Fields f = x.fields(83, x.request().text(0, "0").number(2, 1).bytes(13, nullptr, 0));
    ASSERT_TRUE(f.raw(13));
    // Eleven names of 16 bytes fill 64 to 239, right up to the count at 240, so further ports are
    // left out. The eleventh starts at 64 + 16 * 10 = 224.
    EXPECT_EQ((*f.raw(13))[240], 11);
    EXPECT_STREQ(reinterpret_cast<const char*>(f.raw(13)->data() + 64 + 16 * 10), "eth11(u)");
}

TEST_F(Vlan, ARangeComesBackSixteenEntriesAReply)
{
    for (uint32_t vid = 100; vid < 139; ++vid)
        ASSERT_EQ(x.code(62, id(vid)), 0);
    const Answer answer = x.ask(84, range(1, 4095));
    ASSERT_EQ(answer.kind, Answer::Data);
    const std::vector<Fields> all = replies(answer);
    ASSERT_EQ(all.size(), 3u) << "40 VLANs";
    uint32_t expected = 1;
    for (size_t r = 0; r < all.size(); ++r) {
        const Bytes& head = *all[r].raw(25);
        EXPECT_EQ(word(head, 0), 2 - r) << "replies still to come";
        EXPECT_EQ(word(head, 1), 1u);
        EXPECT_EQ(word(head, 2), 4095u);
        EXPECT_EQ(word(head, 3), r < 2 ? 16u : 8u);
        for (const Bytes& entry : all[r].entries(25)) {
            EXPECT_EQ(loadUint(entry.data() + 52, 2, ByteOrder::Little), expected);
            // Ids rise across reply borders: 1, then 100, then one by one; the value after the
            // last entry, 138, is 139.
            expected = expected == 1 ? 100 : expected + 1;
        }
    }
    EXPECT_EQ(expected, 139u);

    const std::vector<Fields> part = replies(x.ask(84, range(110, 111)));
    ASSERT_EQ(part.size(), 1u);
    ASSERT_EQ(part[0].entries(25).size(), 2u);
    // A range without VLANs still gets one reply, with no entries and nothing to come.
    const std::vector<Fields> none = replies(x.ask(84, range(2, 99)));
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(word(*none[0].raw(25), 0), 0u);
    EXPECT_TRUE(none[0].entries(25).empty());
}

TEST(VlanRange, EveryIdFitsItsReplies)
{
    Asked x{"nsm", vlanFamily()};
    // Adds 4093 ids to the existing VLAN 1, making 4094; 255 replies hold 4080, so a 256th carries
    // the last 14.
    for (uint32_t vid = 2; vid <= 4094; ++vid)
        ASSERT_EQ(x.code(62, x.request().number(2, vid)), 0);
    const Answer answer = x.ask(84, x.request().list(25, {}, {0, 1, 4095}));
    EXPECT_EQ(answer.more.size() + 1, 256u) << "4094 VLANs in replies of 16";
    // A full body is 20 + 16 * 248 = 3988 bytes, 3996 with the 8 added here; a 17th entry would
    // bring it to 4244.
    for (const Bytes& body : answer.more)
        EXPECT_LE(body.size() + 8, 4096u);
}

} // namespace
} // namespace standin
