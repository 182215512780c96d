// NSM stand-in, IGMP snooping: global and per-interface options read back through the 408-byte
// interface entry, static ports as 28-byte entries, learned ports and scripted 1312-byte
// entries from the control lines, lists over several replies, and names that are no VLAN
// interface.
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

// Values inside an entry are little-endian, unlike the list header around them, which is in
// network order. The default width is 4; the field at offset 404 is read with 2.
uint32_t little(const Bytes& entry, size_t at, size_t width = 4)
{
    return uint32_t(loadUint(entry.data() + at, width, ByteOrder::Little));
}

class Igmp : public ::testing::Test {
protected:
    Builder vlanIf(const std::string& name = "vlan0.10") { return x.request().text(0, name); }
    // Every entry of every reply of a list answer, and the continuation counts met.
    std::vector<Bytes> entries(uint16_t type, const Builder& request, uint32_t key,
                               std::vector<uint32_t>* continuations = nullptr)
    {
        const Answer answer = x.ask(type, request);
        EXPECT_EQ(answer.kind, Answer::Data) << type << " code " << answer.code;
        std::vector<Bytes> bodies{answer.body};
        // Joins the first reply and the further ones in the order they are sent, so entries can be
        // compared across reply borders.
        bodies.insert(bodies.end(), answer.more.begin(), answer.more.end());
        std::vector<Bytes> out;
        for (const Bytes& body : bodies) {
            // Leaves 8 bytes for what goes on top of the body, so a body may have 4088 bytes at
            // most.
            EXPECT_LE(body.size() + 8, 4096u);
            auto f = Fields::parse(body.data(), body.size(), igmpFamily());
            if (!f || !f->raw(key)) {
                // Records the failure and moves on to the next reply, since the code below uses
                // the list without checking it again.
                ADD_FAILURE() << "reply without its list";
                continue;
            }
            if (continuations)
                continuations->push_back(uint32_t(loadUint(f->raw(key)->data(), 4, ByteOrder::Network)));
            out.insert(out.end(), f->entries(key).begin(), f->entries(key).end());
        }
        return out;
    }
    // Returns the option bits at offset 400 of the interface's single entry. The name must have
    // the form vlan0.N: the text after its first six characters is compared, as a number, with the
    // id at offset 28.
    uint32_t stateBits(const std::string& name = "vlan0.10")
    {
        const std::vector<Bytes> list = entries(497, vlanIf(name), 6);
        EXPECT_EQ(list.size(), 1u);
        // The size check above does not stop the test, so an empty list has to be caught before
        // its first entry is used.
        if (list.empty())
            return 0;
        EXPECT_EQ(little(list[0], 396), 0x1000u);
        EXPECT_EQ(little(list[0], 28), uint32_t(std::stoi(name.substr(6))));
        return little(list[0], 400);
    }

    Asked x{"nsm", igmpFamily()};
};

TEST(IgmpBuilder, WritesTheIgmpTableAsTheWireCarriesIt)
{
    // The length 0x0103 is 259: 4 bytes of header and 255 of text, sent in full even for an empty
    // name.
    const Bytes empty = Builder{igmpFamily()}.text(0, "").body();
    EXPECT_EQ(empty, hexBytes("00 00 01 03" + std::string(255 * 2, '0'))) << "field 0 as 255 zero bytes";
    const Bytes cut = Builder{igmpFamily()}.text(0, std::string(300, 'v')).body();
    EXPECT_EQ(cut[4 + 253], 'v');
    EXPECT_EQ(cut[4 + 254], 0) << "kept as 254 characters";
    // The length 0x28 is 40: 4 for the header, 4 for the leading number, 4 for the count and 28
    // for the entry, whose single byte is padded with 27 zeros.
    EXPECT_EQ(Builder{igmpFamily()}.list(8, {Bytes{1}}, {5}).body(),
              hexBytes("00 08 00 28 00000005 00000001 01" + std::string(27 * 2, '0')));
    // The marker is passed by its header and reading goes on.
    const Bytes marked = hexBytes("00 1F 00 05 00 01 00 08 00 00 00 2A");
    // Field 0x1F claims 5 bytes, but the next field starts right after its 4-byte header. Stepping
    // by the claimed length would land one byte inside field 1 and lose the 42.
    auto f = Fields::parse(marked.data(), marked.size(), igmpFamily());
    ASSERT_TRUE(f);
    EXPECT_EQ(f->number(1), 42u);
}

TEST_F(Igmp, OptionsShowInTheInterfaceEntry)
{
    EXPECT_EQ(stateBits(), 0u) << "report suppression on, the rest off";
    const std::vector<Bytes> off = entries(497, vlanIf(), 6);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_EQ(little(off[0], 404, 2), 2u) << "snooping off as a whole";
    EXPECT_EQ(x.code(481, vlanIf("")), 0);
    const struct {
        uint16_t on, off;
        uint32_t bit;
    } rows[] = {{483, 484, 1u << 12}, {485, 486, 1u << 14}, {489, 494, 1u << 16}, {496, 495, 1u << 17}};
    // Here on and off mean that the bit is set and cleared. For 496 and 495 this is reversed
    // against the option: report suppression is on at the start while its bit 17 is 0, so the bit
    // marks it as switched off.
    for (const auto& r : rows) {
        EXPECT_EQ(x.code(r.on, vlanIf()), 0);
        EXPECT_EQ(stateBits(), r.bit) << r.on;
        EXPECT_EQ(stateBits("vlan0.11") & r.bit, 0u) << "per interface";
        EXPECT_EQ(x.code(r.off, vlanIf()), 0);
        EXPECT_EQ(stateBits(), 0u) << r.off;
    }
    const std::vector<Bytes> on = entries(497, vlanIf(), 6);
    // After request 481 the field at offset 404 goes from 2 to 0.
    EXPECT_EQ(little(on[0], 404, 2), 0u);
}

