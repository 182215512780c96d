// PoeChipControl with ports whose power a test sets: the allowed-temperature line, the
// lower-priority search, shedding, and the temperature and fan step over a fake clock
// (thresholds at their bounds, run times, hardware versions, a removed sensor, a wall-clock
// jump). The fan is the board's "FAN" line.
#include "PoeChipControl.h"

#include "DeviceRecord.h"
#include "testing/Fixture.h"

#include <gtest/gtest.h>

#include <regex>

namespace poe {
namespace {

using namespace std::chrono_literals;
using testing::outputOf;

// Runs the PoE chip control against ports, a chip sensor, a system temperature and a clock that
// the test sets, so limits and run times can be hit to the millisecond. Most tests add ports, then
// call step, which sets the temperature, moves the clock past the check period, runs one
// ControlTemperature and returns its printed text. Results are read from the control's members,
// the fan line and the list of switch calls each fake port keeps. The control owns its ports, so a
// reference from add ends when the port list is cleared.
class FakePort final : public PoePort {
public:
    FakePort(uint32_t priority, bool powered, uint32_t millivolts = 0, uint32_t milliamps = 0) : PoePort(nullptr)
    {
        this->priority = priority;
        this->powered = powered;
        voltage = millivolts;
        current = milliamps;
    }
    bool IsPowered() override { return powered; }
    void SetPower(bool on) override
    {
        powered = on;
        // Records each call, even one that doesn't change the state. An empty list therefore
        // proves that the control left the port alone.
        switches.push_back(on);
        markedForRelease = 0;
    }
    bool powered;
    std::vector<bool> switches;
};

// Replaces the chip sensor by a plain number. The starting value of 40 lies below the default chip
// limit of 120, so the chip doesn't block power-up unless a test raises it.
class TestControl final : public PoeChipControl {
public:
    using PoeChipControl::PoeChipControl;
    double GetTemperature() override { return chipReading; }
    double chipReading = 40.0;
};

class ChipControlTest : public testing::BoardFixture {
protected:
    // The logger and the folder that config() uses belong to the base fixture, which is
    // constructed before this member, so calling config() here is in order.
    ChipControlTest() : control(logger, config())
    {
        control.systemTemperatureFile = temperatureFile();
        // The line has to be opened on the control before a step can drive it; fanLine reads the
        // same line back from the board model.
        control.OpenGpio("FAN");
    }
    PoeControlConfig config()
    {
        // The path lies in the fixture's folder, and the settings are the built-in defaults: fan
        // 50/35, critical 70, chip 120, a check each 5 s and a power-down cycle of 60 s. The
        // expected numbers in the tests below depend on them.
        PoeControlConfig c(folder / "Poe-Config.json", logger);
        c.LoadDefaults();
        return c;
    }
    FakePort& add(uint32_t priority, bool powered, uint32_t mv = 0, uint32_t ma = 0)
    {
        control.ports.push_back(std::make_unique<FakePort>(priority, powered, mv, ma));
        // The cast holds because the port just pushed is a FakePort. The object sits behind a
        // unique_ptr, so the reference survives growth of the vector.
        return static_cast<FakePort&>(*control.ports.back());
    }
    // One temperature step after the check period has passed.
    std::string step(double systemTemp, std::chrono::milliseconds wait = 5001ms)
    {
        // Temperature and clock are set before the call, as the control looks at both during it.
        // The default wait of 5001 ms is one more than the 5000 ms check cycle.
        setSystemTemperature(systemTemp);
        clock.advance(wait);
        return outputOf([&] { control.ControlTemperature(); });
    }
    int fanLine() { return board.model().getLine("FAN"); }

