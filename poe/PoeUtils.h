// Small utilities the PoE controller shares: elapsed time and sleeps on the monotonic clock
// of the clock seam, splitting a duration for log lines, the system temperature and the
// Internet checksum. No state; any thread.
#pragma once

#include "tvSwitch/bits.h"
#include "tvSwitch/sensorFile.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace poe {

using tvswitch::testBit;

// Milliseconds of the monotonic clock since start; now itself when start lies ahead of now,
// so getElapsedMs(0) is the clock's reading. Intervals never follow a set wall clock.
uint64_t getElapsedMs(uint64_t start);

// Sleeps ms on the monotonic clock (a fake clock advances instead).
void sleepMs(uint64_t ms);

// A millisecond count as hours, minutes, seconds and milliseconds.
struct DurationParts {
    uint32_t hours;
    uint32_t minutes;
    uint32_t seconds;
    uint32_t milliseconds;
};
DurationParts splitDuration(uint64_t ms);

// The board's temperature sensor in degrees C. Result: nothing when the file is missing or
// holds no integer.
std::optional<double> readSystemTemperature(const std::string& path = tvswitch::kSystemTemperatureFile);

// The RFC 1071 checksum of the bytes (16-bit words high byte first, an odd last byte padded
// with zero). Result: the value for the checksum field, to be stored high byte first.
uint16_t icmpChecksum(const uint8_t* data, size_t length);

} // namespace poe
