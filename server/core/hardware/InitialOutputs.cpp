// Initial outputs of the board, as the start-up sets them before the drivers start.
#include "InitialOutputs.h"

#include "GpioLines.h"
#include "Leds.h"
#include "tvSwitch/deviceInfo.h"

#include <string>

namespace {

// Puts the board's outputs into their start states. initBoardOutputs first fills the LED table and
// the GPIO line map from the device information, and setInitialOutputs then writes through both.
// The order matters, because a write to a name without an entry is dropped.
constexpr int kSfpCage = 9;

using tvswitch::highestPortIndex;

} // namespace

void initBoardOutputs()
{
    leds().initLeds(deviceInfo.eepromData.hwType);
    gpioLines().initGpioLines(deviceInfo.eepromData.hwType, deviceInfo.moduleType);
    setInitialOutputs();
}

void setInitialOutputs()
{
    GpioLines& lines = gpioLines();
    Leds& panel = leds();
    lines.writeGpioLine("RELAY1", 1);
    lines.writeGpioLine("RELAY2", 1);
    // Every cage, the one at the highest index included.
    for (int port = 0; port <= highestPortIndex(); ++port) {
        if (deviceInfo.portType[port] != kSfpCage)
            continue;
        // The names carry the mapped number, not the index: a cage mapped to 7 drives
        // SFP7_READ_GPIO and LED-SPD-LED-SFP7.
        int number = deviceInfo.portMapping[port];
        lines.writeGpioLine("SFP" + std::to_string(number) + "_READ_GPIO", 0);
        panel.writeLed("LED-SPD-LED-SFP" + std::to_string(number), 1, kLedForce);
    }
    // One list serves the different hardware types, since writeLed ignores names that the type's
    // table lacks.
    for (const char* name : {"LED-STATUS", "LED-RING", "LED-VDC2", "LED-VDC"})
        panel.writeLed(name, 1, kLedForce);
    for (const char* name : {"LED-P0", "LED-P1", "LED-P2", "LED-P3", "LED-P4", "LED-P6", "LED-TK"})
        panel.writeLed(name, 0, kLedForce);
    panel.writeLed("LED-ERR", 1, kLedForce);
}
