// The board's temperature sensor as the event engine reads it: an hwmon input in
// milli-degrees, with the limit messages of the device's operating range.
#pragma once

#include <string>

inline constexpr double kTemperatureInvalid = 256.0;

// Degrees Celsius from the sensor file: -1.0 when it cannot be opened (logged once per run),
// 0.0 when no line reads as an integer, kTemperatureInvalid outside -125..125.
double getTemperature(const std::string& path);
