// The MSTP, 802.1X, MRP, QoS, VLAN and IGMP records on the wire: one golden table, each row
// also packed by Python's struct module (an oracle apart from our encoder), and decoder tables
// whose bodies are exact-size heap copies, so ASan reports any read past a body.
#include "Smi8021xMsg.h"
#include "Smi8021xRequests.h"
#include "SmiErrors.h"
#include "SmiMrpMsg.h"
#include "SmiMrpRequests.h"
#include "SmiMstpMsg.h"
#include "SmiMstpRequests.h"
#include "SmiQosMsg.h"
#include "SmiQosRequests.h"
#include "SmiIgmpRequests.h"
#include "SmiVlanRequests.h"
#include "testing/SmiPair.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace smitest;

// Gives two lowercase digits per byte without separators, the same form as Python's bytes.hex(),
// so the two sides can be compared as plain strings.
std::string hexOf(const Bytes& bytes)
{
    std::string out;
    // Two digits and the terminator that snprintf writes.
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

// One row holds the same body twice: as a call into the encoder and as Python source. The stated
// length is a separate argument of t because some fields state a length that differs from the
// bytes they carry.
struct Golden {
    const char* name;
    std::function<Bytes()> encode;
    const char* python; // an expression of bytes; t(type, stated, format, values...) packs one TLV
};

// Fills the settings with values that show cutting and byte order on the wire. Several rows share
// it, so a change here changes the expected bytes of the rows for 571 and 572.
MrpDomainSettings fullSettings()
{
    MrpDomainSettings s{};
    // Gives the bytes 0xA0 to 0xAF, which the Python side writes as bytes(range(0xA0, 0xB0)).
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

// The table is built once and handed out by reference, so the script and the comparison walk the
// same rows in the same order. The encode functions run only when a row is compared, not while the
// table is built.
const std::vector<Golden>& goldenTable()
{
    static const std::vector<Golden> table = {
        {"110 set_max_age(\"1\", 20): 28 bytes",
         [] { return bodySent(kSlotMstp, [](SmiClient* c) { return smi_xstp_set_max_age(c, "1", 20); }); },
         "t(1, 20, '16s', b'1') + t(6, 8, '>I', 20)"},
        {"MSTP port priority 128: four value bytes under length 6",
         [] {
             SmiMstpRecord r{};
             // Presence is a bit set indexed by field number; setting the member alone does not
             // select the field for sending.
             r.presence = 1u << kMstpPortPriority;
             r.portPriority = 128;
             return encodeWith(smi_encode_mstp_msg, r);
         },
         "t(18, 6, '>I', 128)"},
        {"MSTP port restricted role -1 sign-extended",
         [] {
             SmiMstpRecord r{};
             r.presence = 1u << kMstpPortRestrictedRole;
             // Expected on the wire: 00 13 00 06 ff ff ff ff. The value fills four bytes although
             // the stated length of 6 leaves room for two.
             r.portRestrictedRole = -1;
             return encodeWith(smi_encode_mstp_msg, r);
         },
         "t(19, 6, '>i', -1)"},
        {"MSTP transmit hold count 3 under length 5",
         [] {
             SmiMstpRecord r{};
             r.presence = 1u << kMstpTransmitHoldCount;
             // Expected 00 19 00 05 00 00 00 03: the length counts a single value byte, yet four
             // follow.
             r.transmitHoldCount = 3;
             return encodeWith(smi_encode_mstp_msg, r);
         },
         "t(25, 5, '>I', 3)"},
        {"MSTP vid in two bytes",
         [] {
             SmiMstpRecord r{};
             r.presence = 1u << kMstpVid;
             // 4094 is 0x0FFE, so the value goes out as 0f fe. Here the stated length 6 does match
             // the header plus two bytes.
             r.vid = 4094;
             return encodeWith(smi_encode_mstp_msg, r);
         },
         "t(2, 6, '>H', 4094)"},
        {"MSTP marker alone",
         [] {
             SmiMstpRecord r{};
             // The marker is a bare header. It states 5 but no value byte follows, so the body is
             // four bytes long.
             r.presence = 1u << kMstpMarker;
             return encodeWith(smi_encode_mstp_msg, r);
         },
         "struct.pack('>HH', 31, 5)"},
        {"MSTP set-2 fields follow the marker; number 8 never goes out",
         [] {
             SmiMstpRecord r{};
             r.presence = (1u << kMstpBridgeName) | (1u << kMstpMarker);
             // These bits belong to the second field set, whose numbers start again at 0 and count
             // only behind the marker. The MAC address is selected and filled on purpose, and the
             // expected bytes hold only region name and bridge status.
             r.presence2 = (1u << kMstpBridgeStatus) | (1u << kMstpMacAddress) | (1u << kMstpRegionName);
             std::strcpy(r.bridgeName, "0");
             std::strcpy(r.macAddress, "00:11:22:33:44:55");
             std::strcpy(r.regionName, "region");
             r.bridgeStatus = 1;
             return encodeWith(smi_encode_mstp_msg, r);
         },
         "t(1, 20, '16s', b'0') + struct.pack('>HH', 31, 5) + t(2, 36, '32s', b'region') + t(10, 8, '>I', 1)"},
        {"140 set_max_hops(\"0\", 20) behind the marker",
         [] { return bodySent(kSlotMstp, [](SmiClient* c) { return smi_xstp_set_max_hops(c, "0", 20); }); },
         "t(1, 20, '16s', b'0') + struct.pack('>HH', 31, 5) + t(0, 8, '>I', 20)"},
        {"503 with a 300-character port: cut to 254",
         [] {
             // The field is 255 bytes wide and its last byte stays zero, so 254 of the 300
             // characters go out. The stated length is 4 + 255 = 259.
             const std::string port(300, 'p');
             return bodySent(kSlot8021x, [&](SmiClient* c) { return smi_8021x_set_port_control(c, port.c_str(), 3); });
         },
         "t(1, 259, '255s', b'p' * 254) + t(2, 8, '>I', 3)"},
        {"544 a RADIUS server: texts whole, retries in two bytes",
         [] {
             return bodySent(kSlot8021x, [](SmiClient* c) {
                 // The fields leave in order of their numbers, not of the arguments: the key is
                 // the third value passed but goes last, as type 17.
                 return smi_8021x_add_radius_server(c, "192.0.2.10", 1812, "test-key", 3, 5);
             });
         },
         "t(1, 259, '255s', b'192.0.2.10') + t(14, 8, '>I', 1812) + t(15, 6, '>H', 3) + t(16, 8, '>I', 5)"
         " + t(17, 259, '255s', b'test-key')"},
        {"530 sends 4294967295",
         [] { return bodySent(kSlot8021x, [](SmiClient* c) { return smi_8021x_set_reauth_period(c, "eth1", 4294967295u); }); },
         "t(1, 259, '255s', b'eth1') + t(10, 8, '>I', 4294967295)"},
        {"539: the system marker 0",
         [] { return bodySent(kSlot8021x, [](SmiClient* c) { return smi_8021x_enable_system_auth(c); }); },
         "t(0, 8, '>I', 0)"},
        {"802.1X lists state 4 plus the bytes written; the end marker goes last",
         [] {
             Smi8021xRecord r{};
             r.presence = (1u << k8021xRadiusServers) | (1u << k8021xAuthList23) | (1u << k8021xAuthField28) |
                          (1u << k8021xEndMarker);
             smi::SmiList* servers = smi::smiListNew();
             // The 70 bytes count up from 0, so a shifted or shortened entry shows in the hex;
             // Python builds the same with bytes(range(70)).
             uint8_t entry[k8021xServerEntrySize];
             for (size_t i = 0; i < sizeof entry; ++i)
                 entry[i] = uint8_t(i);
             smi::smiListAppend(*servers, entry, sizeof entry);
             smi::smiListAppend(*servers, entry, sizeof entry);
             // Count, second word and list. Field 22 sends only the count before its entries, so
             // it states 4 + 2 + 2 * 70 = 146.
             r.radiusServers = {2, 0, servers};
             smi::SmiList* other = smi::smiListNew();
             const uint8_t big[k8021xListEntrySize] = {'x'};
             smi::smiListAppend(*other, big, sizeof big);
             // The count sent comes from the entries held, not from the 5 announced. Field 23 also
             // sends the second word 7, so it states 4 + 2 + 2 + 256 = 264.
             r.authList23 = {5, 7, other}; // five announced, one held: one goes out
             r.authField28[0] = 1;
             // Four different bytes, so a swapped byte order in the second word would show.
             r.authField28[1] = 0x01020304;
             const Bytes out = encodeWith(smi_encode_8021x_msg, r);
             // Encoding leaves the lists with the record, so they are released here, after the
             // bytes are taken. Lists kept alive would also upset the allocation counts that the
             // 802.1X decoder test compares with zero in the same process.
             smi_8021x_free_record(r);
             return out;
         },
         "struct.pack('>HHH', 22, 146, 2) + bytes(range(70)) * 2 + struct.pack('>HHHH', 23, 264, 1, 7) + b'x'"
         " + bytes(255) + t(28, 12, '>II', 1, 0x01020304) + struct.pack('>HH', 31, 5)"},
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
             // A value whose two bytes differ: big-endian gives 80 00, the other order 00 80.
             r.managerPriority = 0x8000;
             return encodeWith(smi_encode_mrp_msg, r);
         },
         "t(2, 6, '>H', 0x8000)"},
        {"MRP link-down 20 little-endian in the domain block",
         [] {
             SmiMrpRecord r{};
             r.presence = 1u << kMrpDomainBlock;
             // The block is 52 name bytes and three 16-bit numbers, 58 in all, so it states 62.
             // Inside it 20 is stored as 14 00, unlike the big-endian numbers elsewhere in the
             // record.
             smiMrpSetBlockValue(r, MrpBlockValue::LinkDownInterval, 20);
             return encodeWith(smi_encode_mrp_msg, r);
         },
         "t(7, 62, '<52sHHH', b'', 20, 0, 0)"},
        {"572: a 51-character name whole with a zero 52nd byte, a 20-character ring name as 19",
         [] {
             // The settings stay alive for the whole call because the lambda takes them by
             // reference and passes their address on.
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
             // All settings are filled, but only the domain id and a zero in type 9 may reach the
             // wire.
             const MrpDomainSettings s = fullSettings();
             return bodySent(kSlotMrp, [&](SmiClient* c) { return smi_mrp_set_domain_instance(c, &s); });
         },
         "t(6, 20, '16s', bytes(range(0xA0, 0xB0))) + t(9, 5, 'B', 0)"},
        {"413 set_police: the one-byte members as their low byte",
         [] {
             return bodySent(kSlotNsm, [](SmiClient* c) {
                 // 0x102 does not fit one byte and goes out as 2. The two names swap places as
                 // well: the class map is passed first, but the policy map has the lower type and
                 // leads.
                 return smi_qos_set_police(c, "cm", "pm", 1000000, 0x102, 2000000, 1, 3, 2);
             });
         },
         "t(1, 24, '20s', b'pm') + t(3, 24, '20s', b'cm') + t(7, 5, 'B', 2) + t(8, 8, '>I', 1000000)"
         " + t(9, 5, 'B', 3) + t(10, 5, 'B', 2) + t(11, 8, '>I', 2000000) + t(12, 8, '>I', 1)"},
        {"QoS set-2 fields 3 and 4 after the marker, once each",
         [] {
             SmiQosRecord r{};
             r.presence = (1u << kQosPortName) | (1u << kQosMarker);
             // Behind the marker the numbers 3 and 4 mean index and DA mode, while before it type
             // 3 carries the class map name, as the row for 413 shows.
             r.presence2 = (1u << kQosIndex) | (1u << kQosDaMode);
             std::strcpy(r.portName, "eth1");
             r.index = 7;
             // 0x103 is cut to its low byte, 3.
             r.daMode = 0x103;
             return encodeWith(smi_encode_qos_msg, r);
         },
         "t(14, 24, '20s', b'eth1') + struct.pack('>HH', 31, 5) + t(3, 8, '>I', 7) + t(4, 5, 'B', 3)"},
        {"429 reads the CoS map: marker and eight zero bytes",
         [] {
             // The map is only the place for the answer and is left unset; the request must carry
             // eight zero bytes all the same.
             uint8_t map[kQosCosMapSize];
             return bodySent(kSlotNsm, [&](SmiClient* c) { return smi_qos_get_cos_queue_map(c, map); });
         },
         "struct.pack('>HH', 31, 5) + t(1, 12, '8s', b'')"},
        {"438 VLAN priority: bridge, u16 VLAN id, priority",
         [] { return bodySent(kSlotNsm, [](SmiClient* c) { return smi_qos_set_vlan_prio(c, "br0", 4094, 7); }); },
         "t(16, 5, 'B', 7) + t(22, 6, '>H', 4094) + t(30, 20, '16s', b'br0')"},
        {"456 ingress: flags folded into field 5",
         [] {
             // The flags 1, 0, 1 become binary 101, which is 5. The rate 64 travels separately in
             // field 8.
             return bodySent(kSlotNsm, [](SmiClient* c) { return smi_ratelimit_set_ingress(c, "eth2", 64, 1, 0, 1); });
         },
         "t(5, 8, '>I', 5) + t(8, 8, '>I', 64) + t(14, 24, '20s', b'eth2')"},
        {"62 smi_vlan_add(10)", [] { return bodySent(kSlotNsm, [](SmiClient* c) { return smi_vlan_add(c, 10); }); },
         "t(2, 8, '>HH', 0, 10)"},
        {"64 a 50-character VLAN name without NUL",
         [] {
             // Fifty characters fill the field to its last byte, so no terminator is sent and a
             // reader has to bound the name by the field width.
             const std::string name(50, 'n');
             return bodySent(kSlotNsm, [&](SmiClient* c) { return smi_vlan_set_name(c, name.c_str(), 7); });
         },
         "t(1, 54, '50s', b'n' * 50) + t(2, 8, '>HH', 0, 7)"},
        {"84 the list head with count 0",
         [] {
             // An empty list still sends its four head words: 4 + 16 = 20 bytes stated, with 1 and
             // 4095 as the range and 0 as the count.
             smi::SmiList list;
             return bodySent(kSlotNsm, [&](SmiClient* c) { return smi_vlan_get_list(c, 1, 4095, &list, nullptr); });
         },
         "t(25, 20, '>IIII', 0, 1, 4095, 0)"},
        {"VLAN list with one entry: 20 + 248",
         [] {
             SmiVlanRecord r{};
             r.presence = 1u << kVlanList;
             r.vlans.head[kVlanListContinuation] = 3;
             r.vlans.list = smi::smiListNew();
             uint8_t e[kVlanEntrySize] = {'v', 0};
             // Offset 52 follows the name and holds a little-endian 16-bit number, so 9 here
             // matches the H in Python's '<52sH194s'.
             e[52] = 9;
             smi::smiListAppend(*r.vlans.list, e, sizeof e);
             // The count is set by hand next to the append. With one entry of 248 bytes the field
             // states 4 + 16 + 248 = 268.
             r.vlans.count = 1;
             Bytes out = encodeWith(smi_encode_vlan_msg, r);
             // The record's list is released only after the encoder has read it.
             smi_vlan_free_record(r);
             return out;
         },
         "t(25, 268, '>IIII', 3, 0, 0, 1) + struct.pack('<52sH194s', b'v', 9, b'')"},
        {"481 with field 0 as 255 zero bytes",
         [] { return bodySent(kSlotNsm, [](SmiClient* c) { return smi_igmp_snoop_enable(c); }); },
         "t(0, 259, '255s', b'')"},
        {"IGMP: the end marker ends the encoding, a list without entries states 12",
         [] {
             SmiIgmpRecord r{};
             // The marker has bit 31 but is the last field, so nothing follows it. The static-port
             // field has a head of two words and no entries: 4 + 8 = 12.
             r.presence = (1u << kIgmpValue) | (1u << kIgmpStaticPorts) | (1u << kIgmpEndMarker);
             r.value = 300;
             r.staticPorts.head[0] = 1;
             return encodeWith(smi_encode_igmp_msg, r);
         },
         "t(1, 8, '>I', 300) + t(8, 12, '>II', 1, 0) + struct.pack('>HH', 31, 5)"},
    };
    return table;
}