    TestControl control;
};

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // The search resumes one character after the last hit, so overlapping hits count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(ChipControlTest, AllowedTemperatureForTheTotalPower)
{
    // At 120 W and above the limit stays at 67.5, at 80 W and below at 78.5. Between them the
    // power is cut to whole watts first: 100500 mW counts as 100, giving 99.75 - 0.26875 * 100 =
    // 72.875, and 119999 mW counts as 119.
    struct Case {
        uint32_t mw;
        double degrees;
    } cases[] = {{120'000, 67.5}, {200'000, 67.5}, {80'000, 78.5}, {0, 78.5}, {100'500, 72.875},
                 {119'999, 99.75 - 0.26875 * 119}, {80'001, 99.75 - 0.26875 * 80}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(control.GetAllowedTemperature(c.mw), c.degrees) << c.mw;
}

TEST_F(ChipControlTest, PowerTotals)
{
    add(0, true, 48'000, 600).assignedClass = 4;
    FakePort& off = add(1, false, 0, 0);
    off.assignedClass = 6;
    off.requestedClass = 3;
    add(2, true, 50'000, 100).requestedClass = 12;
    // Consumed power is voltage times current in mW: 48000 mV * 600 mA / 1000 = 28800, and 50000 *
    // 100 / 1000 = 5000.
    EXPECT_EQ(control.GetConsumedPower(), 28'800u + 5'000u);
    EXPECT_EQ(control.GetReservedPower(), 45'000u);
    control.UpdateUsedPower();
    EXPECT_EQ(control.usedPower, 60);
    // Three ports exist, but the one that is off isn't counted.
    EXPECT_EQ(control.poweredPortCount, 2);
}

TEST_F(ChipControlTest, TheLowerPrioritySearch)
{
    struct PortRow {
        uint32_t priority;
        bool powered;
        bool marked;
    };
    struct Case {
        const char* name;
        std::vector<PortRow> ports;
        size_t start;
        uint32_t priority;
        // The expected index, or nullopt when no port qualifies.
        std::optional<size_t> found;
    };
    const Case cases[] = {
        {"lowest below, first among equals", {{1, true, false}, {0, true, false}, {2, true, false}, {0, true, false}}, 0, 3, 1},
        {"unpowered ports do not count", {{1, true, false}, {0, false, false}, {0, true, false}}, 0, 2, 2},
        {"equal priority is not lower", {{2, true, false}, {2, true, false}}, 0, 2, std::nullopt},
        {"only Crit powered", {{3, true, false}, {3, true, false}}, 0, 3, std::nullopt},
        {"a single port", {{0, true, false}}, 0, 3, 0},
        {"a search from the last port looks at it", {{0, true, false}, {1, true, false}}, 1, 3, 1},
        {"the start is inclusive, earlier ports are not looked at", {{0, true, false}, {2, true, false}}, 1, 3, 1},
        {"marked ports are skipped", {{0, true, true}, {1, true, false}}, 0, 3, 1},
        {"a start past the end", {{0, true, false}}, 1, 3, std::nullopt},
    };
    for (const Case& c : cases) {
        control.ports.clear();
        for (const PortRow& row : c.ports)
            add(row.priority, row.powered).markedForRelease = row.marked;
        size_t index = c.start;
        bool found = control.FindLowerPriorityPort(index, c.priority);
        EXPECT_EQ(found, c.found.has_value()) << c.name;
        // The index is both input and output: it carries the start in and the hit out. After a
        // failed search it must still hold the start.
        EXPECT_EQ(index, c.found.value_or(c.start)) << c.name;
    }
}

TEST_F(ChipControlTest, SheddingSwitchesOffTheLowestPriorityPortAndLowersItsReenableTemperature)
{
    FakePort& medium = add(1, true, 48'000, 600);
    FakePort& low1 = add(0, true, 48'000, 600);
    add(2, false);
    FakePort& low3 = add(0, true, 48'000, 600);
    std::string out = outputOf([&] { control.ShedPortForTemperature(); });
    // Both Low ports qualify and draw the same power; the first in the list goes, and only that
    // one. It has index 1 and is logged as port 2.
    EXPECT_EQ(low1.switches, std::vector<bool>{false});
    EXPECT_TRUE(medium.switches.empty());
    EXPECT_TRUE(low3.switches.empty());
    EXPECT_NE(out.find("Disabling port 2 due to temperature limits. System Temperature: 30.00°C"), std::string::npos)
        << out;
    // The port's own draw lowers the temperature at which it may return: 28800 mW gives 28.8 *
    // 0.26875 = 7.74, so 70 - 7.74 = 62.26.
    EXPECT_DOUBLE_EQ(low1.reenableTemperature, 70.0 - 28'800 * 0.26875 / 1000.0);

    // This destroys the ports, so medium, low1 and low3 must not be used from here on. The one
    // port added next is Crit, which shedding doesn't switch off.
    control.ports.clear();
    add(3, true);
    out = outputOf([&] { control.ShedPortForTemperature(); });
    EXPECT_NE(out.find("Critical: No active port set, but temperature exceeds maximum allowed temp of 70.00°C"),
              std::string::npos)
        << out;
}

TEST_F(ChipControlTest, TheFanSwitchesBeyondItsThresholdsOnly)
{
    // The steps run in order on one control, since the result between the thresholds depends on
    // the state before: 35.0 keeps a running fan on, but leaves a stopped one off. Exactly 50.0
    // doesn't start it and exactly 35.0 doesn't stop it.
    struct Step {
        double systemTemp;
        int fan;
    } steps[] = {{50.0, 0}, {50.01, 1}, {40.0, 1}, {35.0, 1}, {34.99, 0}, {35.0, 0}, {50.0, 0}, {60.0, 1}};
    for (const Step& s : steps) {
        step(s.systemTemp);
        EXPECT_EQ(control.fanActive, s.fan) << s.systemTemp;
        EXPECT_EQ(fanLine(), s.fan) << s.systemTemp;
    }
}

TEST_F(ChipControlTest, FanRunTimesAreCountedOnce)
{
    std::string out = step(55.0);
    EXPECT_NE(out.find("FANACT | SystemTemp: 55.00°C | DeviceTemp: 40.00°C"), std::string::npos) << out;
    out = step(30.0, 90min);
    EXPECT_NE(out.find("FANDEA | SystemTemp: 30.00°C | DeviceTemp: 40.00°C | Duration: 01:30:00:000 | Total: "
                       "01:30:00:000"),
              std::string::npos)
        << out;

    // Two hours on: the information line restarts the run, and the switch-off in the same
    // step does not count those two hours again.
    step(55.0);
    out = step(30.0, 2h);
    EXPECT_NE(out.find("FANINF | SystemTemp: 30.00°C | DeviceTemp: 40.00°C | Duration: 02:00:00:000 | Total: "
                       "03:30:00:000"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("FANDEA | SystemTemp: 30.00°C | DeviceTemp: 40.00°C | Duration: 00:00:00:000 | Total: "
                       "03:30:00:000"),
              std::string::npos)
        << out;
    // 90 minutes and 2 hours make 12600000 ms. The 5001 ms between the two runs don't count, as
    // the fan was off.
    EXPECT_EQ(control.fanTotalTime, static_cast<uint64_t>(std::chrono::milliseconds(3h + 30min).count()));
}

TEST_F(ChipControlTest, TheCheckRunsOncePerCycleOnTheMonotonicClock)
{
    add(0, true, 48'000, 600);
    step(30.0);
    // The chip temperature kept by the control shows whether a check ran: it stays at 40 until the
    // next one picks up 130.
    control.chipReading = 130.0;
    // A wall clock set back a year or forward thirty does not make a check due.
    clock.setWallOffset(-std::chrono::hours(24 * 365));
    step(30.0, 1000ms);
    clock.setWallOffset(std::chrono::hours(24 * 365 * 30));
    step(30.0, 1000ms);
    EXPECT_EQ(control.chipTemperature, 40.0);
    EXPECT_EQ(control.powerUpAllowed, 1);
    // 1000 + 1000 + 3001 = 5001 ms since the last check, so this one is due, and 130 is above the
    // chip limit of 120.
    step(30.0, 3001ms);
    EXPECT_EQ(control.chipTemperature, 130.0);
    EXPECT_EQ(control.powerUpAllowed, 0);
}

TEST_F(ChipControlTest, HardwareVersionsDecideTheLimitAndTheShedding)
{
    // The port draws 50250 mV * 2000 mA / 1000 = 100500 mW. At 74 degrees the system is above both
    // 70 and 72.875, so power-up is refused for each version; only the limit and the shedding
    // differ.
    struct Case {
        int hwVersion;
        double critical;        // after one step at 100.5 W
        bool shed;
    } cases[] = {{0, 70.0, false}, {1, 70.0, true}, {2, 72.875, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hwVersion);
        deviceInfo.eepromData.hwVersion = c.hwVersion;
        // A new control for each version, so that no limit, timer or port carries over from the
        // case before.
        TestControl fresh(logger, config());
        fresh.systemTemperatureFile = temperatureFile();
        fresh.ports.push_back(std::make_unique<FakePort>(0, true, 50'250, 2000));
        auto& port = static_cast<FakePort&>(*fresh.ports.back());
        setSystemTemperature(74.0);
        clock.advance(5001ms);
        outputOf([&] { fresh.ControlTemperature(); });
        EXPECT_DOUBLE_EQ(fresh.critical, c.critical);
        EXPECT_EQ(port.switches.size(), c.shed ? 1u : 0u);
        EXPECT_EQ(fresh.powerUpAllowed, 0);
    }
}

TEST_F(ChipControlTest, OnlyCritPortsPoweredLogsTheCriticalLineOncePerPowerDownCycle)
{
    deviceInfo.eepromData.hwVersion = 1;
    add(3, true, 48'000, 600);
    std::string out;
    for (int i = 0; i < 25; ++i)   // 125 s in 5 s steps
        out += step(80.0);
    // The steps are 5001 ms apart, so 60 s have passed after twelve more of them: the line comes
    // at steps 1, 13 and 25.
    EXPECT_EQ(count(out, "Critical: No active port set"), 3u) << out;
    EXPECT_TRUE(static_cast<FakePort&>(*control.ports[0]).switches.empty());
}

TEST_F(ChipControlTest, AfterASheddingNoPowerUpForOnePowerDownCycle)
{
    deviceInfo.eepromData.hwVersion = 1;
    FakePort& low = add(0, true, 48'000, 600);
    add(0, true, 48'000, 600);
    step(80.0);
    EXPECT_EQ(low.switches, std::vector<bool>{false});
    EXPECT_EQ(control.powerUpAllowed, 0);
    // The system is cool again, but only about 5 s have passed since the shedding. With the 55 s
    // below it is 60.001 s, just over the power-down cycle.
    step(30.0);
    EXPECT_EQ(control.powerUpAllowed, 0);
    step(30.0, 55s);
    EXPECT_EQ(control.powerUpAllowed, 1);
}

TEST_F(ChipControlTest, ARemovedSensorRunsTheFanAndLogsOnce)
{
    add(0, true, 48'000, 600);
    std::string out = step(30.0);
    EXPECT_EQ(control.fanActive, 0);
    removeSystemTemperature();
    clock.advance(5001ms);
    // Assigning drops the text of the first step, so the count below covers just the four checks
    // without a sensor.
    out = outputOf([&] { control.ControlTemperature(); });
    for (int i = 0; i < 3; ++i) {
        clock.advance(5001ms);
        out += outputOf([&] { control.ControlTemperature(); });
    }
    EXPECT_EQ(count(out, "System temperature unreadable"), 1u) << out;
    EXPECT_EQ(control.fanActive, 1);
    EXPECT_EQ(fanLine(), 1);
    // No shedding by an unknown temperature; the chip limit still guards power-up.
    EXPECT_TRUE(static_cast<FakePort&>(*control.ports[0]).switches.empty());
    EXPECT_EQ(control.powerUpAllowed, 1);
    // Above the chip limit of 120, while the system temperature is still unreadable.
    control.chipReading = 125.0;
    clock.advance(5001ms);
    outputOf([&] { control.ControlTemperature(); });
    EXPECT_EQ(control.powerUpAllowed, 0);
    // The sensor back and cool: the fan stops.
    control.chipReading = 40.0;
    step(30.0);
    EXPECT_EQ(control.fanActive, 0);
    EXPECT_EQ(fanLine(), 0);
}

TEST_F(ChipControlTest, AnUnreadDeviceRecordEndsTheStep)
{
    markDeviceRecordFilled(false);
    std::string out = step(60.0);
    // The step must end before the fan and chip parts: 60 degrees would otherwise start the fan,
    // and the chip temperature would become 40.
    EXPECT_EQ(out, "Error reading deviceInfoInfoStruct!\n");
    EXPECT_EQ(control.fanActive, 0);
    EXPECT_EQ(control.chipTemperature, 0.0);
}

} // namespace
} // namespace poe
