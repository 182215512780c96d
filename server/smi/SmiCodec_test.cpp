// Golden bytes, truncation and boundary tables of the SMI codec. Decoders get exact-size heap
// copies of their bodies, so ASan reports any read past the body.
#include "SmiCodec.h"
#include "SmiErrors.h"
#include "SmiIfMsg.h"
#include "testing/SmiBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace smitest;

// Turns pairs of hex digits into bytes and skips spaces between pairs: "02 38" gives 0x02 and
// 0x38.
Bytes hex(const std::string& text)
{
    Bytes out;
    // The condition needs two characters, so a single one left at the end is ignored.
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

Bytes zeros(size_t n) { return Bytes(n, 0); }
// Leaves out the terminator; in the expected bodies it is the first of the zeros that follow, as
// in "eth" plus 17 zeros for a 20-byte name.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Turns each field number into its presence bit, then lets fill set the values. A listed field
// that fill leaves alone is still encoded, as zero.
SmiIfRecord ifRecord(std::initializer_list<uint32_t> fields, const std::function<void(SmiIfRecord&)>& fill)
{
    SmiIfRecord r{};
    for (uint32_t f : fields)
        r.presence |= 1u << f;
    fill(r);
    return r;
}

// One table row; encode runs only when the row is compared, and name labels a failure.
struct Golden {
    const char* name;
    std::function<Bytes()> encode;
    Bytes expected;
};

TEST(SmiCodec, GoldenBytes)
{
    // Expected bytes are written out by hand instead of being taken from the decoder, so an error
    // made alike in both directions still shows. Lengths include the 4-byte TLV header: a 20-byte
    // name has 00 18, a 32-byte text 00 24. The status code -6990 appears as its two's complement,
    // ff ff e4 b2.
    const std::vector<Golden> table = {
        {"header id ffffffff, type 568",
         [] { SmiMsgHeader h{568, 8, 0xFFFFFFFF}; return encodeWith(smi_encode_header, h); },
         hex("02 38 00 08 ff ff ff ff")},
        {"empty record", [] { return encodeWith(smi_encode_if_msg, ifRecord({}, [](auto&) {})); }, {}},
        {"only bits naming no field",
         [] { SmiIfRecord r{}; r.presence = 0x80000000u | (1u << 26); return encodeWith(smi_encode_if_msg, r); },
         {}},
        {"set_speed body: 3-character port, 2,5G",
         [] {
             return encodeWith(smi_encode_if_msg, ifRecord({kIfPortName, kIfBandwidthText}, [](SmiIfRecord& r) {
                                   std::strcpy(r.portName, "eth");
                                   std::strcpy(r.bandwidthText, "2,5G");
                               }));
         },
         cat({hex("00 00 00 18"), text("eth"), zeros(17), hex("00 02 00 24"), text("2,5G"), zeros(28)})},
        {"mode change 4 after the bridge name",
         [] {
             return encodeWith(smi_encode_if_msg,
                               ifRecord({kIfBridgeName, kIfBridgeType, kIfBridgeTopologyType}, [](SmiIfRecord& r) {
                                   std::strcpy(r.bridgeName, "0");
                                   // The topology type is listed but not set, so it goes out as a
                                   // zero byte in TLV 0x11, ahead of the 4 in TLV 0x12.
                                   r.bridgeType = 4;
                               }));
         },
         cat({hex("00 0c 00 14"), text("0"), zeros(15), hex("00 11 00 05 00 00 12 00 05 04")})},
        {"mdix 258 as its low byte",
         [] { return encodeWith(smi_encode_if_msg, ifRecord({kIfMdix}, [](SmiIfRecord& r) { r.mdix = 258; })); },
         hex("00 0b 00 05 02")},
        {"autoneg on",
         [] { return encodeWith(smi_encode_if_msg, ifRecord({kIfAutoneg}, [](SmiIfRecord& r) { r.autoneg = 1; })); },
         hex("00 04 00 08 00 00 00 01")},
        {"field 26 never written",
         [] {
             // The 9 must leave no trace: only priority, type 0x1e, is expected in the output.
             return encodeWith(smi_encode_if_msg,
                               ifRecord({kIfField26, kIfPriority}, [](SmiIfRecord& r) { r.ifField26 = 9; r.priority = 7; }));
         },
         hex("00 1e 00 05 07")},
        {"flow control port and direction",
         [] {
             SmiFlowCtrlRecord r{};
             // Bit 2 is set on top of the two named fields and must add nothing to the body.
             r.presence = (1u << kFcPortName) | (1u << kFcDirection) | (1u << 2);
             std::strcpy(r.portName, "eth1");
             r.direction = 1;
             return encodeWith(smi_encode_flowctrl_msg, r);
         },
         cat({hex("00 00 00 18"), text("eth1"), zeros(16), hex("00 01 00 08 00 00 00 01")})},
        {"status reply",
         [] { SmiStatusRecord s{-6990, "ok"}; return encodeWith(smi_encode_status_msg, s); },
         cat({hex("ff ff e4 b2"), text("ok"), zeros(1022)})},
        {"service request",
         [] { SmiServiceRecord s{1, 7, 2, 0, 1}; return encodeWith(smi_encode_service_msg, s); },
         hex("00 01 00 00 00 00 00 02 00 00 00 00 00 00 00 01")},
    };
    for (const Golden& row : table)
        EXPECT_EQ(row.encode(), row.expected) << row.name;
}

TEST(SmiCodec, FullIfRecordTakes465Bytes)
{
    SmiIfRecord r{};
    // Sets every bit, including 26 and 31, which write nothing, so 465 is the largest interface
    // body.
    r.presence = 0xFFFFFFFFu;
    EXPECT_EQ(encodeWith(smi_encode_if_msg, r).size(), 465u);

    // One byte less than the full record needs, to hit the exact limit.
    uint8_t small[464];
    uint8_t* cursor = small;
    size_t room = sizeof small;
    EXPECT_EQ(smi_encode_if_msg(cursor, room, r), smi::kSmiErrPktTooSmall);
    // An empty record writes no bytes, yet the encoder still refuses a room of 3.
    room = 3;
    cursor = small;
    SmiIfRecord empty{};
    EXPECT_EQ(smi_encode_if_msg(cursor, room, empty), smi::kSmiErrPktTooSmall);
}

// Decodes from an exact-size heap copy; returns the result and the bytes consumed.
template <typename Record, typename Decode>
std::pair<int, size_t> decodeExact(Decode decode, const Bytes& body, Record& record)
{
    // Allocates at least one byte, so an empty body also gets a real heap pointer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[std::max<size_t>(body.size(), 1)]);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!body.empty())
        std::memcpy(copy.get(), body.data(), body.size());
    const uint8_t* cursor = copy.get();
    size_t remaining = body.size();
    const int result = decode(cursor, remaining, record);
    // Consumption is measured from the cursor, apart from the returned count, so a test can
    // compare the two.
    return {result, size_t(cursor - copy.get())};
}

TEST(SmiCodec, DecodesRoundTripAndQuirks)
{
    SmiIfRecord sent{};
    // Bits 26 and 31 are cleared because nothing is sent for them; otherwise the decoded presence
    // could not equal the one sent.
    sent.presence = 0xFFFFFFFFu & ~(1u << kIfField26) & 0x7FFFFFFFu;
    std::strcpy(sent.portName, "eth12");
    std::strcpy(sent.bandwidthText, "1G");
    sent.mtu = 1500;
    sent.change = 0x1FF; // low byte only
    sent.dbNum = 0xBEEF;
    sent.statistics[167] = 0xAA;
    sent.lacpKey = 65535;
    const Bytes body = encodeWith(smi_encode_if_msg, sent);
    // The same record serves every decode below without a reset, so the later presence checks also
    // show that the decoder clears what an earlier body left.
    SmiIfRecord got;
    auto [result, used] = decodeExact(smi_decode_if_msg, body, got);
    EXPECT_EQ(result, int(body.size()));
    EXPECT_EQ(used, body.size());
    EXPECT_EQ(got.presence, sent.presence);
    EXPECT_STREQ(got.portName, "eth12");
    EXPECT_STREQ(got.bandwidthText, "1G");
    EXPECT_EQ(got.mtu, 1500u);
    EXPECT_EQ(got.change, 0xFFu);
    EXPECT_EQ(got.dbNum, 0xBEEF);
    EXPECT_EQ(got.statistics[167], 0xAA);
    EXPECT_EQ(got.lacpKey, 65535u);

    // Field 26 is accepted from one value byte although never sent.
    std::tie(result, used) = decodeExact(smi_decode_if_msg, hex("00 1a 00 05 2a"), got);
    // Type 0x1a is 26 and the stated length 5 leaves one value byte, 0x2a, which is 42.
    EXPECT_EQ(result, 5);
    EXPECT_EQ(got.ifField26, 42u);
    EXPECT_EQ(got.presence, 1u << kIfField26);

    // A text without terminator is cut to the member less one.
    Bytes longName = cat({hex("00 00 00 18"), Bytes(20, 'x')});
    std::tie(result, used) = decodeExact(smi_decode_if_msg, longName, got);
    // All 24 bytes are consumed although only 19 of the 20 characters are kept.
    EXPECT_EQ(result, 24);
    EXPECT_EQ(std::string(got.portName), std::string(19, 'x'));

    // Unknown TLV types are skipped by their stated length.
    std::tie(result, used) = decodeExact(smi_decode_if_msg, hex("00 20 00 04"), got);
    // Type 0x20 is 32, the first number without a bit in the presence word; its length of 4 means
    // a header with no value.
    EXPECT_EQ(result, 4);
    EXPECT_EQ(got.presence, 0u);
    std::tie(result, used) = decodeExact(smi_decode_if_msg, hex("00 63 00 06 aa bb 00 04 00 08 00 00 00 01"), got);
    // The unknown type 0x63 takes 6 bytes and the autoneg TLV 8; autoneg is found only if the skip
    // lands exactly on its header.
    EXPECT_EQ(result, 14);
    EXPECT_EQ(got.autoneg, 1u);
}

// Covers both limits on the text: the body less its 4-byte code, and the member less its
// terminator. A body of 1027 gives 1023 characters by the first rule; 1028 would give 1024 and is
// held to 1023 by the second.
TEST(SmiCodec, StatusTextIsCutAtBodyOrMember)
{
    struct Row {
        size_t body;
        size_t expectedText;
    };
    for (const Row row : {Row{8, 4}, Row{9, 5}, Row{1027, 1023}, Row{1028, 1023}, Row{1100, 1023}}) {
        // The text holds no zero byte, so the strlen check below also depends on the decoder
        // leaving a terminator.
        Bytes body = cat({hex("00 00 00 05"), Bytes(row.body - 4, 'a')});
        SmiStatusRecord status;
        auto [result, used] = decodeExact(smi_decode_status_msg, body, status);
        EXPECT_EQ(result, 4) << row.body;
        EXPECT_EQ(status.code, 5);
        EXPECT_EQ(std::strlen(status.text), row.expectedText) << row.body;
    }
}

// Each body ends too early or states an impossible length, and every decoder must answer with the
// same error code. As decodeExact copies each body to a heap block of its own size, a decoder that
// reads on is also caught under ASan.
TEST(SmiCodec, TruncatedBodiesFailWithoutReadingPastThem)
{
    struct Row {
        const char* name;
        std::function<int(const Bytes&)> decode;
        Bytes body;
    };
    // These wrappers give decoders with different record types one signature, so that a single
    // table can hold them all; only the result is kept.
    auto asIf = [](const Bytes& b) { SmiIfRecord r; return decodeExact(smi_decode_if_msg, b, r).first; };
    auto asFc = [](const Bytes& b) { SmiFlowCtrlRecord r; return decodeExact(smi_decode_flowctrl_msg, b, r).first; };
    auto asStatus = [](const Bytes& b) { SmiStatusRecord r; return decodeExact(smi_decode_status_msg, b, r).first; };
    auto asAlarm = [](const Bytes& b) { SmiAlarmRecord r; return decodeExact(smi_decode_alarm_msg, b, r).first; };
    auto asService = [](const Bytes& b) { SmiServiceRecord r; return decodeExact(smi_decode_service_msg, b, r).first; };
    auto asHeader = [](const Bytes& b) { SmiMsgHeader h; return decodeExact(smi_decode_header, b, h).first; };
    // Most rows miss their limit by little. The 11-byte alarm starts with a complete TLV but is
    // below the 12-byte minimum; the alarm block states 0x1a, 22 value bytes after the header, and
    // has 21. A stated length of 0 must fail, since skipping by it would never advance.
    const std::vector<Row> table = {
        {"3-byte body", asIf, hex("00 00 00")},
        {"empty body", asIf, {}},
        {"TLV header cut", asIf, hex("00 04 00 08 00 00 00 01 00 01")},
        {"text past the end", asIf, cat({hex("00 00 00 18"), Bytes(19, 'x')})},
        {"scalar past the end", asIf, hex("00 04 00 08 00 00 00")},
        {"low-byte scalar past the end", asIf, hex("00 0b 00 05")},
        {"unknown TLV past the end", asIf, hex("00 63 00 09 00")},
        {"stated length below 4", asIf, hex("00 63 00 00 00 63 00 00")},
        {"flow control value cut", asFc, hex("00 01 00 08 00 00")},
        {"status of 4 bytes", asStatus, hex("00 00 00 00")},
        {"status of 7 bytes", asStatus, hex("00 00 00 00 41 42 43")},
        {"alarm of 11 bytes", asAlarm, hex("00 00 00 08 00 00 00 07 00 01 00")},
        {"alarm block past the end", asAlarm, cat({hex("00 06 00 1a"), Bytes(21, 1)})},
        {"service of 15 bytes", asService, zeros(15)},
        {"service TLV cut", asService, cat({zeros(16), hex("00 01 00 08 00")})},
        {"header of 7 bytes", asHeader, zeros(7)},
    };
    for (const Row& row : table)
        EXPECT_EQ(row.decode(row.body), smi::kSmiErrPktTooSmall) << row.name;
}

TEST(SmiCodec, AlarmBlocksAndDescription)
{
    SmiAlarmRecord sent{};
    // Bits 0 to 11 select all twelve alarm fields, so those left at zero are sent too.
    sent.presence = 0xFFF;
    sent.module = 7;
    sent.alarmType = kAlarmVlanAdd;
    sent.client = 38;
    std::memset(sent.description, 'd', sizeof sent.description); // no terminator
    const uint32_t word = 1u << 5;
    // Sets bit 5 in word 127 of the bitmap, which starts after the 24-byte name. The word is
    // copied in host order, the order alarmBlockU32 reads.
    std::memcpy(sent.vlanPortAlarm + 24 + 4 * 127, &word, 4);
    const Bytes body = encodeWith(smi_encode_alarm_msg, sent);
    // Each term is a value size plus 4 for its TLV header, in field order; together they make
    // 1887.
    EXPECT_EQ(body.size(), 3 * 8 + 516 + 68 + 32 + 26 + 76 + 25 + 1052 + 36 + 32u);

    SmiAlarmRecord got;
    auto [result, used] = decodeExact(smi_decode_alarm_msg, body, got);
    EXPECT_EQ(result, int(body.size()));
    EXPECT_EQ(got.client, 38u);
    // All 512 bytes were sent without a terminator; the decoder gives up the last one for it.
    EXPECT_EQ(std::strlen(got.description), 511u);
    EXPECT_EQ(smi::alarmBlockU32(got.vlanPortAlarm, 24 + 4 * 127), word);

    // A shorter block than the member: the rest stays zero.
    const Bytes shortBlock = cat({hex("00 00 00 08 00 00 00 07 00 0a 00 08"), hex("01 02 03 04")});
    std::tie(result, used) = decodeExact(smi_decode_alarm_msg, shortBlock, got);
    // Two TLVs of 8 bytes each. The block states 8, so just 4 of the 32 bytes in portModeAlarm are
    // filled.
    EXPECT_EQ(result, 16);
    EXPECT_EQ(got.portModeAlarm[3], 4);
    EXPECT_EQ(got.portModeAlarm[4], 0);
}

// Checks sample names, then types without a name, then every 16-bit type against its family. The
// unnamed list includes 65536, which would come out as "Service Request" if the lookup cut the
// type to 16 bits.
TEST(SmiCodec, MessageNames)
{
    const std::pair<uint32_t, const char*> named[] = {
        {0, "Service Request"},       {1, "Service Reply"},          {2, "Status message"},
        {480, "Alarm Message"},       {62, "VLAN add"},              {108, "MSTP set hello time"},
        {400, "QOS global enable"},   {475, "FC set flow control"},  {9, "IF set flag up"},
        {28, "BRIDGE add mac"},       {454, "QOS ratelimit set mode"}, {497, "IGMP snoop get if info"},
        {544, "8021X add radius server"}, {572, "MRP set domain config"},
    };
    for (const auto& [type, name] : named)
        EXPECT_STREQ(smi_msg_name(type), name) << type;

    // Gaps inside a family, reply-only types, the unsent families and everything above them.
    for (uint32_t type : {3u, 17u, 41u, 57u, 60u, 98u, 181u, 184u, 255u, 258u, 277u, 460u, 472u, 479u, 500u, 565u,
                          576u, 618u, 620u, 65535u, 65536u, 0xFFFFFFFFu})
        EXPECT_STREQ(smi_msg_name(type), "Unknown") << type;

    // Every other name carries the family word of its type's range.
    struct Family {
        // Both ends of the range are inclusive; a name may start with any one of the words.
        uint32_t first, last;
        std::vector<std::string> words;
    };
    const Family families[] = {
        {4, 57, {"IF ", "BRIDGE "}}, {60, 98, {"VLAN "}},   {101, 181, {"MSTP "}},  {400, 472, {"QOS "}},
        {475, 478, {"FC "}},         {481, 499, {"IGMP "}}, {501, 565, {"8021X "}}, {568, 575, {"MRP "}},
    };
    int namedTypes = 0;
    // Starts at 3 because types 0 to 2 carry service and status names, which belong to no family;
    // the upper end is the largest type a header can hold.
    for (uint32_t type = 3; type < 0x10000; ++type) {
        const std::string name = smi_msg_name(type);
        // Type 480, the alarm, has a name without a family word, so it is left out like the
        // unnamed types.
        if (name == "Unknown" || type == 480)
            continue;
        ++namedTypes;
        // Stays false for a named type outside all the ranges, so a name added there fails until
        // the table covers it.
        bool fits = false;
        for (const Family& family : families)
            if (type >= family.first && type <= family.last)
                for (const std::string& word : family.words)
                    fits = fits || name.rfind(word, 0) == 0;
        EXPECT_TRUE(fits) << type << " " << name;
    }
    // Without this count the loop would also pass if every type came back as "Unknown".
    EXPECT_GT(namedTypes, 250);
}

// Copies each line into a string, because the pointer leads to a buffer inside smiLogf that ends
// with the call.
struct CaptureLog : smi::SmiLog {
    std::vector<std::string> lines;
    void line(const char* t) override { lines.emplace_back(t); }
};

TEST(SmiCodec, HeaderDump)
{
    CaptureLog log;
    // 1036 is the 8-byte header plus the 1028-byte status body.
    smi_dump_msg_header(&log, SmiMsgHeader{2, 1036, 0x1234});
    // ASSERT stops the test here on a wrong count, before the checks below index into the vector.
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[1], " Message type: Status message (2)");
    // The id is padded to eight hex digits, so 0x1234 gains four leading zeros.
    EXPECT_EQ(log.lines[3], " Message ID: 0x00001234");
}

} // namespace
