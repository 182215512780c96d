// The controller maker's SRAM firmware for the TPS23880, embedded at build time from the
// images the build names (TV_POE_FIRMWARE_IMAGE1/2); empty when the build names none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace poe {

inline constexpr size_t kFirmwareImage1Size = 2048;
inline constexpr size_t kFirmwareImage2Size = 16384;

struct FirmwareImages {
    std::span<const uint8_t> first;
    std::span<const uint8_t> second;

    bool present() const { return first.size() == kFirmwareImage1Size && second.size() == kFirmwareImage2Size; }
};

// The images built into the program.
FirmwareImages builtInFirmware();

} // namespace poe
