// Field table of the IGMP snooping record and its entry accessors.
#include "SmiIgmpMsg.h"

#include <tvSwitch/ByteCursor.h>

#include <cstddef>
#include <cstring>

using namespace smi;

namespace {

// Describes the record once, as a table of field number, member offset, member size and wire size,
// and hands that table to the shared TLV codec for encoding, decoding and freeing, so the three
// work from the same layout. A parse decodes into a local record, calls the callback and then
// frees the lists. The entry accessors work apart from the table: they read fixed offsets in the
// raw entry bytes.
#define IGMP_NUM(n, member, wire) \
    TlvField{n, FieldKind::Uint, uint16_t(offsetof(SmiIgmpRecord, member)), uint16_t(sizeof(SmiIgmpRecord::member)), \
             wire, Advance::Width, false, 0, false, 1, #member}
#define IGMP_TEXT(n, member) \
    TlvField{n, FieldKind::Text, uint16_t(offsetof(SmiIgmpRecord, member)), uint16_t(sizeof(SmiIgmpRecord::member)), \
             uint16_t(sizeof(SmiIgmpRecord::member)), Advance::Stated, false, 0, false, 1, #member}
#define IGMP_LIST(n, member, entry) \
    TlvField{n, FieldKind::List32, uint16_t(offsetof(SmiIgmpRecord, member)), uint16_t(sizeof(SmiIgmpRecord::member)), \
             entry, Advance::Stated, false, 0, false, 2, #member}

// Field numbers are also the bit positions in presence, so a row, its SmiIgmpField value and its
// record member have to change together.
constexpr TlvField kFields[] = {
    IGMP_TEXT(0, ifName),
    IGMP_NUM(1, value, 4),
    IGMP_TEXT(2, portName),
    IGMP_TEXT(3, text),
    IGMP_NUM(4, field4, 2),
    IGMP_NUM(5, field5, 4),
    IGMP_LIST(6, ifEntries, kIgmpIfEntrySize),
    IGMP_LIST(7, entries1312, kIgmpEntry1312Size),
    IGMP_LIST(8, staticPorts, kIgmpStaticPortEntrySize),
};
#undef IGMP_NUM
#undef IGMP_TEXT
#undef IGMP_LIST

const TlvLayout kLayout{kFields, {}, Marker::Trailer};

uint32_t le32(const uint8_t* bytes, size_t offset)
{
    // Goes through bytes because the entry arrays have no alignment guarantee for a uint32_t read;
    // 05 00 00 00 gives 5.
    return tvswitch::loadUint(bytes + offset, 4, tvswitch::ByteOrder::Little);
}

} // namespace

namespace smi {
const TlvLayout& igmpLayout()
{
    return kLayout;
}
} // namespace smi

int smi_encode_igmp_msg(uint8_t*& cursor, size_t& room, const SmiIgmpRecord& record)
{
    return tlvEncode(cursor, room, &record, kLayout);
}

int smi_decode_igmp_msg(const uint8_t*& cursor, size_t& remaining, SmiIgmpRecord& record)
{
    return tlvDecode(cursor, remaining, &record, sizeof record, kLayout);
}

int smi_parse_igmp_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2, SmiRecordCallback callback)
{
    SmiIgmpRecord record;
    const int result = smi_decode_igmp_msg(cursor, remaining, record);
    // Returns without freeing, so this path relies on a failed decode leaving no list behind.
    if (result < 0)
        return result;
    const int handled = callback ? callback(user1, user2, &record) : 0;
    smi_igmp_free_record(record);
    // Only a negative callback result is passed on: -3 stays -3, while 5 becomes 0.
    return handled < 0 ? handled : 0;
}

void smi_igmp_free_record(SmiIgmpRecord& record)
{
    tlvFreeLists(&record, kLayout);
}

uint32_t smiIgmpIfEntryPort(const SmiIgmpIfEntry& e) { return le32(e.bytes, 24); }
uint32_t smiIgmpIfEntryVid(const SmiIgmpIfEntry& e) { return le32(e.bytes, 28); }
uint32_t smiIgmpIfEntryFlags(const SmiIgmpIfEntry& e) { return le32(e.bytes, 396); }
uint32_t smiIgmpIfEntryState(const SmiIgmpIfEntry& e) { return le32(e.bytes, 400); }
uint16_t smiIgmpIfEntryGlobal(const SmiIgmpIfEntry& e)
{
    return uint16_t(tvswitch::loadUint(e.bytes + 404, 2, tvswitch::ByteOrder::Little));
}

std::string_view smiIgmpStaticPortName(const SmiIgmpStaticPortEntry& e)
{
    constexpr size_t kNameOffset = 4;
    const auto* name = reinterpret_cast<const char*>(e.bytes + kNameOffset);
    // The bound is 28 - 4 = 24 characters, for a name that fills the entry without a NUL. The view
    // points into the entry and must not outlive it.
    return {name, strnlen(name, sizeof e.bytes - kNameOffset)};
}
