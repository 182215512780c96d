// Record of the IGMP snooping family (types 481..499) with its codec and the accessors of the
// daemon's interface and static-port entries. Fields 6, 7 and 8 are lists behind a head of two
// u32 (continuation count, entry count) that a decoded record owns (smi_igmp_free_record).
// Marker 31 ends an encoding; the decoder passes it and goes on. Entries travel raw in the
// daemon's byte order (little-endian here).
// Threads: any; no state and no lock. Codec results: bytes written or consumed, -1955, or
// -1959 when an entry cannot be allocated.
#pragma once

#include "SmiCodec.h"

#include <cstdint>
#include <string_view>

inline constexpr size_t kIgmpTextSize = 255; // at most 254 characters and a NUL
inline constexpr size_t kIgmpIfEntrySize = 408;
inline constexpr size_t kIgmpEntry1312Size = 1312;
inline constexpr size_t kIgmpStaticPortEntrySize = 28;

struct SmiIgmpIfEntry {
    uint8_t bytes[kIgmpIfEntrySize];
};
struct SmiIgmpStaticPortEntry {
    uint8_t bytes[kIgmpStaticPortEntrySize];
};

struct SmiIgmpRecord {
    uint32_t presence;           // bit 31: the end marker goes out last
    char ifName[kIgmpTextSize];  // 0: "vlan0.<id>" or "all"
    uint32_t value;              // 1: 1..18000
    char portName[kIgmpTextSize]; // 2
    char text[kIgmpTextSize];    // 3
    uint16_t field4;             // 4
    uint32_t field5;             // 5
    smi::SmiList32Field ifEntries;     // 6: head {continuation}, entries of 408
    smi::SmiList32Field entries1312;   // 7: entries of 1312
    smi::SmiList32Field staticPorts;   // 8: entries of 28
};

enum SmiIgmpField : uint32_t {
    kIgmpIfName = 0, kIgmpValue, kIgmpPortName, kIgmpText, kIgmpField4, kIgmpField5, kIgmpIfEntries,
    kIgmpEntries1312, kIgmpStaticPorts, kIgmpEndMarker = 31,
};

inline constexpr uint16_t kIgmpTypeFirst = 481;
inline constexpr uint16_t kIgmpTypeLast = 499;

int smi_encode_igmp_msg(uint8_t*& cursor, size_t& room, const SmiIgmpRecord& record);
int smi_decode_igmp_msg(const uint8_t*& cursor, size_t& remaining, SmiIgmpRecord& record);
int smi_parse_igmp_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2, SmiRecordCallback callback);
void smi_igmp_free_record(SmiIgmpRecord& record);

// Interface entry: little-endian at fixed offsets.
inline constexpr uint32_t kIgmpEntryLearned = 1u << 10;   // flags: the port at 24 is learned in the VLAN at 28
inline constexpr uint32_t kIgmpEntryState = 1u << 12;     // flags: the state at 400 and 404 is valid
inline constexpr uint32_t kIgmpStateSnooping = 1u << 12;  // state bits at 400
inline constexpr uint32_t kIgmpStateFastLeave = 1u << 14;
inline constexpr uint32_t kIgmpStateQuerier = 1u << 16;
inline constexpr uint32_t kIgmpStateNoReportSuppression = 1u << 17;
inline constexpr uint16_t kIgmpSnoopingOff = 1u << 1;     // bits at 404
uint32_t smiIgmpIfEntryPort(const SmiIgmpIfEntry& entry);  // at 24, 1-based
uint32_t smiIgmpIfEntryVid(const SmiIgmpIfEntry& entry);   // at 28
uint32_t smiIgmpIfEntryFlags(const SmiIgmpIfEntry& entry); // at 396
uint32_t smiIgmpIfEntryState(const SmiIgmpIfEntry& entry); // at 400
uint16_t smiIgmpIfEntryGlobal(const SmiIgmpIfEntry& entry); // at 404
// The port name from 4, never past the entry.
std::string_view smiIgmpStaticPortName(const SmiIgmpStaticPortEntry& entry);

namespace smi {
const TlvLayout& igmpLayout();
} // namespace smi