// Writes one print statement per row into a script, runs it once and compares its output line by
// line with what the encoders give. Both loops must keep the same order, since the lines carry no
// names.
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
    // Closing flushes the script to disk; Python must not start on a half-written file.
    std::fclose(f);
    std::FILE* p = ::popen(("/usr/bin/python3 " + script).c_str(), "r");
    ASSERT_NE(p, nullptr);
    size_t rows = 0;
    // Each body byte takes two digits, so with the newline and terminator this holds rows of up to
    // 8191 bytes. A longer row would be split and put the following rows out of step.
    char line[16384];
    for (const Golden& row : goldenTable()) {
        // An error in any Python expression ends the output early, so the missing line is reported
        // with the row it belonged to.
        ASSERT_NE(std::fgets(line, sizeof line, p), nullptr) << "python3 gave no line for " << row.name;
        std::string expected(line);
        // Drops the trailing newline. For an empty body the line is only a newline: the search
        // gives npos, adding 1 wraps to 0 and the whole string is erased.
        expected.erase(expected.find_last_not_of("\n") + 1);
        EXPECT_EQ(hexOf(row.encode()), expected) << row.name;
        ++rows;
    }
    // The interpreter must also end with status 0, so a script that fails after its last line is
    // noticed.
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(rows, goldenTable().size());
}

