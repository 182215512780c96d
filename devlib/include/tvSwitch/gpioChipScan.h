// The one search for a GPIO line by its kernel name: every chip listed in
// "/sys/bus/gpio/devices", line by line, through the GPIO seam. The programs' own line
// functions (requests, directions, messages) build on it.
#pragma once

#include <functional>
#include <string>

namespace tvswitch {

// Told the offset of each line whose information the chip refuses; the scan goes on.
using UnreadableLine = std::function<void(unsigned offset)>;

// A line found by the scan. chipFd stays open for the caller's request; the caller closes it.
struct GpioChipLine {
    int chipFd = -1;
    std::string chipPath;      // "/dev/" and the chip's entry name
    unsigned offset = 0;
};

// Whether the open chip has a line of that name (names longer than the kernel's field never
// match). Result: true with the offset.
bool findLineOnChip(int chipFd, const std::string& lineName, unsigned& offset, const UnreadableLine& unreadable = {});

// Scans the chips in directory order, skipping "." entries, paths of 128 characters or more and
// chips that cannot be opened or queried; a chip without the line is closed again.
// Result: true with the line and its chip left open; false when no chip has it.
bool findGpioChipLine(const std::string& lineName, GpioChipLine& found, const UnreadableLine& unreadable = {});

} // namespace tvswitch
