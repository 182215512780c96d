// Field table, domain-block accessors and dump of the MRP record.
#include "SmiMrpMsg.h"

#include <tvSwitch/ByteCursor.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

using namespace smi;

namespace {

// Every field takes its fixed width on the wire, whatever the stated length says.
#define MRP_ROW(n, kind, member, wire) \
    TlvField{n, FieldKind::kind, uint16_t(offsetof(SmiMrpRecord, member)), uint16_t(sizeof(SmiMrpRecord::member)), \
             wire, Advance::Width, false, 0, false, 1, #member}

// Converts an SmiMrpRecord to and from its tagged wire form by handing one constant table to the
// shared TLV engine. Encode, decode and parse are thin calls with that table. The domain block
// travels as plain bytes, so its name and three numbers are reached through the accessors: set
// them before encoding, read them after decoding. The dump prints a record through the same
// accessors.
constexpr TlvField kMrpFields[] = {
    MRP_ROW(0, Uint, enable, 1),
    MRP_ROW(1, Uint, reactOnLinkChange, 1),
    MRP_ROW(2, Uint, managerPriority, 2),
    MRP_ROW(3, Uint, role, 1),
    MRP_ROW(4, Uint, ring1State, 1),
    MRP_ROW(5, Uint, resetRoundTripDelay, 1),
    MRP_ROW(6, Block, domainId, kMrpDomainIdSize),
    MRP_ROW(7, Block, domainBlock, kMrpDomainBlockSize),
    MRP_ROW(8, Uint, start, 1),
    MRP_ROW(9, Uint, create, 1),
    MRP_ROW(10, Text, ring1Interface, kMrpRingNameSize),
    MRP_ROW(11, Text, ring2Interface, kMrpRingNameSize),
    MRP_ROW(12, Uint, profinetOwned, 1),
    MRP_ROW(13, Uint, ring2State, 1),
};
#undef MRP_ROW

const TlvLayout kLayout{kMrpFields};

size_t blockOffset(MrpBlockValue which)
{
    // The numbers follow the 52-byte name, two bytes apart: LinkDownInterval at 52, LinkUpInterval
    // at 54, LinkChangeCount at 56. The last ends at 58, the size of the block.
    return kMrpBlockNameSize + 2 * size_t(which);
}

// A fixed-size text that may fill its member without a terminator.
int textLength(const char* text, size_t size)
{
    // The bound keeps a ring name of 20 characters without a NUL from being read into the next
    // member.
    return int(strnlen(text, size));
}

} // namespace

namespace smi {
const TlvLayout& mrpLayout()
{
    return kLayout;
}
} // namespace smi

uint16_t smiMrpBlockValue(const SmiMrpRecord& record, MrpBlockValue which)
{
    return uint16_t(tvswitch::loadUint(record.domainBlock + blockOffset(which), 2, tvswitch::ByteOrder::Little));
}

void smiMrpSetBlockValue(SmiMrpRecord& record, MrpBlockValue which, uint16_t value)
{
    tvswitch::storeUint(record.domainBlock + blockOffset(which), value, 2, tvswitch::ByteOrder::Little);
}

void smiMrpSetBlockName(SmiMrpRecord& record, const char* name, size_t size)
{
    // Clearing all 52 bytes first removes the tail of a longer earlier name. The numbers from byte
    // 52 on are not touched, so name and numbers can be set in either order.
    std::memset(record.domainBlock, 0, kMrpBlockNameSize);
    std::memcpy(record.domainBlock, name, std::min(size, kMrpBlockNameSize - 1));
}

size_t smiMrpBlockName(const SmiMrpRecord& record, char* out, size_t size)
{
    // Bounded by the name part and by the room in out, and no NUL is added: "ring" with a size of
    // 3 gives "rin" and returns 3. The caller terminates the text itself.
    const size_t n = std::min(strnlen(reinterpret_cast<const char*>(record.domainBlock), kMrpBlockNameSize - 1), size);
    std::memcpy(out, record.domainBlock, n);
    return n;
}

int smi_encode_mrp_msg(uint8_t*& cursor, size_t& room, const SmiMrpRecord& record)
{
    return tlvEncode(cursor, room, &record, kLayout);
}

int smi_decode_mrp_msg(const uint8_t*& cursor, size_t& remaining, SmiMrpRecord& record)
{
    return tlvDecode(cursor, remaining, &record, sizeof record, kLayout);
}

int smi_parse_mrp_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2, SmiRecordCallback callback)
{
    return parseRecord<SmiMrpRecord, smi_decode_mrp_msg>(cursor, remaining, user1, user2, callback);
}

void smi_mrp_dump_msg(const SmiMrpRecord& r)
{
    // The daemon's own spelling.
    std::printf(r.enable ? "ringvalut threads enabled\n" : "ringvalut threads disabled\n");
    if (r.role == 2)
        std::printf("manager mode\n");
    else if (r.role == 1)
        std::printf("client mode\n");
    std::printf("manager_priority :%d\n", r.managerPriority);
    std::printf(r.reactOnLinkChange ? "react-on-linkchange enabled\n" : "react-on-linkchange disabled\n");
    std::printf("link down interval :%d\n", smiMrpBlockValue(r, MrpBlockValue::LinkDownInterval));
    std::printf("link up interval :%d\n", smiMrpBlockValue(r, MrpBlockValue::LinkUpInterval));
    std::printf("link change count :%d\n", smiMrpBlockValue(r, MrpBlockValue::LinkChangeCount));
    // Zeroed, with one byte held back from the read below, so that even a name of 51 characters
    // ends in a NUL for %s.
    char name[kMrpBlockNameSize] = {};
    smiMrpBlockName(r, name, sizeof name - 1);
    std::printf("mrp instance domain name :%s\n", name);
    std::printf("ring1_ifname :%.*s\n", textLength(r.ring1Interface, sizeof r.ring1Interface), r.ring1Interface);
    std::printf("ring2_ifname :%.*s\n", textLength(r.ring2Interface, sizeof r.ring2Interface), r.ring2Interface);
}
