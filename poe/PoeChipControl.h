// PoeChipControl: the controller-independent half of the PoE power control: the ports, the
// limits from the configuration, power totals, the allowed system temperature for the power
// drawn, the search for a lower-priority port, shedding for heat, the fan and the board's
// GPIO lines. Every interval runs on the monotonic clock. Main thread only; guard threads
// touch only their ports.
#pragma once

#include "FileLogger.h"
#include "PoeControlConfig.h"
#include "PoePort.h"
#include "PoeUtils.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace poe {

class PoeChipControl {
public:
    // Copies the configuration's settings; powerBudget := minTempPowerLimit. logger: not owned.
    PoeChipControl(FileLogger& logger, const PoeControlConfig& config);
    // Releases the GPIO handles.
    virtual ~PoeChipControl();
    PoeChipControl(const PoeChipControl&) = delete;
    PoeChipControl& operator=(const PoeChipControl&) = delete;

    virtual bool Initialize() { return true; }
    // One control turn. Result: true.
    virtual bool Process() { return true; }
    virtual bool UpdateMeasurements() { return true; }
    virtual uint8_t GetFirmwareVersion() { return firmwareRevision; }
    // Degrees C of the controller chip; 0.0 without a sensor.
    virtual double GetTemperature() { return 0.0; }
    virtual bool CheckFirmware() { return true; }
    virtual bool UpdateFirmware() { return true; }

    // mW reserved by the ports' assigned classes.
    uint32_t GetReservedPower();
    // mW the ports draw.
    uint32_t GetConsumedPower();
    // usedPower (W of the requested classes) and poweredPortCount over the powered ports.
    void UpdateUsedPower();
    // Degrees C allowed at a total power (mW).
    double GetAllowedTemperature(uint32_t totalPowerMw) const;
    // From index (inclusive) on, the powered, unmarked port with the lowest priority below
    // priority, the lowest index among equals. Result: true with index set to it.
    bool FindLowerPriorityPort(size_t& index, uint32_t priority);
    // Switches off the port FindLowerPriorityPort gives from 0 below Crit, lowering its
    // re-enable temperature; logs when there is none.
    void ShedPortForTemperature();
    // The temperature and fan step at the start of every control turn.
    void ControlTemperature();

    // GPIO lines by name. FindGpioLine leaves the line's chip open in gpioChipDescriptor.
    bool FindGpioLine(uint32_t& offset, const std::string& name);
    // Requests the line as an output driven low; a line not found or refused stays listed
    // without a handle, and setting it has no effect.
    void OpenGpio(const std::string& name);
    void SetGpio(const std::string& name, int value);

    // The system temperature as the controller reads it; nothing when the sensor is unreadable.
    std::optional<double> systemTemperature() const;

    struct GpioLine {
        std::string name;
        uint32_t offset = 0;
        int handle = -1;
    };

    std::vector<std::unique_ptr<PoePort>> ports;
    uint8_t minTempPowerLimit;
    uint8_t maxTempPowerLimit;
    uint32_t familyOid;
    uint32_t deviceOid;
    uint32_t vendorOid;
    double fanStart;
    double fanStop;
    double critical;            // the allowed system temperature now
    double criticalMin;
    double criticalMax;
    double chip;                // limit of the controller chip's own temperature
    uint64_t tempCheckCycle;    // ms
    uint64_t powerDownCycle;    // ms
    std::string tempCheckCycleUnit;
    std::string powerDownCycleUnit;
    std::vector<ChipConfig> chips;
    std::vector<PortConfig> portSettings;
    FileLogger& logger;
    std::vector<GpioLine> gpioLines;
    uint64_t fanRunTime = 0;    // ms
    uint64_t fanOnTime = 0;
    uint64_t fanTotalTime = 0;
    uint64_t lastShedTime = 0;  // 0: never
    uint64_t lastTemperatureCheck;
    uint8_t fanActive = 0;
    uint8_t powerUpAllowed = 1;
    uint8_t firmwareRevision = 0;
    uint16_t usedPower = 0;     // W
    uint16_t poweredPortCount = 0;
    uint16_t powerBudget;       // W
    int gpioChipDescriptor = -1;
    double chipTemperature = 0.0;
    // The rise check of the temperature step.
    uint64_t lastRiseCheck = 0;
    double lastSystemTemperature = 0.0;
    double lastRise = 0.0;
    uint8_t temperatureRising = 0;
    // Where the system temperature is read.
    std::string systemTemperatureFile = tvswitch::kSystemTemperatureFile;

private:
    std::optional<size_t> lowerPriorityPortFrom(size_t start, uint32_t priority);
    void fanLine(const char* kind, double systemTemp, uint64_t duration, uint64_t total);
    void switchFanOn(uint64_t now, double systemTemp);
    void switchFanOff(double systemTemp);
    void closeGpioChip();

    bool sensorMissingLogged_ = false;
};

} // namespace poe
