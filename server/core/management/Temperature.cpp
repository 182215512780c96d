// Temperature sensor reader with the once-until-re-armed limit messages.
#include "Temperature.h"

#include "EventLog.h"
#include "Format.h"

#include <cstdio>
#include <cstdlib>

namespace {

// These flags live as long as the process, so repeated readings don't repeat a message.
// openFailureLogged stays set after the first failure, while the two limit flags are cleared again
// below.
bool openFailureLogged = false;
bool lowLogged = false;
bool highLogged = false;

} // namespace

double getTemperature(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) {
        if (!openFailureLogged)
            writeEventLog(3, kLogPrivate, 1067, "Can't open file: " + path, "getTemperature()");
        openFailureLogged = true;
        return -1.0;
    }
    char line[51];
    bool found = false;
    long milli = 0;
    // Passes over lines that don't start with a number: strtol leaves end at line when it converts
    // nothing.
    while (!found && std::fgets(line, sizeof line, file)) {
        char* end = nullptr;
        milli = std::strtol(line, &end, 10);
        found = end != line;
    }
    std::fclose(file);
    if (!found) {
        lowLogged = highLogged = false;
        return 0.0;
    }
    double degrees = static_cast<double>(milli) / 1000.0;
    if (degrees > 125.0 || degrees < -125.0)
        return kTemperatureInvalid;
    // Between a limit and its re-arm point the flags keep their value: 71.0 logs, 65.0 changes
    // nothing, a second 71.0 stays silent, and 59.9 clears both flags.
    if (degrees < -40.0 && !lowLogged) {
        writeEventLog(3, kLogPublic, 1127, formatText("temperature %.1f°C < %i°C!", degrees, -40), "getTemperature()");
        lowLogged = true;
    } else if (degrees > 70.0 && !highLogged) {
        writeEventLog(3, kLogPublic, 1128, formatText("temperature %.1f°C > %i°C!", degrees, 70), "getTemperature()");
        highLogged = true;
    } else if (degrees > -30.0 && degrees < 60.0) {
        lowLogged = highLogged = false;
    }
    return degrees;
}
