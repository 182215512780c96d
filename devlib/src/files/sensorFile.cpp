// Reading one integer from a sensor value file.
#include "tvSwitch/sensorFile.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tvswitch {

// Returns the decimal integer from the first line that starts with one, or no value when the file
// cannot be opened or has no such line.
std::optional<long> readSensorValue(const std::string& path)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!file)
        return std::nullopt;
    char line[50];
    while (std::fgets(line, sizeof line, file.get())) {
        char* end = nullptr;
        long value = std::strtol(line, &end, 10);
        // strtol leaves end at line when it converted nothing.
        if (end != line)
            return value;
    }
    return std::nullopt;
}

} // namespace tvswitch
