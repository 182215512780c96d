// GpioLines over a private simulated board: the line table per module and hardware type,
// "if present" rows, names outside the map, and a second init.
#include "GpioLines.h"

#include "tvSwitch/board/TestBoard.h"

#include <gtest/gtest.h>

using tvswitch::board::profileFor;
using tvswitch::board::TestBoard;

namespace {

// The tests run GpioLines over a TestBoard that each of them builds from a hardware profile. The
// board comes first, then initGpioLines fills the map for a hardware type and module, and after
// that lines are read, written or looked up by logical name. Levels are checked from the other
// side through the board's model, which knows the lines by their kernel names. Two tests take a
// row out of the profile before the board is built, to get a line that the table names but the
// board lacks. The last test needs no GpioLines object, since it calls the static lookups.
struct TableCase {
    int hwType;
    int moduleType;
    std::vector<std::string> names;
};

TEST(GpioLines, TablePerModuleAndType)
{
    // Types 1 and 5 share the same 14 rows, and type 15 has the four rows of type 13 plus four for
    // its SFP cages. The last two rows expect an empty map for a pair that has no table.
    const TableCase cases[] = {
        {1, 1, {"VDC1", "VDC2", "DIP1", "DIP2", "DIP3", "DIP4", "DIP5", "DIP6", "DIP7", "DIP8", "DIP9", "RST_BTN",
                "RELAY1", "RELAY2"}},
        {5, 1, {"VDC1", "VDC2", "DIP1", "DIP2", "DIP3", "DIP4", "DIP5", "DIP6", "DIP7", "DIP8", "DIP9", "RST_BTN",
                "RELAY1", "RELAY2"}},
        {12, 2, {"IRQ_POE", "RSTOUT#_PHY", "RSTOUT#_SWITCH", "TK"}},
        {13, 3, {"VDC1", "VDC2", "RELAY1", "RST_BTN"}},
        {15, 3, {"VDC1", "VDC2", "RELAY1", "RST_BTN", "DETECT_SFP7", "DETECT_SFP8", "SFP7_READ_GPIO",
                 "SFP8_READ_GPIO"}},
        {12, 3, {}},  // module 3 with another type
        {1, 0, {}},   // unknown module
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE("hwType " + std::to_string(c.hwType) + " module " + std::to_string(c.moduleType));
        TestBoard board(profileFor(c.hwType, c.moduleType ? c.moduleType : 0));
        GpioLines lines;
        lines.initGpioLines(c.hwType, c.moduleType);
        // Equal counts together with the loop below make the check exact: when each listed name is
        // present and the sizes match, no extra row can be in the map.
        EXPECT_EQ(lines.size(), c.names.size());
        for (const std::string& name : c.names) {
            EXPECT_TRUE(lines.contains(name)) << name;
            EXPECT_GE(lines.getGpioLineFd(name), 0) << name;
        }
    }
}

TEST(GpioLines, RelaysDriveTheirKernelLines)
{
    TestBoard board(profileFor(5));
    GpioLines lines;
    lines.initGpioLines(5, 1);
    ASSERT_EQ(lines.size(), 14u);
    // The result 1 reports the write, not the level: writing 0 further down gives 1 as well.
    EXPECT_EQ(lines.writeGpioLine("RELAY1", 1), 1);
    EXPECT_EQ(board.model().getLine("Fehler 1"), 1);
    // The second relay must still be 0 here, which would show two swapped or shared rows.
    EXPECT_EQ(board.model().getLine("Fehler 2"), 0);
    EXPECT_EQ(lines.writeGpioLine("RELAY2", 1), 1);
    EXPECT_EQ(board.model().getLine("Fehler 2"), 1);
    EXPECT_EQ(lines.writeGpioLine("RELAY1", 0), 1);
    EXPECT_EQ(board.model().getLine("Fehler 1"), 0);
    EXPECT_STREQ(lines.getGpioLine("RELAY1").consumer_label, "Fehler 1");
}

TEST(GpioLines, InputsReadTheBoardAndEdgeLinesGiveEventDescriptors)
{
    TestBoard board(profileFor(15));
    GpioLines lines;
    lines.initGpioLines(15, 3);
    EXPECT_EQ(lines.readGpioLine("VDC1"), 1);
    // The level is changed after the init, so the next read proves that readGpioLine asks the line
    // and does not return a remembered value.
    board.model().setLine("power1", 0);
    EXPECT_EQ(lines.readGpioLine("VDC1"), 0);
    gpiohandle_request button = lines.getGpioLine("RST_BTN");
    EXPECT_EQ(button.flags, static_cast<uint32_t>(GPIOHANDLE_REQUEST_INPUT));
    EXPECT_GE(button.fd, 0);
    // Taking the button's line to 0 queues a falling edge on the descriptor that the init
    // requested, and readGpioEvent then fetches it from there.
    board.model().setLine("reset_button", 0);
    gpioevent_data event{};
    EXPECT_EQ(tvswitch::readGpioEvent(button.fd, event), 1);
    EXPECT_EQ(event.id, static_cast<uint32_t>(GPIOEVENT_EVENT_FALLING_EDGE));
}

TEST(GpioLines, MissingIfPresentLineGivesNoEntry)
{
    tvswitch::board::Profile profile = profileFor(15);
    // The row has to go before the TestBoard is built from the profile.
    std::erase_if(profile.lines, [](const auto& row) { return std::string(row.name) == "sfp8_read_gpio"; });
    TestBoard board(profile);
    GpioLines lines;
    lines.initGpioLines(15, 3);
    EXPECT_FALSE(lines.contains("SFP8_READ_GPIO"));
    EXPECT_TRUE(lines.contains("SFP7_READ_GPIO"));
    EXPECT_EQ(lines.writeGpioLine("SFP8_READ_GPIO", 1), 0);
    EXPECT_EQ(lines.getGpioLineFd("SFP8_READ_GPIO"), -1);
}

TEST(GpioLines, RowWithoutIfPresentIsKeptWithInvalidDescriptor)
{
    tvswitch::board::Profile profile = profileFor(5);
    std::erase_if(profile.lines, [](const auto& row) { return std::string(row.name) == "Fehler 2"; });
    TestBoard board(profile);
    GpioLines lines;
    lines.initGpioLines(5, 1);
    EXPECT_EQ(lines.size(), 14u);
    // The entry stays in the map, so the count is still 14 and only the descriptor shows that the
    // line is missing.
    EXPECT_EQ(lines.getGpioLineFd("RELAY2"), -1);
    EXPECT_EQ(lines.readGpioLine("RELAY2"), 0);
    // Here the write gives 1 although no line is behind the entry, whereas a name without an entry
    // gives 0. The result therefore tells whether the name is in the map.
    EXPECT_EQ(lines.writeGpioLine("RELAY2", 1), 1);
}

TEST(GpioLines, UnknownNamesChangeNothingAndSecondInitReplacesTheMap)
{
    TestBoard board(profileFor(15));
    GpioLines lines;
    lines.initGpioLines(15, 3);
    size_t before = lines.size();
    EXPECT_EQ(lines.readGpioLine("NO_SUCH_LINE"), 0);
    EXPECT_EQ(lines.writeGpioLine("NO_SUCH_LINE", 1), 0);
    EXPECT_EQ(lines.getGpioLine("NO_SUCH_LINE").fd, -1);
    // Lookups of an unknown name must not add an entry, as operator[] of a std::map would.
    EXPECT_EQ(lines.size(), before);
    EXPECT_FALSE(lines.contains("NO_SUCH_LINE"));

    // Going from 8 entries to 4 shows that a second init replaces the table and does not merge the
    // two.
    lines.initGpioLines(13, 3);
    EXPECT_EQ(lines.size(), 4u);
    EXPECT_FALSE(lines.contains("SFP7_READ_GPIO"));
    // The lines of the first table were given back and can be requested again.
    lines.initGpioLines(15, 3);
    EXPECT_EQ(lines.size(), before);
    EXPECT_GE(lines.getGpioLineFd("RELAY1"), 0);
}

TEST(GpioLines, EmptyAndUnknownKernelNamesAreNeverFound)
{
    TestBoard board(profileFor(5));
    unsigned offset = 0;
    EXPECT_EQ(GpioLines::findGpioChipLine("", offset), -1);
    // "Fehler" is only the beginning of "Fehler 1", so the lookup has to compare whole names.
    EXPECT_EQ(GpioLines::findGpioChipLine("Fehler", offset), -1);
    // The static lookups take kernel names: RELAY1 is a logical name, and the line behind it is
    // called "Fehler 1".
    EXPECT_FALSE(GpioLines::hasGpioLine("relay1"));
    EXPECT_TRUE(GpioLines::hasGpioLine("Fehler 1"));
}

} // namespace
