// The stand-in daemons' own reader and writer of SMI bodies: TLVs (u16 type, u16 length that
// counts its own 4 header bytes, value) in big-endian. Written apart from the client's codec so
// the two do not share a mistake; a request whose known field has the wrong length is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// Value bytes a family's known TLV types must carry.
using FieldWidths = std::map<uint16_t, uint16_t>;

const FieldWidths& interfaceWidths(); // types 4..57
const FieldWidths& flowCtrlWidths();  // types 475..478

class Fields {
public:
    // Parses a body. Result: the fields, or nothing when a TLV runs past the body or a known
    // field's length is not the family's. Unknown types are kept as they came.
    static std::optional<Fields> parse(const uint8_t* body, size_t length, const FieldWidths& widths);

    bool has(uint16_t type) const { return values_.count(type) != 0; }
    // Big-endian number of the field's bytes, 0 when absent.
    uint32_t number(uint16_t type) const;
    // Text up to the first NUL, "" when absent.
    std::string text(uint16_t type) const;
    const std::vector<uint8_t>* raw(uint16_t type) const;

private:
    std::map<uint16_t, std::vector<uint8_t>> values_;
};

class Builder {
public:
    Builder& number(uint16_t type, uint32_t value, size_t width);
    Builder& text(uint16_t type, const std::string& value, size_t size);
    Builder& bytes(uint16_t type, const uint8_t* data, size_t size);
    const std::vector<uint8_t>& body() const { return body_; }

private:
    void header(uint16_t type, size_t valueSize);
    std::vector<uint8_t> body_;
};

// A whole message: header (type, length, id 0) and body.
std::vector<uint8_t> frame(uint16_t type, const std::vector<uint8_t>& body);
// Status reply body: i32 code and 1024 bytes of text.
std::vector<uint8_t> statusBody(int32_t code, const std::string& text);

} // namespace standin
