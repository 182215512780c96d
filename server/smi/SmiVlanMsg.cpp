// Field table of the VLAN record, its dump and the VLAN entry accessors.
#include "SmiVlanMsg.h"

#include <tvSwitch/ByteCursor.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>

using namespace smi;

namespace {

// Carries the VLAN record between its struct form and its TLV form, and reads single values out of
// the daemon's raw 248-byte entry. Encoding, decoding and freeing all pass the same constant
// layout to the TLV engine, so a changed row affects the three together. Parsing decodes into a
// local record, lends it to a callback and then frees its list. The entry accessors work on fixed
// byte offsets and do not use the table; a member text they return can go on to the port parser at
// the end.
#define VLAN_NUM(n, member, wire) \
    TlvField{n, FieldKind::Uint, uint16_t(offsetof(SmiVlanRecord, member)), uint16_t(sizeof(SmiVlanRecord::member)), \
             wire, Advance::Width, false, 0, false, 1, #member}
// wire: the bytes on the wire (a text member keeps one more for its NUL).
#define VLAN_BYTES(n, kind, member, wire) \
    TlvField{n, FieldKind::kind, uint16_t(offsetof(SmiVlanRecord, member)), uint16_t(sizeof(SmiVlanRecord::member)), \
             wire, Advance::Stated, false, 0, false, 1, #member}

// Field 12 has no row: never written, skipped when met.
constexpr TlvField kFields[] = {
    VLAN_BYTES(0, Text, bridgeName, 16),
    VLAN_BYTES(1, Text, vlanName, kVlanNameMax),
    VLAN_NUM(2, vid, 4),
    VLAN_NUM(3, state, 1),
    VLAN_NUM(4, type, 1),
    VLAN_NUM(5, portMode, 1),
    VLAN_NUM(6, portSubmode, 1),
    VLAN_BYTES(7, Text, portName, 20),
    VLAN_NUM(8, frameType, 4),
    VLAN_NUM(9, ingressFilter, 1),
    VLAN_NUM(10, egressType, 1),
    VLAN_BYTES(11, Block, bridgeBlock, kVlanBlockSize),
    VLAN_BYTES(13, Block, entry, kVlanEntrySize),
    VLAN_BYTES(14, Block, block14, 1068),
    VLAN_BYTES(15, Block, block15, 1060),
    VLAN_NUM(16, field16, 1),
    VLAN_NUM(17, field17, 1),
    VLAN_BYTES(18, Block, block18, kVlanBlockSize),
    VLAN_BYTES(19, Block, block19, kVlanBlockSize),
    VLAN_NUM(20, field20, 2),
    VLAN_NUM(21, field21, 4),
    VLAN_NUM(22, addingOption, 4),
    VLAN_NUM(23, field23, 4),
    VLAN_NUM(24, field24, 4),
    TlvField{25, FieldKind::List32, uint16_t(offsetof(SmiVlanRecord, vlans)), uint16_t(sizeof(SmiVlanRecord::vlans)),
             kVlanEntrySize, Advance::Stated, false, 0, false, 4, "vlans"},
};
#undef VLAN_NUM
#undef VLAN_BYTES

// Only set 1 is given, so the marker stays None: type 31 has no row here and is skipped, and a
// body under 4 bytes is refused.
const TlvLayout kLayout{kFields};

// The member texts end where the count byte starts: 64 + 11 * 16 = 240. Changing one of these
// numbers or kVlanEntryMembersMax alone breaks that fit.
constexpr size_t kNameField = 51, kIdOffset = 52, kMembersOffset = 64, kMemberSize = 16, kCountOffset = 240;

// field must be below 32 for the shift to be defined; the highest one in use is kVlanList, 25.
bool present(uint32_t presence, uint32_t field)
{
    return presence & (1u << field);
}

// A text that fills its field without a NUL comes back at the full size. The view points into the
// caller's bytes and is valid only as long as they are.
std::string_view textAt(const uint8_t* bytes, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(bytes);
    return {text, strnlen(text, size)};
}

} // namespace

namespace smi {
const TlvLayout& vlanLayout()
{
    return kLayout;
}
} // namespace smi

int smi_encode_vlan_msg(uint8_t*& cursor, size_t& room, const SmiVlanRecord& record)
{
    return tlvEncode(cursor, room, &record, kLayout);
}

// The record is zeroed first, so a list it still owns would be lost: free it before decoding into
// the same record again.
int smi_decode_vlan_msg(const uint8_t*& cursor, size_t& remaining, SmiVlanRecord& record)
{
    return tlvDecode(cursor, remaining, &record, sizeof record, kLayout);
}

// The cursor and the remaining size are copies, so the caller's position does not move. With a
// null callback the body is still decoded, which makes the call a plain check of the bytes.
int smi_parse_vlan_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2, SmiRecordCallback callback)
{
    SmiVlanRecord record;
    const int result = smi_decode_vlan_msg(cursor, remaining, record);
    if (result < 0)
        return result;
    // The callback only borrows the record: its list is freed right after, so entries needed later
    // must be copied.
    const int handled = callback ? callback(user1, user2, &record) : 0;
    smi_vlan_free_record(record);
    // A positive callback result is turned into 0; only a negative one reaches the caller.
    return handled < 0 ? handled : 0;
}

void smi_vlan_free_record(SmiVlanRecord& record)
{
    tlvFreeLists(&record, kLayout);
}

// Prints the present fields among those listed below; the blocks, the raw entry, the list and the
// fields known only by number are left out.
void smi_dump_vlan_msg(SmiLog* log, const SmiVlanRecord& r)
{
    const uint32_t p = r.presence;
    auto number = [&](uint32_t field, const char* format, uint32_t value) {
        if (present(p, field))
            smiLogf(log, format, int(value));
    };
    // The precision comes from strnlen, so a char array without a NUL is not read past its end.
    auto text = [&](uint32_t field, const char* format, const char* value, size_t size) {
        if (present(p, field))
            smiLogf(log, format, int(strnlen(value, size)), value);
    };
    smiLogf(log, "VLAN");
    text(kVlanBridgeName, " Bridge Name: %.*s", r.bridgeName, sizeof r.bridgeName);
    text(kVlanName, " Interface Name: %.*s", r.vlanName, sizeof r.vlanName);
    number(kVlanVid, " Vlan id: %d", r.vid);
    number(kVlanState, " vlan state: %d", r.state);
    number(kVlanType, " vlan type: %d", r.type);
    number(kVlanPortMode, " port mode: %d", r.portMode);
    number(kVlanPortSubmode, " port submode: %d", r.portSubmode);
    text(kVlanPortName, " interface name: %.*s", r.portName, sizeof r.portName);
    number(kVlanFrameType, " frame type: %d", r.frameType);
    number(kVlanIngressFilter, " ingress filter: %d", r.ingressFilter);
    number(kVlanEgressType, " egress type: %d", r.egressType);
    number(kVlanAddingOption, " Vlan Adding Option %d\n", r.addingOption);
}

std::string_view smiVlanEntryName(const SmiVlanEntry& entry)
{
    return textAt(entry.bytes, kNameField);
}

// The id is little-endian here, unlike the big-endian numbers of the TLVs: bytes 0x64 0x00 give
// 100.
uint16_t smiVlanEntryId(const SmiVlanEntry& entry)
{
    return uint16_t(tvswitch::loadUint(entry.bytes + kIdOffset, 2, tvswitch::ByteOrder::Little));
}

// A count byte of 5 gives 5, one of 200 gives 11.
size_t smiVlanEntryMemberCount(const SmiVlanEntry& entry)
{
    // A larger count would walk a reader off the entry.
    return std::min<size_t>(entry.bytes[kCountOffset], kVlanEntryMembersMax);
}

// The last slot, i = 10, covers bytes 224 to 239. An index at or past 11 gives an empty view; one
// between the entry's count and 11 still returns whatever the slot holds.
std::string_view smiVlanEntryMember(const SmiVlanEntry& entry, size_t i)
{
    if (i >= kVlanEntryMembersMax)
        return {};
    return textAt(entry.bytes + kMembersOffset + kMemberSize * i, kMemberSize);
}

// For "eth12(t)" the 'h' is at 2 and the '(' at 5, so the digits are "12" and the mark is 't'. Use
// port and tagged only after true: "eth5(x)" sets port to 5 and still fails on the mark.
bool smiVlanEntryMemberPort(std::string_view member, uint32_t& port, bool& tagged)
{
    const size_t h = member.find('h');
    const size_t paren = member.find('(', h == std::string_view::npos ? 0 : h);
    if (h == std::string_view::npos || paren == std::string_view::npos || paren + 1 >= member.size())
        return false;
    const char* first = member.data() + h + 1;
    const char* last = member.data() + paren;
    const auto [end, error] = std::from_chars(first, last, port);
    // The number must fill the whole space up to the parenthesis: "1a", an empty text and a value
    // too big for 32 bits are all refused.
    if (error != std::errc() || end != last || first == last)
        return false;
    const char mark = member[paren + 1];
    if (mark != 't' && mark != 'u')
        return false;
    tagged = mark == 't';
    return true;
}
