// Shared argument checks, the locked group send and the row runner's checks and fills.
#include "SmiRequestCommon.h"

#include "SmiErrors.h"

#include <tvSwitch/ByteCursor.h>

#include <algorithm>
#include <cstdio>

namespace smi {

// Turns a request's arguments into a checked, filled record and sends it. checkMember has to pass
// before fillMember runs, because the fill reads texts and blocks without testing for null.
// lockedSend encodes a record straight into the connection's send buffer while it holds
// smiApiMutex. On success it returns with the mutex still locked, so its caller must go on to the
// reply wait; its failure paths unlock first. checkText and checkRange do the same kind of check
// for callers that have no row.
int checkText(const char* text, size_t max)
{
    if (!text)
        return kSmiErrorNullString;
    if (std::strlen(text) > max) {
        std::printf("\n\tError: Length of the string exceeds the limit\n");
        return kSmiInvalidStrlen;
    }
    return 0;
}

// Both bounds are accepted. The comparison is unsigned but the print is signed, so with a high of
// 7 the value 4294967295 is refused as too large and shown as [-1].
int checkRange(uint32_t value, uint32_t low, uint32_t high, int code)
{
    if (value < low || value > high) {
        std::printf("\n\tError: Value [%d] is out of range: <%d - %d>\n", int(value), int(low), int(high));
        return code;
    }
    return 0;
}

int lockedSend(SmiConnection* connection, uint16_t type, EncodeFn encode, const void* record)
{
    // The lock comes before the connected test and the encoding, since the connection's state and
    // send buffer must not change between the test and the send.
    pthread_mutex_lock(&smiApiMutex);
    if (!connection || !connection->connected) {
        pthread_mutex_unlock(&smiApiMutex);
        return kSmiError;
    }
    uint8_t* cursor = connection->sendBuffer + kHeaderSize;
    size_t room = kMaxBody;
    const int length = encode(cursor, room, record);
    if (length < 0) {
        pthread_mutex_unlock(&smiApiMutex);
        return length;
    }
    if (smi_client_send(connection, type, uint16_t(length), nullptr) != 0) {
        pthread_mutex_unlock(&smiApiMutex);
        return kSmiError;
    }
    return 0;
}

namespace {

int checkNumber(const Arg& arg, uint32_t value)
{
    if (arg.message == RangeMessage::None)
        return 0;
    // Narrow parameters are compared by their low 16 bits, so 65541 (0x10005) counts as 5. An I16
    // of -1 is compared as 65535, fails against a high of 7, and is printed as -1 again.
    const uint32_t compared = arg.width == Width::U32 ? value : uint16_t(value);
    if (compared >= arg.low && compared <= arg.high)
        return 0;
    const int printed = arg.width == Width::I16 ? int(int16_t(value)) : int(compared);
    if (arg.message == RangeMessage::Short)
        std::printf("\n\tError: Value [%d] is out of range: 0 - %d>\n", printed, int(arg.high));
    else
        std::printf("\n\tError: Value [%d] is out of range: <%d - %d>\n", printed, int(arg.low), int(arg.high));
    return arg.code;
}

int checkArgText(const Arg& arg, const char* text)
{
    if (!text)
        return arg.nullCode ? arg.nullCode : kSmiErrorNullString;
    // A text to be cut passes at any length, because fillMember shortens it, but it still must not
    // be null.
    if (arg.rule == TextRule::Cut)
        return 0;
    if (std::strlen(text) <= arg.limit)
        return 0;
    if (arg.rule == TextRule::Silent)
        return arg.code;
    std::printf("\n\tError: Length of the string exceeds the limit\n");
    return kSmiInvalidStrlen;
}

size_t maskOffset(const TlvLayout& layout, FieldRef field)
{
    return field.set == 2 ? layout.presence2Offset : 0;
}

// Sets the bit numbered like the field in the mask of its set: field 5 of set 1 sets 0x20 in the
// record's first four bytes. Numbers must stay below 32, since a longer shift is undefined. memcpy
// avoids any demand on the mask's alignment.
void markPresent(void* record, const TlvLayout& layout, FieldRef field)
{
    auto* mask = static_cast<uint8_t*>(record) + maskOffset(layout, field);
    uint32_t bits;
    std::memcpy(&bits, mask, 4);
    bits |= 1u << field.number;
    std::memcpy(mask, &bits, 4);
}

} // namespace

const TlvField* fieldRow(const TlvLayout& layout, FieldRef field)
{
    return field.any() ? tlvFind(layout, field.set, field.number) : nullptr;
}

int checkMember(const SmiConnection* connection, const MemberRow& row, const ArgValues& values, const void* out)
{
    if (!connection || (row.hasOut() && !out))
        return kSmiError;
    for (size_t i = 0; i < kMaxArgs; ++i)
        if (row.args[i].kind == ArgKind::Block && !values[i].block)
            return kSmiError;
    if (row.flags & kCheckInOrder) {
        for (size_t i = 0; i < kMaxArgs; ++i) {
            const Arg& arg = row.args[i];
            const int e = arg.kind == ArgKind::Text     ? checkArgText(arg, values[i].text)
                          : arg.kind == ArgKind::Number ? checkNumber(arg, values[i].number)
                                                        : 0;
            if (e)
                return e;
        }
        return 0;
    }
    for (size_t i = 0; i < kMaxArgs; ++i)
        if (row.args[i].kind == ArgKind::Text)
            if (const int e = checkArgText(row.args[i], values[i].text))
                return e;
    for (size_t i = 0; i < kMaxArgs; ++i)
        if (row.args[i].kind == ArgKind::Number)
            if (const int e = checkNumber(row.args[i], values[i].number))
                return e;
    return 0;
}

void fillMember(void* record, const TlvLayout& layout, const MemberRow& row, const ArgValues& values)
{
    auto* base = static_cast<uint8_t*>(record);
    for (size_t i = 0; i < kMaxArgs; ++i) {
        const Arg& arg = row.args[i];
        const TlvField* field = fieldRow(layout, arg.field);
        // An argument whose field is unset or not in the layout has still been checked, but
        // nothing of it goes into the record.
        if (arg.kind == ArgKind::End || !field)
            continue;
        uint8_t* member = base + field->offset;
        if (arg.kind == ArgKind::Text) {
            // One byte stays reserved for the terminator: 20 characters for a 20-byte member store
            // 19 and a zero.
            size_t n = strnlen(values[i].text, field->memberSize - 1u);
            if (arg.rule == TextRule::Cut)
                n = std::min<size_t>(n, arg.limit);
            std::memcpy(member, values[i].text, n);
            std::memset(member + n, 0, field->memberSize - n);
        } else if (arg.kind == ArgKind::Number) {
            tvswitch::storeUint(member, values[i].number, std::min<size_t>(field->memberSize, 4),
                                tvswitch::ByteOrder::Host);
        } else {
            std::memcpy(member, values[i].block, field->memberSize);
        }
        markPresent(record, layout, arg.field);
    }
    // These fields need just their presence bit, because the record was zeroed before the fill.
    for (FieldRef zero : row.zeros)
        if (zero.any())
            markPresent(record, layout, zero);
    if (row.flags & kSendMarker)
        markPresent(record, layout, set1(kMarkerType));
}

void copyField(const void* record, const TlvLayout& layout, FieldRef field, void* out)
{
    if (const TlvField* row = fieldRow(layout, field))
        std::memcpy(out, static_cast<const uint8_t*>(record) + row->offset, row->memberSize);
}

const MemberRow* findMember(const MemberFamily& family, uint16_t type)
{
    for (const MemberRow& row : family.rows)
        if (row.type == type)
            return &row;
    return nullptr;
}

int runReset(const MemberFamily& family, SmiClient* handle, const ResetRow& reset, const ArgValues& values)
{
    const MemberRow* row = findMember(family, reset.member);
    if (!row)
        return kSmiError;
    ArgValues withDefault = values;
    // The search runs from the end, so for a text and two numbers the second number takes the
    // default. Decrementing inside the test lets the unsigned index reach 0 and stop without
    // wrapping. With no number argument the values pass unchanged.
    for (size_t i = kMaxArgs; i-- > 0;)
        if (row->args[i].kind == ArgKind::Number) {
            withDefault[i] = reset.value;
            break;
        }
    return family.run(handle, *row, withDefault, nullptr);
}

} // namespace smi
