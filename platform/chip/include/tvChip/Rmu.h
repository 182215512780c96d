// Remote-management frames between the UMSD stand-in and the chip model. One header for
// every command: destination, source, EtherType 0xED5A, the device number in the low 5
// bits of byte 16, the sequence number in byte 19; then our own command encoding.
#pragma once

#include <cstdint>

namespace tvchip::rmu {

inline constexpr int kHeaderLength = 20;
inline constexpr int kDeviceByte = 16;
inline constexpr int kSequenceByte = 19;
// Request: command (u16 big-endian) at 20, item count at 22, continuation (u32) at 24,
// items from 28. Answer: the same fields, status (u16) at 28, items from 30.
inline constexpr int kCommandOffset = 20;
inline constexpr int kCountOffset = 22;
inline constexpr int kContinuationOffset = 24;
inline constexpr int kRequestItems = 28;
inline constexpr int kStatusOffset = 28;
inline constexpr int kAnswerItems = 30;
inline constexpr uint16_t kAtuDump = 0x0001;
// Register lists: items of command u16 (0x0200 read, 0x0100 write, 0x0001 wait for bit 0),
// device address u8, register u8, data u16.
inline constexpr uint16_t kMultiRegister = 0x0002;
inline constexpr int kRegisterItemLength = 6;
inline constexpr int kAtuItemLength = 16;
inline constexpr int kMaxFrame = 1514;
inline constexpr uint8_t kChipRmuMac[6] = {0x01, 0x50, 0x43, 0x00, 0x00, 0x00};

inline void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t* p, uint32_t v)
{
    put16(p, v >> 16);
    put16(p + 2, v);
}
inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t get32(const uint8_t* p) { return static_cast<uint32_t>(get16(p)) << 16 | get16(p + 2); }

} // namespace tvchip::rmu
