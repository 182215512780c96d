// NSM stand-in, QoS and rate limits: every value a set request carries comes back by its read,
// per port and globally, removals fall back, maps by name with their zeroed blocks, and the
// two field sets around the marker.
#include "StandinAsk.h"

#include <tvSwitch/ByteCursor.h>

#include <gtest/gtest.h>

namespace standin {
namespace {

using testing::Asked;
using testing::Bytes;
using testing::hexBytes;

class Qos : public ::testing::Test {
protected:
    Builder port(const std::string& name = "eth2") { return x.request().text(14, name); }
    // Field 3 carries the class name and field 1 the policy name; an empty p leaves field 1 out
    // altogether instead of sending a blank name.
    Builder classMap(const std::string& c, const std::string& p = "")
    {
        return p.empty() ? x.request().text(3, c) : x.request().text(3, c).text(1, p);
    }

    Asked x{"nsm", qosFamily()};
};

TEST(QosBuilder, WritesBothSetsAsTheWireCarriesIt)
{
    const Family& qos = qosFamily();
    // 413's marked u32 members go out as one byte.
    EXPECT_EQ(Builder{qos}.number(7, 2).number(8, 1000).number(9, 3).number(10, 1).body(),
              hexBytes("00 07 00 05 02 00 08 00 08 000003E8 00 09 00 05 03 00 0A 00 05 01"));
    EXPECT_EQ(Builder{qos}.number(22, 4094).body(), hexBytes("00 16 00 06 0F FE"));
    // The marker states 5 but only its four header bytes are written, so 00 03 follows directly.
    EXPECT_EQ(Builder{qos}.number(set2(3), 2).number(set2(4), 3).body(),
              hexBytes("00 1F 00 05 00 03 00 08 00000002 00 04 00 05 03")) << "one marker, then 3 and 4 once each";
    // A body starting with the marker is all set 2.
    const Bytes marked = hexBytes("00 1F 00 05 00 01 00 0C 0001020304050607 00 04 00 05 02");
    auto f = Fields::parse(marked.data(), marked.size(), qos);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->has(1));
    ASSERT_TRUE(f->raw(set2(1)));
    EXPECT_EQ((*f->raw(set2(1)))[7], 7);
    EXPECT_EQ(f->number(set2(4)), 2u);
    const Bytes shortBlock = hexBytes("00 1F 00 05 00 01 00 08 00010203");
    EXPECT_FALSE(Fields::parse(shortBlock.data(), shortBlock.size(), qos)) << "a block stating less than its size";
}

TEST_F(Qos, PortValuesAreSetReadAndRemoved)
{
    struct Field {
        uint32_t key, value;
    };
    const struct {
        uint16_t set, get, unset;
        std::vector<Field> fields;
    } rows[] = {
        {416, 417, 0, {{13, 1}}},          {420, 421, 0, {{15, 5}}},      {426, 428, 427, {{18, 6}}},
        {433, 434, 0, {{28, 3}}},          {435, 436, 0, {{20, 1}}},      {441, 442, 0, {{23, 2}}},
        {448, 450, 449, {{8, 5000}, {7, 1}}}, {451, 452, 0, {{set2(4), 3}}}, {454, 455, 0, {{5, 2}}},
        {456, 457, 0, {{5, 5}, {8, 4000000}}}, {458, 459, 0, {{8, 5000000}}},
    };
    for (const auto& r : rows) {
        Builder set = port();
        for (const Field& field : r.fields)
            set.number(field.key, field.value);
        EXPECT_EQ(x.code(r.set, set), 0) << r.set;
        const Fields read = x.fields(r.get, port());
        EXPECT_EQ(read.text(14), "eth2");
        for (const Field& field : r.fields) {
            EXPECT_EQ(read.number(field.key), field.value) << r.get << " field " << (field.key & 0xFFFF);
            EXPECT_EQ(x.fields(r.get, port("eth3")).number(field.key), 0u) << "per port";
        }
        EXPECT_EQ(x.code(r.set, port()), -987) << "a set without its values";
        if (r.unset) {
            EXPECT_EQ(x.code(r.unset, port()), 0);
            // Checks the row's first field alone: for 448 that is field 8, which falls from 5000
            // back to 0 after 449.
            EXPECT_EQ(x.fields(r.get, port()).number(r.fields[0].key), 0u) << r.unset;
        }
    }
    EXPECT_EQ(x.code(422, port().number(15, 3).number(17, 6)), 0);
    // Field 15 selects the entry and field 17, sent as 0, comes back filled: 3 was mapped to 6,
    // while the untouched 4 reads 4.
    EXPECT_EQ(x.fields(423, port().number(15, 3).number(17, 0)).number(17), 6u);
    EXPECT_EQ(x.fields(423, port().number(15, 4).number(17, 0)).number(17), 4u) << "unchanged priorities map to themselves";
    for (const char* name : {"eth0", "eth5", "eth02"})
        EXPECT_EQ(x.code(417, port(name).number(13, 0)), -920) << name;
}

TEST_F(Qos, GlobalStateMapsAndWeights)
{
    EXPECT_EQ(x.fields(402, x.request().number(0, 0)).number(0), 0u);
    // The request code decides the state, not field 29: 400 sends 0 and turns the read to 1, 401
    // sends 1 and turns it back to 0.
    EXPECT_EQ(x.code(400, x.request().number(29, 0)), 0);
    EXPECT_EQ(x.fields(402, x.request().number(0, 0)).number(0), 1u);
    EXPECT_EQ(x.code(401, x.request().number(29, 1)), 0);
    EXPECT_EQ(x.fields(402, x.request().number(0, 0)).number(0), 0u);
    EXPECT_EQ(x.code(418, x.request().number(13, 1)), 0);
    EXPECT_EQ(x.fields(419, x.request().number(13, 0)).number(13), 1u);

    // Each of the three tables gets one changed entry: 5 to 7, 63 to 2, and weight 32 at index 3.
    // Neighbouring entries must keep their defaults.
    EXPECT_EQ(x.code(424, x.request().number(18, 5).number(19, 7)), 0);
    EXPECT_EQ(x.code(430, x.request().number(27, 63).number(19, 2)), 0);
    EXPECT_EQ(x.code(443, x.request().number(19, 3).number(24, 32)), 0);
    const Fields cosMap = x.fields(429, x.request().bytes(set2(1), nullptr, 0));
    const Bytes* cos = cosMap.raw(set2(1));
    ASSERT_TRUE(cos);
    EXPECT_EQ(*cos, (Bytes{0, 1, 2, 3, 4, 7, 6, 7}));
    const Fields dscpMap = x.fields(432, x.request().bytes(set2(2), nullptr, 0));
    const Bytes* dscp = dscpMap.raw(set2(2));
    ASSERT_TRUE(dscp);
    EXPECT_EQ((*dscp)[63], 2);
    // Entry 62 was not written and still holds 7, so the write to 63 did not spill onto its
    // neighbour.
    EXPECT_EQ((*dscp)[62], 7);
    const Fields weightBlock = x.fields(444, x.request().bytes(set2(0), nullptr, 0));
    const Bytes* weights = weightBlock.raw(set2(0));
    ASSERT_TRUE(weights);
    // Weights are 4-byte little-endian words, so index 3 starts at byte 3 * 4 = 12, unlike the
    // wire's big-endian numbers.
    EXPECT_EQ(tvswitch::loadUint(weights->data() + 12, 4, tvswitch::ByteOrder::Little), 32u);
    EXPECT_EQ(x.code(425, x.request().number(18, 5)), 0);
    EXPECT_EQ(x.code(431, x.request().number(27, 63)), 0);
    EXPECT_EQ(x.fields(429, x.request()).raw(set2(1))->at(5), 5) << "back to its default";
    EXPECT_EQ(x.fields(432, x.request()).raw(set2(2))->at(63), 7);
    EXPECT_EQ(x.code(424, x.request().number(18, 8).number(19, 1)), -987);
    EXPECT_EQ(x.code(437, x.request().number(21, 2).number(19, 6)), 0);

    const Builder bridge = x.request().text(30, "0").number(22, 4094);
    // Copies bridge before adding field 16, since number changes its builder in place and bridge
    // is sent again below without it.
    EXPECT_EQ(x.code(438, Builder{bridge}.number(16, 5)), 0);
    EXPECT_EQ(x.fields(439, bridge).number(16), 5u);
    EXPECT_EQ(x.code(440, bridge), 0);
    EXPECT_EQ(x.fields(439, bridge).number(16), 0u);
    EXPECT_EQ(x.code(438, x.request().text(30, "1").number(22, 2).number(16, 1)), -998);
    const std::string dump = x.daemon.dump();
    // Index 2 holds the 6 from request 437, weight index 3 the 32 from 443, and 418.13 the 1 set
    // by 418; the line break in the pattern means the line must end there.
    EXPECT_NE(dump.find("frameQueue=0,0,6,0 weights=1,1,1,32,1,1,1,1 418.13=1\n"), std::string::npos) << dump;
}

TEST_F(Qos, PolicyAndClassMapsByName)
{
    // Nothing exists yet: an unknown policy answers -992 and an unknown class -996, and the later
    // checks use the same two codes to tell which name was missing.
    EXPECT_EQ(x.code(405, x.request().text(1, "pm")), -992);
    EXPECT_EQ(x.code(408, classMap("cm")), -996);
    EXPECT_EQ(x.code(403, x.request().text(1, "pm")), 0);
    EXPECT_EQ(x.code(403, x.request().text(1, "pn")), 0);
    EXPECT_EQ(x.code(407, classMap("cm")), 0);
    const Fields policy = x.fields(405, x.request().text(1, "pm"));
    ASSERT_TRUE(policy.raw(2));
    EXPECT_EQ(*policy.raw(2), Bytes(204, 0));
    EXPECT_EQ(*x.fields(408, classMap("cm")).raw(4), Bytes(184, 0));
    // pm was created first and has index 0, so starting at index 1 puts pn at the front of the
    // block.
    const Fields nameBlock = x.fields(404, x.request().text(1, "").number(set2(3), 1));
    const Bytes* names = nameBlock.raw(26);
    ASSERT_TRUE(names);
    EXPECT_STREQ(reinterpret_cast<const char*>(names->data()), "pn") << "from the index on";

    EXPECT_EQ(x.code(410, classMap("cm").number(5, 9).number(6, 2)), 0);
    const Fields match = x.fields(411, classMap("cm").number(6, 0));
    EXPECT_EQ(match.number(6), 2u);
    EXPECT_EQ(match.number(5), 9u);
    EXPECT_EQ(x.code(412, classMap("cm").number(5, 9)), 0);
    EXPECT_EQ(x.fields(411, classMap("cm")).number(5), 0u);

    const Builder police413 =
        classMap("cm", "pm").number(8, 1000).number(7, 1).number(11, 2000).number(12, 3000).number(9, 3).number(10, 2);
    EXPECT_EQ(x.code(413, police413), 0);
    const Fields police = x.fields(414, classMap("cm", "pm"));
    const std::pair<uint32_t, uint32_t> expected[] = {{8, 1000}, {7, 1}, {11, 2000}, {12, 3000}, {9, 3}, {10, 2}};
    for (const auto& [key, value] : expected)
        EXPECT_EQ(police.number(key), value) << key;
    EXPECT_EQ(x.code(413, classMap("cm", "none")), -992);
    EXPECT_EQ(x.code(413, classMap("none", "pm")), -996);

    EXPECT_EQ(x.code(445, port().text(1, "pm")), 0);
    EXPECT_EQ(x.fields(447, port()).text(1), "pm");
    EXPECT_EQ(x.code(445, port().text(1, "none")), -992);
    EXPECT_EQ(x.code(446, port().text(1, "pm")), 0);
    EXPECT_EQ(x.fields(447, port()).text(1), "");

    EXPECT_EQ(x.code(453, classMap("cm", "pm")), 0);
    // Both maps still exist, as the deletes below succeed; only their link is gone, and reading it
    // answers -992.
    EXPECT_EQ(x.code(414, classMap("cm", "pm")), -992);
    EXPECT_EQ(x.code(406, x.request().text(1, "pm")), 0);
    EXPECT_EQ(x.code(406, x.request().text(1, "pm")), -992);
    EXPECT_EQ(x.code(409, classMap("cm")), 0);
    EXPECT_EQ(x.code(409, classMap("cm")), -996);

    // cm was deleted above, so c0 to c63 fill the table exactly. Were it still there, the last of
    // them would already be refused.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(x.code(407, classMap("c" + std::to_string(i))), 0);
    EXPECT_EQ(x.code(407, classMap("c0")), 0) << "a known one again";
    EXPECT_EQ(x.code(407, classMap("c64")), -999) << "at most 64";
}

} // namespace
} // namespace standin
