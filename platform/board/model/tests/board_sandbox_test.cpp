// The simulated board inside sandboxes, as programs and the control tool meet it at the
// system's own paths: lines and edges across processes, SFP access, LEDs, temperature, supplies.
#include "tvSwitch/sandbox/Sandbox.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tvswitch::sandbox;

namespace {

// Each test builds a sandboxed board of one hardware type, then drives it with two programs: the
// control tool, which changes the simulated hardware, and the probe, which looks at it as an
// ordinary program does. A change made through one is checked through the other, or by reading a
// sysfs file with cat, so a pass shows that separate processes share one board state. Steps within
// a test build on each other, because the sandbox keeps its state until it goes out of scope.
const std::string kBuild = TV_TEST_BUILD_DIR;
const std::string kProbe = kBuild + "/tests/board_probe";
const std::string kTool = kBuild + "/bin/tvBoardCtl";

Options board(int type)
{
    Options o;
    o.name = "board";
    o.hardwareType = type;
    return o;
}

// A failed command is recorded with EXPECT, so the test goes on and the output is still returned
// for comparison. Commands that are meant to fail call sb.run directly instead.
std::string run(Sandbox& sb, const std::vector<std::string>& argv)
{
    Result r = sb.run(argv);
    EXPECT_TRUE(r.ok()) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err;
    return r.out;
}

} // namespace

TEST(BoardSandbox, SfpModulesAndTheMultiplexerAsTheLibrarySeesThem)
{
    Sandbox sb(board(15));
    EXPECT_NE(run(sb, {kTool, "lines"}).find("detect_sfp7"), std::string::npos);
    EXPECT_EQ(run(sb, {kProbe, "vendor"}), "-1 []\n");   // nothing routed, nothing sits

    run(sb, {kTool, "sfp", "insert", "7", "--part", "COPPER-T", "--copper"});
    run(sb, {kTool, "sfp", "insert", "8", "--part", "FIBRE-SX", "--om2", "55"});
    // The detect line is active low: 0 with a module in the slot, 1 again after the removal below.
    EXPECT_EQ(run(sb, {kTool, "get", "detect_sfp7"}), "0\n");
    run(sb, {kTool, "set", "sfp8_read_gpio", "1"});
    // The part name comes back padded with blanks to 16 characters.
    EXPECT_EQ(run(sb, {kProbe, "vendor"}), "0 [FIBRE-SX        ]\n");
    EXPECT_EQ(run(sb, {kProbe, "downshift"}), "-1\n");   // a fibre module has no PHY
    // Slot 8 is released before slot 7 is selected, so one module at a time is routed.
    run(sb, {kTool, "set", "sfp8_read_gpio", "0"});
    run(sb, {kTool, "set", "sfp7_read_gpio", "1"});
    EXPECT_EQ(run(sb, {kProbe, "downshift"}), "0\n");
    // The whole log is compared, so an extra, missing or reordered PHY access fails the test.
    EXPECT_EQ(run(sb, {kTool, "sfp", "phy-log", "7"}),
              "r 20 0x0c\nr 20 0x60\nw 20 0x07\nw 20 0x60\nw 0 0x80\nw 0 0x00\n");
    run(sb, {kTool, "sfp", "remove", "7"});
    EXPECT_EQ(run(sb, {kTool, "get", "detect_sfp7"}), "1\n");
    EXPECT_FALSE(sb.run({kTool, "sfp", "insert", "9"}).ok());
}

