// CRC-32 of the EEPROM records: reflected polynomial 0xEDB88320, table-driven.
#include "tvSwitch/deviceInfo.h"

#include <array>

namespace {

// Entry n is what eight low-bit-first shift steps make of the byte value n. For n = 128 the single
// set bit reaches bit 0 only on the last step, so that entry is 0xEDB88320 itself.
constexpr std::array<uint32_t, 256> makeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr auto kTable = makeTable();

} // namespace

extern "C" unsigned long crc32(unsigned long crc, const unsigned char* data, unsigned int length)
{
    if (!data)
        return 0;
    // This inversion undoes the one at the return, so passing an earlier result as crc continues
    // that checksum; 0 starts a new one.
    uint32_t c = static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
    for (unsigned int i = 0; i < length; ++i)
        c = kTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}
