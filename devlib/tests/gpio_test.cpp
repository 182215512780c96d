// GPIO lines by name and the legacy GPIO table, on a private simulated board: the chip search
// order and where it stops, requests in the table's direction, values seen across processes.
#include "../src/gpio/legacyGpioTable.h"
#include "tvSwitch/board/TestBoard.h"
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/gpio.h"
#include "tvSwitch/seams/I2c.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace tvswitch;
using namespace tvswitch::board;

namespace {

// Counts the chips the search opens.
class CountingGpio final : public Gpio {
public:
    // Unlike a wrapper that installs itself, this one needs the test to call setGpio before use
    // and to put the board's own GPIO back before it goes out of scope.
    explicit CountingGpio(Gpio& inner) : inner(inner) {}
    std::vector<std::string> chipEntries() override { return inner.chipEntries(); }
    int openChip(const std::string& path) override
    {
        // The path is noted before the open, so a chip that cannot be opened appears in the list
        // too.
        opened.push_back(path);
        return inner.openChip(path);
    }
    int closeChip(int fd) override { return inner.closeChip(fd); }
    int chipInfo(int fd, gpiochip_info& i) override { return inner.chipInfo(fd, i); }
    int lineInfo(int fd, gpioline_info& i) override { return inner.lineInfo(fd, i); }
    int requestLines(int fd, gpiohandle_request& r) override { return inner.requestLines(fd, r); }
    int requestEvents(int fd, gpioevent_request& r) override { return inner.requestEvents(fd, r); }
    int getValues(int fd, gpiohandle_data& d) override { return inner.getValues(fd, d); }
    int setValues(int fd, const gpiohandle_data& d) override { return inner.setValues(fd, d); }
    int release(int fd) override { return inner.release(fd); }
    Gpio& inner;
    std::vector<std::string> opened;
};

// The caller chooses which of the five chips exist. The last number of each line is its starting
// value, so reset_button begins at 1.
Profile lineOnChip3(std::vector<bool> present = {true, true, true, true, true})
{
    Profile p;
    p.chipPresent = std::move(present);
    p.lines = {{3, 18, "reset_button", 1}, {0, 4, "relay1", 0}, {2, 1, "detect_sfp9", 1}, {2, 2, "sfp9_read_gpio", 0}};
    return p;
}

// These functions report on standard output as well as through their result, so the text is
// returned and the result goes into the reference.
std::string captured(uint8_t (*f)(const char*, uint8_t), const char* name, uint8_t arg, uint8_t& result)
{
    testing::internal::CaptureStdout();
    result = f(name, arg);
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(GpioLines, ALineIsFoundOnTheChipThatHasIt)
{
    TestBoard board(lineOnChip3());
    uint8_t rc = 0;
    std::string out = captured(tvSwitchLib_init_device_gpios, "reset_button", 0, rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "Name: reset_button Chip: gpiochip3 Line: 18 Direction: 1 Used: 1 Value: 1\n");
    EXPECT_EQ(tvSwitchLib_get_gpio_value("reset_button", 0), 1);
    // Changed in the board model, not through the library, so the next read shows that the value
    // is fetched anew each time.
    board.model().setLine("reset_button", 0);
    EXPECT_EQ(tvSwitchLib_get_gpio_value("reset_button", 0), 0);
    // Every call releases what it requested.
    EXPECT_EQ(board.model().locked([](BoardState& s) { return s.lines[BoardModel::findLine(s, "reset_button")].ownerPid; }), 0);
}

// This search differs from findGpioChipLine, which passes over a missing chip. Here reset_button
// sits on chip 3, but the gap at chip 1 ends the search with 255, and chips 2 and 3 are not
// opened.
TEST(GpioLines, TheSearchStopsAtAMissingChipAndUnknownNamesTryEveryChip)
{
    {
        TestBoard board(lineOnChip3({true, false, true, true, true}));
        CountingGpio counting(board.simGpio());
        setGpio(&counting);
        uint8_t rc = 0;
        std::string out = captured(tvSwitchLib_get_gpio_value, "reset_button", 0, rc);
        EXPECT_EQ(rc, 255);
        EXPECT_NE(out.find("GPIO chip gpiochip1 not present"), std::string::npos) << out;
        EXPECT_NE(out.find("gpio line is NULL"), std::string::npos) << out;
        EXPECT_EQ(counting.opened, (std::vector<std::string>{"/dev/gpiochip0", "/dev/gpiochip1"}));
        // The counter is about to go out of scope, so the seam must not keep pointing at it.
        setGpio(&board.simGpio());
    }
    TestBoard board(lineOnChip3());
    CountingGpio counting(board.simGpio());
    setGpio(&counting);
    for (const char* name : {"NO_SUCH_LINE", "IRQ_SWITCH", ""}) {   // not in the table, or on no chip
        counting.opened.clear();
        uint8_t rc = 0;
        captured(tvSwitchLib_get_gpio_value, name, 0, rc);
        EXPECT_EQ(rc, 255) << name;
        // All five chips of the profile are tried before the name is given up.
        EXPECT_EQ(counting.opened.size(), 5u) << name;
    }
    EXPECT_EQ(tvSwitchLib_get_gpio_value(nullptr, 0), 255);
    setGpio(&board.simGpio());
}

TEST(GpioLines, SetDrivesOutputsOnlyAndAValueCrossesProcesses)
{
    TestBoard board(lineOnChip3());
    // Despite its name, sfp9_read_gpio can be driven; detect_sfp9, used below, is an input and
    // refuses the set.
    EXPECT_EQ(tvSwitchLib_set_gpio_value("sfp9_read_gpio", 1), 0);
    EXPECT_EQ(board.model().getLine("sfp9_read_gpio"), 1);   // stays after the release

    uint8_t rc = 0;
    std::string out = captured(tvSwitchLib_set_gpio_value, "detect_sfp9", 1, rc);   // an input
    EXPECT_EQ(rc, 255);
    EXPECT_NE(out.find("Set line output failed"), std::string::npos);

    // A line held elsewhere is not requested again, so it can be neither set nor read.
    int chip = gpio().openChip("/dev/gpiochip0");
    // Offset 4 on chip 0 is relay1. While this request is held, the library's own request for the
    // line is refused.
    gpiohandle_request held{};
    held.lineoffsets[0] = 4;
    held.lines = 1;
    held.flags = GPIOHANDLE_REQUEST_OUTPUT;
    ASSERT_EQ(gpio().requestLines(chip, held), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tvSwitchLib_set_gpio_value("relay1", 1), 255);
    EXPECT_EQ(tvSwitchLib_get_gpio_value("relay1", 0), 255);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Read line input failed"), std::string::npos);
    // The refused set must not have changed the line from its starting 0.
    EXPECT_EQ(board.model().getLine("relay1"), 0);
    gpio().release(held.fd);
    gpio().closeChip(chip);

    // The control tool, another process, takes the module's presence line low.
    const char* build = std::getenv("TV_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    std::string tool = std::string(build) + "/bin/tvBoardCtl";
    pid_t pid = fork();
    if (pid == 0) {
        // The board is private to this test, so the tool is told its segment and event directory;
        // otherwise it would not reach these lines.
        execl(tool.c_str(), "tvBoardCtl", "--segment", board.segment().c_str(), "--event-dir", board.eventDir().c_str(),
              "set", "detect_sfp9", "0", static_cast<char*>(nullptr));
        // Reached only if the tool could not be started. The exit code 127 then fails the check on
        // the status below.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(tvSwitchLib_get_gpio_value("detect_sfp9", 0), 0);

    // And a value this process sets is what another process reads.
    pid = fork();
    if (pid == 0)
        _exit(tvSwitchLib_set_gpio_value("sfp9_read_gpio", 0) == 0 ? 0 : 1);
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(board.model().getLine("sfp9_read_gpio"), 0);
}

TEST(LegacyGpioInfo, NumbersFollowTheCpuModule)
{
    struct Case {
        int module;
        int hwType;
        int result;
        uint8_t led1, led2alt, vdc2, reset_taster_n, switch_int_n, phy_int_n;
    };
    // 255 stands for a number that is not in use. The same module can differ by hardware type:
    // led1 is 35 for type 1 and 91 for type 4. PHYCORE_IMX6UL succeeds with zeros throughout,
    // while an unknown module fails with -1 and zeros.
    const Case cases[] = {
        {MODULE_TQMA28, 1, 0, 35, 255, 6, 54, 78, 255},
        {MODULE_TQMA28, 4, 0, 91, 255, 77, 76, 78, 255},
        {MODULE_TQMA28L, 12, 0, 54, 47, 40, 46, 38, 255},
        {MODULE_PHYCORE_IMX6UL, 13, 0, 0, 0, 0, 0, 0, 0},
        {MODULE_UNKNOWN, 1, -1, 0, 0, 0, 0, 0, 0},
        {7, 1, -1, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        GpioInfoStruct r;
        // The filler 0x5A is 90, which no row expects. The zeros in the failing rows therefore
        // prove that the function clears the structure even when it returns -1.
        std::memset(&r, 0x5A, sizeof r);
        EXPECT_EQ(legacyGpioInfoFor(c.module, c.hwType, &r), c.result) << c.module;
        EXPECT_EQ(r.led1, c.led1) << c.module;
        EXPECT_EQ(r.led2alt, c.led2alt) << c.module;
        EXPECT_EQ(r.vdc2, c.vdc2) << c.module;
        EXPECT_EQ(r.reset_taster_n, c.reset_taster_n) << c.module;
        EXPECT_EQ(r.switch_int_n, c.switch_int_n) << c.module;
        EXPECT_EQ(r.phy_int_n, c.phy_int_n) << c.module;
    }
    GpioInfoStruct zero{};
    GpioInfoStruct r{};
    legacyGpioInfoFor(MODULE_PHYCORE_IMX6UL, 15, &r);
    // Compares the whole structure, not just the six fields the table looks at.
    EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
    EXPECT_EQ(legacyGpioInfoFor(MODULE_TQMA28, 1, nullptr), -1);
}

TEST(LegacyGpioInfo, ShowMarksUnusedNumbers)
{
    GpioInfoStruct r{};
    legacyGpioInfoFor(MODULE_TQMA28, 1, &r);
    testing::internal::CaptureStdout();
    EXPECT_EQ(showGpioInfoStruct(r), 0);
    std::string out = testing::internal::GetCapturedStdout();
    // rfind with position 0 can match only at the very start, so this checks that the output
    // begins with the header.
    EXPECT_EQ(out.rfind("\n" + std::string(45, '-') + "\nshowGpioInfoStruct()-version: 2026-04-13---09-48-04\n\n", 0), 0u)
        << out;
    EXPECT_NE(out.find("gpioInfo.led1=35\n"), std::string::npos);
    EXPECT_NE(out.find("gpioInfo.led2alt=not in use\n"), std::string::npos);
    EXPECT_NE(out.find("gpioInfo.phy_int_n=not in use\n"), std::string::npos);
}

TEST(RealSeams, KernelRefusalsComeBackAsFailures)
{
    // No board installed here: the kernel's interfaces, on descriptors that are no such devices.
    EXPECT_EQ(gpio().openChip("/dev/gpiochip-none"), -1);
    // /dev/null opens without trouble but is neither a GPIO chip nor an I2C bus, so the kernel
    // refuses each of these requests on a valid descriptor, and every refusal must come back as
    // -1.
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    gpiochip_info ci{};
    EXPECT_EQ(gpio().chipInfo(fd, ci), -1);
    gpioline_info li{};
    EXPECT_EQ(gpio().lineInfo(fd, li), -1);
    gpiohandle_data d{};
    EXPECT_EQ(gpio().getValues(fd, d), -1);
    EXPECT_EQ(i2c().openBus("/dev/i2c-none"), -1);
    EXPECT_EQ(i2c().setAddress(fd, 0x50), -1);
    EXPECT_EQ(i2c().readByteData(fd, 0), -1);
    EXPECT_EQ(i2c().writeByteData(fd, 0, 0), -1);
    close(fd);
}