TEST(BoardSandbox, LinesAndEdgesReachEveryProcess)
{
    Sandbox sb(board(13));
    EXPECT_EQ(run(sb, {kProbe, "get", "reset_button"}), "1\n");
    run(sb, {kTool, "set", "reset_button", "0"});
    EXPECT_EQ(run(sb, {kProbe, "get", "reset_button"}), "0\n");
    EXPECT_EQ(run(sb, {kProbe, "set", "relay1", "1"}), "0\n");
    EXPECT_EQ(run(sb, {kTool, "get", "relay1"}), "1\n");
    // Just the last four characters are compared, so other output may come before the value.
    std::string unknown = run(sb, {kProbe, "get", "NO_SUCH_LINE"});
    EXPECT_EQ(unknown.substr(unknown.size() - 4), "255\n") << unknown;

    Process waiter = sb.spawn({kProbe, "wait-edge", "IRQ_SWITCH"});
    // Waits up to 5 seconds (500 times 10 ms) for the waiter to report that it is ready; an edge
    // made earlier could be missed.
    for (int i = 0; i < 500 && waiter.out().find("ready") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(waiter.out().find("ready"), std::string::npos) << waiter.err();
    run(sb, {kTool, "set", "IRQ_SWITCH", "0"});
    Result r = waiter.wait(std::chrono::seconds(10));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("edge 2"), std::string::npos) << r.out;
}

TEST(BoardSandbox, LedsTemperatureAndSuppliesFollowTheType)
{
    Sandbox sb(board(12));
    EXPECT_EQ(run(sb, {kTool, "leds"}), "LED-ERR 0\nLED-TK 0\nLED-VDC 0\n");
    ASSERT_TRUE(sb.run({kProbe, "led", "LED-ERR", "1", "0", "1"}).ok());
    EXPECT_EQ(run(sb, {kTool, "led", "LED-ERR"}), "1\n");
    EXPECT_FALSE(sb.run({kTool, "led", "../x"}).ok());

    run(sb, {kTool, "temp", "45.5"});
    // The hwmon file counts in thousandths of a degree, so 45.5 reads as 45500.
    EXPECT_EQ(run(sb, {"cat", "/sys/bus/i2c/devices/0-0049/hwmon/hwmon0/temp1_input"}), "45500\n");
    run(sb, {kTool, "supply", "2", "12000"});
    EXPECT_EQ(run(sb, {"cat", "/sys/bus/iio/devices/iio:device0/in_voltage4_raw"}), "1354\n");
    // With --raw the value reaches the ADC file as given, whereas 12000 above was converted to
    // 1354.
    run(sb, {kTool, "supply", "1", "--raw", "0"});
    EXPECT_EQ(run(sb, {"cat", "/sys/bus/iio/devices/iio:device0/in_voltage5_raw"}), "0\n");
    EXPECT_FALSE(sb.run({kTool, "temp", "hot"}).ok());

    Sandbox other(board(1));
    EXPECT_EQ(run(other, {kTool, "leds"}), "LED1 0\nLED2 0\nLED2alt 0\nLED3 0\nLED4 0\nLED5 0\n");
    EXPECT_NE(run(other, {kTool, "lines"}).find("Fehler 1"), std::string::npos);
}

TEST(BoardSandbox, LegacyGpioNumbersFollowTheBoardsCpuModule)
{
    struct Case {
        int type;
        const char* rc;
        const char* line;   // one line the dump must hold
    };
    const Case cases[] = {
        {1, "rc=0\n", "gpioInfo.led1=35\n"},
        {5, "rc=0\n", "gpioInfo.led1=91\n"},
        {12, "rc=0\n", "gpioInfo.led2alt=47\n"},
        {13, "rc=0\n", "gpioInfo.switch_int_n=0\n"},
        {14, "rc=-1\n", "gpioInfo.led1=0\n"},   // no such hardware type: no device information
    };
    // The type is fixed when a sandbox is built, so each case gets its own. The probe must exit
    // successfully even for type 14, where the failure shows as rc=-1 in its output.
    for (const Case& c : cases) {
        Sandbox sb(board(c.type));
        std::string out = run(sb, {kProbe, "legacy"});
        EXPECT_NE(out.find(c.rc), std::string::npos) << c.type << ": " << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << c.type << ": " << out;
    }
}
