// Constants of the layer-2 frames the stack sends and receives: EtherTypes, FrameIDs and the
// DataStatus bits of cyclic real-time frames. Constants only.
#pragma once

#include <cstdint>

inline constexpr uint16_t kPnEtherType = 0x8892;
inline constexpr uint16_t kLldpEtherType = 0x88CC;
inline constexpr uint16_t kVlanEtherType = 0x8100;
inline constexpr uint16_t kEthernetHeader = 14;
inline constexpr uint16_t kVlanTagLength = 4;

inline constexpr uint16_t kFrameIdAlarmHigh = 0xFC01;
inline constexpr uint16_t kFrameIdAlarmLow = 0xFE01;
inline constexpr uint16_t kFrameIdDcpGetSet = 0xFEFD;
inline constexpr uint16_t kFrameIdDcpIdentifyReq = 0xFEFE;
inline constexpr uint16_t kFrameIdDcpIdentifyRsp = 0xFEFF;

// DataStatus bits.
inline constexpr uint8_t kDataStatusPrimary = 0x01;
inline constexpr uint8_t kDataStatusValid = 0x04;
inline constexpr uint8_t kDataStatusRun = 0x10;
inline constexpr uint8_t kDataStatusStationOk = 0x20;
// As built by the provider: primary, data valid, provider stop, no station problem.
inline constexpr uint8_t kDataStatusBuilt = 0x25;
// What a consumer passes to the application: primary, valid, run, station ok.
inline constexpr uint8_t kDataStatusGood = 0x35;
