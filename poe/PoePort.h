// PoePort: one PoE port as the controller, its guard and the segment writer see it: the
// codes found by detection and classification, the settings and the last measurements.
// The controller's main thread writes the fields; a guard thread switches the port's power
// and reads enabled and guardStart, which are atomic for it.
#pragma once

#include "PortGuard.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace poe {

class I2cDevice;

enum PortStatus : uint32_t {
    kStatusDetecting = 0,
    kStatusPowering = 1,
    kStatusPowered = 2,
    kStatusPowerDenied = 3,
    kStatusPowerOnFailed = 4,
    kStatusOvercurrent = 5,
    kStatusUnknown = 6,
    kStatusDisabled = 7,
    kStatusGuardRestart = 8,
};

enum PortPriority : uint32_t { kPriorityLow = 0, kPriorityMedium = 1, kPriorityHigh = 2, kPriorityCrit = 3 };

class PoePort {
public:
    explicit PoePort(I2cDevice* device) : device(device) {}
    virtual ~PoePort();
    PoePort(const PoePort&) = delete;
    PoePort& operator=(const PoePort&) = delete;

    // Reads detection, class, resistance, current and voltage into the fields.
    virtual void UpdateMeasurements() {}
    virtual bool IsPowered() { return false; }
    // Switches the port on or off and clears markedForRelease. Main thread or guard thread.
    virtual void SetPower(bool on) { (void)on; }
    virtual void ReadDetection() {}
    virtual void ReadClass() {}
    // mV and mA of the port's channels.
    virtual uint32_t GetVoltage() { return 0; }
    virtual uint32_t GetCurrent() { return 0; }

    // voltage × current / 1000 in unsigned 32-bit arithmetic, mW.
    uint32_t power() const { return voltage * current / 1000; }

    I2cDevice* device;                  // bus device of the port's node, not owned
    std::unique_ptr<PortGuard> guard;   // made by the controller with the port's settings
    uint32_t requestedClass = 0;
    uint32_t assignedClass = 0;
    uint32_t detection = 0;
    uint32_t status = kStatusDetecting;
    uint32_t priority = kPriorityLow;
    std::atomic<uint8_t> enabled{0};
    std::atomic<uint8_t> markedForRelease{0};
    std::atomic<uint8_t> guardStart{0};
    uint8_t firstChannel = 0;
    uint8_t physicalPort = 0;
    uint32_t voltage = 0;               // mV
    uint32_t current = 0;               // mA
    uint32_t resistance = 0;            // ohm
    uint32_t powerLimit = 0;            // W
    double reenableTemperature = 0.0;   // degrees C
};

} // namespace poe
