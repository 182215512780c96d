// The TPS23880 registers the controller and its ports use (8-bit registers of one node,
// channel c = 0..3). The per-channel registers are in TpsPort.h.
#pragma once

#include <cstdint>

namespace poe::tps {

inline constexpr uint8_t kInterrupt = 0x00;          // bit 4: classification complete
inline constexpr uint8_t kInterruptMask = 0x01;
inline constexpr uint8_t kPowerStatus = 0x10;        // bit c power enabled, bit 4 + c power good
inline constexpr uint8_t kOperatingMode = 0x12;      // bits 2c+1..2c: 0 off, 3 automatic
inline constexpr uint8_t kDisconnectEnable = 0x13;
inline constexpr uint8_t kDetectClassEnable = 0x14;
inline constexpr uint8_t kRestart = 0x18;            // bit c detection, bit 4 + c classification
inline constexpr uint8_t kPowerEnable = 0x19;        // bit c on, bit 4 + c off
inline constexpr uint8_t kPortPowerFields = 0x29;    // a 3-bit field per port: bits 0-2, 4-6
inline constexpr uint8_t kTemperature = 0x2C;
inline constexpr uint8_t kFirmwareRevision = 0x41;
inline constexpr uint8_t kRegister50 = 0x50;
inline constexpr uint8_t kDownloadControl = 0x60;
inline constexpr uint8_t kDownloadData = 0x61;
inline constexpr uint8_t kDownloadAddressLow = 0x62;
inline constexpr uint8_t kDownloadAddressHigh = 0x63;

} // namespace poe::tps
