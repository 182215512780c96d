// TLV reader and writer of the stand-in daemons.
#include "WireRecord.h"

#include <tvSwitch/ByteCursor.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace standin {
namespace {

using tvswitch::ByteOrder;
using tvswitch::loadUint;

// Turns TLV bodies into keyed fields and back, both directions steered by the same per-family row
// tables. Fields::parse walks the body once and either returns what it read or refuses the body
// whole; the accessors then read the stored bytes. Builder appends to one growing body, and each
// typed writer passes through rowOf, which checks the key and may emit the marker before the
// field's own header goes out. The last two functions wrap a finished body in a message and lay
// out a status reply.
const FieldRow* find(std::span<const FieldRow> rows, uint16_t type)
{
    for (const FieldRow& row : rows)
        if (row.type == type)
            return &row;
    return nullptr;
}

} // namespace

const FieldRow* Family::row(uint32_t key) const
{
    // Only bit 16 and the low 16 bits form a key. Without this check kNoPortField (0xFFFFFFFF)
    // would be looked up as type 0xFFFF of the second set.
    if (key > (kSet2 | 0xFFFF))
        return nullptr;
    if (key & kSet2)
        return marker == Marker::SecondSet ? find(set2, uint16_t(key)) : nullptr;
    return find(set1, uint16_t(key));
}

std::optional<Fields> Fields::parse(const uint8_t* body, size_t length, const Family& family)
{
    Fields fields;
    size_t at = 0;
    uint32_t set = 0; // kSet2 once the marker switched sets
    while (at < length) {
        if (length - at < 4)
            return std::nullopt;
        const uint16_t type = uint16_t(loadUint(body + at, 2, ByteOrder::Network));
        const uint16_t stated = uint16_t(loadUint(body + at + 2, 2, ByteOrder::Network));
        const size_t rest = length - at - 4;
        // Once the second set is on, type 31 is no longer a marker but an ordinary key, 0x1001F.
        // In a Pass family the set stays 0, so a repeated marker is passed again.
        if (type == kMarkerType && set == 0 && family.marker != Marker::None) {
            if (stated != kMarkerLength)
                return std::nullopt;
            fields.values_[kMarkerType];
            // The marker states 5 but carries no value byte, so only its 4-byte header is skipped;
            // moving by the stated length would swallow the first byte of the next TLV.
            at += 4;
            if (family.marker == Marker::End)
                break;
            if (family.marker == Marker::SecondSet)
                set = kSet2;
            continue;
        }
        const uint32_t key = set | type;
        const FieldRow* row = family.row(key);
        if (!row) {
            // The stated length includes the 4-byte header, so 4 means an empty value and anything
            // less is malformed.
            if (stated < 4 || stated - 4u > rest)
                return std::nullopt;
            fields.values_[key].bytes.assign(body + at + 4, body + at + stated);
            at += stated;
            continue;
        }
        Value value;
        size_t size = row->value;
        if (row->kind == FieldKind::List) {
            if (rest < row->value)
                return std::nullopt;
            const size_t count = loadUint(body + at + 4 + row->countAt, row->countWidth, ByteOrder::Network);
            // Dividing instead of multiplying bounds the count before anything is allocated. With
            // a 16-byte header, 248-byte entries and 512 bytes left, (512 - 16) / 248 gives 2, so
            // a count of 3 is refused.
            if (count > (rest - row->value) / row->entry)
                return std::nullopt;
            size += count * row->entry;
            if (stated != 4 + size)
                return std::nullopt;
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* entry = body + at + 4 + row->value + i * row->entry;
                value.entries.emplace_back(entry, entry + row->entry);
            }
        } else if (stated != row->stated || size > rest) {
            // The stated length is compared with the table, but the room needed is that of the
            // value bytes: a row made by wide(18, 2) must state 6 and still takes 4 + 4 bytes of
            // the body.
            return std::nullopt;
        }
        // For a list size already covers the entries, so the minimum keeps just the header bytes
        // here. A known field that comes twice keeps its last value.
        value.bytes.assign(body + at + 4, body + at + 4 + std::min<size_t>(size, row->value));
        fields.values_[key] = std::move(value);
        at += 4 + size;
    }
    return fields;
}

uint32_t Fields::number(uint32_t key) const
{
    const std::vector<uint8_t>* value = raw(key);
    uint32_t n = 0;
    // Earlier bytes are shifted out of the 32 bits: 01 02 03 04 05 gives 0x02030405.
    if (value)
        for (uint8_t b : *value)
            n = (n << 8) | b;
    return n;
}

