// The stand-ins' reader and builder against bytes written out by hand from the families' field
// tables: stated lengths apart from value bytes, the two sets behind the marker, the end
// marker, lists and the refusals of a malformed body.
#include "StandinAsk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace standin {
namespace {

using testing::Bytes;
using testing::hexBytes;

struct Golden {
    const char* what;
    Bytes built;
    const char* hex;
};

TEST(StandinBuilder, WritesEachFamilysTableAsTheWireCarriesIt)
{
    const Family& mstp = mstpFamily();
    const Family& dot1x = dot1xFamily();
    const Family& mrp = mrpFamily();
    const std::string name300(300, 'p');
    std::string cut254 = "00 01 01 03";
    for (int i = 0; i < 254; ++i)
        cut254 += " 70";
    cut254 += " 00";
    const std::string oneEntry = "00 16 00 4C 00 01 01 02" + std::string(68 * 2, '0');
    const Golden rows[] = {
        {"max age 20 on bridge 1", Builder{mstp}.text(1, "1").number(6, 20).body(),
         "00 01 00 14 31 000000000000000000000000000000 00 06 00 08 00000014"},
        {"port priority 128", Builder{mstp}.number(18, 128).body(), "00 12 00 06 00 00 00 80"},
        {"restricted role -1", Builder{mstp}.number(19, uint32_t(-1)).body(), "00 13 00 06 FF FF FF FF"},
        {"hold count 3", Builder{mstp}.number(25, 3).body(), "00 19 00 05 00 00 00 03"},
        {"vid in two bytes", Builder{mstp}.number(2, 0x0102).body(), "00 02 00 06 01 02"},
        {"marker alone", Builder{mstp}.marker().body(), "00 1F 00 05"},
        {"max hops 20 behind the marker", Builder{mstp}.number(set2(0), 20).body(), "00 1F 00 05 00 00 00 08 00 00 00 14"},
        {"bridge status announced with 8", Builder{mstp}.number(set2(10), 1).body(), "00 1F 00 05 00 0A 00 08 00 00 00 01"},
        {"one marker before two set-2 fields", Builder{mstp}.number(set2(0), 1).number(set2(1), 0).body(),
         "00 1F 00 05 00 00 00 08 00000001 00 01 00 08 00000000"},
        {"MRP enable", Builder{mrp}.number(0, 1).body(), "00 00 00 05 01"},
        {"MRP priority 0x8000", Builder{mrp}.number(2, 0x8000).body(), "00 02 00 06 80 00"},
        {"802.1X end marker", Builder{dot1x}.number(0, 0).marker().body(), "00 00 00 08 00000000 00 1F 00 05"},
        {"802.1X retry count in two bytes", Builder{dot1x}.number(15, 5).body(), "00 0F 00 06 00 05"},
        {"802.1X port name cut to 254", Builder{dot1x}.text(1, name300).body(), cut254.c_str()},
        {"802.1X server list of one", Builder{dot1x}.list(22, {Bytes{1, 2}}).body(), oneEntry.c_str()},
        {"802.1X empty entry list", Builder{dot1x}.list(23, {}, {7}).body(), "00 17 00 08 00 00 00 07"},
    };
    for (const Golden& row : rows)
        EXPECT_EQ(row.built, hexBytes(row.hex)) << row.what;
}

TEST(StandinBuilder, RefusesAFieldItsFamilyDoesNotHave)
{
    EXPECT_THROW(Builder{mstpFamily()}.number(set2(8), 0), std::logic_error); // the MAC text is not carried
    EXPECT_THROW(Builder{dot1xFamily()}.number(20, 0), std::logic_error);
    EXPECT_THROW(Builder{mrpFamily()}.marker(), std::logic_error);
    EXPECT_THROW(Builder{mrpFamily()}.text(0, "x"), std::logic_error); // a number, not a text
}

TEST(StandinReader, MovesByValueBytesAndSwitchesSetsAtTheMarker)
{
    // Port priority: stated 6, four value bytes, then the bridge name still found.
    auto f = Fields::parse(hexBytes("00 12 00 06 00 00 00 80 00 01 00 14 30" + std::string(30, '0')).data(), 28,
                           mstpFamily());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->number(18), 128u);
    EXPECT_EQ(f->text(1), "0");