// A decoder row: the body, the expected result and what the record must hold.
template <typename Record>
struct Decoding {
    using Check = std::function<void(const Record&)>;
    // The check may be left out, which suits rows that expect an error and have no record to look
    // at.
    Decoding(const char* name_, Bytes body_, int expected_, Check check_ = Check())
        : name(name_), body(std::move(body_)), expected(expected_), check(std::move(check_))
    {
    }
    const char* name;
    Bytes body;
    // Either the number of bytes the decoder must consume or a negative code, here -1955 for a
    // body that is too short.
    int expected;
    Check check;
};

// Runs each row through the decoder given as a template argument. On success the cursor must have
// moved by exactly the returned count, and then the row's check runs. After an error nothing is
// released here, so a decoder has to free what it took before it failed.
template <typename Record, int (*Decode)(const uint8_t*&, size_t&, Record&)>
void expectDecodings(const std::vector<Decoding<Record>>& table)
{
    for (const Decoding<Record>& row : table) {
        // The allocation has exactly the body's size so that the first byte past it is already out
        // of bounds; the minimum of 1 applies only to an empty body.
        std::unique_ptr<uint8_t[]> body(new uint8_t[std::max<size_t>(row.body.size(), 1)]);
        std::memcpy(body.get(), row.body.data(), row.body.size());
        const uint8_t* cursor = body.get();
        size_t remaining = row.body.size();
        // Declared without an initialiser, so the zeros that checks expect in untouched members
        // have to come from the record type or the decoder.
        Record record;
        const int result = Decode(cursor, remaining, record);
        EXPECT_EQ(result, row.expected) << row.name;
        if (result >= 0) {
            EXPECT_EQ(size_t(cursor - body.get()), size_t(result)) << row.name;
            // Rows without a check hold an empty function, and calling one would throw.
            if (row.check)
                row.check(record);
        }
    }
}

