// Switching and measuring one TPS23880 port.
#include "TpsPort.h"

#include "I2cDevice.h"
#include "Tps23880Registers.h"

#include <algorithm>

namespace poe {
namespace {

using namespace tps;

// Reads a four-pair port's detection, class, resistance, current and voltage over the node's I2C
// device, and switches its power. Each result is folded from two reads: the larger one for
// detection, class, voltage and resistance, the sum for current. UpdateMeasurements refreshes the
// port's stored fields in one pass, while SetPower groups its accesses in one transaction because
// the mode register also holds the other port's bits.
constexpr uint8_t kResistanceUnread = 0xFF;

uint8_t lowNibble(uint8_t v) { return v & 0x0F; }
uint8_t highNibble(uint8_t v) { return v >> 4; }

} // namespace

TpsPort::TpsPort(I2cDevice& device, uint8_t firstChannel)
    : PoePort(&device), channels(channelRegisters(firstChannel)), bus_(device)
{
    // An inherited member cannot go in the initializer list; powerMask() and modeBits() choose
    // their bits by it.
    this->firstChannel = firstChannel;
}

void TpsPort::UpdateMeasurements()
{
    ReadDetection();
    ReadClass();
    resistance = GetResistance();
    current = GetCurrent();
    voltage = GetVoltage();
}

bool TpsPort::IsPowered()
{
    uint8_t status = bus_.ReadRegister(kPowerStatus);
    return status & powerMask();
}

void TpsPort::SetPower(bool on)
{
    {
        I2cDevice::Transaction transaction = bus_.Begin();
        // The off bits are the on bits four places up: for firstChannel 2, 0x0C switches on and
        // 0xC0 switches off.
        transaction.WriteRegister(kPowerEnable, on ? powerMask() : static_cast<uint8_t>(powerMask() << 4));
        std::optional<uint8_t> mode = transaction.ReadRegisterChecked(kOperatingMode);
        if (mode) {
            // Only this port's nibble changes: switching firstChannel 2 off turns 0xFF into 0x0F.
            uint8_t value = on ? (*mode | modeBits()) : (*mode & static_cast<uint8_t>(~modeBits()));
            transaction.WriteRegister(kOperatingMode, value);
        } else {
            // Writing a guess would switch the node's other port as well.
            bus_.logger().logToFile("SetPower() - mode register unreadable, channel %d left in its mode",
                                    firstChannel);
        }
    }
    // Cleared even when the mode read failed.
    markedForRelease = 0;
}

void TpsPort::ReadDetection()
{
    uint8_t a = bus_.ReadRegister(channels[0].discovery);
    uint8_t b = bus_.ReadRegister(channels[1].discovery);
    detection = std::max(lowNibble(a), lowNibble(b));
    requestedClass = std::max(highNibble(a), highNibble(b));
}

void TpsPort::ReadClass()
{
    uint8_t a = bus_.ReadRegister(channels[0].assignedClass);
    uint8_t b = bus_.ReadRegister(channels[1].assignedClass);
    assignedClass = std::max(highNibble(a), highNibble(b));
}

uint32_t TpsPort::readRaw14(uint8_t lowRegister)
{
    uint32_t low = bus_.ReadRegister(lowRegister);
    uint32_t high = bus_.ReadRegister(static_cast<uint8_t>(lowRegister + 1));
    // Dropping the top two bits turns 0x7FFF into 0x3FFF and keeps the callers' products within 32
    // bits: at most 16383 * 70190 = 1149922770.
    return (low | high << 8) & 0x3FFF;
}

uint32_t TpsPort::GetVoltage()
{
    uint32_t result = 0;
    for (const ChannelRegisters& channel : channels)
        result = std::max(result, readRaw14(channel.voltage) * 3662 / 1000);
    return result;
}

uint32_t TpsPort::GetCurrent()
{
    uint32_t result = 0;
    for (const ChannelRegisters& channel : channels)
        result += readRaw14(channel.current) * 70190 / 1'000'000;
    return result;
}

uint32_t TpsPort::GetResistance()
{
    uint32_t first = bus_.ReadRegister(channels[0].resistance);
    if (first == kResistanceUnread)
        first = 0;
    uint32_t second = bus_.ReadRegister(static_cast<uint8_t>(channels[1].resistance + 1));
    if (second == kResistanceUnread)
        second = 0;
    // One count is worth 195.3125, so 0x80 gives 25000; multiplying before dividing keeps the
    // fraction until the end.
    return std::max(first, second) * 1'953'125 / 10'000;
}

} // namespace poe
