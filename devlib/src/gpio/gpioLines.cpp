// GPIO lines by kernel name: searched on gpiochip0..4 in order through the GPIO seam, requested
// in the direction of the line table, then released again so the next call can request it.
#include "tvSwitch/gpio.h"

#include "tvSwitch/gpioChipScan.h"
#include "tvSwitch/seams/Gpio.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using tvswitch::gpio;

enum class Direction { In, Out };

struct LineRow {
    const char* name;
    Direction direction;
};

constexpr LineRow kLineTable[] = {
    {"Power1", Direction::Out}, {"Power2", Direction::Out},
    {"DIP1", Direction::In}, {"DIP2", Direction::In}, {"DIP3", Direction::In}, {"DIP4", Direction::In},
    {"DIP5", Direction::In}, {"DIP6", Direction::In}, {"DIP7", Direction::In}, {"DIP8", Direction::In},
    {"DIP9", Direction::In},
    {"RST_Taster", Direction::In},
    {"Fehler 1", Direction::In}, {"Fehler 2", Direction::In},
    {"VDC1", Direction::Out}, {"VDC2", Direction::Out},
    {"RELAY1", Direction::Out},
    {"RSTOUT#_DSP", Direction::Out}, {"RSTOUT#_PHY", Direction::Out}, {"RSTOUT#_SWITCH", Direction::Out},
    {"TK", Direction::In},
    {"power1", Direction::Out}, {"power2", Direction::Out}, {"relay1", Direction::Out},
    {"reset_button", Direction::In},
    {"sfp9_read_gpio", Direction::Out}, {"sfp10_read_gpio", Direction::Out},
    {"detect_sfp9", Direction::In}, {"detect_sfp10", Direction::In},
};

constexpr const char* kChips[] = {"gpiochip0", "gpiochip1", "gpiochip2", "gpiochip3", "gpiochip4"};

// A line found on a chip: the chip stays open until the line is done with.
struct FoundLine {
    int chipFd = -1;
    const char* chip = nullptr;
    unsigned offset = 0;
    int handleFd = -1;      // -1: not requested by us (in use elsewhere, or the request failed)
    bool output = false;

    FoundLine() = default;
    FoundLine(const FoundLine&) = delete;
    FoundLine& operator=(const FoundLine&) = delete;
    ~FoundLine()
    {
        if (handleFd >= 0)
            gpio().release(handleFd);
        if (chipFd >= 0)
            gpio().closeChip(chipFd);
    }
};

void requestLine(FoundLine& line, Direction direction)
{
    gpiohandle_request request{};
    request.lineoffsets[0] = line.offset;
    request.lines = 1;
    bool out = direction == Direction::Out;
    request.flags = out ? GPIOHANDLE_REQUEST_OUTPUT : GPIOHANDLE_REQUEST_INPUT;
    std::snprintf(request.consumer_label, sizeof request.consumer_label, "%s", out ? "CONSUMER_OUT" : "CONSUMER_IN");
    if (gpio().requestLines(line.chipFd, request) != 0) {
        std::printf(out ? "%s:%d: Request line as output failed\n" : "%s:%d: Request line as input failed\n",
                    __func__, __LINE__);
        return;
    }
    line.handleFd = request.fd;
    line.output = out;
}

// Result: true with the line (requested unless it was in use already); false when a chip is
// missing, the name is not in the table, or no chip has it.
bool findGpioLine(const char* name, FoundLine& line)
{
    if (!name)
        return false;
    for (const char* chip : kChips) {
        int fd = gpio().openChip(std::string("/dev/") + chip);
        if (fd < 0) {
            std::printf("%s:%d: GPIO chip %s not present\n", __func__, __LINE__, chip);
            return false;
        }
        for (const LineRow& row : kLineTable) {
            unsigned offset = 0;
            if (std::strcmp(row.name, name) != 0 || !tvswitch::findLineOnChip(fd, name, offset))
                continue;
            line.chipFd = fd;
            line.chip = chip;
            line.offset = offset;
            gpioline_info info{};
            info.line_offset = offset;
            if (gpio().lineInfo(fd, info) == 0 && (info.flags & GPIOLINE_FLAG_KERNEL))
                return true;
            requestLine(line, row.direction);
            return true;
        }
        gpio().closeChip(fd);
    }
    return false;
}

// Result: the value 0 or 1, or -1 when the line is not ours to read.
int readValue(const FoundLine& line)
{
    gpiohandle_data data{};
    if (line.handleFd < 0 || gpio().getValues(line.handleFd, data) != 0)
        return -1;
    return data.values[0] ? 1 : 0;
}

} // namespace

extern "C" {

uint8_t tvSwitchLib_init_device_gpios(const char* name, uint8_t)
{
    FoundLine line;
    if (!findGpioLine(name, line)) {
        std::printf("%s:%d: gpio line is NULL\n", __func__, __LINE__);
        return 255;
    }
    gpioline_info info{};
    info.line_offset = line.offset;
    gpio().lineInfo(line.chipFd, info);
    int direction = (info.flags & GPIOLINE_FLAG_IS_OUT) ? 2 : 1;
    int used = (info.flags & GPIOLINE_FLAG_KERNEL) ? 1 : 0;
    std::printf("Name: %s Chip: %s Line: %d Direction: %d Used: %d Value: %d\n", name, line.chip,
                static_cast<int>(line.offset), direction, used, readValue(line));
    return 0;
}

uint8_t tvSwitchLib_set_gpio_value(const char* name, uint8_t value)
{
    FoundLine line;
    if (!findGpioLine(name, line)) {
        std::printf("%s:%d: gpio line is NULL\n", __func__, __LINE__);
        return 255;
    }
    gpiohandle_data data{};
    data.values[0] = value ? 1 : 0;
    if (line.handleFd < 0 || !line.output || gpio().setValues(line.handleFd, data) != 0) {
        std::printf("%s:%d: Set line output failed\n", __func__, __LINE__);
        return 255;
    }
    return 0;
}

uint8_t tvSwitchLib_get_gpio_value(const char* name, uint8_t)
{
    FoundLine line;
    if (!findGpioLine(name, line)) {
        std::printf("%s:%d: gpio line is NULL\n", __func__, __LINE__);
        return 255;
    }
    int value = readValue(line);
    if (value < 0) {
        std::printf("%s:%d: Read line input failed\n", __func__, __LINE__);
        return 255;
    }
    return static_cast<uint8_t>(value);
}

} // extern "C"