TEST(SmiFamilyCodec, QosDecoder)
{
    const Bytes marker = {0, 31, 0, 5};
    expectDecodings<SmiQosRecord, smi_decode_qos_msg>({
        {"a body that starts with the marker decodes as set 2",
         cat({marker, tlv(3, u32(9)), tlv(1, Bytes(8, 4))}), 24,
         [](const SmiQosRecord& r) {
             // The fields behind the marker appear in presence2 alone; the first set shows just
             // the marker. The 24 bytes are 4 + 8 + 12.
             EXPECT_EQ(r.presence, 1u << kQosMarker);
             EXPECT_EQ(r.presence2, (1u << kQosIndex) | (1u << kQosCosQueueMap));
             EXPECT_EQ(r.index, 9u);
             EXPECT_EQ(r.cosQueueMap[7], 4);
         }},
        {"one-byte members come back zero-extended, whatever the length says",
         cat({tlv(7, {0xFE}, 8), tlv(28, {3})}), 10,
         [](const SmiQosRecord& r) {
             // 0xFE stays 254 and is not taken as a negative number. The first field states 8 but
             // occupies 5 bytes, so the two fields consume 10.
             EXPECT_EQ(r.rateUnit, 0xFEu);
             EXPECT_EQ(r.trust, 3u);
         }},
        // A short stated length copies its own bytes only, never the next TLV's.
        {"a short block stays short, the rest zero",
         cat({tlv(2, Bytes(10, 0xAA)), tlv(8, u32(5))}), 22,
         [](const SmiQosRecord& r) {
             // Ten value bytes were stated, so byte 9 is the last one filled. Byte 10 would hold
             // the start of the next header if the block were read at full width.
             EXPECT_EQ(r.policyMapBlock[9], 0xAA);
             EXPECT_EQ(r.policyMapBlock[10], 0);
             EXPECT_EQ(r.policyMapBlock[203], 0);
             EXPECT_EQ(r.rateValue, 5u);
         }},
        {"a name of 20 without NUL is cut to 19", tlv(14, Bytes(20, 'p')), 24,
         [](const SmiQosRecord& r) { EXPECT_EQ(std::string(r.portName), std::string(19, 'p')); }},
        {"set-2 type 5 is skipped by its length", cat({marker, tlv(5, Bytes(3, 1)), tlv(4, {2})}), 16,
         [](const SmiQosRecord& r) { EXPECT_EQ(r.presence2, 1u << kQosDaMode); }},
        {"a block past the body", tlv(4, Bytes(20, 0), 188), -1955},
        {"a header cut short", {0, 8, 0}, -1955},
    });
}

TEST(SmiFamilyCodec, VlanAndIgmpDecoders)
{
    // Taken before the first row, so the comparison at the end does not depend on what earlier
    // tests left.
    const size_t before = kit::allocatedCount(kit::MemType::SmiListEntry);
    // The last two rows announce more entries than follow: two with bytes for one, then
    // 4294967295, whose product with the entry size of 248 does not fit 32 bits. Both must fail on
    // the bound against the body.
    expectDecodings<SmiVlanRecord, smi_decode_vlan_msg>({
        {"VLAN id from the low two of four bytes", tlv(2, {0xAB, 0xCD, 0x0F, 0xFE}), 8,
         [](const SmiVlanRecord& r) { EXPECT_EQ(r.vid, 0x0FFE); }},
        {"a 50-byte name without NUL", tlv(1, Bytes(50, 'n')), 54,
         [](const SmiVlanRecord& r) { EXPECT_EQ(std::string(r.vlanName), std::string(50, 'n')); }},
        {"field 12 skipped by its length", cat({tlv(12, Bytes(7, 1)), tlv(5, {2})}), 16,
         [](const SmiVlanRecord& r) { EXPECT_EQ(r.presence, 1u << kVlanPortMode); }},
        {"a short entry block, the rest zero", tlv(13, Bytes(60, 0xAA)), 64,
         [](const SmiVlanRecord& r) {
             // Sixty bytes arrive for a larger entry, so byte 59 is the last filled and byte 60
             // must read zero.
             EXPECT_EQ(r.entry.bytes[59], 0xAA);
             EXPECT_EQ(r.entry.bytes[60], 0);
         }},
        {"list entries past the body", tlv(25, cat({u32(0), u32(1), u32(2), u32(2), Bytes(248, 0)})), -1955},
        {"a list that announces 2^32-1 entries", tlv(25, cat({u32(0), u32(1), u32(2), u32(0xFFFFFFFF)})), -1955},
    });
    expectDecodings<SmiIgmpRecord, smi_decode_igmp_msg>({
        {"the marker passed, the next field read", cat({{0, 31, 0, 5}, tlv(1, u32(9))}), 12,
         [](const SmiIgmpRecord& r) {
             // When decoding IGMP the marker does not end the record: 4 bytes for it and 8 for the
             // value give 12, and both bits are set.
             EXPECT_EQ(r.value, 9u);
             EXPECT_EQ(r.presence, (1u << kIgmpEndMarker) | (1u << kIgmpValue));
         }},
        {"a text of 255 kept as 254", tlv(3, Bytes(255, 'x')), 259,
         [](const SmiIgmpRecord& r) { EXPECT_EQ(std::string(r.text), std::string(254, 'x')); }},
        {"type 9 skipped", cat({tlv(9, Bytes(3, 0)), tlv(4, u16(2))}), 13,
         [](const SmiIgmpRecord& r) { EXPECT_EQ(r.field4, 2); }},
        {"static-port entries past the body", tlv(8, cat({u32(0), u32(2), Bytes(28, 0)})), -1955},
    });
    // The failing list rows have no check that could free anything, so an unchanged count means
    // the decoders released their entries themselves.
    EXPECT_EQ(kit::allocatedCount(kit::MemType::SmiListEntry), before);
}

