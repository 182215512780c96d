// The chip scan behind every program's named GPIO lines.
#include "tvSwitch/gpioChipScan.h"

#include "tvSwitch/seams/Gpio.h"

#include <cstring>

namespace tvswitch {

// Finds a GPIO line by name: findGpioChipLine walks the chip entries and findLineOnChip compares
// the names on one open chip. The first match ends the search, so entry order decides between
// duplicate names. On success the chip descriptor stays open and passes to the caller in found;
// chips without a match are closed.
bool findLineOnChip(int chipFd, const std::string& lineName, unsigned& offset, const UnreadableLine& unreadable)
{
    gpiochip_info chip{};
    // An empty name would match unnamed lines, and a longer one could not fit the kernel's field
    // with its terminator.
    if (lineName.empty() || lineName.size() >= sizeof(gpioline_info{}.name) || gpio().chipInfo(chipFd, chip) != 0)
        return false;
    for (unsigned line = 0; line < chip.lines; ++line) {
        gpioline_info info{};
        info.line_offset = line;
        // An unreadable line is reported and skipped, so later lines are still searched.
        if (gpio().lineInfo(chipFd, info) != 0) {
            if (unreadable)
                unreadable(line);
            continue;
        }
        if (std::strncmp(info.name, lineName.c_str(), sizeof info.name) == 0) {
            offset = line;
            return true;
        }
    }
    return false;
}

bool findGpioChipLine(const std::string& lineName, GpioChipLine& found, const UnreadableLine& unreadable)
{
    constexpr size_t kPathLimit = 128;
    Gpio& chips = gpio();
    for (const std::string& entry : chips.chipEntries()) {
        if (entry.empty() || entry[0] == '.')
            continue;
        std::string path = "/dev/" + entry;
        if (path.size() >= kPathLimit)
            continue;
        int chipFd = chips.openChip(path);
        if (chipFd < 0)
            continue;
        unsigned offset = 0;
        if (findLineOnChip(chipFd, lineName, offset, unreadable)) {
            found = {chipFd, path, offset};
            return true;
        }
        chips.closeChip(chipFd);
    }
    return false;
}

} // namespace tvswitch
