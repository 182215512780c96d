// PoE code tables both the configuration server and the PoE controller use unchanged: the
// power a class code reserves and the priority names; and the configuration server's names of
// the status, class, detection and guard-state codes. Lookups are bounded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tvswitch {

// Watts reserved by a port of each 4-bit class code.
inline constexpr std::array<uint16_t, 16> poeClassPower{0, 4, 7, 15, 30, 0, 15, 0, 40, 60, 75, 90, 60, 90, 0, 0};

// Port priorities 0..3.
inline constexpr std::array<const char*, 4> poePriorityNames{"Low", "Medium", "High", "Crit"};

// The configuration server's names of the codes the PoE segment carries.
inline constexpr std::array<const char*, 10> poeStatusNames{
    "STATUS_DETECTING", "STATUS_POWERING",    "STATUS_POWERED", "STATUS_POWERDENY", "STATUS_POWERFAIL",
    "STATUS_OVERCURRENT", "STATUS_UNKNOWN", "STATUS_DISABLED", "STATUS_RESTART",   "STATUS_GUARDFAIL"};

inline constexpr std::array<const char*, 16> poeClassNames{
    "CLASS_UNKNOWN",        "CLASS_1",              "CLASS_2",              "CLASS_3",
    "CLASS_4",              "CLASS_UNKNOWN",        "CLASS_0",              "CLASS_OVERCURRENT",
    "CLASS_5_4PAIR_SINGLE", "CLASS_6_4PAIR_SINGLE", "CLASS_7_4PAIR_SINGLE", "CLASS_8_4PAIR_SINGLE",
    "CLASS_4PLUS_TYPE1",    "CLASS_5_4PAIR_DUAL",   "CLASS_UNKNOWN",        "CLASS_MISMATCH"};

inline constexpr std::array<const char*, 16> poeDetectionNames{
    "DETECTION_UNKNOWN", "DETECTION_SHORT_CIRCUIT", "", "DETECTION_LOW", "DETECTION_VALID", "DETECTION_HIGH",
    "DETECTION_OPEN", "", "", "", "", "", "", "", "DETECTION_FAULT", ""};

inline constexpr std::array<const char*, 6> poeGuardStateNames{
    "GUARD_DISABLED",     "GUARD_IDLE",           "GUARD_PING_ACTIVE",
    "GUARD_DERVICE_OK",   "GUARD_DEVICE_REBOOTING", "GUARD_DEVICE_INACCESSIBLE"};

template <std::size_t N> constexpr const char* poeNameOf(const std::array<const char*, N>& table, uint32_t code)
{
    return code < N ? table[code] : "";
}

// The guard state's name; "GUARD_UNKNOWN" for a code outside the table.
constexpr const char* poeGuardStateName(uint32_t state)
{
    return state < poeGuardStateNames.size() ? poeGuardStateNames[state] : "GUARD_UNKNOWN";
}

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
