// Field table of the 802.1X record: end marker 31, no field 20, two count-prefixed lists.
#include "Smi8021xMsg.h"

#include <cstddef>

using namespace smi;

namespace {

// Integers take their own width; texts and blocks move by the stated length.
#define DOT1X_NUM(n, kind, member, wire) \
    TlvField{n, FieldKind::kind, uint16_t(offsetof(Smi8021xRecord, member)), uint16_t(sizeof(Smi8021xRecord::member)), \
             wire, Advance::Width, false, 0, false, 1, #member}
// The member's size is passed twice, as its size in the record and as its wire size, so resizing
// the member changes both. Only radiusKey sets secret.
#define DOT1X_BYTES(n, kind, member, secret) \
    TlvField{n, FieldKind::kind, uint16_t(offsetof(Smi8021xRecord, member)), uint16_t(sizeof(Smi8021xRecord::member)), \
             uint16_t(sizeof(Smi8021xRecord::member)), Advance::Stated, false, 0, secret, 1, #member}
// entry is the size of one list entry rather than of the member, which only heads the list. The
// two lists differ in header: 1 for field 22 and 2 for field 23.
#define DOT1X_LIST(n, member, entry, header) \
    TlvField{n, FieldKind::List, uint16_t(offsetof(Smi8021xRecord, member)), uint16_t(sizeof(Smi8021xRecord::member)), \
             entry, Advance::Stated, false, 0, false, header, #member}

// The number in each row identifies the field on the wire, and the wire width is stated apart from
// the member's own size, so a member's type can change without moving the format.
constexpr TlvField kFields[] = {
    DOT1X_NUM(0, Uint, systemMarker, 4),
    DOT1X_BYTES(1, Text, name, false),
    DOT1X_NUM(2, Uint, portControl, 4),
    DOT1X_NUM(3, Uint, authField3, 4),
    DOT1X_NUM(4, Uint, authField4, 4),
    DOT1X_NUM(5, Uint, authField5, 2),
    DOT1X_NUM(6, Uint, authField6, 4),
    DOT1X_NUM(7, Uint, authField7, 4),
    DOT1X_NUM(8, Uint, authField8, 4),
    DOT1X_NUM(9, Uint, protocolVersion, 1),
    DOT1X_NUM(10, Uint, period, 4),
    DOT1X_NUM(11, Uint, maxRequests, 4),
    DOT1X_NUM(12, Uint, authField12, 4),
    DOT1X_BYTES(13, Text, authText13, false),
    DOT1X_NUM(14, Uint, radiusPort, 4),
    DOT1X_NUM(15, Uint, radiusRetransmit, 2),
    DOT1X_NUM(16, Uint, radiusTimeout, 4),
    DOT1X_BYTES(17, Text, radiusKey, true),
    DOT1X_NUM(18, Uint, globalRetransmit, 2),
    DOT1X_NUM(19, Uint, radiusDeadTime, 4),
    DOT1X_BYTES(21, Block, authBlock21, false),
    DOT1X_LIST(22, radiusServers, k8021xServerEntrySize, 1),
    DOT1X_LIST(23, authList23, k8021xListEntrySize, 2),
    DOT1X_BYTES(24, Block, portBlock24, false),
    DOT1X_BYTES(25, Block, portBlock25, false),
    DOT1X_BYTES(26, Block, portBlock26, false),
    DOT1X_NUM(27, Uint, authField27, 4),
    DOT1X_NUM(28, Words, authField28, 8),
};
#undef DOT1X_NUM
#undef DOT1X_BYTES
#undef DOT1X_LIST

// Encoding, decoding and freeing share this one layout, so a row changed above takes effect in all
// three.
const TlvLayout kLayout{kFields, {}, Marker::End};

} // namespace

namespace smi {
const TlvLayout& dot1xLayout()
{
    return kLayout;
}
} // namespace smi

int smi_encode_8021x_msg(uint8_t*& cursor, size_t& room, const Smi8021xRecord& record)
{
    return tlvEncode(cursor, room, &record, kLayout);
}

// Lists in a decoded record belong to the caller, who releases them with smi_8021x_free_record.
int smi_decode_8021x_msg(const uint8_t*& cursor, size_t& remaining, Smi8021xRecord& record)
{
    return tlvDecode(cursor, remaining, &record, sizeof record, kLayout);
}

// The cursor is taken by value, so the caller's position does not move. The record lives on this
// stack and its lists are freed before the return; a callback that needs data later must copy it.
int smi_parse_8021x_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2,
                        SmiRecordCallback callback)
{
    Smi8021xRecord record;
    const int result = smi_decode_8021x_msg(cursor, remaining, record);
    if (result < 0)
        return result;
    // Without a callback the message is still decoded, and success gives 0.
    const int handled = callback ? callback(user1, user2, &record) : 0;
    smi_8021x_free_record(record);
    // Only failures pass through: a callback result of -3 is returned as -3, while 5 becomes 0.
    return handled < 0 ? handled : 0;
}

void smi_8021x_free_record(Smi8021xRecord& record)
{
    tlvFreeLists(&record, kLayout);
}

// Releases one list on its own; the count is reset so that it no longer announces freed entries.
void smi_8021x_free_server_list(Smi8021xServerList& list)
{
    smiListFree(list.list);
    list.count = 0;
}
