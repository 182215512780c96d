// SMI message frame: the 8-byte header, the status, service and alarm bodies, message-type
// names and diagnostic dumps. Pure codec, shared by the configuration server's client and the
// MRP daemon's server; dumps write through the small SmiLog interface only.
// Threads: any; no state and no lock here. A caller that shares one SmiLog between threads
// serialises it itself.
#pragma once

#include "SmiTlv.h"

#include <cstddef>
#include <cstdint>

namespace smi {

inline constexpr size_t kBufferSize = 4096;
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kMaxBody = kBufferSize - kHeaderSize;
inline constexpr size_t kStatusBodySize = 1028;
inline constexpr size_t kServiceBodySize = 16;
inline constexpr size_t kAlarmMinBody = 12;
// Parse tables cover the types up to this one; higher types are read and ignored.
inline constexpr uint16_t kMaxParsedType = 618;

inline constexpr uint16_t kTypeServiceRequest = 0;
inline constexpr uint16_t kTypeServiceReply = 1;
inline constexpr uint16_t kTypeStatus = 2;
inline constexpr uint16_t kTypeAlarm = 480;

// Diagnostic output: one call per line, without the line end.
class SmiLog {
public:
    virtual ~SmiLog() = default;
    virtual void line(const char* text) = 0;
};

// printf-style line into log; nothing when log is null.
void smiLogf(SmiLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace smi

struct SmiMsgHeader {
    uint16_t type = 0;
    uint16_t length = 0; // whole message, header included
    uint32_t id = 0;
};

struct SmiStatusRecord {
    int32_t code;
    char text[1024];
};

struct SmiServiceRecord {
    uint16_t version;
    uint16_t reserved;
    uint32_t serviceKind;
    uint32_t clientId;
    uint32_t services;
};

// Blocks of TLVs 6..11 keep the sender's byte order; the accessors below read them.
struct SmiAlarmRecord {
    uint32_t presence;
    uint32_t module;
    uint32_t alarmType;
    uint32_t client;
    char description[512];
    uint8_t alarmBlock4[64];
    uint8_t alarmBlock5[28];
    uint8_t stpAlarm[22];     // name[21], flag u8
    uint8_t rmonAlarm[72];    // name[21], object[32], sample u8, type u8, fill, threshold u32, 12 more
    uint8_t locInterface[21]; // name
    uint8_t vlanPortAlarm[1048]; // name[24], 1024-byte VLAN bitmap of u32 words
    uint8_t portModeAlarm[32];   // name[24], mode u32, sub-mode u32
    uint8_t bridgeAlarm[28];     // name[20], type u32, topology u32
};

enum SmiAlarmType : uint32_t {
    kAlarmMemory = 0,
    kAlarmNsmServerDisconnect = 2,
    kAlarmClientDisconnect = 3,
    kAlarmTransport = 4,
    kAlarmStp = 7,
    kAlarmRmon = 8,
    kAlarmLoc = 9,
    kAlarmApiConnect = 10,
    kAlarmApiDisconnect = 11,
    kAlarmVlanAdd = 12,
    kAlarmVlanDelete = 13,
    kAlarmVlanPortMode = 14,
    kAlarmBridgeProto = 15,
};

// Callback of a parse function: gets the parse function's two user values and the record.
using SmiRecordCallback = int (*)(void* user1, void* user2, const void* record);
// A parse function: decodes the body and hands the record to the callback.
using SmiParseFn = int (*)(const uint8_t* cursor, size_t remaining, void* user1, void* user2,
                           SmiRecordCallback callback);

// Every codec operation advances cursor and room/remaining by what it wrote or consumed and
// returns that count, or -1955 when the room or the body is too small.
int smi_encode_header(uint8_t*& cursor, size_t& room, const SmiMsgHeader& header);
int smi_decode_header(const uint8_t*& cursor, size_t& remaining, SmiMsgHeader& header);
int smi_encode_tlv_header(uint8_t*& cursor, size_t& room, uint16_t type, uint16_t valueLength);

int smi_encode_status_msg(uint8_t*& cursor, size_t& room, const SmiStatusRecord& record);
// Needs at least 8 bytes; copies at most min(body - 4, 1023) text characters. Result: 4.
int smi_decode_status_msg(const uint8_t*& cursor, size_t& remaining, SmiStatusRecord& record);
int smi_parse_status_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2,
                         SmiRecordCallback callback);

int smi_encode_service_msg(uint8_t*& cursor, size_t& room, const SmiServiceRecord& record);
int smi_decode_service_msg(const uint8_t*& cursor, size_t& remaining, SmiServiceRecord& record);
int smi_parse_service_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2,
                          SmiRecordCallback callback);

int smi_encode_alarm_msg(uint8_t*& cursor, size_t& room, const SmiAlarmRecord& record);
int smi_decode_alarm_msg(const uint8_t*& cursor, size_t& remaining, SmiAlarmRecord& record);
int smi_parse_alarm_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2,
                        SmiRecordCallback callback);

// Display name of a message type; "Unknown" for types without one.
const char* smi_msg_name(uint32_t type);

void smi_dump_msg_header(smi::SmiLog* log, const SmiMsgHeader& header);

namespace smi {

// Shared shape of the family parse functions: decode into a zeroed record, then the callback.
template <typename Record, int (*Decode)(const uint8_t*&, size_t&, Record&)>
int parseRecord(const uint8_t* cursor, size_t remaining, void* user1, void* user2, SmiRecordCallback callback)
{
    Record record{};
    const int result = Decode(cursor, remaining, record);
    if (result < 0)
        return result;
    if (!callback)
        return 0;
    const int handled = callback(user1, user2, &record);
    return handled < 0 ? handled : 0;
}

// Host-order integer inside an alarm block.
uint32_t alarmBlockU32(const uint8_t* block, size_t offset);

} // namespace smi