TEST_F(Igmp, ValueTextAndStaticPorts)
{
    EXPECT_EQ(x.code(490, vlanIf().number(1, 125)), 0);
    EXPECT_EQ(x.fields(492, vlanIf()).number(1), 125u);
    EXPECT_TRUE(x.daemon.script("igmpText vlan0.10 querier-a"));
    EXPECT_EQ(x.fields(493, vlanIf()).text(3), "querier-a");
    // Accepted, but it leaves the stored value and text as they are; the dump below still shows
    // 125 and querier-a.
    EXPECT_EQ(x.code(491, vlanIf()), 0);

    EXPECT_TRUE(entries(498, vlanIf(), 8).empty());
    // Added in the order eth3, eth1, while the list comes back with eth1 first: the order follows
    // the port and not the time of adding.
    EXPECT_EQ(x.code(487, vlanIf().text(2, "eth3")), 0);
    EXPECT_EQ(x.code(487, vlanIf().text(2, "eth1")), 0);
    EXPECT_EQ(x.code(487, vlanIf().text(2, "eth9")), -920);
    std::vector<Bytes> ports = entries(498, vlanIf(), 8);
    ASSERT_EQ(ports.size(), 2u);
    // The port name starts 4 bytes into the 28-byte entry.
    EXPECT_STREQ(reinterpret_cast<const char*>(ports[0].data() + 4), "eth1");
    EXPECT_STREQ(reinterpret_cast<const char*>(ports[1].data() + 4), "eth3");
    EXPECT_EQ(x.code(488, vlanIf().text(2, "eth1")), 0);
    EXPECT_EQ(entries(498, vlanIf(), 8).size(), 1u);
    EXPECT_NE(x.daemon.dump().find("igmp vlan0.10 snooping=0 fastLeave=0 querier=0 reportSuppression=1 value=125 "
                                   "text=querier-a static=eth3, learned=\n"),
              std::string::npos)
        << x.daemon.dump();
}

TEST_F(Igmp, LearnedPortsComeBackOverSeveralReplies)
{
    std::vector<uint32_t> continuations;
    // An empty list is still one reply, with no entries and a continuation of 0.
    EXPECT_TRUE(entries(497, vlanIf("all"), 6, &continuations).empty());
    EXPECT_EQ(continuations, std::vector<uint32_t>{0});
    for (int vid = 10; vid < 13; ++vid)
        for (int port = 1; port <= 4; ++port)
            ASSERT_TRUE(x.daemon.script("igmpLearned vlan0." + std::to_string(vid) + " eth" + std::to_string(port)));
    continuations.clear();
    const std::vector<Bytes> learned = entries(497, vlanIf("all"), 6, &continuations);
    // 12 * 408 = 4896 bytes do not fit in one message of 4096, so a second reply follows and the
    // continuation counts down to 0.
    EXPECT_EQ(continuations, (std::vector<uint32_t>{1, 0})) << "12 entries of 408 bytes";
    ASSERT_EQ(learned.size(), 12u);
    for (size_t i = 0; i < learned.size(); ++i) {
        EXPECT_EQ(little(learned[i], 396), 0x400u);
        // Entries are grouped by VLAN, with the ports rising inside each group. Entry 5, for
        // example, is port 5 % 4 + 1 = 2 on VLAN 10 + 5 / 4 = 11.
        EXPECT_EQ(little(learned[i], 24), i % 4 + 1);
        EXPECT_EQ(little(learned[i], 28), 10 + i / 4);
    }
    // Learning needs a real port and one specific interface, so eth0, the name all and a missing
    // port are refused, as is a negative entry count.
    for (const char* bad : {"igmpLearned vlan0.10 eth0", "igmpLearned all eth1", "igmpLearned vlan0.10", "igmpEntries -1"})
        EXPECT_FALSE(x.daemon.script(bad)) << bad;
}

TEST_F(Igmp, ScriptedEntriesThreeAReply)
{
    ASSERT_TRUE(x.daemon.script("igmpEntries 7"));
    for (const char* name : {"all", "vlan0.5"}) {
        std::vector<uint32_t> continuations;
        const std::vector<Bytes> list = entries(499, vlanIf(name), 7, &continuations);
        // Three entries take 3 * 1312 = 3936 bytes and a fourth would pass 4096, so seven are
        // split 3, 3 and 1. The continuation tells how many replies are still to come.
        EXPECT_EQ(continuations, (std::vector<uint32_t>{2, 1, 0})) << name;
        ASSERT_EQ(list.size(), 7u);
        // The number at the start of an entry counts from 1 and runs on across replies.
        EXPECT_EQ(little(list[6], 0), 7u);
    }
}

TEST_F(Igmp, RefusesNamesThatAreNoVlanInterface)
{
    // The name must match exactly, in lower case, with an id from 1 to 4094 and no leading zero.
    // An option request and a list read apply the same check.
    for (const char* name : {"vlan0.", "vlan0.x", "VLAN0.10", "vlan1.10", "vlan0.0", "vlan0.4095", "vlan0.010", "allx", ""}) {
        EXPECT_EQ(x.code(483, vlanIf(name)), -1994) << name;
        EXPECT_EQ(x.code(497, vlanIf(name)), -1994) << name;
    }
    // The name all is accepted by the list reads 497 and 499, but not by a request that sets an
    // option or by the static port list.
    EXPECT_EQ(x.code(483, vlanIf("all")), -1994);
    EXPECT_EQ(x.code(498, vlanIf("all")), -1994);
}

} // namespace
} // namespace standin
