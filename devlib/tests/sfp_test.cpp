// The i2c layer and the SFP routines on a private simulated board with two cages behind the
// multiplexer: EEPROM reads, the part-number check, downshift as the PHY sees it.
#include "tvSwitch/board/TestBoard.h"
#include "tvSwitch/gpio.h"
#include "tvSwitch/i2c.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace tvswitch;
using namespace tvswitch::board;

namespace {

// Runs the i2c and SFP functions against a simulated board that each test builds for itself. The
// tests put module images into cages and raise a cage's GPIO line, which has to happen before a
// read because the line decides which cage the bus reaches. Results are checked through return
// codes, EEPROM bytes and the log of PHY accesses. This helper overwrites the 16-byte part field
// at offset 40 with raw bytes, so a case can hold zeros and unprintable values.
SfpImage withPartField(const uint8_t (&field)[16])
{
    SfpImage image = makeSfpImage("", 13, 0, 0, false);
    std::memcpy(image.eeprom + 40, field, 16);
    return image;
}

} // namespace

TEST(I2cDevice, OneBusPerProcessAndFailuresAsTheCallersSeeThem)
{
    TestBoard board(profileFor(14));
    EXPECT_EQ(i2c_device_deinit(), 0);   // nothing open
    EXPECT_EQ(i2c_device_init("/dev/i2c-7"), -1);
    EXPECT_EQ(i2c_device_set_address(0x50), -1);
    // A failed read is reported as 255, so by the value alone it looks the same as a byte that
    // really is 0xFF.
    EXPECT_EQ(i2c_device_read_reg(0), 255);
    ASSERT_EQ(i2c_device_init(i2c_bus), 0);
    ASSERT_EQ(i2c_device_init(i2c_bus), 0);   // a second open replaces the first
    // Setting the address succeeds although no module answers there; the failure shows at the
    // first transfer.
    EXPECT_EQ(i2c_device_set_address(0x50), 0);
    EXPECT_EQ(i2c_device_read_reg(0), 255);   // no cage routed
    EXPECT_EQ(i2c_device_write_reg(0, 1), -1);
    EXPECT_EQ(i2c_device_deinit(), 0);
    EXPECT_EQ(i2c_device_deinit(), 0);
}

