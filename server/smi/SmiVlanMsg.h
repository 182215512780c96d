// Record of the VLAN family (types 62..84, replies 60..98) with its codec, dump and the
// accessors of the daemon's 248-byte VLAN entry. Field 25 is a list of entries behind a head
// of four u32 (continuation count, first id, last id, entry count); a decoded record owns it
// (free it with smi_vlan_free_record). Entries travel raw in the daemon's byte order.
// Threads: any; no state and no lock. Codec results: bytes written or consumed, -1955, or
// -1959 when an entry cannot be allocated.
#pragma once

#include "SmiCodec.h"

#include <cstdint>
#include <string_view>

inline constexpr size_t kVlanEntrySize = 248;
inline constexpr size_t kVlanBlockSize = 512;
inline constexpr size_t kVlanNameMax = 50;
inline constexpr size_t kVlanEntryMembersMax = 11; // member texts that fit an entry

struct SmiVlanEntry {
    uint8_t bytes[kVlanEntrySize];
};

struct SmiVlanRecord {
    uint32_t presence;
    char bridgeName[16];               // 0
    char vlanName[kVlanNameMax + 1];   // 1, 50 bytes on the wire
    uint16_t vid;                      // 2, four wire bytes
    uint32_t state;                    // 3, low byte
    uint32_t type;                     // 4, low byte
    uint32_t portMode;                 // 5, low byte: 1 untagged, 2 tagged
    uint32_t portSubmode;              // 6, low byte
    char portName[21];                 // 7, 20 bytes on the wire
    uint32_t frameType;                // 8
    uint32_t ingressFilter;            // 9, low byte
    uint32_t egressType;               // 10, low byte
    uint8_t bridgeBlock[kVlanBlockSize]; // 11
    SmiVlanEntry entry;                // 13
    uint8_t block14[1068];             // 14
    uint8_t block15[1060];             // 15
    uint32_t field16;                  // 16, low byte
    uint32_t field17;                  // 17, low byte
    uint8_t block18[kVlanBlockSize];   // 18
    uint8_t block19[kVlanBlockSize];   // 19
    uint16_t field20;                  // 20
    uint32_t field21;                  // 21
    uint32_t addingOption;             // 22
    uint16_t field23;                  // 23, four wire bytes
    uint16_t field24;                  // 24, four wire bytes
    smi::SmiList32Field vlans;         // 25: head {continuation, first id, last id}, entries of 248
};

enum SmiVlanField : uint32_t {
    kVlanBridgeName = 0, kVlanName, kVlanVid, kVlanState, kVlanType, kVlanPortMode, kVlanPortSubmode,
    kVlanPortName, kVlanFrameType, kVlanIngressFilter, kVlanEgressType, kVlanBridgeBlock, kVlanEntry = 13,
    kVlanBlock14, kVlanBlock15, kVlanField16, kVlanField17, kVlanBlock18, kVlanBlock19, kVlanField20,
    kVlanField21, kVlanAddingOption, kVlanField23, kVlanField24, kVlanList,
};

// The head numbers of field 25.
enum SmiVlanListHead : size_t { kVlanListContinuation = 0, kVlanListFirst, kVlanListLast };

inline constexpr uint16_t kVlanTypeFirst = 60;
inline constexpr uint16_t kVlanTypeLast = 98;

int smi_encode_vlan_msg(uint8_t*& cursor, size_t& room, const SmiVlanRecord& record);
// Decodes into a zeroed record, which then owns its list; on failure nothing stays allocated.
int smi_decode_vlan_msg(const uint8_t*& cursor, size_t& remaining, SmiVlanRecord& record);
// Decodes, hands the record to the callback, frees its list.
int smi_parse_vlan_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2, SmiRecordCallback callback);
void smi_vlan_free_record(SmiVlanRecord& record);

void smi_dump_vlan_msg(smi::SmiLog* log, const SmiVlanRecord& record);

// Entry accessors: little-endian at fixed offsets; texts never read past their field.
std::string_view smiVlanEntryName(const SmiVlanEntry& entry);          // at 0, at most 51 bytes
uint16_t smiVlanEntryId(const SmiVlanEntry& entry);                    // at 52
size_t smiVlanEntryMemberCount(const SmiVlanEntry& entry);             // at 240, at most 11
std::string_view smiVlanEntryMember(const SmiVlanEntry& entry, size_t i); // "eth<n>(u|t)" at 64 + 16 i
// The port number and tagging of a member text; false when it does not read as "eth<n>(u|t)".
bool smiVlanEntryMemberPort(std::string_view member, uint32_t& port, bool& tagged);

namespace smi {
const TlvLayout& vlanLayout();
} // namespace smi
