// The chip's remote management unit as the data plane answers it, and the registers whose
// reads and writes act: the ATU operation (global 11), the SMI PHY command (global 2 24/25),
// the interrupt causes (global 0 bit 7, global 2 register 0) behind the "IRQ_SWITCH" line.
#pragma once

#include "tvChip/ChipModel.h"
#include "tvDataplane/Frames.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tvdp {

inline constexpr int kGlobal2Device = 28;
inline constexpr uint8_t kChipSourceMac[6] = {0x60, 0x55, 0x44, 0x33, 0x22, 0x10};

class ChipRegisters {
public:
    // irqLine(level) drives the switch interrupt line: 0 while a cause is pending.
    ChipRegisters(tvchip::ChipState* chip, std::function<void(int)> irqLine);

    // The chip's power-on speed setting "not forced" where the model left register 1 at 0.
    void powerOn();
    // Result: true and *value; false for a bad address or an injected register fault.
    bool read(int device, int reg, uint16_t* value);
    bool write(int device, int reg, uint16_t value);
    // Sets the PHY and port status of a port's new link; with raise, also its interrupt cause.
    void linkChanged(int port, bool up, bool raise = true);

private:
    void phyCommand(uint16_t command);
    uint16_t* phyRegister(int phy, int reg);
    uint16_t statusWord(int port, bool up) const;

    tvchip::ChipState* chip_;
    std::function<void(int)> irqLine_;
    uint16_t c45Address_ = 0;
};

class RmuServer {
public:
    explicit RmuServer(ChipRegisters& registers) : registers_(registers) {}
    // The answer to one request frame from eth0, or nothing (*why says which drop).
    std::optional<std::vector<uint8_t>> answer(std::span<const uint8_t> request, Drop* why);

private:
    ChipRegisters& registers_;
};

} // namespace tvdp
