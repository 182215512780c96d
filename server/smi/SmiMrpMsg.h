// Record of the MRP family (types 568..575) with its codec and dump, on the shared TLV engine.
// The MRP daemon links the same codec for its side of the socket.
// Threads: any; no state and no lock. Codec results: bytes written or consumed, or -1955.
#pragma once

#include "SmiCodec.h"

#include <cstdint>

inline constexpr size_t kMrpDomainIdSize = 16;
inline constexpr size_t kMrpDomainBlockSize = 58;
inline constexpr size_t kMrpBlockNameSize = 52; // at most 51 characters and a NUL
inline constexpr size_t kMrpRingNameSize = 20;

struct SmiMrpRecord {
    uint32_t presence;
    uint8_t enable;                          // 0
    uint8_t reactOnLinkChange;               // 1
    uint16_t managerPriority;                // 2, big-endian on the wire
    uint8_t role;                            // 3: 2 manager, 1 client
    uint8_t ring1State;                      // 4
    uint8_t resetRoundTripDelay;             // 5
    uint8_t domainId[kMrpDomainIdSize];      // 6
    uint8_t domainBlock[kMrpDomainBlockSize]; // 7: name, then three u16 little-endian (accessors)
    uint8_t start;                           // 8
    uint8_t create;                          // 9
    char ring1Interface[kMrpRingNameSize];   // 10
    char ring2Interface[kMrpRingNameSize];   // 11
    uint8_t profinetOwned;                   // 12
    uint8_t ring2State;                      // 13
};

enum SmiMrpField : uint32_t {
    kMrpEnable = 0, kMrpReactOnLinkChange, kMrpManagerPriority, kMrpRole, kMrpRing1State,
    kMrpResetRoundTripDelay, kMrpDomainId, kMrpDomainBlock, kMrpStart, kMrpCreate, kMrpRing1Interface,
    kMrpRing2Interface, kMrpProfinetOwned, kMrpRing2State,
};

inline constexpr uint16_t kMrpTypeFirst = 568;
inline constexpr uint16_t kMrpTypeLast = 575;

// The three numbers of domainBlock after the name, each a u16 little-endian whatever the host,
// so both ends of either ABI agree.
enum class MrpBlockValue : uint8_t { LinkDownInterval = 0, LinkUpInterval = 1, LinkChangeCount = 2 };
uint16_t smiMrpBlockValue(const SmiMrpRecord& record, MrpBlockValue which);
void smiMrpSetBlockValue(SmiMrpRecord& record, MrpBlockValue which, uint16_t value);
// The name part of domainBlock: name (size bytes, copied as they stand; at most 51 used) and a
// zero 52nd byte. The read gives the bytes before the first NUL, at most 51.
void smiMrpSetBlockName(SmiMrpRecord& record, const char* name, size_t size);
size_t smiMrpBlockName(const SmiMrpRecord& record, char* out, size_t size);

int smi_encode_mrp_msg(uint8_t*& cursor, size_t& room, const SmiMrpRecord& record);
int smi_decode_mrp_msg(const uint8_t*& cursor, size_t& remaining, SmiMrpRecord& record);
int smi_parse_mrp_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2, SmiRecordCallback callback);

// Prints the record on standard output, whatever its presence bits.
void smi_mrp_dump_msg(const SmiMrpRecord& record);

namespace smi {
// Row descriptions of the record, for the request rows and the test tool.
const TlvLayout& mrpLayout();
} // namespace smi
