// Table-driven TLV encoder and decoder shared by every SMI record family.
#include "SmiTlv.h"

#include "SmiErrors.h"

#include <tvSwitch/ByteCursor.h>

#include <algorithm>
#include <cstring>

namespace smi {
namespace {

using tvswitch::ByteOrder;
using tvswitch::ByteReader;
using tvswitch::ByteWriter;

// Record members are host integers of 1, 2 or 4 bytes.
uint32_t loadMember(const uint8_t* member, size_t size)
{
    // A size above 4 is cut to 4, as the result has 32 bits.
    return tvswitch::loadUint(member, std::min<size_t>(size, 4), ByteOrder::Host);
}

// Extends the sign to 32 bits, so a negative member keeps its value in a wider wire field. A
// one-byte 0xFE has bit 0x80 set, gets 0xFFFFFF00 added and becomes 0xFFFFFFFE, still -2.
uint32_t loadSigned(const uint8_t* member, size_t size)
{
    const uint32_t raw = loadMember(member, size);
    const unsigned bits = unsigned(std::min<size_t>(size, 4)) * 8;
    // A 4-byte member needs no extension, and the bits < 32 test also keeps the shift below the
    // width of the type.
    if (bits < 32 && (raw & (1u << (bits - 1))))
        return raw | ~((1u << bits) - 1);
    return raw;
}

void storeMember(uint8_t* member, size_t size, uint32_t value)
{
    tvswitch::storeUint(member, value, std::min<size_t>(size, 4), ByteOrder::Host);
}

// A presence mask is four bytes in host order, the first one at offset 0 of the record. memcpy
// reads it without any demand on alignment.
uint32_t loadMask(const uint8_t* base, size_t offset)
{
    uint32_t mask;
    std::memcpy(&mask, base + offset, 4);
    return mask;
}

void storeMask(uint8_t* base, size_t offset, uint32_t mask)
{
    std::memcpy(base + offset, &mask, 4);
}

// Searches in table order and returns the first match, or null, which decodeBody takes as a field
// to skip. The pointer refers into the table's own storage.
const TlvField* findRow(TlvTable table, uint16_t number)
{
    for (const TlvField& row : table)
        if (row.number == number)
            return &row;
    return nullptr;
}

// Valid only for a row whose offset names a SmiListField; callers look at row.kind before they
// come here. The same holds for the List32 forms below.
SmiListField& listMember(uint8_t* base, const TlvField& row)
{
    return *reinterpret_cast<SmiListField*>(base + row.offset);
}

const SmiListField& listMember(const uint8_t* base, const TlvField& row)
{
    return *reinterpret_cast<const SmiListField*>(base + row.offset);
}

SmiList32Field& list32Member(uint8_t* base, const TlvField& row)
{
    return *reinterpret_cast<SmiList32Field*>(base + row.offset);
}

const SmiList32Field& list32Member(const uint8_t* base, const TlvField& row)
{
    return *reinterpret_cast<const SmiList32Field*>(base + row.offset);
}

// Entries of a list field that go out: never more than the list holds.
size_t entriesToSend(size_t count, const SmiList* list)
{
    if (count == 0 || !list)
        return 0;
    // A count of 5 over a list of 3 sends 3. The size calculation and the writer both use this
    // result, so the stated length and the count on the wire agree with the entries that follow.
    return std::min<size_t>(count, list->size());
}

size_t entriesToSend(const SmiListField& field)
{
    return entriesToSend(field.count, field.list);
}

size_t entriesToSend(const SmiList32Field& field)
{
    return entriesToSend(field.count, field.list);
}

// Must give exactly what writeValue puts out, because encodeSet checks the room and writes the
// length before the value. A List row with two header words and 3 entries of 6 bytes gives 4 + 18
// = 22.
size_t valueBytes(const uint8_t* base, const TlvField& row)
{
    if (row.kind == FieldKind::List)
        return 2u * row.listHeader + entriesToSend(listMember(base, row)) * row.wireBytes;
    if (row.kind == FieldKind::List32)
        return 4u * row.listHeader + entriesToSend(list32Member(base, row)) * row.wireBytes;
    return row.wireBytes;
}

void writeEntries(ByteWriter& out, const SmiList* list, size_t n, size_t wireBytes)
{
    // With n at 0 the list may be null, so begin() is taken only when there is something to send.
    auto entry = n ? list->begin() : SmiList::iterator{};
    for (size_t i = 0; i < n; ++i, ++entry) {
        // A shorter entry is filled up with zeros and a longer one is cut, so each takes the
        // wireBytes that valueBytes counted.
        const size_t have = std::min<size_t>((*entry)->bytes.size(), wireBytes);
        out.bytes((*entry)->bytes.data(), have);
        out.zeros(wireBytes - have);
    }
}

// Does no room check of its own: encodeSet has already made sure that the header and the whole
// value fit.
void writeValue(ByteWriter& out, const uint8_t* base, const TlvField& row)
{
    const uint8_t* member = base + row.offset;
    switch (row.kind) {
    case FieldKind::Uint: out.uint(loadMember(member, row.memberSize), row.wireBytes); break;
    case FieldKind::Int: out.uint(loadSigned(member, row.memberSize), row.wireBytes); break;
    case FieldKind::Words:
        // Each four bytes are a host integer of their own and are converted one by one. wireBytes
        // has to be a multiple of 4, or fewer bytes go out than valueBytes counted.
        for (size_t i = 0; i + 4 <= row.wireBytes; i += 4)
            out.u32(loadMember(member + i, 4));
        break;
    case FieldKind::Text:
    case FieldKind::Block: {
        const size_t n = std::min<size_t>(row.wireBytes, row.memberSize);
        out.bytes(member, n);
        out.zeros(row.wireBytes - n);
        break;
    }
    case FieldKind::List: {
        const SmiListField& field = listMember(base, row);
        const size_t n = entriesToSend(field);
        out.u16(uint16_t(n));
        if (row.listHeader == 2)
            out.u16(field.second);
        writeEntries(out, field.list, n, row.wireBytes);
        break;
    }
    case FieldKind::List32: {
        const SmiList32Field& field = list32Member(base, row);
        const size_t n = entriesToSend(field);
        // The count is the last header word, so listHeader - 1 head words go before it: with a
        // listHeader of 3 the order is head[0], head[1], count.
        for (size_t i = 0; i + 1 < row.listHeader; ++i)
            out.u32(field.head[i]);
        out.u32(uint32_t(n));
        writeEntries(out, field.list, n, row.wireBytes);
        break;
    }
    }
}

// Writes the present rows of one set. Result: false when the room does not take a field.
bool encodeSet(ByteWriter& out, const uint8_t* base, TlvTable table, uint32_t presence, bool stopAtMarker)
{
    for (const TlvField& row : table) {
        // Numbers from 32 up have no bit in the mask, and testing them first keeps the shift below
        // in range. The marker row is left out here because tlvEncode writes the marker itself,
        // after set 1.
        if (row.decodeOnly || row.number >= 32 || (stopAtMarker && row.number == kMarkerType) ||
            !(presence & (1u << row.number)))
            continue;
        const size_t value = valueBytes(base, row);
        // The 16-bit length includes the 4-byte header, so a value can have at most 65531 bytes.
        if (value > 0xFFFF - 4 || !out.need(4 + value))
            return false;
        out.u16(row.number);
        const bool list = row.kind == FieldKind::List || row.kind == FieldKind::List32;
        // A nonzero stated length in the row goes out in place of the real one, while the value
        // still takes wireBytes. Lists ignore it, as their size depends on the entries.
        out.u16(uint16_t(list || row.stated == 0 ? 4 + value : row.stated));
        writeValue(out, base, row);
    }
    return true;
}

// Reads count entries into a new list (none for 0) and passes a longer stated length; one
// short of the entries bounds nothing, the body does.
int readEntries(ByteReader& in, SmiList*& list, size_t count, size_t wireBytes, size_t start, size_t valueLength)
{
    // The new list goes straight into the record's field, so when a later step fails tlvDecode can
    // still find and free it.
    if (count > 0 && !(list = smiListNew()))
        return kSmiError;
    for (size_t i = 0; i < count; ++i) {
        // Checked before each append, which copies from the body. A count of 60000 with only 3
        // entries present allocates 3 and then fails.
        if (!in.need(wireBytes))
            return kSmiErrPktTooSmall;
        if (smiListAppend(*list, in.here(), wireBytes) != 0)
            return kSmiError;
        in.skip(wireBytes);
    }
    // start was taken before the header words, so read covers header and entries. With 22 bytes
    // read and a stated value of 30, the remaining 8 are skipped.
    const size_t read = in.used() - start;
    if (valueLength > read)
        in.skip(valueLength - read);
    return in.ok() ? 0 : kSmiErrPktTooSmall;
}

int readList(ByteReader& in, uint8_t* base, const TlvField& row, size_t valueLength)
{
    SmiListField& field = listMember(base, row);
    smiListFree(field.list); // a repeated field replaces the first
    const size_t start = in.used();
    field.count = in.u16();
    // A row with a single header word has no second value on the wire, so the member is set to 0.
    field.second = row.listHeader == 2 ? in.u16() : 0;
    if (!in.ok())
        return kSmiErrPktTooSmall;
    return readEntries(in, field.list, field.count, row.wireBytes, start, valueLength);
}

int readList32(ByteReader& in, uint8_t* base, const TlvField& row, size_t valueLength)
{
    SmiList32Field& field = list32Member(base, row);
    // Also sets the pointer to null, so a repeated field with a count of 0 leaves no list behind.
    // The first call relies on tlvDecode having zeroed the record.
    smiListFree(field.list);
    const size_t start = in.used();
    for (size_t i = 0; i + 1 < row.listHeader; ++i)
        field.head[i] = in.u32();
    field.count = in.u32();
    if (!in.ok())
        return kSmiErrPktTooSmall;
    return readEntries(in, field.list, field.count, row.wireBytes, start, valueLength);
}

int readValue(ByteReader& in, uint8_t* base, const TlvField& row, size_t valueLength)
{
    uint8_t* member = base + row.offset;
    switch (row.kind) {
    case FieldKind::Uint:
    case FieldKind::Int: {
        // Scalars take their own width; a longer stated length is passed over when told so.
        const uint32_t value = in.uint(row.wireBytes);
        // With a width of 2 and a stated value length of 4, two more bytes are skipped. A shorter
        // stated length is not looked at: the full width is read.
        if (row.advance == Advance::Stated && valueLength > row.wireBytes)
            in.skip(valueLength - row.wireBytes);
        // Tested before the store, so a body that ends too early leaves the member untouched.
        if (!in.ok())
            return kSmiErrPktTooSmall;
        storeMember(member, row.memberSize, value);
        return 0;
    }
    case FieldKind::Words: {
        const size_t take = row.advance == Advance::Width ? row.wireBytes : valueLength;
        // The loop below reads up to wireBytes from this point while skip moves by take, so the
        // larger of the two must be present.
        if (!in.need(std::max<size_t>(take, row.wireBytes)))
            return kSmiErrPktTooSmall;
        for (size_t i = 0; i + 4 <= row.wireBytes && i + 4 <= row.memberSize; i += 4)
            storeMember(member + i, 4, tvswitch::loadUint(in.here() + i, 4, ByteOrder::Network));
        in.skip(take);
        return in.ok() ? 0 : kSmiErrPktTooSmall;
    }
    case FieldKind::Text:
    case FieldKind::Block: {
        const size_t take = row.advance == Advance::Width ? row.wireBytes : valueLength;
        if (!in.need(take))
            return kSmiErrPktTooSmall;
        const uint8_t* value = in.here();
        if (row.kind == FieldKind::Text) {
            // One byte is kept for the terminator, so memberSize must be at least 1. With 32 bytes
            // on the wire and a member of 16 the limit is 15, and a text without a zero byte is
            // cut there.
            const size_t limit = std::min<size_t>(take, row.memberSize - 1u);
            const auto* end = static_cast<const uint8_t*>(std::memchr(value, 0, limit));
            const size_t n = end ? size_t(end - value) : limit;
            std::memcpy(member, value, n);
            member[n] = '\0';
        } else {
            // A short stated length copies only its own bytes; the rest of the block stays zero.
            std::memcpy(member, value, std::min<size_t>(take, row.memberSize));
        }
        in.skip(take);
        return 0;
    }
    case FieldKind::List: return readList(in, base, row, valueLength);
    case FieldKind::List32: return readList32(in, base, row, valueLength);
    }
    return kSmiErrPktTooSmall;
}

// Walks the body field by field and collects the presence bits in locals, which reach the record
// only after the whole body was read. An error thus leaves the masks at zero.
int decodeBody(ByteReader& in, uint8_t* base, const TlvLayout& layout)
{
    TlvTable table = layout.set1;
    bool secondSet = false;
    uint32_t presence = 0, presence2 = 0;
    while (in.left() > 0) {
        const uint16_t type = in.u16();
        const uint16_t stated = in.u16();
        // The stated length includes its own 4-byte header; a smaller one would make the
        // subtraction below wrap to a huge value.
        if (!in.ok() || stated < 4)
            return kSmiErrPktTooSmall;
        // Looked for only until the second set begins; after that the same number is an ordinary
        // lookup in set 2. End leaves the following bytes unread, Trailer goes on with the same
        // table, and the remaining case switches tables.
        if (!secondSet && type == kMarkerType && layout.marker != Marker::None) {
            // The marker carries no value bytes, whatever its stated length says.
            presence |= 1u << kMarkerType;
            if (layout.marker == Marker::End)
                break;
            if (layout.marker == Marker::Trailer)
                continue;
            secondSet = true;
            table = layout.set2;
            continue;
        }
        const size_t valueLength = stated - 4u;
        const TlvField* row = findRow(table, type);
        if (!row) {
            // An unknown type is passed over by its stated length, so a body with extra fields
            // still decodes.
            in.skip(valueLength);
            if (!in.ok())
                return kSmiErrPktTooSmall;
            continue;
        }
        if (const int e = readValue(in, base, *row, valueLength))
            return e;
        // A field numbered 32 or higher is decoded too but leaves no presence bit, as the mask has
        // no room for it.
        if (row->number < 32)
            (secondSet ? presence2 : presence) |= 1u << row->number;
    }
    storeMask(base, 0, presence);
    if (layout.marker == Marker::SecondSet)
        storeMask(base, layout.presence2Offset, presence2);
    return 0;
}

// Each list pointer must be null or own a list, because smiListFree skips null and releases
// whatever else it finds.
void freeListsOf(uint8_t* base, TlvTable table)
{
    for (const TlvField& row : table)
        if (row.kind == FieldKind::List)
            smiListFree(listMember(base, row).list);
        else if (row.kind == FieldKind::List32)
            smiListFree(list32Member(base, row).list);
}

} // namespace

SmiList* smiListNew()
{
    return kit::allocate<SmiList>(kit::MemType::SmiList);
}

// Copies the bytes into a new entry that the list then owns, so the source buffer may go away
// afterwards. On -1 the list is unchanged.
int smiListAppend(SmiList& list, const void* bytes, size_t size)
{
    auto* entry = kit::allocate<SmiListEntry>(kit::MemType::SmiListEntry, size);
    if (!entry)
        return -1;
    std::memcpy(entry->bytes.data(), bytes, size);
    list.push_back(entry);
    return 0;
}

// Takes the pointer by reference and nulls it, so a second call on the same field does nothing.
void smiListFree(SmiList*& list)
{
    if (!list)
        return;
    for (SmiListEntry* entry : *list)
        kit::release(kit::MemType::SmiListEntry, entry);
    kit::release(kit::MemType::SmiList, list);
    list = nullptr;
}

// Frees the lists of both sets and nothing else: masks and counts keep their values. The record
// must have been zeroed or decoded before.
void tlvFreeLists(void* record, const TlvLayout& layout)
{
    auto* base = static_cast<uint8_t*>(record);
    freeListsOf(base, layout.set1);
    freeListsOf(base, layout.set2);
}

const TlvField* tlvFind(const TlvLayout& layout, int set, uint16_t number)
{
    return findRow(set == 2 ? layout.set2 : layout.set1, number);
}

// Returns the bytes written and moves cursor and room by that amount. On an error both stay as
// they were, though the buffer may already hold some fields.
int tlvEncode(uint8_t*& cursor, size_t& room, const void* record, const TlvLayout& layout)
{
    // Under 4 bytes of room is refused even when the record has no field to send.
    if (room < 4)
        return kSmiErrPktTooSmall;
    const auto* base = static_cast<const uint8_t*>(record);
    const uint32_t presence = loadMask(base, 0);
    const bool marked = layout.marker != Marker::None && (presence & (1u << kMarkerType));
    ByteWriter out(cursor, room);
    if (!encodeSet(out, base, layout.set1, presence, layout.marker != Marker::None))
        return kSmiErrPktTooSmall;
    if (marked) {
        if (!out.need(4))
            return kSmiErrPktTooSmall;
        out.u16(kMarkerType);
        out.u16(kMarkerStated);
    }
    // Set-2 fields follow whether or not bit 31 is set; the members that send them set it.
    if (layout.marker == Marker::SecondSet &&
        !encodeSet(out, base, layout.set2, loadMask(base, layout.presence2Offset), false))
        return kSmiErrPktTooSmall;
    const size_t written = out.used();
    cursor += written;
    room -= written;
    return int(written);
}

int tlvEncode(uint8_t*& cursor, size_t& room, const void* record, TlvTable table)
{
    return tlvEncode(cursor, room, record, TlvLayout{table});
}

int tlvDecode(const uint8_t*& cursor, size_t& remaining, void* record, size_t recordSize, const TlvLayout& layout)
{
    auto* base = static_cast<uint8_t*>(record);
    // Overwrites list pointers without freeing them, so a record that is used again needs
    // tlvFreeLists first.
    std::memset(base, 0, recordSize);
    if (remaining < layout.minBody || remaining < 4)
        return kSmiErrPktTooSmall;
    ByteReader in(cursor, remaining);
    // Fields before the failing one may already own lists; they are freed here, so the caller has
    // nothing to clean up, and cursor and remaining do not move.
    if (const int e = decodeBody(in, base, layout)) {
        tlvFreeLists(record, layout);
        return e;
    }
    // May be less than remaining when an End marker stopped the walk; the cursor then points just
    // behind that marker's header.
    const size_t consumed = in.used();
    cursor += consumed;
    remaining -= consumed;
    return int(consumed);
}

int tlvDecode(const uint8_t*& cursor, size_t& remaining, void* record, size_t recordSize, TlvTable table,
              size_t minBody)
{
    return tlvDecode(cursor, remaining, record, recordSize, TlvLayout{table, {}, Marker::None, 0, minBody});
}

} // namespace smi
