// The controller tests' surroundings: a fake clock, the register-map bus with nodes 0x3E and
// 0x3F, a logger at trace verbosity in a private folder, the system temperature file and the
// device record; BoardFixture adds a private board with the reset and fan lines.
#pragma once

#include "FakeI2cBus.h"
#include "FileLogger.h"
#include "DeviceRecord.h"
#include "tvSwitch/board/TestBoard.h"
#include "tvSwitch/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace poe::testing {

inline constexpr int kNode0 = 0x3E;
inline constexpr int kNode1 = 0x3F;

// A private folder, removed at the end.
class TempFolder {
public:
    TempFolder()
    {
        char dir[] = "/tmp/poeTest-XXXXXX";
        if (!mkdtemp(dir))
            throw std::runtime_error("mkdtemp");
        path_ = dir;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline tvswitch::board::Profile poeBoardProfile()
{
    tvswitch::board::Profile profile;
    profile.lines = {{1, 3, "RSTOUT_POE", 0}, {1, 4, "FAN", 0}};
    return profile;
}

// Everything the logger writes while f runs (the trace verbosity echoes file lines too).
template <typename F> std::string outputOf(F&& f)
{
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
}

class BusFixture : public ::testing::Test {
protected:
    BusFixture()
    {
        bus.addDevice(kNode0);
        bus.addDevice(kNode1);
        deviceInfo.eepromData.hwVersion = 2;
        markDeviceRecordFilled(true);
        setSystemTemperature(30.0);
    }
    ~BusFixture() override { markDeviceRecordFilled(false); }

    void setSystemTemperature(double degrees)
    {
        std::ofstream(temperatureFile(), std::ios::trunc) << static_cast<long>(degrees * 1000.0) << "\n";
    }
    void removeSystemTemperature() { std::filesystem::remove(temperatureFile()); }
    std::string temperatureFile() const { return folder / "temp1_input"; }

    tvswitch::fakes::FakeClock clock;
    FakeI2cBus bus;
    TempFolder folder;
    FileLogger logger{folder.path() + "/", "PoeTest", 1, 100'000'000, 4};
};

// The board's GPIO lines are the simulated board's, recorded into the bus log; i2c stays the bus.
class BoardFixture : public BusFixture {
protected:
    BoardFixture() { tvswitch::setI2c(&bus); }

    tvswitch::board::TestBoard board{poeBoardProfile()};
    RecordingGpio gpio{board.simGpio(), bus};
};

// The board model's own PoE controller on a private board of a hardware type's profile, with
// the type's hardware version in the device record (15: 2, others 0, as the identity fixtures).
class ModelFixture : public ::testing::Test {
protected:
    explicit ModelFixture(int hardwareType = 15) : board(tvswitch::board::profileFor(hardwareType))
    {
        deviceInfo.eepromData.hwVersion = hardwareType == 15 ? 2 : 0;
        markDeviceRecordFilled(true);
        setSystemTemperature(30.0);
    }
    ~ModelFixture() override { markDeviceRecordFilled(false); }

    void setSystemTemperature(double degrees)
    {
        std::ofstream(temperatureFile(), std::ios::trunc) << static_cast<long>(degrees * 1000.0) << "\n";
    }
    std::string temperatureFile() const { return folder / "temp1_input"; }

    tvswitch::fakes::FakeClock clock;
    tvswitch::board::TestBoard board;
    TempFolder folder;
    FileLogger logger{folder.path() + "/", "PoeTest", 1, 100'000'000, 4};
};

} // namespace poe::testing
