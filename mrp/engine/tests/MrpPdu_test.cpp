// Frame layout of the three built frames, the send pairs of one domain, and the analyser
// on malformed input: each bad frame is dropped with its own trace, short ones included.
#include "EngineFixture.h"
#include "MrpFrame.h"
#include "MrpPdu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Differs from kSa in the last byte, so a builder that mixed up the Ethernet source and MRP_SA
// would be noticed.
const uint8_t kSource[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
const uint8_t kSa[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
// The fields are chosen so that the UUID reads 1 to 16 on the wire, which exposes a wrong byte
// order in its integer parts.
const Uuid kUuid{0x01020304u, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};

MrpFrameHeader header(uint16_t vlan, const uint8_t* dst = kMrpTestAddress)
{
    MrpFrameHeader h;
    h.destination = dst;
    h.source = kSource;
    h.vlanId = vlan;
    h.sequenceId = 0x1234;
    h.uuid = kUuid;
    return h;
}

// The builder writes into a buffer of the maximum size and returns the length used; the vector is
// then cut to that length, 60 bytes untagged or 64 with a VLAN tag.
std::vector<uint8_t> testFrame(uint16_t vlan = 0)
{
    std::vector<uint8_t> b(kMrpFrameBuffer);
    b.resize(mrpBuildTest(b.data(), header(vlan), 0x8000, kSa, 1, 1, 7, 0xAABBCCDD));
    return b;
}

std::vector<uint8_t> tcFrame()
{
    std::vector<uint8_t> b(kMrpFrameBuffer);
    b.resize(mrpBuildTopologyChange(b.data(), header(0, kMrpControlAddress), 0x8000, kSa, 30));
    return b;
}

// Port role 1, interval 80 and blocked 1, followed by two padding bytes that the builder adds.
std::vector<uint8_t> linkFrame(bool up, uint16_t vlan = 0)
{
    std::vector<uint8_t> b(kMrpFrameBuffer);
    b.resize(mrpBuildLinkChange(b.data(), header(vlan, kMrpControlAddress), up, kSa, 1, 80, 1));
    return b;
}

std::vector<uint8_t> bytes(std::initializer_list<int> l) { return std::vector<uint8_t>(l.begin(), l.end()); }
// There is no bounds check: at + n must not exceed v.size(), which is why the layout tests assert
// the frame size first.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t at, size_t n) { return {v.begin() + long(at), v.begin() + long(at + n)}; }

// The version is at 14 and the Test TLV header at 16. Its 18 value bytes end at 36, where the
// Common TLV starts with 2 + 18 bytes and ends at 56. Zeros fill the frame up to 60.
TEST(MrpPdu, TestFrameLayout)
{
    auto f = testFrame();
    ASSERT_EQ(f.size(), 60u);
    EXPECT_EQ(slice(f, 0, 6), bytes({0x01, 0x15, 0x4E, 0, 0, 1}));
    EXPECT_EQ(slice(f, 6, 6), bytes({2, 0, 0, 0, 0, 1}));
    EXPECT_EQ(slice(f, 12, 6), bytes({0x88, 0xE3, 0x00, 0x01, 0x02, 18}));
    EXPECT_EQ(slice(f, 18, 18), bytes({0x80, 0x00, 2, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 7, 0xAA, 0xBB, 0xCC, 0xDD}));
    EXPECT_EQ(slice(f, 36, 20), bytes({0x01, 0x12, 0x12, 0x34, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(slice(f, 56, 4), bytes({0, 0, 0, 0}));
}

TEST(MrpPdu, TaggedAndOtherFrames)
{
    auto t = testFrame(5);
    ASSERT_EQ(t.size(), 64u);
    // The tag word 0xE005 is priority 7 in the top three bits plus VLAN 5. The tag moves all later
    // fields by 4 bytes.
    EXPECT_EQ(slice(t, 12, 4), bytes({0x81, 0x00, 0xE0, 0x05}));
    EXPECT_EQ(slice(t, 16, 2), bytes({0x88, 0xE3}));
    auto tc = tcFrame();
    ASSERT_EQ(tc.size(), 60u);
    EXPECT_EQ(slice(tc, 16, 2), bytes({0x03, 10}));
    EXPECT_EQ(slice(tc, 26, 2), bytes({0, 30}));
    EXPECT_EQ(slice(tc, 28, 2), bytes({0x01, 0x12}));
    auto up = linkFrame(true, 0x123);
    ASSERT_EQ(up.size(), 64u);
    EXPECT_EQ(slice(up, 14, 2), bytes({0xE1, 0x23}));
    EXPECT_EQ(slice(up, 20, 2), bytes({0x05, 14}));
    // Role 1, interval 80, blocked 1 and the two zero padding bytes. They complete the 14 value
    // bytes that begin with the SA at 22, so the Common TLV follows at 36.
    EXPECT_EQ(slice(up, 28, 8), bytes({0, 1, 0, 80, 0, 1, 0, 0}));
    EXPECT_EQ(slice(up, 36, 2), bytes({0x01, 0x12}));
    EXPECT_EQ(linkFrame(false)[16], 0x04);
}

TEST(MrpPdu, DecodeRoundTrip)
{
    MrpParsedPdu p;
    // The frame is a temporary that is gone after this statement, so the later checks may read
    // only what p holds itself.
    ASSERT_EQ(mrpDecode(testFrame(5).data(), 64, p).status, MrpDecodeStatus::Ok);
    EXPECT_EQ(p.kind, MRP_PDU_TEST);
    EXPECT_EQ(p.vlanId, 5);
    // Type 2 and length 18 (0x12) read as one big-endian word.
    EXPECT_EQ(p.test.header, 0x0212);
    EXPECT_EQ(p.test.prio, 0x8000);
    EXPECT_EQ(p.test.portRole, 1);
    EXPECT_EQ(p.test.transition, 7);
    EXPECT_EQ(p.test.timeStamp, 0xAABBCCDDu);
    EXPECT_EQ(p.common.sequenceId, 0x1234);
    EXPECT_EQ(p.common.uuid, kUuid);
    ASSERT_EQ(mrpDecode(linkFrame(false).data(), 60, p).status, MrpDecodeStatus::Ok);
    EXPECT_EQ(p.kind, MRP_PDU_LINK_DOWN);
    EXPECT_EQ(p.link.interval, 80);
    EXPECT_EQ(p.link.blocked, 1);
    ASSERT_EQ(mrpDecode(tcFrame().data(), 60, p).status, MrpDecodeStatus::Ok);
    EXPECT_EQ(p.tc.interval, 30);
}

// The Test pair of one interval: consecutive sequence numbers, one time stamp, roles 0 and 1.
TEST(MrpPdu, TestPairOfOneInterval)
{
    EngineFixture f;
    f.startEnabled();
    ASSERT_EQ(f.createManager(testUuid(1), 3, 4, 5), 0);
    MrpInstance& in = f.instance(testUuid(1));
    // A fixed counter makes the time stamp predictable, and the swapped port roles below show that
    // each frame's role comes from the instance and not from the order of sending.
    in.msCounter = 4242;
    in.primaryPort = 4;
    in.secondaryPort = 3;
    f.platform.clear();
    MRP_Frame_T_sendTest(in);
    auto sends = f.platform.sends();
    ASSERT_EQ(sends.size(), 2u);
    MrpParsedPdu a, b;
    ASSERT_EQ(mrpDecode(sends[0].frame.data(), sends[0].frame.size(), a).status, MrpDecodeStatus::Ok);
    ASSERT_EQ(mrpDecode(sends[1].frame.data(), sends[1].frame.size(), b).status, MrpDecodeStatus::Ok);
    EXPECT_EQ(sends[0].port, 3);
    EXPECT_EQ(sends[1].port, 4);
    EXPECT_EQ(sends[0].frame.size(), 64u);
    // The sum is an int, so the cast is needed for the pair 0xFFFF and 0 to count as consecutive.
    EXPECT_EQ(uint16_t(a.common.sequenceId + 1), b.common.sequenceId);
    EXPECT_EQ(a.test.timeStamp, 4242u);
    EXPECT_EQ(b.test.timeStamp, 4242u);
    EXPECT_EQ(a.test.portRole, 1);  // port 3 is secondary after the swap
    EXPECT_EQ(b.test.portRole, 0);
    // Source is the sending port's MAC, MRP_SA the bridge's.
    EXPECT_EQ(a.source[5], 4);
    EXPECT_EQ(b.source[5], 5);
    EXPECT_EQ(a.test.sa[5], 0);
}

// A port's MAC is the base MAC plus port index plus 1, added in the low three bytes only. For port
// 4, 00 FF FE + 5 gives 01 00 03; the first three bytes are never changed.
TEST(MrpPdu, PortMacDerivation)
{
    MrpDeviceFacts facts = testFacts();
    const uint8_t base[6] = {0x00, 0x30, 0xDE, 0x00, 0xFF, 0xFE};
    std::memcpy(facts.baseMac, base, 6);
    uint8_t mac[6];
    ASSERT_EQ(MRP_Frame_T_portMac(facts, 4, mac), 0);  // + 5 carries into byte 4
    EXPECT_EQ(bytes({mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]}), bytes({0x00, 0x30, 0xDE, 0x01, 0x00, 0x03}));
    const uint8_t top[6] = {0x00, 0x30, 0xDE, 0xFF, 0xFF, 0xFF};
    std::memcpy(facts.baseMac, top, 6);
    ASSERT_EQ(MRP_Frame_T_portMac(facts, 0, mac), 0);  // the carry out of byte 3 is dropped
    EXPECT_EQ(bytes({mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]}), bytes({0x00, 0x30, 0xDE, 0, 0, 0}));
    EXPECT_EQ(MRP_Frame_T_portMac(facts, 11, mac), -1);
    // The limit is taken from the device facts, so port 8 is refused when the highest index is 7.
    facts.maxPortIndex = 7;
    EXPECT_EQ(MRP_Frame_T_portMac(facts, 8, mac), -1);
    EXPECT_EQ(MRP_Frame_T_portMac(facts, -1, mac), -1);
}

// trace is a piece of the expected text and is matched by count; priority belongs to that one
// line.
struct BadFrame {
    const char* name;
    std::vector<uint8_t> frame;
    const char* trace;
    int priority;
};

class Analyser : public ::testing::Test {
protected:
    // Analyses one frame; result 1 accepted. The trace lines land in f.log.
    int analyse(const std::vector<uint8_t>& frame, size_t length)
    {
        // Cleared on each call so that lines[0] and the line count belong to this frame alone.
        f.log.lines.clear();
        MrpParsedPdu pdu;
        // length is separate from frame.size() so that a test can present fewer bytes than the
        // vector holds.
        return MRP_FrameAnalyser_T_analyse(*f.stack, MrpFrameDescriptor{frame.data(), uint16_t(length), 0}, pdu);
    }
    EngineFixture f;
};

// Each case changes one byte of a valid frame, so that only one check can reject it. A known TLV
// with a wrong length is traced at priority 3, the other mismatches at 4.
TEST_F(Analyser, MalformedFramesAreDroppedWithTheirTrace)
{
    std::vector<BadFrame> cases;
    auto t16 = testFrame();
    t16[17] = 16;
    cases.push_back({"test length 16", t16, "MRP_TEST_TLV Header. Length wrong (actual=16 required=18)", 3});
    auto tpid = testFrame(5);
    // 0x9100 is not recognised as a VLAN tag, so these bytes are compared as the EtherType and the
    // frame is dropped there.
    tpid[12] = 0x91;
    cases.push_back({"TPID 0x9100", tpid, "LT unequal", 4});
    auto ver = testFrame();
    ver[15] = 2;
    cases.push_back({"version 2", ver, "MRP_Ver unequal", 4});
    auto unknown = testFrame();
    unknown[16] = 0x7F;
    cases.push_back({"unknown TLV", unknown, "Unknown MRP_PDU type or wrong length", 4});
    auto tcLen = tcFrame();
    tcLen[17] = 12;
    cases.push_back({"TC length 12", tcLen, "MRP_TOPOLOGYCHANGE_TLV Header. Length wrong (actual=12 required=10)", 3});
    auto downLen = linkFrame(false);
    downLen[17] = 16;
    cases.push_back({"LinkDown length 16", downLen, "MRP_LINKDOWN_TLV Header. Length wrong (actual=16 required=14)", 3});
    auto pad = linkFrame(true);
    // Offset 30 and 31 hold the padding between the blocked field and the Common TLV at 32. Wrong
    // padding is reported with the same trace as a wrong Common TLV.
    pad[31] = 1;  // second padding byte
    cases.push_back({"LinkUp padding not zero", pad, "MRP_Common TLV unequal", 4});
    auto common = testFrame();
    common[37] = 0x11;
    cases.push_back({"Common TLV length", common, "MRP_Common TLV unequal", 4});
    for (const BadFrame& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(analyse(c.frame, c.frame.size()), 0);
        // Exactly one line means that the first failed check ends the analysis.
        ASSERT_EQ(f.log.lines.size(), 1u) << f.log.all();
        EXPECT_EQ(f.log.count(c.trace), 1) << f.log.all();
        EXPECT_EQ(f.log.lines[0].first, c.priority);
    }
    f.log.lines.clear();
    MrpParsedPdu pdu;
    // The length is a plausible 60, so it must be the pointer check that drops this frame.
    EXPECT_EQ(MRP_FrameAnalyser_T_analyse(*f.stack, MrpFrameDescriptor{nullptr, 60, 0}, pdu), 0);
    EXPECT_EQ(f.log.count("FRM: data_ptr = NULL -> no data available"), 1);
}

TEST_F(Analyser, OldLinkChangeLengthIsAccepted)
{
    // LinkUp TLV of length 12 followed directly by the Common TLV.
    auto full = linkFrame(true);
    // Cuts out bytes 28 and 29, the blocked field. The two zero padding bytes move up in its
    // place, so the value is SA 6, role 2, interval 2 and these 2, which makes 12, and the Common
    // TLV starts at 30.
    std::vector<uint8_t> old(full.begin(), full.begin() + 28);
    old[17] = 12;
    old.insert(old.end(), full.begin() + 30, full.end());
    EXPECT_EQ(analyse(old, old.size()), 1);
    EXPECT_EQ(f.log.count("FRM: Received old frame: MRP_LINKUP_TLV. Compatibility mode!"), 1);
    EXPECT_EQ(f.log.lines[0].first, 4);
}

// Every cut short of the Common TLV's end is dropped with the short-frame trace and
// never read past: each cut lives in a heap block of exactly its size, so the
// sanitizer build catches any read beyond it.
TEST_F(Analyser, EveryCutShortOfTheCommonTlvEnd)
{
    // Each number is the offset just past the Common TLV: 56 for an untagged Test frame, 48 for
    // the shorter topology change, 52 for a link change, and 4 more with a tag.
    const std::vector<std::pair<std::vector<uint8_t>, size_t>> frames = {
        {testFrame(), 56}, {testFrame(9), 60}, {tcFrame(), 48}, {linkFrame(true), 52}, {linkFrame(false, 3), 56}};
    for (const auto& [frame, end] : frames) {
        // The zero bytes after the Common TLV are not required, so a frame that stops exactly at
        // its end is accepted.
        EXPECT_EQ(analyse(frame, end), 1);
        for (size_t cut = 0; cut < end; ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            // For cut 0 this still gives a non-null pointer, so the frame is rejected for its
            // length and not by the null check.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[cut]);
            std::copy(frame.begin(), frame.begin() + long(cut), exact.get());
            f.log.lines.clear();
            MrpParsedPdu pdu;
            EXPECT_EQ(MRP_FrameAnalyser_T_analyse(*f.stack, MrpFrameDescriptor{exact.get(), uint16_t(cut), 0}, pdu), 0);
            ASSERT_EQ(f.log.lines.size(), 1u) << f.log.all();
            EXPECT_EQ(f.log.count("FRM: Received Frame discarded: Frame too short (length=" + std::to_string(cut)), 1)
                << f.log.all();
            EXPECT_EQ(f.log.lines[0].first, 3);
        }
    }
}

} // namespace
