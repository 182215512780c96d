// The one TLV engine of every SMI record: a record is a host struct that starts with a u32
// presence mask, described by a constant table with one row per field. Encoding writes the
// present fields in row order; decoding rebuilds the record and its mask from the TLVs met.
// A layout may add a second field set behind marker 31, or use 31 as the end marker, and rows
// may be count-prefixed lists whose entries the decoded record owns (kit lists, typed memory).
// Threads: any; pure apart from the list allocations, no lock. The caller owns the buffer and
// the record for the call.
#pragma once

#include <kit/KitLib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace smi {

enum class FieldKind : uint8_t {
    Uint,  // u8/u16/u32 member, sent big-endian in wireBytes (the low bytes when narrower)
    Int,   // i8/i16/i32 member, sent sign-extended into wireBytes
    Words, // array of u32 members, each big-endian; wireBytes = the member size
    Text,  // char array, sent whole; received cut to the member size less one and terminated
    Block, // byte array, sent whole; received up to the member size, the rest zero
    List,  // SmiListField: u16 count (and a second u16 when listHeader is 2), then count entries
           // of wireBytes each
    List32, // SmiList32Field: listHeader u32 numbers, the last the entry count, then the entries
};

enum class Advance : uint8_t {
    Width,  // the decoder takes the row's wire width, whatever the stated length says
    Stated, // the decoder moves past the stated length less 4
};

struct TlvField {
    uint8_t number; // TLV type and presence bit within its set
    FieldKind kind;
    uint16_t offset;     // offsetof the member in the record
    uint16_t memberSize; // sizeof the member
    uint16_t wireBytes;  // value bytes on the wire (a list: the size of one entry)
    Advance advance;
    bool decodeOnly = false; // never written by the encoder
    uint16_t stated = 0;     // stated length written; 0: 4 + wireBytes (lists: 4 + the bytes written)
    bool secret = false;     // never printed: no dump, trace or tool line shows its value
    uint8_t listHeader = 1;  // u16 numbers before a list's entries: 1 or 2
    const char* name = nullptr;
};

using TlvTable = std::span<const TlvField>;

// What TLV type 31 of set 1 means in a layout.
enum class Marker : uint8_t {
    None,      // an ordinary type: a row when the table has one, else skipped
    SecondSet, // no value bytes; the fields after it are set-2 fields (presence2)
    End,       // no value bytes; the record ends there, for the encoder and the decoder
    Trailer,   // no value bytes; the encoder ends with it, the decoder passes it and goes on
};

struct TlvLayout {
    TlvTable set1;
    TlvTable set2 = {};
    Marker marker = Marker::None;
    uint16_t presence2Offset = 0; // offsetof the set-2 mask when there is a second set
    size_t minBody = 4;
};

inline constexpr uint16_t kMarkerType = 31;
inline constexpr uint16_t kMarkerStated = 5;

// One entry of a count-prefixed list: its bytes as they came (or are to be sent).
struct SmiListEntry {
    explicit SmiListEntry(size_t size) : bytes(size, 0) {}
    std::vector<uint8_t> bytes;
};
// A kit list of separately allocated entries (kit::MemType::SmiListEntry); the list itself is
// counted under kit::MemType::SmiList.
using SmiList = kit::List<SmiListEntry*>;

// The record member of a list field: trivially copyable, so records stay plain structs.
struct SmiListField {
    uint16_t count;  // entries in list (as received; to send: how many of list go out)
    uint16_t second; // the second header number, for a listHeader of 2
    SmiList* list;   // null when there is no entry
};

// The record member of a List32 field: the head numbers before the count (a continuation
// count first), the count and the entries.
inline constexpr size_t kList32HeadMax = 3;
struct SmiList32Field {
    uint32_t head[kList32HeadMax]; // the first listHeader - 1 numbers
    uint32_t count;                // as received; to send: how many of list go out
    SmiList* list;                 // null when there is no entry
};

// A new empty list, or null when it cannot be allocated.
SmiList* smiListNew();
// Appends a copy of size bytes. Result: 0, or -1 when the entry cannot be allocated.
int smiListAppend(SmiList& list, const void* bytes, size_t size);
// Frees the list and every entry; list becomes null. Null is fine.
void smiListFree(SmiList*& list);

// Encodes the present fields of record at cursor. Result: bytes written (cursor and room
// advanced) or -1955 when room is below 4 at the start or a field does not fit.
int tlvEncode(uint8_t*& cursor, size_t& room, const void* record, const TlvLayout& layout);
int tlvEncode(uint8_t*& cursor, size_t& room, const void* record, TlvTable table);

// Decodes a whole body into record (zeroed first, recordSize bytes; it must not own lists).
// Result: bytes consumed (cursor and remaining advanced), or -1955 when the body is shorter
// than minBody, a TLV header, value or list entry reaches past the body, or a stated length is
// below 4; -1959 when a list entry cannot be allocated. A failure frees every list decoded.
int tlvDecode(const uint8_t*& cursor, size_t& remaining, void* record, size_t recordSize, const TlvLayout& layout);
int tlvDecode(const uint8_t*& cursor, size_t& remaining, void* record, size_t recordSize, TlvTable table,
              size_t minBody = 4);

// Frees the lists of every list row of record.
void tlvFreeLists(void* record, const TlvLayout& layout);

// The row of a field by set (1 or 2) and number, or null.
const TlvField* tlvFind(const TlvLayout& layout, int set, uint16_t number);

} // namespace smi
