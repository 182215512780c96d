// Record of the MSTP family (types 101..181) with its codec, dump and the accessors of the
// detail blocks the daemon fills. Two field sets: set-2 fields follow marker 31 on the wire.
// Threads: any; no state and no lock. Codec results: bytes written or consumed, or -1955.
#pragma once

#include "SmiCodec.h"

#include <cstdint>

inline constexpr size_t kMstpBridgeDetailsSize = 720;
inline constexpr size_t kMstpPortDetailsSize = 148;
inline constexpr size_t kMstpInstanceDetailsSize = 1076;
inline constexpr size_t kMstpPortInstanceDetailsSize = 120;
inline constexpr size_t kMstpConfigSize = 52;
inline constexpr size_t kMstpBitmapSize = 512;
inline constexpr size_t kMstpRegionNameSize = 32;

struct SmiMstpRecord {
    uint32_t presence;  // set 1; bit 31: set-2 fields follow
    uint32_t presence2; // set 2
    // Set 1. Scalars travel in four value bytes (vid in two) under the stated lengths.
    char portName[20];                   // 0
    char bridgeName[16];                 // 1
    uint16_t vid;                        // 2
    uint32_t ageingTime;                 // 3
    uint32_t instance;                   // 4
    uint32_t helloTime;                  // 5
    uint32_t maxAge;                     // 6
    uint32_t portEdge;                   // 7
    uint32_t forceVersion;               // 8
    uint32_t bridgePriority;             // 9
    uint32_t instancePriority;           // 10
    uint32_t forwardDelay;               // 11
    uint32_t instancePortPathCost;       // 12
    uint32_t instancePortRestrictedRole; // 13
    uint32_t instancePortRestrictedTcn;  // 14
    uint32_t portP2p;                    // 15
    uint32_t portPathCost;               // 16
    uint32_t portHelloTime;              // 17
    uint16_t portPriority;               // 18
    int16_t portRestrictedRole;          // 19, sign-extended on the wire
    int16_t portRestrictedTcn;           // 20, sign-extended
    uint32_t portRootGuard;              // 21
    uint8_t portBpduFilter;              // 22
    uint32_t disableValue;               // 23
    uint8_t portBpduGuard;               // 24
    uint8_t transmitHoldCount;           // 25
    uint32_t bridgeBpduGuard;            // 26
    uint32_t errdisableTimeout;          // 27
    uint32_t errdisableInterval;         // 28
    int16_t instancePortPriority;        // 29, sign-extended
    uint16_t revisionNumber;             // 30
    // Set 2.
    uint32_t maxHops;                                       // 0
    uint32_t portAutoEdge;                                  // 1
    char regionName[kMstpRegionNameSize];                   // 2
    uint8_t bridgeDetails[kMstpBridgeDetailsSize];          // 3
    uint8_t portDetails[kMstpPortDetailsSize];              // 4
    uint8_t instanceDetails[kMstpInstanceDetailsSize];      // 5
    uint8_t portInstanceDetails[kMstpPortInstanceDetailsSize]; // 6
    uint8_t mstConfig[kMstpConfigSize];                     // 7
    char macAddress[18];                                    // 8, not carried by the codec
    uint32_t bridgeBpduFilter;                              // 9
    uint8_t bridgeStatus;                                   // 10
    uint8_t instanceBitmap[kMstpBitmapSize];                // 11
    uint32_t value32;                                       // 12
};

enum SmiMstpField : uint32_t {
    kMstpPortName = 0, kMstpBridgeName, kMstpVid, kMstpAgeingTime, kMstpInstance, kMstpHelloTime, kMstpMaxAge,
    kMstpPortEdge, kMstpForceVersion, kMstpBridgePriority, kMstpInstancePriority, kMstpForwardDelay,
    kMstpInstancePortPathCost, kMstpInstancePortRestrictedRole, kMstpInstancePortRestrictedTcn, kMstpPortP2p,
    kMstpPortPathCost, kMstpPortHelloTime, kMstpPortPriority, kMstpPortRestrictedRole, kMstpPortRestrictedTcn,
    kMstpPortRootGuard, kMstpPortBpduFilter, kMstpDisableValue, kMstpPortBpduGuard, kMstpTransmitHoldCount,
    kMstpBridgeBpduGuard, kMstpErrdisableTimeout, kMstpErrdisableInterval, kMstpInstancePortPriority,
    kMstpRevisionNumber, kMstpMarker,
};

enum SmiMstpField2 : uint32_t {
    kMstpMaxHops = 0, kMstpPortAutoEdge, kMstpRegionName, kMstpBridgeDetails, kMstpPortDetails,
    kMstpInstanceDetails, kMstpPortInstanceDetails, kMstpMstConfig, kMstpMacAddress, kMstpBridgeBpduFilter,
    kMstpBridgeStatus, kMstpInstanceBitmap, kMstpValue32,
};

inline constexpr uint16_t kMstpTypeFirst = 101;
inline constexpr uint16_t kMstpTypeLast = 181;

int smi_encode_mstp_msg(uint8_t*& cursor, size_t& room, const SmiMstpRecord& record);
int smi_decode_mstp_msg(const uint8_t*& cursor, size_t& remaining, SmiMstpRecord& record);
int smi_parse_mstp_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2, SmiRecordCallback callback);

void smi_dump_mstp_msg(smi::SmiLog* log, const SmiMstpRecord& record);

// Values inside the detail blocks, read little-endian at their offsets (the daemon copies them
// in its host order, little-endian on this system). block is the whole block of its size.
struct MstpBridgeId {
    uint8_t bytes[8];
};
MstpBridgeId smiMstpBridgeDetailsId(const uint8_t* bridgeDetails);     // byte 87
MstpBridgeId smiMstpBridgeDetailsSecondId(const uint8_t* bridgeDetails); // byte 95; its MAC at 97..102
uint32_t smiMstpBridgeDetailsValue120(const uint8_t* bridgeDetails);
uint32_t smiMstpBridgeDetailsRootPort(const uint8_t* bridgeDetails);   // byte 132, 0: none
uint32_t smiMstpPortDetailsRole(const uint8_t* portDetails);           // byte 48, 0..5
uint32_t smiMstpPortDetailsValue56(const uint8_t* portDetails);
uint32_t smiMstpPortDetailsValue64(const uint8_t* portDetails);
int16_t smiMstpPortDetailsValue72(const uint8_t* portDetails);

namespace smi {
const TlvLayout& mstpLayout();
} // namespace smi
