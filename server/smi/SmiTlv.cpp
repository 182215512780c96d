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
    return tvswitch::loadUint(member, std::min<size_t>(size, 4), ByteOrder::Host);
}

void storeMember(uint8_t* member, size_t size, uint32_t value)
{
    tvswitch::storeUint(member, value, std::min<size_t>(size, 4), ByteOrder::Host);
}

const TlvField* findRow(TlvTable table, uint16_t number)
{
    for (const TlvField& row : table)
        if (row.number == number)
            return &row;
    return nullptr;
}

} // namespace

int tlvEncode(uint8_t*& cursor, size_t& room, const void* record, TlvTable table)
{
    if (room < 4)
        return kSmiErrPktTooSmall;
    const auto* base = static_cast<const uint8_t*>(record);
    uint32_t presence;
    std::memcpy(&presence, base, 4);
    ByteWriter out(cursor, room);
    for (const TlvField& row : table) {
        if (row.decodeOnly || row.number >= 32 || !(presence & (1u << row.number)))
            continue;
        if (!out.need(4u + row.wireBytes))
            return kSmiErrPktTooSmall;
        out.u16(row.number);
        out.u16(uint16_t(4 + row.wireBytes));
        const uint8_t* member = base + row.offset;
        if (row.kind == FieldKind::Uint) {
            out.uint(loadMember(member, row.memberSize), row.wireBytes);
        } else {
            const size_t n = std::min<size_t>(row.wireBytes, row.memberSize);
            out.bytes(member, n);
            out.zeros(row.wireBytes - n);
        }
    }
    const size_t written = out.used();
    cursor += written;
    room -= written;
    return int(written);
}

int tlvDecode(const uint8_t*& cursor, size_t& remaining, void* record, size_t recordSize, TlvTable table,
              size_t minBody)
{
    auto* base = static_cast<uint8_t*>(record);
    std::memset(base, 0, recordSize);
    if (remaining < minBody || remaining < 4)
        return kSmiErrPktTooSmall;
    uint32_t presence = 0;
    ByteReader in(cursor, remaining);
    while (in.left() > 0) {
        const uint16_t type = in.u16();
        const uint16_t stated = in.u16();
        if (!in.ok() || stated < 4)
            return kSmiErrPktTooSmall;
        const size_t valueLength = stated - 4u;
        const TlvField* row = findRow(table, type);
        if (!row) {
            in.skip(valueLength);
            if (!in.ok())
                return kSmiErrPktTooSmall;
            continue;
        }
        uint8_t* member = base + row->offset;
        if (row->kind == FieldKind::Uint) {
            // Scalars take their own width; a longer stated length is passed over when told so.
            const uint32_t value = in.uint(row->wireBytes);
            if (row->advance == Advance::Stated && valueLength > row->wireBytes)
                in.skip(valueLength - row->wireBytes);
            if (!in.ok())
                return kSmiErrPktTooSmall;
            storeMember(member, row->memberSize, value);
        } else {
            if (!in.need(valueLength))
                return kSmiErrPktTooSmall;
            const uint8_t* value = in.here();
            if (row->kind == FieldKind::Text) {
                const size_t limit = std::min<size_t>(valueLength, row->memberSize - 1u);
                const auto* end = static_cast<const uint8_t*>(std::memchr(value, 0, limit));
                const size_t n = end ? size_t(end - value) : limit;
                std::memcpy(member, value, n);
                member[n] = '\0';
            } else {
                std::memcpy(member, value, std::min<size_t>(valueLength, row->memberSize));
            }
            in.skip(row->advance == Advance::Stated ? valueLength : std::min<size_t>(valueLength, row->wireBytes));
        }
        if (row->number < 32)
            presence |= 1u << row->number;
    }
    std::memcpy(base, &presence, 4);
    const size_t consumed = in.used();
    cursor += consumed;
    remaining -= consumed;
    return int(consumed);
}

} // namespace smi
