// The MSTP, 802.1X and MRP records on the wire: one golden table, each row also packed by
// Python's struct module (an oracle apart from our encoder), and decoder tables whose bodies
// are exact-size heap copies, so ASan reports any read past a body.
#include "SmiErrors.h"
#include "SmiMrpMsg.h"
#include "SmiMrpRequests.h"
#include "testing/SmiPair.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace smitest;

template <typename Record, typename Encode>
Bytes encodeWith(Encode encode, const Record& record)
{
    uint8_t buffer[smi::kMaxBody];
    uint8_t* cursor = buffer;
    size_t room = sizeof buffer;
    const int n = encode(cursor, room, record);
    EXPECT_GE(n, 0);
    EXPECT_EQ(cursor - buffer, n);
    return Bytes(buffer, buffer + std::max(n, 0));
}

std::string hexOf(const Bytes& bytes)
{
    std::string out;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

struct Golden {
    const char* name;
    std::function<Bytes()> encode;
    const char* python; // an expression of bytes; t(type, stated, format, values...) packs one TLV
};

MrpDomainSettings fullSettings()
{
    MrpDomainSettings s{};
    for (uint8_t i = 0; i < 16; ++i)
        s.domainId[i] = uint8_t(0xA0 + i);
    s.role = 2;
    s.managerPriority = 0x8000;
    s.reactOnLinkChange = 1;
    std::strcpy(s.ring1Interface, "eth1");
    std::memset(s.ring2Interface, 'r', 20); // 20 characters: sent as 19
    std::memset(s.domainName, 'n', sizeof s.domainName); // 51 characters, no NUL
    s.linkDownInterval = 20;
    s.linkUpInterval = 300;
    s.linkChangeCount = 4;
    s.profinetOwned = 1;
    return s;
}

const std::vector<Golden>& goldenTable()
{
    static const std::vector<Golden> table = {
        {"MRP enable alone",
         [] {
             SmiMrpRecord r{};
             r.presence = 1u << kMrpEnable;
             r.enable = 1;
             return encodeWith(smi_encode_mrp_msg, r);
         },
         "t(0, 5, 'B', 1)"},
        {"MRP manager priority 0x8000 big-endian",
         [] {
             SmiMrpRecord r{};
             r.presence = 1u << kMrpManagerPriority;
             r.managerPriority = 0x8000;
             return encodeWith(smi_encode_mrp_msg, r);
         },
         "t(2, 6, '>H', 0x8000)"},
        {"MRP link-down 20 little-endian in the domain block",
         [] {
             SmiMrpRecord r{};
             r.presence = 1u << kMrpDomainBlock;
             smiMrpSetBlockValue(r, MrpBlockValue::LinkDownInterval, 20);
             return encodeWith(smi_encode_mrp_msg, r);
         },
         "t(7, 62, '<52sHHH', b'', 20, 0, 0)"},
        {"572: a 51-character name whole with a zero 52nd byte, a 20-character ring name as 19",
         [] {
             const MrpDomainSettings s = fullSettings();
             return bodySent(kSlotMrp, [&](SmiClient* c) { return smi_mrp_set_domain_config(c, &s); });
         },
         "t(1, 5, 'B', 1) + t(2, 6, '>H', 0x8000) + t(3, 5, 'B', 2) + t(6, 20, '16s', bytes(range(0xA0, 0xB0)))"
         " + t(7, 62, '<52sHHH', b'n' * 51, 20, 300, 4) + t(10, 24, '20s', b'eth1') + t(11, 24, '20s', b'r' * 19)"
         " + t(12, 5, 'B', 1)"},
        {"568 switches MRP on",
         [] { return bodySent(kSlotMrp, [](SmiClient* c) { return smi_mrp_set_enable(c, 1); }); },
         "t(0, 5, 'B', 1)"},
        {"571 deletes: the domain id and create 0",
         [] {
             const MrpDomainSettings s = fullSettings();
             return bodySent(kSlotMrp, [&](SmiClient* c) { return smi_mrp_set_domain_instance(c, &s); });
         },
         "t(6, 20, '16s', bytes(range(0xA0, 0xB0))) + t(9, 5, 'B', 0)"},
    };
    return table;
}

TEST(SmiFamilyCodec, GoldenBytesMatchPythonStruct)
{
    const std::string script = testing::TempDir() + "smi_struct_oracle.py";
    std::FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("import struct\n"
               "def t(kind, stated, fmt, *values):\n"
               "    return struct.pack('>HH', kind, stated) + struct.pack(fmt, *values)\n",
               f);
    for (const Golden& row : goldenTable())
        std::fprintf(f, "print((%s).hex())\n", row.python);
    std::fclose(f);
    std::FILE* p = ::popen(("/usr/bin/python3 " + script).c_str(), "r");
    ASSERT_NE(p, nullptr);
    size_t rows = 0;
    char line[16384];
    for (const Golden& row : goldenTable()) {
        ASSERT_NE(std::fgets(line, sizeof line, p), nullptr) << "python3 gave no line for " << row.name;
        std::string expected(line);
        expected.erase(expected.find_last_not_of("\n") + 1);
        EXPECT_EQ(hexOf(row.encode()), expected) << row.name;
        ++rows;
    }
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(rows, goldenTable().size());
}

// A decoder row: the body, the expected result and what the record must hold.
template <typename Record>
struct Decoding {
    const char* name;
    Bytes body;
    int expected;
    std::function<void(const Record&)> check;
};

template <typename Record, int (*Decode)(const uint8_t*&, size_t&, Record&)>
void expectDecodings(const std::vector<Decoding<Record>>& table)
{
    for (const Decoding<Record>& row : table) {
        std::unique_ptr<uint8_t[]> body(new uint8_t[std::max<size_t>(row.body.size(), 1)]);
        std::memcpy(body.get(), row.body.data(), row.body.size());
        const uint8_t* cursor = body.get();
        size_t remaining = row.body.size();
        Record record;
        const int result = Decode(cursor, remaining, record);
        EXPECT_EQ(result, row.expected) << row.name;
        if (result >= 0) {
            EXPECT_EQ(size_t(cursor - body.get()), size_t(result)) << row.name;
            if (row.check)
                row.check(record);
        }
    }
}

TEST(SmiFamilyCodec, MrpDecoder)
{
    const Bytes name20(20, 'r');
    expectDecodings<SmiMrpRecord, smi_decode_mrp_msg>({
        {"priority big-endian, ring name cut to 19",
         cat({tlv(2, u16(0x8001)), tlv(10, name20)}), 30,
         [](const SmiMrpRecord& r) {
             EXPECT_EQ(r.managerPriority, 0x8001);
             EXPECT_EQ(std::string(r.ring1Interface), std::string(19, 'r'));
             EXPECT_EQ(r.presence, (1u << kMrpManagerPriority) | (1u << kMrpRing1Interface));
         }},
        {"a known type moves by its width, whatever it states",
         cat({tlv(0, {1}, 8), tlv(3, {2})}), 10,
         [](const SmiMrpRecord& r) {
             EXPECT_EQ(r.enable, 1);
             EXPECT_EQ(r.role, 2);
         }},
        {"domain block values little-endian",
         tlv(7, cat({text("ring", 52), {0x14, 0, 0x2c, 0x01, 4, 0}})), 62,
         [](const SmiMrpRecord& r) {
             EXPECT_EQ(smiMrpBlockValue(r, MrpBlockValue::LinkDownInterval), 20);
             EXPECT_EQ(smiMrpBlockValue(r, MrpBlockValue::LinkUpInterval), 300);
             EXPECT_EQ(smiMrpBlockValue(r, MrpBlockValue::LinkChangeCount), 4);
             char name[52] = {};
             EXPECT_EQ(smiMrpBlockName(r, name, 51), 4u);
             EXPECT_STREQ(name, "ring");
         }},
        {"type 14 skipped by its stated length", cat({tlv(14, Bytes(9, 7)), tlv(13, {2})}), 18,
         [](const SmiMrpRecord& r) { EXPECT_EQ(r.presence, 1u << kMrpRing2State); }},
        {"domain block cut short", tlv(7, Bytes(40, 0), 62), -1955, {}},
        {"domain id past the body", cat({tlv(0, {1}), {0, 6, 0, 20}, Bytes(15, 1)}), -1955, {}},
        {"fewer than 4 bytes", {0, 0, 0}, -1955, {}},
        {"a stated length beyond the body on an unknown type", {0, 20, 0, 9, 1}, -1955, {}},
    });
}

TEST(SmiFamilyCodec, MrpDumpPrintsTheDaemonTexts)
{
    SmiMrpRecord r{};
    r.enable = 1;
    r.role = 2;
    r.managerPriority = 40960;
    smiMrpSetBlockName(r, "ring-a", 6);
    smiMrpSetBlockValue(r, MrpBlockValue::LinkDownInterval, 20);
    smiMrpSetBlockValue(r, MrpBlockValue::LinkUpInterval, 20);
    smiMrpSetBlockValue(r, MrpBlockValue::LinkChangeCount, 4);
    std::memset(r.ring1Interface, 'x', sizeof r.ring1Interface); // unterminated: never read past
    std::strcpy(r.ring2Interface, "eth2");
    testing::internal::CaptureStdout();
    smi_mrp_dump_msg(r);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ringvalut threads enabled\nmanager mode\nmanager_priority :40960\nreact-on-linkchange disabled\n"
              "link down interval :20\nlink up interval :20\nlink change count :4\n"
              "mrp instance domain name :ring-a\nring1_ifname :" + std::string(20, 'x') + "\nring2_ifname :eth2\n");
    r.enable = 0;
    r.role = 3;
    testing::internal::CaptureStdout();
    smi_mrp_dump_msg(r);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("ringvalut threads disabled\nmanager_priority", 0), 0u) << out;
}

} // namespace
