// Budget totals, the temperature and fan step, shedding and the GPIO lines of the PoE
// controller. "now" is one reading of the monotonic millisecond clock per operation.
#include "PoeChipControl.h"

#include "DeviceRecord.h"
#include "PoeTexts.h"
#include "tvSwitch/gpioChipScan.h"
#include "tvSwitch/seams/Gpio.h"

#include <cstdio>
#include <cstring>

namespace poe {
namespace {

constexpr const char* kFanLine = "FAN";
constexpr size_t kLineNameLength = 31;

// Names are cut both when stored and when compared, so a longer name still finds its own entry.
// Names equal in their first 31 characters share one entry.
std::string lineName(const std::string& name)
{
    return name.substr(0, kLineNameLength);
}

} // namespace

// lastTemperatureCheck starts at the current time, so the first full temperature step comes only
// after tempCheckCycle has passed.
PoeChipControl::PoeChipControl(FileLogger& logger, const PoeControlConfig& config)
    : minTempPowerLimit(config.minTempPowerLimit),
      maxTempPowerLimit(config.maxTempPowerLimit),
      familyOid(config.familyOid),
      deviceOid(config.deviceOid),
      vendorOid(config.vendorOid),
      fanStart(config.fanStart),
      fanStop(config.fanStop),
      critical(config.critical),
      criticalMin(config.criticalMin),
      criticalMax(config.criticalMax),
      chip(config.chip),
      tempCheckCycle(config.tempCheckCycle),
      powerDownCycle(config.powerDownCycle),
      tempCheckCycleUnit(config.tempCheckCycleUnit),
      powerDownCycleUnit(config.powerDownCycleUnit),
      chips(config.chips),
      portSettings(config.ports),
      logger(logger),
      lastTemperatureCheck(getElapsedMs(0)),
      powerBudget(config.minTempPowerLimit)
{
}

PoeChipControl::~PoeChipControl()
{
    closeGpioChip();
    for (const GpioLine& line : gpioLines)
        if (line.handle >= 0)
            tvswitch::gpio().release(line.handle);
}

// Class powers are in W, hence the factor 1000. Ports count here whether powered or not, unlike in
// UpdateUsedPower, which also goes by the requested class instead of the assigned one.
uint32_t PoeChipControl::GetReservedPower()
{
    uint32_t total = 0;
    for (const auto& port : ports)
        total += poeClassPowerOf(port->assignedClass) * 1000u;
    return total;
}

uint32_t PoeChipControl::GetConsumedPower()
{
    uint32_t total = 0;
    for (const auto& port : ports)
        total += port->power();
    return total;
}

void PoeChipControl::UpdateUsedPower()
{
    usedPower = 0;
    poweredPortCount = 0;
    for (const auto& port : ports) {
        if (!port->IsPowered())
            continue;
        usedPower = static_cast<uint16_t>(usedPower + poeClassPowerOf(port->requestedClass));
        ++poweredPortCount;
    }
}

// The more power is drawn, the cooler the system must stay. Between the two limits the value falls
// by 0.26875 °C per whole watt: 40,999 mW counts as 40 W and gives 99.75 - 10.75 = 89.0. The
// line's constants are fixed and do not follow the configured limits.
double PoeChipControl::GetAllowedTemperature(uint32_t totalPowerMw) const
{
    if (totalPowerMw >= minTempPowerLimit * 1000u)
        return criticalMin;
    if (totalPowerMw <= maxTempPowerLimit * 1000u)
        return criticalMax;
    return 99.75 - 0.26875 * static_cast<double>(totalPowerMw / 1000);
}

std::optional<size_t> PoeChipControl::lowerPriorityPortFrom(size_t start, uint32_t priority)
{
    for (size_t i = start; i < ports.size(); ++i) {
        PoePort& port = *ports[i];
        // Marked ports are passed over, as are unpowered ones, whose switch-off would free
        // nothing.
        if (port.priority < priority && !port.markedForRelease && port.IsPowered())
            return i;
    }
    return std::nullopt;
}

// Each round demands a strictly lower priority, so the search ends and the first of equals stays.
// With priorities 3, 1, 2, 1, a start at 0 and a bound of 4, it goes from index 0 to index 1 and
// stops there. On false, index is unchanged.
bool PoeChipControl::FindLowerPriorityPort(size_t& index, uint32_t priority)
{
    std::optional<size_t> found = lowerPriorityPortFrom(index, priority);
    if (!found)
        return false;
    // Each find searches on from itself for a port of still lower priority.
    while (found) {
        index = *found;
        logger.logToFileDetail("Found port %d with lower priority.", static_cast<int>(index + 1));
        found = lowerPriorityPortFrom(index, ports[index]->priority);
    }
    return true;
}

std::optional<double> PoeChipControl::systemTemperature() const
{
    return readSystemTemperature(systemTemperatureFile);
}

void PoeChipControl::ShedPortForTemperature()
{
    size_t index = 0;
    // The comparison is strict, so ports of priority Crit are never switched off for heat.
    if (!FindLowerPriorityPort(index, kPriorityCrit)) {
        logger.logToFile("Critical: No active port set, but temperature exceeds maximum allowed temp of %5.2f°C",
                         critical);
        return;
    }
    PoePort& port = *ports[index];
    logger.logToFileDetail("Disabling port %d due to temperature limits. System Temperature: %5.2f°C | TPS "
                           "Temperature: %5.2f°C",
                           static_cast<int>(index + 1), systemTemperature().value_or(0.0), chipTemperature);
    // Uses the slope of GetAllowedTemperature: with critical at 89.0 and a port drawing 8,000 mW
    // the result is 89.0 - 2.15 = 86.85. The draw has to be read before SetPower switches the port
    // off.
    port.reenableTemperature = critical - static_cast<double>(port.power()) * 0.26875 / 1000.0;
    port.SetPower(false);
}

void PoeChipControl::fanLine(const char* kind, double systemTemp, uint64_t duration, uint64_t total)
{
    DurationParts d = splitDuration(duration);
    DurationParts t = splitDuration(total);
    logger.logToFileDetail("%s | SystemTemp: %5.2f°C | DeviceTemp: %5.2f°C | Duration: %02d:%02d:%02d:%03d | Total: "
                           "%02d:%02d:%02d:%03d",
                           kind, systemTemp, chipTemperature, static_cast<int>(d.hours), static_cast<int>(d.minutes),
                           static_cast<int>(d.seconds), static_cast<int>(d.milliseconds), static_cast<int>(t.hours),
                           static_cast<int>(t.minutes), static_cast<int>(t.seconds), static_cast<int>(t.milliseconds));
}

void PoeChipControl::switchFanOn(uint64_t now, double systemTemp)
{
    fanOnTime = now;
    logger.logToFileDetail("FANACT | SystemTemp: %5.2f°C | DeviceTemp: %5.2f°C", systemTemp, chipTemperature);
    SetGpio(kFanLine, 1);
    fanActive = 1;
}

// Relies on fanRunTime as ControlTemperature set it earlier in the same turn; after a FANINF line
// it is 0, so that span is not added twice.
void PoeChipControl::switchFanOff(double systemTemp)
{
    fanTotalTime += fanRunTime;
    fanLine("FANDEA", systemTemp, fanRunTime, fanTotalTime);
    fanRunTime = 0;
    SetGpio(kFanLine, 0);
    fanActive = 0;
}

// Fan time is kept on every call, while the rest runs once per tempCheckCycle. Without a device
// record nothing is done at all, because the steps depend on the hardware version.
void PoeChipControl::ControlTemperature()
{
    const DeviceInfoStruct* device = deviceRecordOrSay();
    if (!device)
        return;
    int hwVersion = device->eepromData.hwVersion;
    uint64_t now = getElapsedMs(0);

    if (fanActive) {
        fanRunTime = now - fanOnTime;
        // First true at two full hours. Restarting fanOnTime then begins a new span; otherwise the
        // line would be logged on every turn and overlapping spans added to the total.
        if (splitDuration(fanRunTime).hours > 1) {
            fanTotalTime += fanRunTime;
            fanLine("FANINF", systemTemperature().value_or(0.0), fanRunTime, fanTotalTime);
            fanOnTime = now;
            // Counted in the total now; a switch-off in this step must not count it again.
            fanRunTime = 0;
        }
    }
    // The cycle must be exceeded, not just reached: with a last check at 1000 and a cycle of 500,
    // 1500 still returns and 1501 goes on.
    if (lastTemperatureCheck + tempCheckCycle >= now)
        return;

    uint32_t totalPower = GetConsumedPower();
    std::optional<double> reading = systemTemperature();
    double systemTemp = reading.value_or(0.0);
    chipTemperature = GetTemperature();
    lastTemperatureCheck = now;

    // Hardware version 1 keeps the configured critical temperature; later versions replace it here
    // by the one allowed for the present draw.
    if (hwVersion > 1) {
        critical = GetAllowedTemperature(totalPower);
        logger.logToFileDetail("Total Power: %d", static_cast<int>(totalPower));
        logger.logToFileDetail("Allowed Temperature: %f", critical);
    }

    if (!reading) {
        // An unknown board temperature is not a cool one: run the fan until the sensor reads again.
        if (!sensorMissingLogged_)
            logger.logToFile("System temperature unreadable (%s): fan on until it reads again",
                             systemTemperatureFile.c_str());
        // Logs the loss once per outage; the next good reading clears the flag.
        sensorMissingLogged_ = true;
        if (!fanActive)
            switchFanOn(now, systemTemp);
    } else {
        sensorMissingLogged_ = false;
        // Between fanStop and fanStart the fan keeps its state. With a start of 60 and a stop of
        // 50, 61 switches it on, 55 leaves it running and 49 switches it off.
        if (systemTemp > fanStart) {
            if (!fanActive)
                switchFanOn(now, systemTemp);
            else if (systemTemp < fanStop)
                switchFanOff(systemTemp);
        } else if (systemTemp < fanStop && fanActive) {
            switchFanOff(systemTemp);
        }
    }

    // Needs a real reading: the 0.0 used when there is none would be stored as the last
    // temperature and make the next rise look huge.
    if (reading && hwVersion > 1 && (lastRiseCheck == 0 || lastRiseCheck + powerDownCycle <= now)) {
        double rise = systemTemp - lastSystemTemperature;
        // Set when the temperature climbs at least as fast as at the previous check: a rise of 1.0
        // followed by 1.5 sets it, 1.5 followed by 1.0 leaves it as it was. Only the shedding step
        // below clears it.
        if (lastRise <= rise && rise > 0.0)
            temperatureRising = 1;
        lastRise = rise;
        lastSystemTemperature = systemTemp;
        lastRiseCheck = now;
    }

    // Reads lastShedTime at each call, so its second use below already sees a shed made in this
    // turn.
    auto shedPauseOver = [&] { return lastShedTime == 0 || lastShedTime + powerDownCycle <= now; };
    bool tooHot = chipTemperature >= chip || (reading && systemTemp > critical);
    // The chip's own limit works without a board reading. Hardware version 1 skips the rise check
    // above, so it is excused from the rising condition.
    if (tooHot && (temperatureRising || hwVersion == 1) && shedPauseOver()) {
        // 0 stands for never, so a shed at time 0 is stored as 1. The pause starts even if no port
        // could be switched off.
        lastShedTime = now ? now : 1;
        ShedPortForTemperature();
        temperatureRising = 0;
    }
    // A system temperature exactly at critical neither sheds a port nor allows power-up. An
    // unreadable sensor does not block power-up; the chip limit and the pause still apply.
    powerUpAllowed = (!reading || systemTemp < critical) && chipTemperature < chip && shedPauseOver();
}

void PoeChipControl::closeGpioChip()
{
    if (gpioChipDescriptor >= 0)
        tvswitch::gpio().closeChip(gpioChipDescriptor);
    // Resetting to -1 makes a repeated call harmless, which the destructor and FindGpioLine rely
    // on.
    gpioChipDescriptor = -1;
}

bool PoeChipControl::FindGpioLine(uint32_t& offset, const std::string& name)
{
    // Releases a chip left open by an earlier search before its descriptor is overwritten.
    closeGpioChip();
    logger.logToConsoleDetail("Opened %s", tvswitch::kGpioDevicesDir);
    tvswitch::GpioChipLine line;
    auto unreadable = [this](unsigned lineOffset) {
        logger.logToConsoleDetail("Unable to open line with offset %d", static_cast<int>(lineOffset));
    };
    if (!tvswitch::findGpioChipLine(name, line, unreadable))
        return false;
    gpioChipDescriptor = line.chipFd;
    offset = line.offset;
    logger.logToConsole("Found Chip Line at %s - offset %d", line.chipPath.c_str(), static_cast<int>(line.offset));
    return true;
}

void PoeChipControl::OpenGpio(const std::string& name)
{
    for (const GpioLine& line : gpioLines)
        if (line.name == lineName(name))
            return;
    GpioLine line{lineName(name), 0, -1};
    if (FindGpioLine(line.offset, name)) {
        gpiohandle_request request{};
        request.lineoffsets[0] = line.offset;
        request.lines = 1;
        request.flags = GPIOHANDLE_REQUEST_OUTPUT;
        request.default_values[0] = 0;
        std::snprintf(request.consumer_label, sizeof request.consumer_label, "%s", name.c_str());
        int result = tvswitch::gpio().requestLines(gpioChipDescriptor, request);
        if (result == 0)
            line.handle = request.fd;
        // The line handle is a descriptor of its own and stays valid after the chip is closed.
        closeGpioChip();
        logger.logToConsole("GPIO %s opened on line %d | ioctl = %d", name.c_str(), static_cast<int>(line.offset),
                            result);
    }
    // Stored even without a handle, so a later OpenGpio for the same name returns early and does
    // not try again.
    gpioLines.push_back(line);
}

void PoeChipControl::SetGpio(const std::string& name, int value)
{
    for (const GpioLine& line : gpioLines) {
        if (line.name != lineName(name))
            continue;
        gpiohandle_data data{};
        data.values[0] = static_cast<uint8_t>(value ? 1 : 0);
        if (line.handle >= 0)
            tvswitch::gpio().setValues(line.handle, data);
        logger.logToConsole("GPIO SET %s -> %d", name.c_str(), value);
        gpiohandle_data readBack{};
        // -1 in the log means no handle or a failed read, as opposed to a real level of 0 or 1.
        int level = line.handle >= 0 && tvswitch::gpio().getValues(line.handle, readBack) == 0 ? readBack.values[0] : -1;
        logger.logToConsole("GPIO GET %s -> %d", name.c_str(), level);
        return;
    }
}

} // namespace poe
