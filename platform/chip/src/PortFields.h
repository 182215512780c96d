// Where the drivers keep each port setting in the port's register block, so that a call's
// effect is exactly what a register read shows. Shared by both driver stand-ins.
#pragma once

#include <cstdint>

namespace tvchip {

struct PortField {
    uint8_t reg;
    uint8_t shift;
    uint8_t width;
};

inline constexpr PortField kPortState{4, 0, 2};      // 0 disabled, 1 blocking, 2 learning, 3 forwarding
inline constexpr PortField kEgressFlood{4, 2, 2};
inline constexpr PortField kIngressMode{8, 4, 2};
inline constexpr PortField kPortSpeed{1, 0, 2};
inline constexpr PortField kFlowControl{1, 6, 2};
inline constexpr PortField kLimitMode{9, 0, 2};
inline constexpr PortField kSchedMode{10, 0, 3};
inline constexpr PortField kPriRate[4] = {{12, 0, 16}, {13, 0, 16}, {14, 0, 16}, {15, 0, 16}};
inline constexpr PortField kEgressRate{16, 0, 16};
inline constexpr PortField ledField(int led) { return PortField{22, static_cast<uint8_t>((led & 1) * 4), 4}; }

inline uint16_t fieldMask(PortField f) { return static_cast<uint16_t>(((1u << f.width) - 1) << f.shift); }
inline uint32_t fieldGet(PortField f, uint16_t reg) { return (reg & fieldMask(f)) >> f.shift; }
inline uint16_t fieldSet(PortField f, uint16_t reg, uint32_t value)
{
    return static_cast<uint16_t>((reg & ~fieldMask(f)) | ((value << f.shift) & fieldMask(f)));
}

} // namespace tvchip
