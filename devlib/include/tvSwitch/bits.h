// Bit tests shared by the programs.
#pragma once

#include <cstdint>

namespace tvswitch {

// Bit n of value as 0 or 1; n below 0 reads bit 0 and n above 31 the sign bit.
constexpr int testBit(uint32_t value, int n)
{
    if (n < 0)
        n = 0;
    if (n > 31)
        n = 31;
    return (value >> n) & 1u ? 1 : 0;
}

} // namespace tvswitch
