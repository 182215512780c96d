// The PoE controller's display texts of the codes it stores in a port: status, class and
// detection. Lookups are bounded; a code outside a table reads "". The class power and the
// priority names are the library's tables, shared with the configuration server.
#pragma once

#include "tvSwitch/poeTables.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace poe {

using tvswitch::poeClassPower;
using tvswitch::poeClassPowerOf;
using tvswitch::poePriorityNameOf;
using tvswitch::poePriorityNames;

// Status 8 is the guard's power cycle.
inline constexpr std::array<const char*, 9> poeStatusTexts{
    "Detecting", "Powering", "Powered", "Power-deny", "Power-on failed", "Overcurrent", "Unknown", "Disabled",
    "Guard restart"};

inline constexpr std::array<const char*, 16> poeClassTexts{
    "Unknown",
    "Class 1",
    "Class 2",
    "Class 3",
    "Class 4",
    "",
    "Class 0",
    "Overcurrent",
    "Class 5 - 4P Single",
    "Class 6 - 4P Single",
    "Class 7 - 4P Single",
    "Class 8 - 4P Single",
    "Class 4+ - Type1",
    "Class 5 - 4P Dual",
    "",
    "Mismatch",
};

inline constexpr std::array<const char*, 16> poeDetectionTexts{
    "Unknown", "Short Circuit", "", "Low", "Valid", "High", "Open", "", "", "", "", "", "", "", "Fault", ""};

constexpr const char* poeStatusText(uint32_t code) { return tvswitch::poeNameOf(poeStatusTexts, code); }
constexpr const char* poeClassText(uint32_t code) { return tvswitch::poeNameOf(poeClassTexts, code); }
constexpr const char* poeDetectionText(uint32_t code) { return tvswitch::poeNameOf(poeDetectionTexts, code); }

} // namespace poe
