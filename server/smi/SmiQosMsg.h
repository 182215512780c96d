// Record of the QoS and rate-limit family (types 400..472) with its codec and dump, on the
// shared TLV engine. Two field sets: set-2 fields follow marker 31 on the wire; members of u32
// that travel as one byte go out as their low byte and come back zero-extended.
// Threads: any; no state and no lock. Codec results: bytes written or consumed, or -1955.
#pragma once

#include "SmiCodec.h"

#include <cstdint>

inline constexpr size_t kQosNameSize = 20;
inline constexpr size_t kQosBridgeNameSize = 16;
inline constexpr size_t kQosPolicyMapSize = 204;
inline constexpr size_t kQosClassMapSize = 184;
inline constexpr size_t kQosPolicyNamesSize = 200;
inline constexpr size_t kQosWeightsSize = 32;
inline constexpr size_t kQosCosMapSize = 8;
inline constexpr size_t kQosDscpMapSize = 64;

struct SmiQosRecord {
    uint32_t presence;  // set 1; bit 31: set-2 fields follow
    uint32_t presence2; // set 2
    uint8_t state;                          // 0
    char policyMap[kQosNameSize];           // 1
    uint8_t policyMapBlock[kQosPolicyMapSize]; // 2
    char classMap[kQosNameSize];            // 3
    uint8_t classMapBlock[kQosClassMapSize]; // 4
    uint32_t trafficType;                   // 5: also the rate-limit mode and the ingress frame bits
    uint32_t matchMode;                     // 6, low byte
    uint32_t rateUnit;                      // 7, low byte
    uint32_t rateValue;                     // 8
    uint32_t exceedAction;                  // 9, low byte
    uint32_t fcMode;                        // 10, low byte
    uint32_t commitBurst;                   // 11
    uint32_t excessBurst;                   // 12
    uint8_t portMode;                       // 13
    char portName[kQosNameSize];            // 14
    uint32_t userPrio;                      // 15
    uint8_t vlanPrio;                       // 16
    uint32_t regenPrio;                     // 17
    uint8_t cos;                            // 18
    uint8_t queue;                          // 19
    uint8_t forceTrustCos;                  // 20
    uint32_t frameType;                     // 21, low byte
    uint16_t vid;                           // 22
    uint32_t vlanPortMode;                  // 23, low byte
    uint8_t weight;                         // 24
    uint32_t direction;                     // 25, low byte
    uint8_t policyNames[kQosPolicyNamesSize]; // 26
    uint8_t dscp;                           // 27
    uint32_t trust;                         // 28, low byte
    uint32_t flag;                          // 29
    char bridgeName[kQosBridgeNameSize];    // 30
    // Set 2.
    uint8_t weights[kQosWeightsSize];       // 0
    uint8_t cosQueueMap[kQosCosMapSize];    // 1
    uint8_t dscpQueueMap[kQosDscpMapSize];  // 2
    uint32_t index;                         // 3
    uint32_t daMode;                        // 4, low byte
};

enum SmiQosField : uint32_t {
    kQosState = 0, kQosPolicyMap, kQosPolicyMapBlock, kQosClassMap, kQosClassMapBlock, kQosTrafficType,
    kQosMatchMode, kQosRateUnit, kQosRateValue, kQosExceedAction, kQosFcMode, kQosCommitBurst, kQosExcessBurst,
    kQosPortMode, kQosPortName, kQosUserPrio, kQosVlanPrio, kQosRegenPrio, kQosCos, kQosQueue, kQosForceTrustCos,
    kQosFrameType, kQosVid, kQosVlanPortMode, kQosWeight, kQosDirection, kQosPolicyNames, kQosDscp, kQosTrust,
    kQosFlag, kQosBridgeName, kQosMarker,
};

enum SmiQosField2 : uint32_t { kQosWeights = 0, kQosCosQueueMap, kQosDscpQueueMap, kQosIndex, kQosDaMode };

inline constexpr uint16_t kQosTypeFirst = 400;
inline constexpr uint16_t kQosTypeLast = 472;

int smi_encode_qos_msg(uint8_t*& cursor, size_t& room, const SmiQosRecord& record);
int smi_decode_qos_msg(const uint8_t*& cursor, size_t& remaining, SmiQosRecord& record);
int smi_parse_qos_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2, SmiRecordCallback callback);

void smi_dump_qos_msg(smi::SmiLog* log, const SmiQosRecord& record);

namespace smi {
const TlvLayout& qosLayout();
} // namespace smi
