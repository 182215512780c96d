// Tps23880: the PoE controller for TPS23880 chips over i2c. Each configured chip has a reset
// line and nodes (i2c addresses of four channels each); every node carries two TpsPorts.
// It resets the chips, checks and downloads the firmware, and in every control turn powers
// classified devices within the budget, port and heat limits. Main thread only; the ports'
// guards switch their own ports through the nodes' devices.
#pragma once

#include "I2cDevice.h"
#include "PoeChipControl.h"
#include "PoeFirmware.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace poe {

// The five event registers of a node split into nibbles; byte 3 holds one
// classification-complete bit per channel.
struct NodeEvents {
    std::array<uint8_t, 9> bytes{};
};

class Tps23880 final : public PoeChipControl {
public:
    // Creates and connects the nodes and their ports, opens the reset lines (driven low) and
    // the fan line, gives every port its settings and guard, and runs the 5 s fan test.
    Tps23880(FileLogger& logger, const PoeControlConfig& config, FirmwareImages images = builtInFirmware());
    ~Tps23880() override;

    // Reset pulse, firmware check (download when the revision is not 2), node set-up, detection
    // restart. Result: false when the revision is unreadable or stays other than 2.
    bool Initialize() override;
    bool Process() override;
    bool UpdateMeasurements() override;
    double GetTemperature() override;
    // Result: true when the first node reports revision 2 (or there is no node).
    bool CheckFirmware() override;
    // Result: false without built-in images, after a failed write, or when a chip's revision
    // is not 2 afterwards.
    bool UpdateFirmware() override;

    // Powers the port at index within the budget, releasing lower-priority ports as needed.
    // Result: true when granted.
    bool RequestPower(size_t index);
    void RestartDetection();
    void ReadInterrupt(size_t node);
    void ReadEventRegisters(size_t node, uint8_t base);

    std::vector<std::unique_ptr<I2cDevice>> nodes;
    std::vector<uint8_t> nodeInterrupts;
    std::vector<NodeEvents> nodeEvents;
    uint8_t interruptMask = 0;
    uint8_t operatingMode = 0;
    uint64_t lastDetectionRestart = 0;
    // One flag per port: Process has switched it on because its settings enable it.
    std::vector<uint8_t> switchedOnPorts;

private:
    void judgePort(size_t node, size_t index, bool classified);
    void stepDownOvercurrent(size_t node, const PoePort& port);

    struct NodePorts {
        size_t first;
        size_t count;
    };
    std::vector<NodePorts> nodePorts_;
    std::vector<size_t> chipFirstNode_;
    FirmwareImages images_;
    bool revisionRead_ = false;
};

} // namespace poe