TEST(SmiFamilyCodec, MrpDecoder)
{
    const Bytes name20(20, 'r');
    expectDecodings<SmiMrpRecord, smi_decode_mrp_msg>({
        {"priority big-endian, ring name cut to 19",
         cat({tlv(2, u16(0x8001)), tlv(10, name20)}), 30,
         [](const SmiMrpRecord& r) {
             // The bytes 80 01 would read as 0x0180 in the wrong order. The consumed count is 6 +
             // 24 = 30.
             EXPECT_EQ(r.managerPriority, 0x8001);
             EXPECT_EQ(std::string(r.ring1Interface), std::string(19, 'r'));
             EXPECT_EQ(r.presence, (1u << kMrpManagerPriority) | (1u << kMrpRing1Interface));
         }},
        {"a known type moves by its width, whatever it states",
         cat({tlv(0, {1}, 8), tlv(3, {2})}), 10,
         [](const SmiMrpRecord& r) {
             // The first field states 8 but is passed as 5 bytes. Following the stated length
             // would swallow the header of the role field behind it.
             EXPECT_EQ(r.enable, 1);
             EXPECT_EQ(r.role, 2);
         }},
        {"domain block values little-endian",
         tlv(7, cat({text("ring", 52), {0x14, 0, 0x2c, 0x01, 4, 0}})), 62,
         [](const SmiMrpRecord& r) {
             EXPECT_EQ(smiMrpBlockValue(r, MrpBlockValue::LinkDownInterval), 20);
             // The bytes 2c 01 are 0x012C, which is 300; read big-endian they would give 11265.
             EXPECT_EQ(smiMrpBlockValue(r, MrpBlockValue::LinkUpInterval), 300);
             EXPECT_EQ(smiMrpBlockValue(r, MrpBlockValue::LinkChangeCount), 4);
             // One byte larger than the size passed on and zeroed, so the name is terminated even
             // if all 51 characters are used.
             char name[52] = {};
             EXPECT_EQ(smiMrpBlockName(r, name, 51), 4u);
             EXPECT_STREQ(name, "ring");
         }},
        {"type 14 skipped by its stated length", cat({tlv(14, Bytes(9, 7)), tlv(13, {2})}), 18,
         [](const SmiMrpRecord& r) { EXPECT_EQ(r.presence, 1u << kMrpRing2State); }},
        {"domain block cut short", tlv(7, Bytes(40, 0), 62), -1955},
        {"domain id past the body", cat({tlv(0, {1}), {0, 6, 0, 20}, Bytes(15, 1)}), -1955},
        {"fewer than 4 bytes", {0, 0, 0}, -1955},
        {"a stated length beyond the body on an unknown type", {0, 20, 0, 9, 1}, -1955},
    });
}

TEST(SmiFamilyCodec, MstpDecoder)
{
    const Bytes marker = {0, 31, 0, 5};
    expectDecodings<SmiMstpRecord, smi_decode_mstp_msg>({
        {"a 16-bit field from the last two of its four bytes, whatever the stated length",
         tlv(18, {0x12, 0x34, 0x00, 0x80}, 6), 8,
         [](const SmiMstpRecord& r) {
             // Of 12 34 00 80 only the last two bytes count, giving 128. All four are consumed, so
             // the result is 8 although the field states 6.
             EXPECT_EQ(r.portPriority, 0x80);
             EXPECT_EQ(r.presence, 1u << kMstpPortPriority);
         }},
        {"an 8-bit field from the last byte under length 5, then the next field",
         cat({tlv(25, {9, 9, 9, 3}, 5), tlv(19, u32(0xFFFFFFFF), 6)}), 16,
         [](const SmiMstpRecord& r) {
             // The second field is found only if the first moved by four value bytes and not by
             // the one it states: 8 + 8 = 16. All bits set in the second value read back as -1.
             EXPECT_EQ(r.transmitHoldCount, 3);
             EXPECT_EQ(r.portRestrictedRole, -1);
         }},
        {"vid takes two bytes", cat({tlv(2, u16(100)), tlv(3, u32(300))}), 14,
         [](const SmiMstpRecord& r) {
             // The vid is the narrow case: 4 + 2 bytes, then 8 for the ageing time, 14 together.
             EXPECT_EQ(r.vid, 100);
             EXPECT_EQ(r.ageingTime, 300u);
         }},
        {"the marker takes no value byte and switches to set 2",
         cat({tlv(1, text("0", 16)), marker, tlv(0, u32(20)), tlv(10, {0, 0, 0, 1}, 8)}), 40,
         [](const SmiMstpRecord& r) {
             // The marker states 5 but moves the cursor by 4. A fifth byte would shift every later
             // header; the total is 20 + 4 + 8 + 8 = 40.
             EXPECT_EQ(r.presence, (1u << kMstpBridgeName) | (1u << kMstpMarker));
             EXPECT_EQ(r.presence2, (1u << kMstpMaxHops) | (1u << kMstpBridgeStatus));
             EXPECT_EQ(r.maxHops, 20u);
             EXPECT_EQ(r.helloTime, 0u); // type 0 after the marker is maxHops, not portName
             EXPECT_EQ(r.bridgeStatus, 1);
         }},
        {"set-2 number 8 and numbers from 13 are skipped by their stated length",
         cat({marker, tlv(8, text("00:11:22:33:44:55", 18)), tlv(31, {7}), tlv(13, u32(5)), tlv(9, u32(1))}), 47,
         [](const SmiMstpRecord& r) {
             // Skipped fields leave no presence bit but count as consumed: 4 + 22 + 5 + 8 + 8 =
             // 47. In the second set type 31 is an ordinary unknown number and is passed over by
             // its stated length.
             EXPECT_EQ(r.presence2, 1u << kMstpBridgeBpduFilter);
             EXPECT_EQ(r.macAddress[0], 0);
             EXPECT_EQ(r.bridgeBpduFilter, 1u);
         }},
        {"a short stated block length copies its own bytes only, the rest stays zero",
         cat({marker, tlv(4, Bytes(10, 0xAB)), tlv(9, u32(1))}), 26,
         [](const SmiMstpRecord& r) {
             // The block is 148 bytes wide and gets 10. The filter field after it decodes only if
             // the cursor moved by the stated 14 bytes, which makes 26 in total.
             EXPECT_EQ(r.portDetails[9], 0xAB);
             EXPECT_EQ(r.portDetails[10], 0);
             EXPECT_EQ(r.portDetails[147], 0);
             EXPECT_EQ(r.bridgeBpduFilter, 1u);
         }},
        {"a bridge name without NUL is cut to 15", tlv(1, Bytes(16, 'b')), 20,
         [](const SmiMstpRecord& r) { EXPECT_EQ(std::string(r.bridgeName), std::string(15, 'b')); }},
        {"a scalar whose four bytes pass the body", tlv(6, {0, 20}, 8), -1955},
        {"fewer than 4 bytes", {0, 1, 0}, -1955},
        {"a block stating more than the body", cat({marker, {0, 3, 0x02, 0xD4}, Bytes(100, 0)}), -1955},
    });
}