TEST(SfpVendorName, PrintableUpToTheFirstZeroElseEmpty)
{
    struct Case {
        uint8_t field[16];
        int result;
        const char* text;
    };
    // Unlisted bytes of a field are zero, so "ABC" ends after three. 0x1F and 0x7F lie just
    // outside the printable range of 32 to 126, and one such byte before the first zero empties
    // the whole text, even after five good letters. A field that starts with zero is a success
    // with an empty text.
    const Case cases[] = {
        {{'A', 'B', 'C'}, 0, "ABC"},
        {{'S', 'W', '2', '8', '2', '5', 'D', 'I', '-', '1', '4', '2', ' ', ' ', ' ', ' '}, 0, "SW2825DI-142    "},
        {{0x7F, 'A'}, -1, ""},
        {{'A', 'B', 'C', 'D', 'E', 0x7F}, -1, ""},
        {{'A', 'B', 0, 0x7F}, 0, "AB"},   // nothing after the end is looked at
        {{'A', 0x1F}, -1, ""},
        {{0}, 0, ""},
    };
    TestBoard board(profileFor(14));
    board.model().setLine("sfp9_read_gpio", 1);
    for (const Case& c : cases) {
        board.model().insertSfp(9, withPartField(c.field));
        // A field without a zero uses all 16 bytes, trailing spaces included, and needs one more
        // for the terminator.
        char buffer[17];
        // The filling keeps a missing terminator from being hidden by a zero that happened to be
        // there.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(i2c_get_SFP_vendor_name(i2c_bus, buffer), c.result) << c.text;
        EXPECT_STREQ(buffer, c.text);
    }
    board.model().removeSfp(9);   // no module: every byte reads as 255
    char buffer[17];
    // 255 is outside the printable range, so an empty cage fails by the same check as a bad text.
    EXPECT_EQ(i2c_get_SFP_vendor_name(i2c_bus, buffer), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(i2c_get_SFP_vendor_name("/dev/i2c-9", buffer), -1);
}

TEST(SfpData, TheMultiplexerPicksTheCageAndAnEmptyCageReads255)
{
    TestBoard board(profileFor(14));
    board.model().insertSfp(9, makeSfpImage("NINE", 13, 10, 0, false));
    // The three numbers land at bytes 12, 14 and 16: here 25, 0 and 5. The name is padded with
    // spaces, hence the "TEN " compared below.
    board.model().insertSfp(10, makeSfpImage("TEN", 25, 0, 5, false));
    uint8_t data[64];

    ASSERT_EQ(tvSwitchLib_set_gpio_value("sfp10_read_gpio", 1), 0);
    ASSERT_EQ(readSfpData(data), 0);
    EXPECT_EQ(std::memcmp(data + 40, "TEN ", 4), 0);
    EXPECT_EQ(data[12], 25);
    EXPECT_EQ(data[16], 5);

    // The first line goes down before the other goes up, so the two cages are not selected
    // together.
    tvSwitchLib_set_gpio_value("sfp10_read_gpio", 0);
    tvSwitchLib_set_gpio_value("sfp9_read_gpio", 1);
    ASSERT_EQ(readSfpData(data), 0);
    EXPECT_EQ(std::memcmp(data + 40, "NINE", 4), 0);
    EXPECT_EQ(data[14], 10);

    board.model().removeSfp(9);
    // An empty cage is not an error for readSfpData: it returns 0, and the caller has to recognise
    // the 255s.
    ASSERT_EQ(readSfpData(data), 0);
    for (uint8_t b : data)
        ASSERT_EQ(b, 255);
    EXPECT_EQ(readSfpData(nullptr), -1);
}

TEST(SfpDownshift, ThePhySeesReadModifyWriteThenReset)
{
    TestBoard board(profileFor(15));
    board.model().insertSfp(7, makeSfpImage("COPPER", 13, 0, 0, true));
    board.model().setLine("sfp7_read_gpio", 1);
    ASSERT_EQ(i2c_set_Carmond_SFP_downshift(i2c_bus), 0);
    struct Expect {
        uint8_t write, reg, byte;
    };
    // Registers travel high byte first. The read gives 0x0C60; clearing bit 11 makes 0x0460 and
    // setting bits 8 to 10 makes 0x0760, which is written back. Then 0x8000 goes to register 0,
    // whose top bit is the standard PHY reset; the new setting is written before it.
    const Expect expected[] = {{0, 20, 0x0C}, {0, 20, 0x60}, {1, 20, 0x07}, {1, 20, 0x60}, {1, 0, 0x80}, {1, 0, 0x00}};
    auto log = board.model().phyLog(7);
    ASSERT_EQ(log.size(), std::size(expected));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].write, expected[i].write) << i;
        EXPECT_EQ(log[i].reg, expected[i].reg) << i;
        EXPECT_EQ(log[i].byte, expected[i].byte) << i;
    }
    EXPECT_EQ(board.model().getPhyRegister(7, 20), 0x0760);

    // Set bits above stay, bit 11 goes.
    board.model().setPhyRegister(7, 20, 0xF8FF);
    ASSERT_EQ(i2c_set_Carmond_SFP_downshift(i2c_bus), 0);
    // From 0xF8FF, clearing bit 11 gives 0xF0FF and setting bits 8 to 10 gives 0xF7FF; the other
    // bits are unchanged.
    EXPECT_EQ(board.model().getPhyRegister(7, 20), 0xF7FF);

    // A fibre module has no PHY: nothing is written.
    board.model().insertSfp(7, makeSfpImage("FIBRE", 13, 10, 0, false));
    // Counted after the module change, so the comparison covers the downshift call alone.
    size_t before = board.model().phyLog(7).size();
    EXPECT_EQ(i2c_set_Carmond_SFP_downshift(i2c_bus), -1);
    EXPECT_EQ(board.model().phyLog(7).size(), before);
    EXPECT_EQ(i2c_set_Carmond_SFP_downshift("/dev/i2c-9"), -1);
}
