// SMI header, status, service and alarm bodies and the header dump.
#include "SmiCodec.h"

#include "SmiErrors.h"

#include <tvSwitch/ByteCursor.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace smi {

// Formats into a stack buffer that is gone on return, so a SmiLog that keeps lines must copy them.
void smiLogf(SmiLog* log, const char* format, ...)
{
    if (!log)
        return;
    // vsnprintf counts the terminator within its limit, so a longer line is cut to 1199 characters
    // and still ends in a zero.
    char text[1200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log->line(text);
}

// Only a pointer arrives here, so the caller must keep offset + 4 within the block. Word 127 of
// the VLAN bitmap, for example, is at 24 + 4 * 127 = 532.
uint32_t alarmBlockU32(const uint8_t* block, size_t offset)
{
    return tvswitch::loadUint(block + offset, 4, tvswitch::ByteOrder::Host);
}

namespace {

// Offset and size come from the member itself, so they follow changes to the record; the wire size
// is typed by hand and must be kept in step.
#define SMI_ALARM_ROW(n, kind, member, wire, advance) \
    TlvField{n, FieldKind::kind, uint16_t(offsetof(SmiAlarmRecord, member)), \
             uint16_t(sizeof(SmiAlarmRecord::member)), wire, Advance::advance}

// Encoder and decoder share this table, so one edit changes both directions. Each row number is
// the TLV type on the wire; with all twelve rows present a body takes 1887 bytes, 4 per TLV header
// plus the wire sizes.
constexpr TlvField kAlarmFields[] = {
    SMI_ALARM_ROW(0, Uint, module, 4, Width),
    SMI_ALARM_ROW(1, Uint, alarmType, 4, Width),
    SMI_ALARM_ROW(2, Uint, client, 4, Width),
    SMI_ALARM_ROW(3, Text, description, 512, Stated),
    SMI_ALARM_ROW(4, Block, alarmBlock4, 64, Stated),
    SMI_ALARM_ROW(5, Block, alarmBlock5, 28, Stated),
    SMI_ALARM_ROW(6, Block, stpAlarm, 22, Stated),
    SMI_ALARM_ROW(7, Block, rmonAlarm, 72, Stated),
    SMI_ALARM_ROW(8, Block, locInterface, 21, Stated),
    SMI_ALARM_ROW(9, Block, vlanPortAlarm, 1048, Stated),
    SMI_ALARM_ROW(10, Block, portModeAlarm, 32, Stated),
    SMI_ALARM_ROW(11, Block, bridgeAlarm, 28, Stated),
};
#undef SMI_ALARM_ROW

} // namespace
} // namespace smi

using namespace smi;

// Writes header.length as given, so the body size must be known first: a 1028-byte status body
// needs 1036 here.
int smi_encode_header(uint8_t*& cursor, size_t& room, const SmiMsgHeader& header)
{
    if (room < kHeaderSize)
        return kSmiErrPktTooSmall;
    tvswitch::ByteWriter out(cursor, room);
    out.u16(header.type);
    out.u16(header.length);
    out.u32(header.id);
    cursor += kHeaderSize;
    room -= kHeaderSize;
    return int(kHeaderSize);
}

// Checks only that eight bytes are there; type and length come back as sent, and any limit on them
// is up to the caller.
int smi_decode_header(const uint8_t*& cursor, size_t& remaining, SmiMsgHeader& header)
{
    if (remaining < kHeaderSize)
        return kSmiErrPktTooSmall;
    tvswitch::ByteReader in(cursor, remaining);
    header.type = in.u16();
    header.length = in.u16();
    header.id = in.u32();
    cursor += kHeaderSize;
    remaining -= kHeaderSize;
    return int(kHeaderSize);
}

// valueLength excludes the TLV header, the length written includes it: 20 goes out as 24. Room for
// the value itself is not checked here.
int smi_encode_tlv_header(uint8_t*& cursor, size_t& room, uint16_t type, uint16_t valueLength)
{
    // Above 65531 the added 4 would wrap the 16-bit length: 65532 would be written as 0.
    if (room < 4 || valueLength > 0xFFFF - 4)
        return kSmiErrPktTooSmall;
    tvswitch::ByteWriter out(cursor, room);
    out.u16(type);
    out.u16(uint16_t(valueLength + 4));
    cursor += 4;
    room -= 4;
    return 4;
}

int smi_encode_status_msg(uint8_t*& cursor, size_t& room, const SmiStatusRecord& record)
{
    if (room < kStatusBodySize)
        return kSmiErrPktTooSmall;
    tvswitch::ByteWriter out(cursor, room);
    out.u32(uint32_t(record.code));
    // Stopping at 1023 leaves at least one zero after the text; "ok" gives 2 bytes and 1022 zeros,
    // so the body size never varies.
    const size_t n = strnlen(record.text, sizeof record.text - 1);
    out.bytes(record.text, n);
    out.zeros(sizeof record.text - n);
    cursor += kStatusBodySize;
    room -= kStatusBodySize;
    return int(kStatusBodySize);
}