std::string Fields::text(uint32_t key) const
{
    const std::vector<uint8_t>* value = raw(key);
    if (!value)
        return {};
    const char* data = reinterpret_cast<const char*>(value->data());
    // The length bound matters for a whole-field text, which may hold no NUL.
    return std::string(data, strnlen(data, value->size()));
}

const std::vector<uint8_t>* Fields::raw(uint32_t key) const
{
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second.bytes;
}

const std::vector<std::vector<uint8_t>>& Fields::entries(uint32_t key) const
{
    // Shared empty list, so the returned reference stays valid for an absent key.
    static const std::vector<std::vector<uint8_t>> none;
    auto it = values_.find(key);
    return it == values_.end() ? none : it->second.entries;
}

const FieldRow& Builder::rowOf(uint32_t key, FieldKind kind)
{
    const FieldRow* row = family_->row(key);
    if (!row || row->kind != kind)
        throw std::logic_error(std::string("no such field in the ") + family_->name + " table");
    // The marker goes out here, so a writer has to call rowOf before header. Set-1 fields belong
    // before the first set-2 field, because parse does not switch back after the marker.
    if ((key & kSet2) && !markerWritten_)
        marker();
    return *row;
}

void Builder::header(uint16_t type, size_t stated)
{
    body_.push_back(uint8_t(type >> 8));
    body_.push_back(uint8_t(type));
    body_.push_back(uint8_t(stated >> 8));
    body_.push_back(uint8_t(stated));
}

Builder& Builder::marker()
{
    if (family_->marker == Marker::None)
        throw std::logic_error(std::string("the ") + family_->name + " table has no marker");
    header(kMarkerType, kMarkerLength);
    markerWritten_ = true;
    return *this;
}

Builder& Builder::number(uint32_t key, uint32_t value)
{
    const FieldRow& row = rowOf(key, FieldKind::Number);
    header(row.type, row.stated);
    for (size_t i = row.value; i-- > 0;)
        body_.push_back(i < 4 ? uint8_t(value >> (8 * i)) : 0);
    return *this;
}

Builder& Builder::text(uint32_t key, const std::string& value)
{
    const FieldRow& row = rowOf(key, FieldKind::Text);
    header(row.type, row.stated);
    for (size_t i = 0; i < row.value; ++i)
        body_.push_back(i < value.size() && (row.whole || i + 1 < row.value) ? uint8_t(value[i]) : 0);
    return *this;
}

Builder& Builder::bytes(uint32_t key, const uint8_t* data, size_t size)
{
    const FieldRow& row = rowOf(key, FieldKind::Block);
    header(row.type, row.stated);
    for (size_t i = 0; i < row.value; ++i)
        body_.push_back(i < size ? data[i] : 0);
    return *this;
}

Builder& Builder::list(uint32_t key, const std::vector<std::vector<uint8_t>>& entries,
                       const std::vector<uint32_t>& others)
{
    const FieldRow& row = rowOf(key, FieldKind::List);
    const size_t count = entries.size();
    header(row.type, 4 + row.value + count * row.entry);
    listHead_ = body_.size();
    auto other = others.begin();
    for (size_t at = 0; at < row.value; at += row.countWidth) {
        // With a 16-byte header, 4-byte words and countAt 12, three others land at offsets 0, 4
        // and 8 and the count at 12. Surplus others are dropped.
        const uint32_t word = at == row.countAt ? uint32_t(count) : other != others.end() ? *other++ : 0;
        for (size_t i = row.countWidth; i-- > 0;)
            body_.push_back(i < 4 ? uint8_t(word >> (8 * i)) : 0);
    }
    for (const std::vector<uint8_t>& entry : entries)
        for (size_t i = 0; i < row.entry; ++i)
            body_.push_back(i < entry.size() ? entry[i] : 0);
    return *this;
}

std::vector<uint8_t> frame(uint16_t type, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> out(8 + body.size(), 0);
    tvswitch::storeUint(out.data(), type, 2, ByteOrder::Network);
    // The length counts the 8 header bytes too: a 5-byte body gives 13.
    tvswitch::storeUint(out.data() + 2, uint32_t(out.size()), 2, ByteOrder::Network);
    std::copy(body.begin(), body.end(), out.begin() + 8);
    return out;
}

std::vector<uint8_t> statusBody(int32_t code, const std::string& text)
{
    std::vector<uint8_t> out(1028, 0);
    tvswitch::storeUint(out.data(), uint32_t(code), 4, ByteOrder::Network);
    // Copying at most 1023 bytes leaves the last of the 1024 text bytes 0.
    std::memcpy(out.data() + 4, text.data(), std::min<size_t>(text.size(), 1023));
    return out;
}

} // namespace standin
