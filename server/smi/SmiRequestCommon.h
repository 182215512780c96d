// What every request family shares: the argument checks in the fixed order, text copies, the
// group send under smiApiMutex, and the member rows (type, arguments with their checks, fields
// sent, out) with the one runner that checks, fills and sends a row. Internal to smiClient and
// its tools (tv-smi); callers use the named members of the family headers.
// Threads: any. The checks and fills are pure; lockedSend takes smiApiMutex and keeps it when
// the message went out, for the reply wait that the caller runs next.
#pragma once

#include "SmiClient.h"
#include "SmiErrors.h"
#include "SmiTlv.h"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace smi {

// Missing text -1954; longer than max characters -1953 after the length message. Else 0.
int checkText(const char* text, size_t max);
// Outside low..high (unsigned): the range message with value and bounds as signed numbers,
// then code. Else 0.
int checkRange(uint32_t value, uint32_t low, uint32_t high, int code);

// Copies text into a fixed member, cut to the member size less one and terminated.
template <size_t N>
void copyText(char (&member)[N], const char* text)
{
    const size_t n = strnlen(text, N - 1);
    std::memcpy(member, text, n);
    std::memset(member + n, 0, N - n);
}

using EncodeFn = int (*)(uint8_t*& cursor, size_t& room, const void* record);

// The group send helper of every family: takes smiApiMutex; -1959 (mutex released) without a
// connected connection; encodes behind the header (room 4088); an encoder failure releases the
// mutex and is returned; a failed send releases it and gives -1959; 0 keeps it held.
int lockedSend(SmiConnection* connection, uint16_t type, EncodeFn encode, const void* record);

template <typename Record, int (*Encode)(uint8_t*&, size_t&, const Record&)>
int lockedSend(SmiConnection* connection, const Record& record, uint16_t type)
{
    return lockedSend(
        connection, type,
        [](uint8_t*& cursor, size_t& room, const void* r) { return Encode(cursor, room, *static_cast<const Record*>(r)); },
        &record);
}

// The body of the message a wait just read, decoded into a zeroed record. Result: the
// decoder's (bytes consumed or -1955), -1959 without a connected connection.
template <typename Record, int (*Decode)(const uint8_t*&, size_t&, Record&)>
int decodeReceived(const SmiConnection* connection, Record& record)
{
    if (!connection || !connection->connected)
        return kSmiError;
    const uint8_t* cursor = connection->body();
    size_t remaining = connection->bodyLength();
    return Decode(cursor, remaining, record);
}

// ---- Member rows

// A field of a record: set 1 or 2 and its number; set 0 names no field.
struct FieldRef {
    uint8_t set = 0;
    uint8_t number = 0;
    constexpr bool any() const { return set != 0; }
};
constexpr FieldRef set1(uint32_t number) { return {1, uint8_t(number)}; }
constexpr FieldRef set2(uint32_t number) { return {2, uint8_t(number)}; }

enum class ArgKind : uint8_t {
    End,    // no further argument
    Text,   // a name copied into its field
    Number, // a number stored into its field, checked when the row says so
    Block,  // caller's bytes of the field's size (null: -1959)
};

enum class TextRule : uint8_t {
    Refuse, // longer than limit: -1953 after the length message
    Cut,    // cut to limit characters
    Silent, // longer than limit: code, nothing printed (a secret's length)
};

// How a number parameter is typed, compared and printed.
enum class Width : uint8_t {
    U32, // compared unsigned, printed signed
    U16, // compared as unsigned 16-bit
    I16, // compared as unsigned 16-bit, printed signed 16-bit
};

enum class RangeMessage : uint8_t {
    None,  // any value is sent
    Full,  // "<low - high>"
    Short, // "0 - high>"
};

struct Arg {
    ArgKind kind = ArgKind::End;
    FieldRef field{};
    TextRule rule = TextRule::Refuse;
    uint32_t limit = 0; // texts: longest accepted or kept
    Width width = Width::U32;
    RangeMessage message = RangeMessage::None;
    uint32_t low = 0, high = 0;
    int code = 0;
    int nullCode = 0; // texts: the code of a missing text when not -1954
};