// Selects every field of both sets to pin the largest MSTP body, then encodes into a buffer one
// byte too small and finally decodes the full body again.
TEST(SmiFamilyCodec, FullMstpRecordTakes3006Bytes)
{
    SmiMstpRecord r{};
    r.presence = 0xFFFFFFFFu;
    // Bits 0 to 12, the thirteen numbers of the second set.
    r.presence2 = 0x1FFFu;
    const Bytes body = encodeWith(smi_encode_mstp_msg, r);
    EXPECT_EQ(body.size(), 3006u);
    // One byte less than needed, so the encoder has to refuse with -1955.
    uint8_t small[3005];
    uint8_t* cursor = small;
    size_t room = sizeof small;
    EXPECT_EQ(smi_encode_mstp_msg(cursor, room, r), -1955);
    const uint8_t* in = body.data();
    size_t remaining = body.size();
    SmiMstpRecord back;
    EXPECT_EQ(smi_decode_mstp_msg(in, remaining, back), 3006);
    EXPECT_EQ(back.presence, 0xFFFFFFFFu);
    // The MAC address bit was set for encoding but is missing here, because that field is never
    // sent.
    EXPECT_EQ(back.presence2, 0x1FFFu & ~(1u << kMstpMacAddress));
}

// Places known bytes at fixed offsets in raw detail blocks and reads them back through the
// accessors, so a shifted offset or a different byte order fails.
TEST(SmiFamilyCodec, MstpDetailBlocksAtTheirOffsets)
{
    uint8_t bridge[kMstpBridgeDetailsSize] = {};
    uint8_t port[kMstpPortDetailsSize] = {};
    // Two ids of eight bytes lie side by side at 87 and 95. Their different high digits show which
    // one was read, so 0x97 is the last byte of the second, at offset 102.
    for (int i = 0; i < 8; ++i) {
        bridge[87 + i] = uint8_t(0x80 + i);
        bridge[95 + i] = uint8_t(0x90 + i);
    }
    // Little-endian samples: 78 56 34 12 must read as 0x12345678.
    const uint8_t root[4] = {3, 0, 0, 0}, value[4] = {0x78, 0x56, 0x34, 0x12}, role[4] = {4, 0, 0, 0};
    std::memcpy(bridge + 132, root, 4);
    std::memcpy(bridge + 120, value, 4);
    std::memcpy(port + 48, role, 4);
    std::memcpy(port + 56, value, 4);
    port[64] = 9;
    // FE FF is -2 as a signed 16-bit number. The two bytes after it are zero, so a 32-bit read
    // would give 65534 instead.
    port[72] = 0xFE, port[73] = 0xFF;
    EXPECT_EQ(smiMstpBridgeDetailsRootPort(bridge), 3u);
    EXPECT_EQ(smiMstpBridgeDetailsValue120(bridge), 0x12345678u);
    EXPECT_EQ(smiMstpBridgeDetailsId(bridge).bytes[0], 0x80);
    EXPECT_EQ(smiMstpBridgeDetailsSecondId(bridge).bytes[7], 0x97);
    EXPECT_EQ(smiMstpPortDetailsRole(port), 4u);
    EXPECT_EQ(smiMstpPortDetailsValue56(port), 0x12345678u);
    EXPECT_EQ(smiMstpPortDetailsValue64(port), 9u);
    EXPECT_EQ(smiMstpPortDetailsValue72(port), -2);
}

// Stores each line as its own string, so the text passed in need not outlive the call.
struct LogLines : smi::SmiLog {
    std::vector<std::string> lines;
    void line(const char* text) override { lines.emplace_back(text); }
};

TEST(SmiFamilyCodec, MstpDumpPrintsPresentFieldsInOrder)
{
    SmiMstpRecord r{};
    // The marker is selected too but has no line in the expected output; it only separates the two
    // sets.
    r.presence = (1u << kMstpBridgeName) | (1u << kMstpPortName) | (1u << kMstpMaxAge) | (1u << kMstpBridgePriority) |
                 (1u << kMstpPortPriority) | (1u << kMstpPortRestrictedRole) | (1u << kMstpMarker);
    r.presence2 = (1u << kMstpMaxHops) | (1u << kMstpRegionName) | (1u << kMstpBridgeBpduFilter);
    std::strcpy(r.bridgeName, "0");
    std::strcpy(r.portName, "eth3");
    r.maxAge = 20;
    r.bridgePriority = 32768;
    r.portPriority = 128;
    r.portRestrictedRole = -1;
    r.maxHops = 20;
    std::memset(r.regionName, 'z', sizeof r.regionName); // unterminated: never read past
    r.bridgeBpduFilter = 1;
    LogLines log;
    smi_dump_mstp_msg(&log, r);
    // The lines follow the field numbers within each set, under a heading. Bridge and port
    // priority print the same label, so only their order and values, 32768 and 128, tell them
    // apart.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"MSTP", " Name: 0", " Name: eth3", " Max Age: 20",
                                                   " Port Priority: 32768", " Port Priority: 128",
                                                   " Port restricted Role: -1", " Max hops: 20",
                                                   " Region name: " + std::string(32, 'z'), " Bpdu filter: 1"}));
}