int smi_decode_status_msg(const uint8_t*& cursor, size_t& remaining, SmiStatusRecord& record)
{
    // Clearing comes before the size check, so a failed call leaves a zeroed record, and it
    // supplies the terminator that the copy below omits.
    std::memset(&record, 0, sizeof record);
    if (remaining < 8)
        return kSmiErrPktTooSmall;
    tvswitch::ByteReader in(cursor, remaining);
    record.code = int32_t(in.u32());
    // Never past the body: a short status body holds fewer text bytes than the member.
    const size_t limit = std::min(remaining - 4, sizeof record.text - 1);
    const auto* end = static_cast<const uint8_t*>(std::memchr(in.here(), 0, limit));
    std::memcpy(record.text, in.here(), end ? size_t(end - in.here()) : limit);
    // Only the code counts as consumed; the text stays ahead of the cursor, so the result does not
    // tell the body's size.
    cursor += 4;
    remaining -= 4;
    return 4;
}

int smi_parse_status_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2,
                         SmiRecordCallback callback)
{
    return parseRecord<SmiStatusRecord, smi_decode_status_msg>(cursor, remaining, user1, user2, callback);
}

int smi_encode_service_msg(uint8_t*& cursor, size_t& room, const SmiServiceRecord& record)
{
    if (room < kServiceBodySize)
        return kSmiErrPktTooSmall;
    tvswitch::ByteWriter out(cursor, room);
    out.u16(record.version);
    // The reserved word goes out as zero whatever record.reserved holds.
    out.u16(0);
    out.u32(record.serviceKind);
    out.u32(record.clientId);
    out.u32(record.services);
    cursor += kServiceBodySize;
    room -= kServiceBodySize;
    return int(kServiceBodySize);
}

int smi_decode_service_msg(const uint8_t*& cursor, size_t& remaining, SmiServiceRecord& record)
{
    std::memset(&record, 0, sizeof record);
    if (remaining < kServiceBodySize)
        return kSmiErrPktTooSmall;
    tvswitch::ByteReader in(cursor, remaining);
    record.version = in.u16();
    record.reserved = in.u16();
    record.serviceKind = in.u32();
    record.clientId = in.u32();
    record.services = in.u32();
    // TLVs after the fixed part are checked for length and dropped. The loop ends only when
    // nothing is left, so success consumes the whole body; a failure leaves cursor and remaining
    // untouched.
    while (in.left() > 0) {
        in.skip(2);
        const uint16_t stated = in.u16();
        // The stated length includes its own 4 bytes; a smaller one would make the subtraction
        // below wrap.
        if (!in.ok() || stated < 4)
            return kSmiErrPktTooSmall;
        in.skip(stated - 4u);
        if (!in.ok())
            return kSmiErrPktTooSmall;
    }
    const size_t consumed = in.used();
    cursor += consumed;
    remaining -= consumed;
    return int(consumed);
}

int smi_parse_service_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2,
                          SmiRecordCallback callback)
{
    return parseRecord<SmiServiceRecord, smi_decode_service_msg>(cursor, remaining, user1, user2, callback);
}

int smi_encode_alarm_msg(uint8_t*& cursor, size_t& room, const SmiAlarmRecord& record)
{
    return tlvEncode(cursor, room, &record, kAlarmFields);
}

int smi_decode_alarm_msg(const uint8_t*& cursor, size_t& remaining, SmiAlarmRecord& record)
{
    return tlvDecode(cursor, remaining, &record, sizeof record, kAlarmFields, kAlarmMinBody);
}

int smi_parse_alarm_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2,
                        SmiRecordCallback callback)
{
    // Decodes without parseRecord: the callback's result is not passed on, so a successful decode
    // returns 0 even if the callback returns a negative value.
    SmiAlarmRecord record;
    const int result = smi_decode_alarm_msg(cursor, remaining, record);
    if (result < 0)
        return result;
    if (callback)
        callback(user1, user2, &record);
    return 0;
}

// Makes four separate line calls, so a lock on a shared log must span the whole dump to keep them
// together.
void smi_dump_msg_header(SmiLog* log, const SmiMsgHeader& header)
{
    smiLogf(log, "SMI Message Header");
    smiLogf(log, " Message type: %s (%d)", smi_msg_name(header.type), header.type);
    smiLogf(log, " Message length: %d", header.length);
    smiLogf(log, " Message ID: 0x%08x", header.id);
}
