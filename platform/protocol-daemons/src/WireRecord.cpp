// TLV reader and writer of the stand-in daemons.
#include "WireRecord.h"

#include <algorithm>
#include <cstring>

namespace standin {

const FieldWidths& interfaceWidths()
{
    // Field: value bytes (names 20, speed text 32, statistics 168, bridge name 16, class table 56).
    static const FieldWidths widths = {
        {0, 20}, {1, 4},  {2, 32}, {3, 4},  {4, 4},  {5, 4},  {6, 4},  {7, 4},  {8, 4},  {9, 1},  {10, 168},
        {11, 1}, {12, 16}, {13, 2}, {14, 1}, {15, 56}, {16, 1}, {17, 1}, {18, 1}, {19, 1}, {20, 1}, {21, 1},
        {22, 1}, {23, 4}, {24, 4}, {25, 1}, {26, 1}, {27, 1}, {28, 1}, {29, 1}, {30, 1},
    };
    return widths;
}

const FieldWidths& flowCtrlWidths()
{
    static const FieldWidths widths = {{0, 20}, {1, 4}, {3, 4}, {4, 4}};
    return widths;
}

std::optional<Fields> Fields::parse(const uint8_t* body, size_t length, const FieldWidths& widths)
{
    Fields fields;
    size_t at = 0;
    while (at < length) {
        if (length - at < 4)
            return std::nullopt;
        const uint16_t type = uint16_t(body[at] << 8 | body[at + 1]);
        const uint16_t total = uint16_t(body[at + 2] << 8 | body[at + 3]);
        if (total < 4 || total > length - at)
            return std::nullopt;
        const size_t valueSize = total - 4u;
        auto known = widths.find(type);
        if (known != widths.end() && known->second != valueSize)
            return std::nullopt;
        fields.values_[type].assign(body + at + 4, body + at + total);
        at += total;
    }
    return fields;
}

uint32_t Fields::number(uint16_t type) const
{
    const std::vector<uint8_t>* value = raw(type);
    uint32_t n = 0;
    if (value)
        for (uint8_t b : *value)
            n = (n << 8) | b;
    return n;
}

std::string Fields::text(uint16_t type) const
{
    const std::vector<uint8_t>* value = raw(type);
    if (!value)
        return {};
    const char* data = reinterpret_cast<const char*>(value->data());
    return std::string(data, strnlen(data, value->size()));
}

const std::vector<uint8_t>* Fields::raw(uint16_t type) const
{
    auto it = values_.find(type);
    return it == values_.end() ? nullptr : &it->second;
}

void Builder::header(uint16_t type, size_t valueSize)
{
    const size_t total = valueSize + 4;
    body_.push_back(uint8_t(type >> 8));
    body_.push_back(uint8_t(type));
    body_.push_back(uint8_t(total >> 8));
    body_.push_back(uint8_t(total));
}

Builder& Builder::number(uint16_t type, uint32_t value, size_t width)
{
    header(type, width);
    for (size_t i = width; i-- > 0;)
        body_.push_back(uint8_t(value >> (8 * i)));
    return *this;
}

Builder& Builder::text(uint16_t type, const std::string& value, size_t size)
{
    header(type, size);
    for (size_t i = 0; i < size; ++i)
        body_.push_back(i < value.size() && i + 1 < size ? uint8_t(value[i]) : 0);
    return *this;
}

Builder& Builder::bytes(uint16_t type, const uint8_t* data, size_t size)
{
    header(type, size);
    body_.insert(body_.end(), data, data + size);
    return *this;
}

std::vector<uint8_t> frame(uint16_t type, const std::vector<uint8_t>& body)
{
    const size_t total = body.size() + 8;
    // Sized once, then filled: an insert behind the 8 header bytes draws a false -Warray-bounds
    // from gcc 12 (a zero-length move at the old end).
    std::vector<uint8_t> out(total, 0);
    out[0] = uint8_t(type >> 8);
    out[1] = uint8_t(type);
    out[2] = uint8_t(total >> 8);
    out[3] = uint8_t(total);
    std::copy(body.begin(), body.end(), out.begin() + 8);
    return out;
}

std::vector<uint8_t> statusBody(int32_t code, const std::string& text)
{
    std::vector<uint8_t> out(1028, 0);
    const uint32_t c = uint32_t(code);
    out[0] = uint8_t(c >> 24);
    out[1] = uint8_t(c >> 16);
    out[2] = uint8_t(c >> 8);
    out[3] = uint8_t(c);
    std::memcpy(out.data() + 4, text.data(), std::min<size_t>(text.size(), 1023));
    return out;
}

} // namespace standin