// Adds entries and list heads together, so zero means that neither kind is still allocated.
size_t listEntries()
{
    return kit::allocatedCount(kit::MemType::SmiListEntry) + kit::allocatedCount(kit::MemType::SmiList);
}

TEST(SmiFamilyCodec, Dot1xDecoder)
{
    const Bytes entry(k8021xServerEntrySize, 0x5A);
    // A field of 73 bytes that precedes the server list in several rows, so the list is also
    // tested away from the start of the body.
    const Bytes head = tlv(21, Bytes(k8021xBlock21Size, 1));
    expectDecodings<Smi8021xRecord, smi_decode_8021x_msg>({
        {"558 with three servers", cat({head, tlv(22, cat({u16(3), entry, entry, entry}))}), 73 + 216,
         [&](const Smi8021xRecord& r) {
             // The list pointer must be checked before it is used; this assertion leaves only the
             // row's check, not the whole test.
             ASSERT_NE(r.radiusServers.list, nullptr);
             EXPECT_EQ(r.radiusServers.count, 3);
             EXPECT_EQ(r.radiusServers.list->size(), 3u);
             EXPECT_EQ(r.radiusServers.list->back()->bytes, entry);
             // An absolute count, so it holds only while nothing else has list entries allocated.
             // Each row that receives a list must therefore release it.
             EXPECT_EQ(kit::allocatedCount(kit::MemType::SmiListEntry), 3u);
             // The check gets a constant record and the release function needs one it can change,
             // so a copy is passed. The decoded list must not be used after that.
             Smi8021xRecord copy = r;
             smi_8021x_free_record(copy);
         }},
        {"558 with none: no list", cat({head, tlv(22, u16(0))}), 79,
         [](const Smi8021xRecord& r) {
             // A count of zero allocates nothing, yet the field still counts as present. The total
             // is 73 + 6 = 79.
             EXPECT_EQ(r.radiusServers.list, nullptr);
             EXPECT_EQ(r.presence, (1u << k8021xAuthBlock21) | (1u << k8021xRadiusServers));
         }},
        {"the fixed stated length 144 with three entries: the body bounds them",
         cat({tlv(22, cat({u16(3), entry, entry, entry}), 144), tlv(2, u32(2))}), 216 + 8,
         [](const Smi8021xRecord& r) {
             // The field states 144 but holds 4 + 2 + 3 * 70 = 216 bytes. The entry count decides
             // how far the cursor moves, and the port control behind it proves that it landed
             // correctly.
             EXPECT_EQ(r.radiusServers.list->size(), 3u);
             EXPECT_EQ(r.portControl, 2u);
             Smi8021xRecord copy = r;
             smi_8021x_free_record(copy);
         }},
        {"a list stating more than its entries is passed over", cat({tlv(23, cat({u16(1), u16(9), Bytes(256, 3), Bytes(6, 0)})), tlv(2, u32(1))}), 278,
         [](const Smi8021xRecord& r) {
             // The reverse case: one entry accounts for 264 of the 270 bytes stated, and the other
             // 6 must be skipped to reach the next field. With its 8 bytes that makes 278.
             EXPECT_EQ(r.authList23.second, 9);
             EXPECT_EQ(r.authList23.list->size(), 1u);
             EXPECT_EQ(r.portControl, 1u);
             Smi8021xRecord copy = r;
             smi_8021x_free_record(copy);
         }},
        {"a count past the body", cat({head, tlv(22, cat({u16(3), entry, entry}))}), -1955},
        {"the marker ends the record", cat({tlv(2, u32(3)), {0, 31, 0, 5}, tlv(9, {1})}), 12,
         [](const Smi8021xRecord& r) {
             // Decoding stops after 8 + 4 = 12 bytes. The field behind the marker is neither
             // consumed nor stored, so the protocol version stays 0.
             EXPECT_EQ(r.presence, (1u << k8021xPortControl) | (1u << k8021xEndMarker));
             EXPECT_EQ(r.protocolVersion, 0);
         }},
        {"no field 20", cat({tlv(20, u32(1)), tlv(15, u16(7))}), 14,
         [](const Smi8021xRecord& r) {
             // Type 20 is passed over without a presence bit; its 8 bytes and the 6 of the next
             // field give 14.
             EXPECT_EQ(r.presence, 1u << k8021xRadiusRetransmit);
             EXPECT_EQ(r.radiusRetransmit, 7);
         }},
        {"a text of 300 is cut to 254", tlv(1, Bytes(300, 'a')), 304,
         [](const Smi8021xRecord& r) { EXPECT_EQ(std::string(r.name), std::string(254, 'a')); }},
        {"a short stated block copies its own bytes, then the next field", cat({tlv(24, Bytes(10, 9)), tlv(2, u32(1))}), 22,
         [](const Smi8021xRecord& r) {
             // Byte 9 is the last of the ten stated. The next field starts right behind them: 14 +
             // 8 = 22.
             EXPECT_EQ(r.portBlock24[9], 9);
             EXPECT_EQ(r.portBlock24[10], 0);
             EXPECT_EQ(r.portControl, 1u);
         }},
        {"field 26: 64 bytes, then 36", tlv(26, cat({Bytes(64, 1), Bytes(36, 2)})), 104,
         [](const Smi8021xRecord& r) {
             // The 100 value bytes are split with no gap: the last of the first part is 1 and the
             // first of the second part is 2.
             EXPECT_EQ(r.portBlock26.first[63], 1);
             EXPECT_EQ(r.portBlock26.second[0], 2);
         }},
        {"two words", tlv(28, cat({u32(5), u32(6)})), 12,
         [](const Smi8021xRecord& r) {
             EXPECT_EQ(r.authField28[0], 5u);
             EXPECT_EQ(r.authField28[1], 6u);
         }},
        {"fewer than 4 bytes", {0, 0, 0}, -1955},
    });
    EXPECT_EQ(listEntries(), 0u) << "a decoder kept what it allocated";
}

