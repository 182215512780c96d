// Sensor value files of sysfs (hwmon, iio): one decimal integer, such as millidegrees.
#pragma once

#include <optional>
#include <string>

namespace tvswitch {

// The board's temperature sensor as every program reads it (millidegrees Celsius).
inline constexpr const char* kSystemTemperatureFile = "/sys/bus/i2c/devices/0-0049/hwmon/hwmon0/temp1_input";

// The first line of the file (read in pieces of at most 49 characters) that begins with a
// decimal integer. Result: the value; nothing when the file cannot be opened or holds none.
std::optional<long> readSensorValue(const std::string& path);

} // namespace tvswitch
