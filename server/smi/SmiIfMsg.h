// Records of the NSM interface and bridge family (types 4..57) and of the flow-control family
// (475..478) with their codecs and dumps. Pure codec on the shared TLV engine.
// Threads: any; no state and no lock. Codec results: bytes written or consumed, or -1955.
#pragma once

#include "SmiCodec.h"

#include <cstdint>

struct SmiIfRecord {
    uint32_t presence;
    char portName[20];          // 0
    uint32_t mtu;               // 1
    char bandwidthText[32];     // 2
    uint32_t flags;             // 3
    uint32_t autoneg;           // 4
    uint32_t bandwidth;         // 5
    uint32_t duplex;            // 6
    uint32_t mcast;             // 7
    uint32_t protocolState;     // 8
    uint32_t change;            // 9, low byte on the wire
    uint8_t statistics[168];    // 10
    uint32_t mdix;              // 11, low byte
    char bridgeName[16];        // 12
    uint16_t dbNum;             // 13
    uint8_t forward;            // 14
    uint8_t trafficClassTable[56]; // 15
    uint8_t ifField16;          // 16
    uint32_t bridgeTopologyType; // 17, low byte
    uint32_t bridgeType;        // 18, low byte
    uint32_t ifField19;         // 19, low byte
    uint32_t ifField20;         // 20, low byte
    uint32_t ifField21;         // 21, low byte
    uint8_t bridgePortState;    // 22
    uint32_t aggregatedMode;    // 23
    uint32_t lacpKey;           // 24
    uint8_t ifField25;          // 25
    uint32_t ifField26;         // 26, decode only
    uint32_t ifField27;         // 27, low byte
    uint32_t ifField28;         // 28, low byte
    uint32_t entryStats;        // 29, low byte
    uint8_t priority;           // 30
    uint8_t hwAddr[6];          // no TLV fills it; handed out by message 14
};

enum SmiIfField : uint32_t {
    kIfPortName = 0, kIfMtu, kIfBandwidthText, kIfFlags, kIfAutoneg, kIfBandwidth, kIfDuplex, kIfMcast,
    kIfProtocolState, kIfChange, kIfStatistics, kIfMdix, kIfBridgeName, kIfDbNum, kIfForward,
    kIfTrafficClassTable, kIfField16, kIfBridgeTopologyType, kIfBridgeType, kIfField19, kIfField20,
    kIfField21, kIfBridgePortState, kIfAggregatedMode, kIfLacpKey, kIfField25, kIfField26, kIfField27,
    kIfField28, kIfEntryStats, kIfPriority,
};

struct SmiFlowCtrlRecord {
    uint32_t presence;
    char portName[20];  // 0
    uint32_t direction; // 1
    uint32_t rxPause;   // 3
    uint32_t txPause;   // 4
};

enum SmiFlowCtrlField : uint32_t { kFcPortName = 0, kFcDirection = 1, kFcRxPause = 3, kFcTxPause = 4 };

inline constexpr uint16_t kIfTypeFirst = 4;
inline constexpr uint16_t kIfTypeLast = 57;
inline constexpr uint16_t kFcTypeFirst = 475;
inline constexpr uint16_t kFcTypeLast = 478;

int smi_encode_if_msg(uint8_t*& cursor, size_t& room, const SmiIfRecord& record);
int smi_decode_if_msg(const uint8_t*& cursor, size_t& remaining, SmiIfRecord& record);
int smi_parse_if_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2, SmiRecordCallback callback);

int smi_encode_flowctrl_msg(uint8_t*& cursor, size_t& room, const SmiFlowCtrlRecord& record);
int smi_decode_flowctrl_msg(const uint8_t*& cursor, size_t& remaining, SmiFlowCtrlRecord& record);
int smi_parse_flowctrl_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2,
                           SmiRecordCallback callback);

void smi_dump_if_msg(smi::SmiLog* log, const SmiIfRecord& record);
void smi_dump_flowctrl_msg(smi::SmiLog* log, const SmiFlowCtrlRecord& record);