// The fuzz seeds of the three families are bodies their decoders take whole.
TEST(SmiFamilyCodec, FuzzSeedsDecode)
{
    // The seed files are found through this variable, so the test fails at once when it is run
    // without it.
    const char* source = std::getenv("TV_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string folder = std::string(source) + "/server/smi/fuzz/decode/";
    size_t seeds = 0;
    for (const char* name : {"mstp_max_age", "mstp_port", "mstp_bridge_details", "mstp_status", "8021x_servers",
                             "8021x_add_server", "8021x_list23", "mrp_state", "mrp_next"}) {
        std::FILE* f = std::fopen((folder + name).c_str(), "rb");
        ASSERT_NE(f, nullptr) << name;
        // Reads up to 4096 bytes and then shrinks to what was read; a longer seed would be tested
        // only up to that size.
        Bytes seed(4096);
        seed.resize(std::fread(seed.data(), 1, seed.size(), f));
        std::fclose(f);
        ASSERT_GT(seed.size(), 1u) << name;
        // The first byte of a seed selects the decoder and is not part of the body, so a seed
        // needs at least two bytes.
        const uint8_t* cursor = seed.data() + 1;
        size_t remaining = seed.size() - 1;
        int result = -1;
        // 6 selects MSTP and 7 selects 802.1X; any other value goes to the MRP decoder, so a seed
        // of a further family would need its own branch.
        if (seed[0] == 6) {
            SmiMstpRecord r;
            result = smi_decode_mstp_msg(cursor, remaining, r);
        } else if (seed[0] == 7) {
            Smi8021xRecord r;
            result = smi_decode_8021x_msg(cursor, remaining, r);
            // Only a successful decode hands over lists that have to be freed.
            if (result >= 0)
                smi_8021x_free_record(r);
        } else {
            SmiMrpRecord r;
            result = smi_decode_mrp_msg(cursor, remaining, r);
        }
        // The decoder must consume the entire body, so a seed with trailing bytes fails as well.
        EXPECT_EQ(result, int(seed.size() - 1)) << name;
        ++seeds;
    }
    EXPECT_EQ(seeds, 9u);
}

struct LinesLog : smi::SmiLog {
    std::vector<std::string> lines;
    void line(const char* t) override { lines.emplace_back(t); }
};

TEST(SmiFamilyCodec, QosAndVlanDumpsShowThePresentFields)
{
    // Each dump gets its own collector, because the comparison covers the whole list of lines from
    // the heading on.
    LinesLog qos;
    SmiQosRecord q{};
    q.presence = (1u << kQosPortName) | (1u << kQosRateValue) | (1u << kQosTrust) | (1u << kQosPolicyNames);
    std::memset(q.portName, 'p', sizeof q.portName); // unterminated: never read past
    q.rateValue = 64000;
    q.trust = 2;
    // All 200 bytes are filled without a terminator, so the dump has to stop at the width of the
    // field.
    std::memset(q.policyNames, 'n', sizeof q.policyNames);
    q.cos = 5; // not present: not shown
    smi_dump_qos_msg(&qos, q);
    // Lines come in order of the field numbers, not of the bits as written above; the CoS value
    // has no line because its bit is not set.
    EXPECT_EQ(qos.lines, (std::vector<std::string>{"QOS", " Interface Name: " + std::string(20, 'p'),
                                                   " Rate value: 64000", " policy name: " + std::string(200, 'n'),
                                                   " trust state: 2"}));
    LinesLog vlan;
    SmiVlanRecord v{};
    v.presence = (1u << kVlanBridgeName) | (1u << kVlanVid) | (1u << kVlanPortName) | (1u << kVlanAddingOption);
    std::strcpy(v.bridgeName, "0");
    v.vid = 4094;
    std::strcpy(v.portName, "eth1");
    v.addingOption = 1;
    smi_dump_vlan_msg(&vlan, v);
    // The last text ends in a newline of its own, which is part of the expected line.
    EXPECT_EQ(vlan.lines, (std::vector<std::string>{"VLAN", " Bridge Name: 0", " Vlan id: 4094",
                                                    " interface name: eth1", " Vlan Adding Option 1\n"}));
}

TEST(SmiFamilyCodec, MrpDumpPrintsTheDaemonTexts)
{
    SmiMrpRecord r{};
    // No presence bit is set here for enable or role, yet their lines are expected: this dump
    // prints from the values themselves.
    r.enable = 1;
    r.role = 2;
    r.managerPriority = 40960;
    smiMrpSetBlockName(r, "ring-a", 6);
    smiMrpSetBlockValue(r, MrpBlockValue::LinkDownInterval, 20);
    smiMrpSetBlockValue(r, MrpBlockValue::LinkUpInterval, 20);
    smiMrpSetBlockValue(r, MrpBlockValue::LinkChangeCount, 4);
    std::memset(r.ring1Interface, 'x', sizeof r.ring1Interface); // unterminated: never read past
    std::strcpy(r.ring2Interface, "eth2");
    // This dump writes to standard output and takes no log object, so the text is captured. Each
    // capture has to be collected before the next one starts.
    testing::internal::CaptureStdout();
    smi_mrp_dump_msg(r);
    // The text is compared byte for byte, including the spelling "ringvalut". The unterminated
    // first ring name must stop after its 20 bytes.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ringvalut threads enabled\nmanager mode\nmanager_priority :40960\nreact-on-linkchange disabled\n"
              "link down interval :20\nlink up interval :20\nlink change count :4\n"
              "mrp instance domain name :ring-a\nring1_ifname :" + std::string(20, 'x') + "\nring2_ifname :eth2\n");
    r.enable = 0;
    // Role 3 has no line of its own, so the priority must follow directly after the threads line.
    r.role = 3;
    testing::internal::CaptureStdout();
    smi_mrp_dump_msg(r);
    const std::string out = testing::internal::GetCapturedStdout();
    // Only the start of the output is compared; the rest was covered by the first dump.
    EXPECT_EQ(out.rfind("ringvalut threads disabled\nmanager_priority", 0), 0u) << out;
}

} // namespace