    // The marker consumes its header only; TLV 0 after it is max hops, set-2 TLV 8 is passed
    // by its stated length.
    const Bytes twoSets = hexBytes("00 1F 00 05 00 00 00 08 00 00 00 14 00 08 00 08 41 42 43 44 00 01 00 08 00 00 00 01");
    f = Fields::parse(twoSets.data(), twoSets.size(), mstpFamily());
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->has(kMarkerType));
    EXPECT_FALSE(f->has(0));
    EXPECT_EQ(f->number(set2(0)), 20u);
    EXPECT_EQ(f->number(set2(1)), 1u);
    EXPECT_EQ(f->text(set2(8)), "ABCD");

    // 802.1X: the marker ends the body; what follows is not read.
    const Bytes ended = hexBytes("00 00 00 08 00 00 00 00 00 1F 00 05 FF FF");
    f = Fields::parse(ended.data(), ended.size(), dot1xFamily());
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->has(kMarkerType));

    // MRP: an unknown type is passed by its stated length.
    const Bytes unknown = hexBytes("00 0E 00 06 AA BB 00 00 00 05 01");
    f = Fields::parse(unknown.data(), unknown.size(), mrpFamily());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->number(0), 1u);
}

TEST(StandinReader, ReadsListsByTheirCount)
{
    Bytes entries(2 * 70, 0);
    entries[0] = 'a';
    entries[70] = 'b';
    Bytes body = hexBytes("00 16 00 92 00 02");
    body.insert(body.end(), entries.begin(), entries.end());
    auto f = Fields::parse(body.data(), body.size(), dot1xFamily());
    ASSERT_TRUE(f);
    ASSERT_EQ(f->entries(22).size(), 2u);
    EXPECT_EQ(f->entries(22)[1][0], 'b');

    const Bytes empty = hexBytes("00 16 00 06 00 00");
    f = Fields::parse(empty.data(), empty.size(), dot1xFamily());
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->has(22));
    EXPECT_TRUE(f->entries(22).empty());
}

TEST(StandinReader, RefusesAMalformedBody)
{
    struct Case {
        const char* what;
        const Family& family;
        std::string hex;
    };
    const Case cases[] = {
        {"three bytes left", mstpFamily(), "00 12 00"},
        {"a known field stating the wrong length", mstpFamily(), "00 12 00 08 00 00 00 80"},
        {"four value bytes cut short", mstpFamily(), "00 12 00 06 00 00"},
        {"a marker stating 4", mstpFamily(), "00 1F 00 04"},
        {"an unknown TLV stating less than its header", mstpFamily(), "00 28 00 03"},
        {"an unknown TLV running past the body", mrpFamily(), "00 0E 00 09 00 00"},
        {"a block cut inside", mrpFamily(), "00 07 00 3E 41 42"},
        {"a list whose count runs past the body", dot1xFamily(), "00 16 00 4C 00 03 00 00"},
        {"a list stating 144 for one entry", dot1xFamily(), "00 16 00 90 00 01" + std::string(70 * 2, '0')},
        {"a list header cut inside", dot1xFamily(), "00 16 00 06 00"},
    };
    for (const Case& c : cases) {
        const Bytes body = hexBytes(c.hex);
        EXPECT_FALSE(Fields::parse(body.data(), body.size(), c.family)) << c.what;
    }
}

// The fuzz seeds are packed by a Python script of their own; each must be a request its role
// reads, so the reader and the script agree on every family's table.
TEST(StandinReader, TakesEverySeedOfTheFuzzCorpus)
{
    const char* source = std::getenv("TV_SOURCE_DIR");
    if (!source)
        GTEST_SKIP() << "TV_SOURCE_DIR names the source tree";
    const char* roles[] = {"nsm", "mstp", "802.1x", "mrp", "lacp", "rmon"};
    size_t seeds = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(source) + "/platform/protocol-daemons/fuzz/reader")) {
        std::ifstream in(entry.path(), std::ios::binary);
        const Bytes seed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(seed.size(), 3u) << entry.path();
        ASSERT_LT(seed[0], std::size(roles)) << entry.path();
        Daemon daemon(*roleByName(roles[seed[0]]), 4);
        const uint16_t type = uint16_t(seed[1] << 8 | seed[2]);
        EXPECT_NE(daemon.handle(type, seed.data() + 3, seed.size() - 3).kind, Answer::None) << entry.path();
        ++seeds;
    }
    EXPECT_GE(seeds, 36u);
}

} // namespace
} // namespace standin
