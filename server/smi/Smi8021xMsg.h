// Record of the 802.1X family (types 501..565) with its codec, on the shared TLV engine.
// Marker 31 ends a record; fields 22 and 23 are count-prefixed lists that a decoded record owns
// (free them with smi_8021x_free_record). Field 17, the RADIUS key, is secret: nothing here or
// in the tools prints it.
// Threads: any; no lock. Codec results: bytes written or consumed, -1955, or -1959 when a list
// entry cannot be allocated.
#pragma once

#include "SmiCodec.h"

#include <cstdint>

inline constexpr size_t k8021xTextSize = 255; // at most 254 characters and a NUL
inline constexpr size_t k8021xServerEntrySize = 70;
inline constexpr size_t k8021xListEntrySize = 256;
inline constexpr size_t k8021xBlock21Size = 69; // u8, then 68 bytes
inline constexpr size_t k8021xBlock24Size = 56;
inline constexpr size_t k8021xBlock25Size = 96;
inline constexpr size_t k8021xBlock26Size = 100; // two blocks, 64 then 36 bytes

struct Smi8021xPortBlock26 {
    uint8_t first[64];
    uint8_t second[36];
};
static_assert(sizeof(Smi8021xPortBlock26) == k8021xBlock26Size);

struct Smi8021xRecord {
    uint32_t presence;                         // bit 31: the end marker goes out last
    uint32_t systemMarker;                     // 0
    char name[k8021xTextSize];                 // 1: port name, or the server address (544, 545)
    uint32_t portControl;                      // 2
    uint32_t authField3;                       // 3
    uint32_t authField4;                       // 4
    uint16_t authField5;                       // 5
    uint32_t authField6;                       // 6
    uint32_t authField7;                       // 7
    uint32_t authField8;                       // 8
    uint8_t protocolVersion;                   // 9
    uint32_t period;                           // 10
    uint32_t maxRequests;                      // 11
    uint32_t authField12;                      // 12
    char authText13[k8021xTextSize];           // 13
    uint32_t radiusPort;                       // 14
    uint16_t radiusRetransmit;                 // 15
    uint32_t radiusTimeout;                    // 16
    char radiusKey[k8021xTextSize];            // 17, secret
    uint16_t globalRetransmit;                 // 18
    uint32_t radiusDeadTime;                   // 19
    uint8_t authBlock21[k8021xBlock21Size];    // 21
    smi::SmiListField radiusServers;           // 22: entries of 70 bytes
    smi::SmiListField authList23;              // 23: two numbers, entries of 256 bytes
    uint8_t portBlock24[k8021xBlock24Size];    // 24
    uint8_t portBlock25[k8021xBlock25Size];    // 25
    Smi8021xPortBlock26 portBlock26;           // 26
    uint32_t authField27;                      // 27
    uint32_t authField28[2];                   // 28
};

enum Smi8021xField : uint32_t {
    k8021xSystemMarker = 0, k8021xName, k8021xPortControl, k8021xAuthField3, k8021xAuthField4, k8021xAuthField5,
    k8021xAuthField6, k8021xAuthField7, k8021xAuthField8, k8021xProtocolVersion, k8021xPeriod, k8021xMaxRequests,
    k8021xAuthField12, k8021xAuthText13, k8021xRadiusPort, k8021xRadiusRetransmit, k8021xRadiusTimeout,
    k8021xRadiusKey, k8021xGlobalRetransmit, k8021xRadiusDeadTime, k8021xAuthBlock21 = 21, k8021xRadiusServers,
    k8021xAuthList23, k8021xPortBlock24, k8021xPortBlock25, k8021xPortBlock26, k8021xAuthField27, k8021xAuthField28,
    k8021xEndMarker = 31,
};

inline constexpr uint16_t k8021xTypeFirst = 501;
inline constexpr uint16_t k8021xTypeLast = 565;

// The out of 558: head of the server list and a new list of copies of the 70-byte entries
// (null when there is none). The caller frees it with smi_8021x_free_server_list.
struct Smi8021xServerList {
    uint8_t head;
    uint8_t block[68];
    uint16_t count;
    smi::SmiList* list;
};

// Encodes fields 0..28 by their bits, then the marker when bit 31 is set. A list field sends
// at most its count of entries (never more than its list holds) and states 4 plus the bytes
// written.
int smi_encode_8021x_msg(uint8_t*& cursor, size_t& room, const Smi8021xRecord& record);
// Decodes into a zeroed record, which then owns its lists; on failure nothing stays allocated.
int smi_decode_8021x_msg(const uint8_t*& cursor, size_t& remaining, Smi8021xRecord& record);
// Decodes, hands the record to the callback, frees its lists.
int smi_parse_8021x_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2,
                        SmiRecordCallback callback);

void smi_8021x_free_record(Smi8021xRecord& record);
void smi_8021x_free_server_list(Smi8021xServerList& list);

namespace smi {
const TlvLayout& dot1xLayout();
} // namespace smi
