// PoE code tables both the configuration server and the PoE controller use unchanged: the
// power a class code reserves and the priority names. Lookups are bounded.
#pragma once

#include <array>
#include <cstdint>

namespace tvswitch {

// Watts reserved by a port of each 4-bit class code.
inline constexpr std::array<uint16_t, 16> poeClassPower{0, 4, 7, 15, 30, 0, 15, 0, 40, 60, 75, 90, 60, 90, 0, 0};

// Port priorities 0..3.
inline constexpr std::array<const char*, 4> poePriorityNames{"Low", "Medium", "High", "Crit"};

// The class power of a code; 0 W for a code outside the table.
constexpr uint16_t poeClassPowerOf(uint32_t classCode)
{
    return classCode < poeClassPower.size() ? poeClassPower[classCode] : 0;
}

// The priority name; "" for a priority outside the table.
constexpr const char* poePriorityNameOf(uint32_t priority)
{
    return priority < poePriorityNames.size() ? poePriorityNames[priority] : "";
}

} // namespace tvswitch
