// 802.1X stand-in: port values set, read and removed, global values, system authentication,
// the RADIUS server list with its 70-byte entries, and a key that never leaves the stand-in:
// not in a reply, not in the dump (length and SHA-256 only).
#include "Digest.h"
#include "StandinAsk.h"

#include <tvSwitch/ByteCursor.h>

#include <gtest/gtest.h>

namespace standin {
namespace {

using testing::Asked;
using testing::Bytes;

// Drives the 802.1X role through request and reply bodies without a socket, mostly in the pattern
// read, set, read back, remove, read again. The fixture gives each test a fresh daemon with four
// front ports, and its helpers build the usual requests: one naming a port, one for the whole
// system, one describing a RADIUS server. Because state lives in that daemon, the steps within a
// test depend on their order. The last test stands apart and checks the digest that the key tests
// compare against.
class Dot1x : public ::testing::Test {
protected:
    Builder port(const std::string& name = "eth3") { return x.request().text(1, name); }
    Builder system() { return x.request().number(0, 0); }
    Builder server(const std::string& address, uint32_t udp, const std::string& key)
    {
        return x.request().text(1, address).number(14, udp).number(15, 3).number(16, 5).text(17, key);
    }

    Asked x{"802.1x", dot1xFamily()};
};

TEST_F(Dot1x, PortValuesAreSetReadAndRemoved)
{
    // Field 10 serves four rows with the starting values 60, 30, 30 and 3600, so the stored value
    // has to be picked by message type and not by field number. The row with 4294967295 checks
    // that the full 32-bit range survives.
    const struct {
        uint16_t set, unset, get;
        uint32_t field;
        uint32_t value, atStart;
    } rows[] = {
        {503, 512, 504, 2, 3, 2},     {513, 515, 514, 9, 1, 2},      {516, 517, 518, 10, 100, 60},
        {519, 521, 520, 11, 10, 2},   {522, 523, 524, 10, 40, 30},   {525, 526, 527, 10, 50, 30},
        {530, 531, 532, 10, 4294967295u, 3600},
    };
    for (const auto& r : rows) {
        // The request carries the field as 0, so a reply that merely echoed the request would fail
        // against the nonzero starting value.
        EXPECT_EQ(x.fields(r.get, port().number(r.field, 0)).number(r.field), r.atStart) << r.get;
        EXPECT_EQ(x.code(r.set, port().number(r.field, r.value)), 0) << r.set;
        const Fields f = x.fields(r.get, port().number(r.field, 0));
        EXPECT_EQ(f.text(1), "eth3");
        EXPECT_EQ(f.number(r.field), r.value) << r.get;
        // A second port must still show its starting value while eth3 holds the new one.
        EXPECT_EQ(x.fields(r.get, port("eth4").number(r.field, 0)).number(r.field), r.atStart) << "per port";
        EXPECT_EQ(x.code(r.unset, port()), 0) << r.unset;
        EXPECT_EQ(x.fields(r.get, port().number(r.field, 0)).number(r.field), r.atStart) << r.unset;
    }
    EXPECT_EQ(x.fields(534, port()).number(3), 0u);
    EXPECT_EQ(x.fields(537, port()).number(12), 0u);
    EXPECT_EQ(x.code(533, port()), 0);
    const Fields blocks = x.fields(563, port());
    ASSERT_TRUE(blocks.raw(26));
    // Field 26 is two blocks of 64 and 36 bytes sent as one value of 100.
    EXPECT_EQ(blocks.raw(26)->size(), 100u);
}

TEST_F(Dot1x, RefusesANameThatIsNoFrontPort)
{
    // The fixture has four ports, so eth5 is just past the end and eth0 just before the start. The
    // others try an empty name, a leading zero, the wrong case and a name the builder cuts to 254
    // bytes.
    for (const std::string& name : std::vector<std::string>{"eth0", "eth5", "", "eth01", "ETH1", std::string(300, 'e')}) {
        EXPECT_EQ(x.code(503, port(name).number(2, 3)), -2996) << name;
        EXPECT_EQ(x.code(504, port(name).number(2, 0)), -2996) << name;
        EXPECT_EQ(x.code(561, port(name)), -2996) << name;
    }
    // Here the name is good and the value is absent, which gets a code of its own.
    EXPECT_EQ(x.code(503, port()), -2998) << "a set without its value";
}

TEST_F(Dot1x, GlobalValuesAndSystemAuthentication)
{
    const struct {
        uint16_t set, unset, get;
        uint32_t field;
        uint32_t value, atStart;
    } rows[] = {{549, 551, 550, 18, 7, 3}, {552, 554, 553, 16, 900, 5}, {555, 557, 556, 19, 1440, 0}};
    for (const auto& r : rows) {
        EXPECT_EQ(x.fields(r.get, system()).number(r.field), r.atStart) << r.get;
        // A set request carries just the value field, while the read and the removal send field 0.
        EXPECT_EQ(x.code(r.set, x.request().number(r.field, r.value)), 0) << r.set;
        EXPECT_EQ(x.fields(r.get, system()).number(r.field), r.value) << r.get;
        EXPECT_EQ(x.code(r.unset, system()), 0);
        EXPECT_EQ(x.fields(r.get, system()).number(r.field), r.atStart) << r.unset;
    }
    EXPECT_EQ(x.fields(541, system()).number(12), 0u);
    EXPECT_EQ(x.code(539, system()), 0);
    EXPECT_EQ(x.fields(541, system()).number(12), 1u);
    // The trailing blank pins the end of the value, so a longer number starting with 1 would not
    // match.
    EXPECT_NE(x.daemon.dump().find("system auth=1 "), std::string::npos);
    EXPECT_EQ(x.code(540, system()), 0);
    EXPECT_EQ(x.fields(541, system()).number(12), 0u);
}

TEST_F(Dot1x, ServerListHoldsOneSeventyByteEntryPerServer)
{
    Fields f = x.fields(558, system());
    // With no servers the list field must still be present, with zero entries.
    EXPECT_TRUE(f.has(22));
    EXPECT_TRUE(f.entries(22).empty());
    ASSERT_TRUE(f.raw(21));
    EXPECT_EQ(f.raw(21)->size(), 69u);

    const char* addresses[] = {"192.168.1.10", "radius.example", "10.0.0.1"};
    for (const char* address : addresses)
        ASSERT_EQ(x.code(544, server(address, 1812, "k")), 0);
    // Address and port match a stored server, so the count stays at 3 below and the entry keeps
    // its place.
    ASSERT_EQ(x.code(544, server("10.0.0.1", 1812, "again")), 0) << "the same server is updated";
    const Answer answer = x.ask(558, system());
    ASSERT_EQ(answer.kind, Answer::Data);
    f = *Fields::parse(answer.body.data(), answer.body.size(), dot1xFamily());
    EXPECT_EQ((*f.raw(21))[0], 3);
    ASSERT_EQ(f.entries(22).size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<uint8_t>& entry = f.entries(22)[i];
        ASSERT_EQ(entry.size(), 70u);
        // Building the string from a char pointer stops at the first NUL. An entry is 64 bytes of
        // address, a 4-byte port at 64 and a 2-byte number at 68, 70 in all.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry.data())), addresses[i]);
        EXPECT_EQ(tvswitch::loadUint(entry.data() + 64, 4, tvswitch::ByteOrder::Network), 1812u);
        EXPECT_EQ(tvswitch::loadUint(entry.data() + 68, 2, tvswitch::ByteOrder::Network), 3u);
    }
    // The list states 4 plus what it carries: count and 3 x 70 bytes.
    const size_t listAt = 8 + 73;
    EXPECT_EQ(tvswitch::loadUint(answer.body.data() + listAt + 2, 2, tvswitch::ByteOrder::Network), 4u + 2 + 210);

    // Removal needs both address and port to match; 1813 finds nothing although the address is
    // known.
    EXPECT_EQ(x.code(545, x.request().text(1, "radius.example").number(14, 1813)), -2995) << "wrong port";
    EXPECT_EQ(x.code(545, x.request().text(1, "radius.example").number(14, 1812)), 0);
    EXPECT_EQ(x.fields(558, system()).entries(22).size(), 2u);
    // Two servers remain and addresses 2 to 15 add fourteen, which makes sixteen; the next new one
    // must be refused.
    for (int i = 2; i < 16; ++i)
        ASSERT_EQ(x.code(544, server("10.1.0." + std::to_string(i), 1812, "k")), 0);
    EXPECT_EQ(x.code(544, server("10.2.0.1", 1812, "k")), -2999) << "sixteen servers at most";
    // The table is still full here, so this code also shows that the empty address is refused
    // ahead of the limit.
    EXPECT_EQ(x.code(544, server("", 1812, "k")), -2998);
    EXPECT_EQ(x.fields(560, system()).entries(23).size(), 0u);
}

TEST_F(Dot1x, AKeyIsNeverAnsweredOrDumped)
{
    const std::string serverKey = "Srv-Secret-4711", globalKey = std::string(64, 'G');
    ASSERT_EQ(x.code(544, server("192.168.1.10", 1812, serverKey)), 0);
    EXPECT_EQ(x.code(547, system()), -2987) << "no global key yet";
    ASSERT_EQ(x.code(546, x.request().text(17, globalKey)), 0);
    // 64 characters is the longest key taken. The dump check below still expects length 64, so the
    // refused key must not have replaced the stored one.
    EXPECT_EQ(x.code(546, x.request().text(17, std::string(65, 'L'))), -2988);

    const Answer read = x.ask(547, system());
    ASSERT_EQ(read.kind, Answer::Data);
    const std::string body(read.body.begin(), read.body.end());
    // A run of four characters is searched for instead of the whole key, so that a partial copy is
    // found too.
    EXPECT_EQ(body.find("GGGG"), std::string::npos);
    EXPECT_FALSE(Fields::parse(read.body.data(), read.body.size(), dot1xFamily())->has(17));
    const Answer list = x.ask(558, system());
    EXPECT_EQ(std::string(list.body.begin(), list.body.end()).find(serverKey), std::string::npos);

    const std::string dump = x.daemon.dump();
    EXPECT_EQ(dump.find(serverKey), std::string::npos);
    EXPECT_EQ(dump.find("GGGG"), std::string::npos);
    EXPECT_NE(dump.find("keyLength=64 keySha256=" + sha256Hex(globalKey)), std::string::npos) << dump;
    EXPECT_NE(dump.find("keyLength=15 keySha256=" + sha256Hex(serverKey)), std::string::npos) << dump;

    ASSERT_EQ(x.code(548, system()), 0);
    EXPECT_EQ(x.code(547, system()), -2987);
    // After the removal the dump shows length 0 and a dash in place of a digest.
    EXPECT_NE(x.daemon.dump().find("system auth=0 keyLength=0 keySha256=- "), std::string::npos);
}

TEST(StandinDigest, MatchesThePublishedSha256Vectors)
{
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // These 56 bytes plus the 9 that padding needs at least exceed one 64-byte block, so the
    // padding spills into a second one. The million bytes below fill exactly 15625 blocks, which
    // leaves the padding a block of its own.
    EXPECT_EQ(sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256Hex(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

} // namespace
} // namespace standin
