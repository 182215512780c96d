// The stand-in daemons' own reader and writer of SMI bodies: TLVs (u16 type, u16 stated length,
// value) in big-endian, each family described by its own table. Written apart from the client's
// codec so the two do not share a mistake; a request whose known field breaks its family's
// table is refused whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace standin {

// A field's key: its TLV type, with kSet2 added for a field of a second set.
inline constexpr uint32_t kSet2 = 0x10000;
constexpr uint32_t set2(uint16_t type) { return kSet2 | type; }
// The type of the marker TLV (stated length 5, no value bytes).
inline constexpr uint16_t kMarkerType = 31;
inline constexpr uint16_t kMarkerLength = 5;

enum class FieldKind : uint8_t { Number, Text, Block, List };

// One known field. The stated length and the value bytes that follow may differ (a family may
// announce a 16-bit field with 6 and send four value bytes). A list states 4 + its header + count
// * entry; its header is big-endian words of countWidth bytes, the entry count the one at countAt.
struct FieldRow {
    uint16_t type;
    uint16_t stated; // 0 for a list: follows from the count
    uint16_t value;  // value bytes; for a list the header bytes
    FieldKind kind = FieldKind::Number;
    uint16_t entry = 0; // list: bytes per entry
    uint8_t countAt = 0;
    uint8_t countWidth = 2;
    bool whole = false; // a text that may fill its field without a NUL
};

// What TLV type 31 does in a family: nothing known, set-2 fields follow, the body ends, or it
// is passed by its header and reading goes on.
enum class Marker : uint8_t { None, SecondSet, End, Pass };

inline constexpr uint32_t kNoPortField = 0xFFFFFFFF;

struct Family {
    const char* name;
    std::span<const FieldRow> set1;
    std::span<const FieldRow> set2;
    Marker marker = Marker::None;
    uint32_t portField = kNoPortField; // the field a rule's port is matched against

    const FieldRow* row(uint32_t key) const;
};

const Family& interfaceFamily(); // NSM types 4..57
const Family& flowCtrlFamily();  // NSM types 475..478
const Family& alarmFamily();     // type 480
const Family& mstpFamily();      // types 101..181
const Family& dot1xFamily();     // types 501..565
const Family& mrpFamily();       // types 568..575
const Family& vlanFamily();      // NSM types 60..98
const Family& qosFamily();       // NSM types 400..472
const Family& igmpFamily();      // NSM types 481..499

class Fields {
public:
    // Parses a body by the family's table. Known fields must state their table's length and
    // fit whole; the cursor moves by their value bytes. Unknown types are kept as they came and
    // passed by their stated length. Result: the fields, or nothing for a malformed body.
    static std::optional<Fields> parse(const uint8_t* body, size_t length, const Family& family);

    bool has(uint32_t key) const { return values_.count(key) != 0; }
    // Big-endian number of the field's value bytes (the last four when longer), 0 when absent.
    uint32_t number(uint32_t key) const;
    // Text up to the first NUL, "" when absent.
    std::string text(uint32_t key) const;
    // The value bytes (a list's header), or null when absent.
    const std::vector<uint8_t>* raw(uint32_t key) const;
    // A list's entries, none when absent.
    const std::vector<std::vector<uint8_t>>& entries(uint32_t key) const;

private:
    struct Value {
        std::vector<uint8_t> bytes;
        std::vector<std::vector<uint8_t>> entries;
    };
    std::map<uint32_t, Value> values_;
};

// Writes TLVs by a family's table, in the order called. A set-2 field is preceded by the
// marker when none was written yet. A key the family does not know is a programming error
// (std::logic_error).
class Builder {
public:
    explicit Builder(const Family& family) : family_(&family) {}

    Builder& number(uint32_t key, uint32_t value);
    // The text cut to the field's size less one (a whole-field text: to its size), zero-filled.
    Builder& text(uint32_t key, const std::string& value);
    // A block: the data cut or zero-filled to the field's size.
    Builder& bytes(uint32_t key, const uint8_t* data, size_t size);
    // A list: the header words with the entry count in its place and the others in order
    // (missing ones 0), then the entries (each cut or zero-filled to the entry size).
    Builder& list(uint32_t key, const std::vector<std::vector<uint8_t>>& entries,
                  const std::vector<uint32_t>& others = {});
    Builder& marker();
    const std::vector<uint8_t>& body() const { return body_; }
    // Where the header of the last list written starts in the body, or npos.
    size_t listHead() const { return listHead_; }

private:
    const FieldRow& rowOf(uint32_t key, FieldKind kind);
    void header(uint16_t type, size_t stated);
    const Family* family_;
    bool markerWritten_ = false;
    size_t listHead_ = std::string::npos;
    std::vector<uint8_t> body_;
};

// A whole message: header (type, length, id 0) and body.
std::vector<uint8_t> frame(uint16_t type, const std::vector<uint8_t>& body);
// Status reply body: i32 code and 1024 bytes of text.
std::vector<uint8_t> statusBody(int32_t code, const std::string& text);

} // namespace standin
