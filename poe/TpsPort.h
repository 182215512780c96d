// TpsPort: one four-pair PoE port made of two consecutive channels of a TPS23880 node. All
// register access goes through the node's I2cDevice; the mode register 0x12 is shared by the
// node's two ports, so SetPower changes it in one transaction of the device.
#pragma once

#include "PoePort.h"

#include <array>
#include <cstdint>

namespace poe {

class I2cDevice;

// Register numbers of one channel entry.
struct ChannelRegisters {
    uint8_t discovery;
    uint8_t assignedClass;
    uint8_t voltage;        // low byte; the high byte is the next register
    uint8_t current;        // low byte; the high byte is the next register
    uint8_t resistance;
};

// The entries of a port whose first channel is c (0 or 2). Entry 1 shares entry 0's
// discovery, class and resistance registers; only its voltage and current are channel c + 1's.
constexpr std::array<ChannelRegisters, 2> channelRegisters(uint8_t c)
{
    return {{{static_cast<uint8_t>(0x0C + c), static_cast<uint8_t>(0x4C + c), static_cast<uint8_t>(0x32 + 4 * c),
              static_cast<uint8_t>(0x30 + 4 * c), static_cast<uint8_t>(0x44 + c)},
             {static_cast<uint8_t>(0x0C + c), static_cast<uint8_t>(0x4C + c), static_cast<uint8_t>(0x36 + 4 * c),
              static_cast<uint8_t>(0x34 + 4 * c), static_cast<uint8_t>(0x44 + c)}}};
}

class TpsPort final : public PoePort {
public:
    // firstChannel: 0 for the node's first port, 2 for its second.
    TpsPort(I2cDevice& device, uint8_t firstChannel);

    void UpdateMeasurements() override;
    // Power-enable bit of either channel in register 0x10; false when the read fails.
    bool IsPowered() override;
    // 0x19 on or off bits, then the port's two mode fields of 0x12 set to automatic or off,
    // as one transaction; a failed read of 0x12 leaves it unwritten (logged).
    void SetPower(bool on) override;
    void ReadDetection() override;
    void ReadClass() override;
    uint32_t GetVoltage() override;
    uint32_t GetCurrent() override;
    uint32_t GetResistance();

    const std::array<ChannelRegisters, 2> channels;

private:
    uint32_t readRaw14(uint8_t lowRegister);
    uint8_t powerMask() const { return firstChannel == 0 ? 0x03 : 0x0C; }
    uint8_t modeBits() const { return firstChannel == 0 ? 0x0F : 0xF0; }

    I2cDevice& bus_;
};

} // namespace poe