constexpr Arg textArg(FieldRef field, uint32_t limit, TextRule rule = TextRule::Refuse, int code = 0)
{
    return Arg{ArgKind::Text, field, rule, limit, Width::U32, RangeMessage::None, 0, 0, code};
}
// A text whose absence gives nullCode instead of -1954.
constexpr Arg textArgNull(FieldRef field, uint32_t limit, int nullCode)
{
    return Arg{ArgKind::Text, field, TextRule::Refuse, limit, Width::U32, RangeMessage::None, 0, 0, 0, nullCode};
}
constexpr Arg numberArg(FieldRef field, Width width = Width::U32)
{
    return Arg{ArgKind::Number, field, TextRule::Refuse, 0, width};
}
constexpr Arg rangeArg(FieldRef field, uint32_t low, uint32_t high, int code,
                       RangeMessage message = RangeMessage::Full, Width width = Width::U32)
{
    return Arg{ArgKind::Number, field, TextRule::Refuse, 0, width, message, low, high, code};
}
constexpr Arg blockArg(FieldRef field)
{
    return Arg{ArgKind::Block, field};
}

inline constexpr size_t kMaxArgs = 8;

enum MemberFlag : uint8_t {
    kSendMarker = 1,     // presence bit 31 goes out (set-2 fields follow, or the end marker)
    kStatusOut = 2,      // out receives a u32 status of the whole reply record (family-specific)
    kCheckInOrder = 4,   // texts and numbers are checked in argument order, not texts first
    kRecordOut = 8,      // out receives the whole decoded reply record
};

struct MemberRow {
    const char* name;
    uint16_t type;
    std::array<Arg, kMaxArgs> args;
    std::array<FieldRef, 2> zeros; // sent with the value 0
    FieldRef out;                  // the field the caller's out receives; none: no out
    uint8_t flags = 0;
    bool hasOut() const { return out.any() || (flags & (kStatusOut | kRecordOut)); }
};

// A member without its value argument: the member's last number argument takes value.
struct ResetRow {
    const char* name;
    uint16_t member;
    uint32_t value;
};

// One argument's value at a call.
struct ArgValue {
    const char* text = nullptr;
    uint32_t number = 0;
    const uint8_t* block = nullptr;
    constexpr ArgValue() = default;
    constexpr ArgValue(const char* t) : text(t) {}
    constexpr ArgValue(const uint8_t* b) : block(b) {}
    template <std::integral T>
    constexpr ArgValue(T v) : number(uint32_t(std::make_unsigned_t<T>(v)))
    {
    }
};
using ArgValues = std::array<ArgValue, kMaxArgs>;

// The checks of a row in the fixed order: connection (-1959), out and blocks (-1959), texts,
// then numbers (with kCheckInOrder: texts and numbers in argument order). Result: 0 or the code; nothing is sent.
int checkMember(const SmiConnection* connection, const MemberRow& row, const ArgValues& values, const void* out);
// Fills a zeroed record from the row: arguments, zero fields and their presence bits, marker.
void fillMember(void* record, const TlvLayout& layout, const MemberRow& row, const ArgValues& values);
// Copies the member of field from record to out (its whole size).
void copyField(const void* record, const TlvLayout& layout, FieldRef field, void* out);
// The row of a field, or null.
const TlvField* fieldRow(const TlvLayout& layout, FieldRef field);

// A family of members: its slot, record layout, rows and the runner of one row.
struct MemberFamily {
    const char* label;
    int slot;
    const TlvLayout& (*layout)();
    std::span<const MemberRow> rows;
    std::span<const ResetRow> resets;
    int (*run)(SmiClient* handle, const MemberRow& row, const ArgValues& values, void* out);
};

const MemberRow* findMember(const MemberFamily& family, uint16_t type);
// Runs a reset helper: its member with the default in the member's last number argument.
int runReset(const MemberFamily& family, SmiClient* handle, const ResetRow& reset, const ArgValues& values);

const MemberFamily& mstpFamily();
const MemberFamily& dot1xFamily();
const MemberFamily& qosFamily();
const MemberFamily& vlanFamily();

} // namespace smi
