// TpsPort on the register-map bus: the channel register table, power state, the measurement
// formulas at their edges, switching both ports of a node on and off, and a failed mode read.
#include "TpsPort.h"

#include "I2cDevice.h"
#include "testing/Fixture.h"

#include <gtest/gtest.h>


namespace poe {
namespace {

using testing::BusEvent;
using testing::kNode0;
using testing::outputOf;

// Drives TpsPort against a simulated register map: a test presets registers, calls the port, then
// checks the returned values, the port's fields or the logged transfers. The fixture connects one
// device to the node, and the ports built on it share its registers. Register contents persist
// within a test, so later checks in the measurement test rely on values left by earlier ones. The
// log is cleared just before the call under test, so that only its own transfers are counted.
class TpsPortTest : public testing::BusFixture {
protected:
    TpsPortTest() { EXPECT_TRUE(device.Connect(kNode0)); }
    I2cDevice device{"/dev/i2c-0", &logger};
};

bool sameRegisters(const ChannelRegisters& a, const ChannelRegisters& b)
{
    return a.discovery == b.discovery && a.assignedClass == b.assignedClass && a.voltage == b.voltage
           && a.current == b.current && a.resistance == b.resistance;
}

TEST(TpsPortRegisters, EntryOneSharesDiscoveryClassAndResistanceOfEntryZero)
{
    EXPECT_TRUE(sameRegisters(channelRegisters(0)[0], {0x0C, 0x4C, 0x32, 0x30, 0x44}));
    EXPECT_TRUE(sameRegisters(channelRegisters(0)[1], {0x0C, 0x4C, 0x36, 0x34, 0x44}));
    EXPECT_TRUE(sameRegisters(channelRegisters(2)[0], {0x0E, 0x4E, 0x3A, 0x38, 0x46}));
    EXPECT_TRUE(sameRegisters(channelRegisters(2)[1], {0x0E, 0x4E, 0x3E, 0x3C, 0x46}));
}

TEST_F(TpsPortTest, PowerStatusAndMeasurements)
{
    TpsPort first(device, 0);
    TpsPort second(device, 2);
    // Either of a port's two low bits is enough for powered; 0xF0 shows that the upper nibble is
    // ignored.
    struct PowerCase {
        uint8_t status;
        bool first, second;
    } powerCases[] = {{0x02, true, false}, {0x01, true, false}, {0x04, false, true}, {0x08, false, true},
                      {0xF0, false, false}, {0x0F, true, true}};
    for (const PowerCase& c : powerCases) {
        bus.set(kNode0, 0x10, c.status);
        // The cast prints the status as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(first.IsPowered(), c.first) << int(c.status);
        EXPECT_EQ(second.IsPowered(), c.second) << int(c.status);
    }

    // Voltage: 14 bits, low byte first, the larger channel.
    struct VoltageCase {
        uint8_t low, high;
        // 0x7FFF is cut to 0x3FFF, and 16383 * 3662 / 1000 gives 59994; 0x4000 has only a masked
        // bit set and so gives 0.
        uint32_t mv;
    } voltageCases[] = {{0xFF, 0x7F, 59994}, {0x00, 0x40, 0}, {0x00, 0x00, 0}, {0x34, 0x12, 0x1234 * 3662 / 1000}};
    for (const VoltageCase& c : voltageCases) {
        bus.set(kNode0, 0x3A, c.low);
        bus.set(kNode0, 0x3B, c.high);
        EXPECT_EQ(second.GetVoltage(), c.mv) << int(c.low) << " " << int(c.high);
    }
    // The port's other channel now reads full scale while 0x3A and 0x3B still hold 0x1234, which
    // is 17064. The larger value must win; a sum would give 77058.
    bus.set(kNode0, 0x3E, 0xFF);
    bus.set(kNode0, 0x3F, 0x3F);
    EXPECT_EQ(second.GetVoltage(), 59994u);

    // Current: each channel truncated on its own, then summed.
    for (uint8_t reg : {0x30, 0x34}) {
        bus.set(kNode0, reg, 3000 & 0xFF);
        bus.set(kNode0, static_cast<uint8_t>(reg + 1), 3000 >> 8);
    }
    // 3000 * 70190 / 1000000 is 210.57, cut to 210 per channel. Adding before the division would
    // give 421.
    EXPECT_EQ(first.GetCurrent(), 420u);

    // Resistance: 0xFF reads as nothing; the second read is channel c + 1's register.
    struct ResistanceCase {
        uint8_t r0, r1;
        // In the last row the larger count wins: 0x20 is 32, and 32 * 195.3125 is 6250. That row
        // stays in the registers for the UpdateMeasurements check below.
        uint32_t ohm;
    } resistanceCases[] = {{0xFF, 0x80, 25000}, {0x80, 0xFF, 25000}, {0xFF, 0xFF, 0}, {0x10, 0x20, 6250}};
    for (const ResistanceCase& c : resistanceCases) {
        bus.set(kNode0, 0x44, c.r0);
        bus.set(kNode0, 0x45, c.r1);
        EXPECT_EQ(first.GetResistance(), c.ohm) << int(c.r0) << " " << int(c.r1);
    }

    // Both discovery reads are of one register: 0x44 gives detection 4 and class 4.
    bus.set(kNode0, 0x0C, 0x44);
    // The assigned class is taken from the upper nibble, so 0x30 gives 3.
    bus.set(kNode0, 0x4C, 0x30);
    bus.set(kNode0, 0x10, 0x00);
    bus.clearLog();
    first.UpdateMeasurements();
    EXPECT_EQ(first.detection, 4u);
    EXPECT_EQ(first.requestedClass, 4u);
    EXPECT_EQ(first.assignedClass, 3u);
    EXPECT_EQ(first.resistance, 6250u);
    EXPECT_EQ(first.current, 420u);
    std::vector<uint8_t> read;
    for (const BusEvent& e : bus.log())
        if (e.kind == BusEvent::Read)
            read.push_back(e.reg);
    // Pins the exact order of transfers: discovery, class, resistance, current, voltage, with each
    // low byte before its high byte. Reordering the calls in UpdateMeasurements breaks this check.
    EXPECT_EQ(read, (std::vector<uint8_t>{0x0C, 0x0C, 0x4C, 0x4C, 0x44, 0x45, 0x30, 0x31, 0x34, 0x35, 0x32, 0x33,
                                          0x36, 0x37}));
}

TEST_F(TpsPortTest, SwitchingSetsThePowerButtonsAndOnlyThePortsModeFields)
{
    // The starting modes include the other port's nibble both set and clear, so a switch that
    // touched it would show: firstChannel 0 turned on over 0xF0 must end at 0xFF, and turned off
    // from 0xFF at 0xF0.
    struct Case {
        uint8_t firstChannel;
        bool on;
        uint8_t modeBefore;
        uint8_t buttons;
        uint8_t modeAfter;
    } cases[] = {
        {0, true, 0x00, 0x03, 0x0F}, {0, true, 0xF0, 0x03, 0xFF}, {0, false, 0xFF, 0x30, 0xF0},
        {2, true, 0x0F, 0x0C, 0xFF}, {2, true, 0x00, 0x0C, 0xF0}, {2, false, 0xFF, 0xC0, 0x0F},
    };
    for (const Case& c : cases) {
        TpsPort port(device, c.firstChannel);
        // Set beforehand so that the final check proves SetPower cleared it, for on and off alike.
        port.markedForRelease = 1;
        bus.set(kNode0, 0x12, c.modeBefore);
        bus.clearLog();
        port.SetPower(c.on);
        // Comparing the whole list also proves that 0x19 is written exactly once per switch.
        EXPECT_EQ(bus.writes(kNode0, 0x19), std::vector<uint8_t>{c.buttons}) << int(c.firstChannel) << c.on;
        EXPECT_EQ(bus.get(kNode0, 0x12), c.modeAfter) << int(c.firstChannel) << c.on;
        EXPECT_EQ(port.markedForRelease, 0);
    }
}

TEST_F(TpsPortTest, AFailedModeReadLeavesTheModeRegisterUnwritten)
{
    TpsPort port(device, 2);
    // The first port's bits are set, so a write based on an assumed mode of 0 would leave 0xF0 and
    // lose them.
    bus.set(kNode0, 0x12, 0x0F);
    bus.clearLog();
    bus.failNext(kNode0, 1, 0x12, true);
    std::string out = outputOf([&] { port.SetPower(true); });
    // The empty write list rules out even a write of the unchanged value, which the register check
    // below could not tell apart.
    EXPECT_TRUE(bus.writes(kNode0, 0x12).empty());
    EXPECT_EQ(bus.get(kNode0, 0x12), 0x0F);
    EXPECT_NE(out.find("SetPower() - mode register unreadable"), std::string::npos) << out;
}

} // namespace
} // namespace poe
