// The PoE controller's utilities over the clock seam and the library's sensor reader.
#include "PoeUtils.h"

#include "tvSwitch/seams/Clock.h"

#include <chrono>

namespace poe {

// Turns clock readings, sensor values and packet bytes into the forms the controller works with,
// keeping nothing between calls.
uint64_t getElapsedMs(uint64_t start)
{
    uint64_t now = static_cast<uint64_t>(tvswitch::monotonicMs());
    return start > now ? now : now - start;
}

void sleepMs(uint64_t ms)
{
    tvswitch::clockSource().sleepFor(std::chrono::milliseconds(ms));
}

DurationParts splitDuration(uint64_t ms)
{
    uint64_t hours = ms / 3'600'000;
    // What is left after the whole hours, below 3600: 3,723,004 ms gives 3723 - 3600 = 123 s, so 2
    // minutes and 3 seconds.
    uint64_t seconds = ms / 1000 - hours * 3600;
    DurationParts parts{};
    parts.hours = static_cast<uint32_t>(hours);
    parts.minutes = static_cast<uint32_t>(seconds / 60);
    parts.seconds = static_cast<uint32_t>(seconds % 60);
    parts.milliseconds = static_cast<uint32_t>(ms % 1000);
    return parts;
}

std::optional<double> readSystemTemperature(const std::string& path)
{
    std::optional<long> milli = tvswitch::readSensorValue(path);
    if (!milli)
        return std::nullopt;
    return static_cast<double>(*milli) / 1000.0;
}

uint16_t icmpChecksum(const uint8_t* data, size_t length)
{
    uint64_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint64_t>(data[i] << 8 | data[i + 1]);
    if (length % 2)
        sum += static_cast<uint64_t>(data[length - 1] << 8);
    // Carries are added back until none is left, as one pass can make a new one: 0x1FFFF folds to
    // 0x10000 and only then to 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

} // namespace poe
