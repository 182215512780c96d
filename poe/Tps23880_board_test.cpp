// Tps23880 against the board model's own TPS23880 (written apart from this driver) on the
// profiles of hardware types 1 and 15; the model's register log is the oracle: reset and
// set-up, the download of the build's images, devices that get power only after their
// classification, the budget, faults, measurements, heat and the fan.
#include "Tps23880.h"

#include "testing/Fixture.h"

#include <gtest/gtest.h>

namespace poe {
namespace {

using namespace std::chrono_literals;
using tvswitch::board::PoeLogEntry;
using tvswitch::board::PoeLogKind;
using testing::outputOf;

class BoardTest : public testing::ModelFixture, public ::testing::WithParamInterface<int> {
protected:
    BoardTest() : ModelFixture(GetParam()) {}

    PoeControlConfig config()
    {
        PoeControlConfig c(folder / "Poe-Config.json", logger);
        c.LoadDefaults();
        return c;
    }
    std::unique_ptr<Tps23880> make(FirmwareImages images = builtInFirmware())
    {
        std::unique_ptr<Tps23880> controller;
        lastOutput = outputOf([&] { controller = std::make_unique<Tps23880>(logger, config(), images); });
        controller->systemTemperatureFile = temperatureFile();
        return controller;
    }
    bool initialize(Tps23880& controller)
    {
        bool result = false;
        lastOutput = outputOf([&] { result = controller.Initialize(); });
        return result;
    }
    // One pass of the daemon's loop: the control turn, then the measurement refresh (the loop
    // pauses longer than the refresh period), which reads the classes the next turn judges.
    std::string turn(Tps23880& controller, std::chrono::milliseconds wait = 5000ms)
    {
        clock.advance(wait);
        return outputOf([&] {
            controller.Process();
            controller.UpdateMeasurements();
        });
    }
    // Data bytes the chip received on node 0's download register.
    uint32_t downloadBytes()
    {
        uint32_t bytes = 0;
        for (const PoeLogEntry& e : board.poe().log())
            if (e.node == 0 && e.kind == PoeLogKind::Write && e.reg == 0x61)
                bytes += e.count;
        return bytes;
    }

    std::string lastOutput;
};

INSTANTIATE_TEST_SUITE_P(Types, BoardTest, ::testing::Values(1, 15));

TEST_P(BoardTest, InitializeReleasesTheResetAndSetsUpBothNodes)
{
    auto controller = make();
    // The reset line is low from its request: the constructor's temperature read gets no answer.
    EXPECT_NE(lastOutput.find("ReadRegister() - write returned -1"), std::string::npos) << lastOutput;
    EXPECT_EQ(board.model().getLine("FAN"), 0);
    board.poe().clearLog();
    long long start = tvswitch::monotonicMs();
    ASSERT_TRUE(initialize(*controller));
    EXPECT_EQ(controller->GetFirmwareVersion(), 2);
    EXPECT_EQ(downloadBytes(), 0u);

    std::vector<PoeLogEntry> log = board.poe().log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].kind, PoeLogKind::Reset);
    EXPECT_EQ(log[0].value, 1);
    EXPECT_EQ(log[0].ms, start + 100);
    for (int node = 0; node < 2; ++node) {
        SCOPED_TRACE(node);
        std::vector<std::pair<int, int>> writes;
        for (const PoeLogEntry& e : log)
            if (e.node == node && e.kind == PoeLogKind::Write && e.ok)
                writes.emplace_back(e.reg, e.value);
        // Nothing is powered yet: the restart covers all four channels.
        std::vector<std::pair<int, int>> expected = {{0x01, 0xFF}, {0x19, 0xF0}, {0x12, 0x00}, {0x13, 0x0F},
                                                     {0x29, 0xDD}, {0x14, 0xFF}, {0x50, 0x00}, {0x18, 0xFF}};
        EXPECT_EQ(writes, expected);
        EXPECT_EQ(board.poe().peek(node, 0x29), 0xDD);
    }
}

TEST_P(BoardTest, RevisionOneTakesTheBuildsImages)
{
    ASSERT_TRUE(builtInFirmware().present()) << "the build embedded no firmware images";
    board.poe().setResetRevision(1);
    auto controller = make();
    ASSERT_TRUE(initialize(*controller));
    EXPECT_NE(lastOutput.find("Updating Firmware..."), std::string::npos) << lastOutput;
    EXPECT_NE(lastOutput.find("Updated TPS Firmware to 0x02"), std::string::npos) << lastOutput;
    EXPECT_EQ(controller->GetFirmwareVersion(), 2);
    EXPECT_EQ(board.poe().peek(0, 0x41), 2);
    EXPECT_EQ(downloadBytes(), kFirmwareImage1Size + kFirmwareImage2Size);
}

TEST_P(BoardTest, ACorruptImageOrAnUnreadableRevisionFailsInitialize)
{
    ASSERT_TRUE(builtInFirmware().present());
    FirmwareImages images = builtInFirmware();
    std::vector<uint8_t> second(images.second.begin(), images.second.end());
    second[12345] ^= 0x80;
    board.poe().setResetRevision(1);
    auto corrupt = make({images.first, second});
    EXPECT_FALSE(initialize(*corrupt));
    EXPECT_NE(lastOutput.find("Updated TPS Firmware to 0x01"), std::string::npos) << lastOutput;
    EXPECT_EQ(board.poe().peek(0, 0x41), 1);

    corrupt.reset();
    board.poe().clearLog();
    auto unreadable = make();
    board.poe().failNext(0, 1, 0x41);
    EXPECT_FALSE(initialize(*unreadable));
    EXPECT_NE(lastOutput.find("no firmware update"), std::string::npos) << lastOutput;
    EXPECT_EQ(downloadBytes(), 0u);
}

TEST_P(BoardTest, AnAttachedDeviceGetsPowerOnlyAfterItsClassification)
{
    auto controller = make();
    ASSERT_TRUE(initialize(*controller));
    ASSERT_EQ(board.poe().attach(1, 4), 0);     // node 0x3E channels 0, 1: the controller's port 0
    board.poe().setLoad(1, 500, 54000);
    board.poe().clearLog();

    // The first turn puts the ports into automatic mode: the on-bit it writes comes before any
    // classification and powers nothing.
    turn(*controller);
    bool onBitWritten = false;
    for (const PoeLogEntry& e : board.poe().log())
        onBitWritten = onBitWritten || (e.node == 0 && e.kind == PoeLogKind::Write && e.reg == 0x19 && e.value == 0x03);
    EXPECT_TRUE(onBitWritten);
    EXPECT_EQ(board.poe().peek(0, 0x10) & 0x03, 0);
    EXPECT_FALSE(controller->ports[0]->IsPowered());

    std::string out = turn(*controller);
    EXPECT_TRUE(controller->ports[0]->IsPowered());
    EXPECT_EQ(controller->ports[0]->status, kStatusPowered);
    EXPECT_NE(out.find("PWREN |  4 |              Class 4"), std::string::npos) << out;
    for (size_t i = 1; i < 4; ++i)
        EXPECT_FALSE(controller->ports[i]->IsPowered()) << i;

    PoePort& port = *controller->ports[0];
    EXPECT_EQ(port.requestedClass, 4u);
    EXPECT_EQ(port.assignedClass, 4u);
    EXPECT_EQ(port.detection, 4u);
    EXPECT_EQ(port.current, 500u);
    EXPECT_NEAR(port.voltage, 54000.0, 4.0);
    EXPECT_NEAR(port.resistance, 25000.0, 196.0);
    EXPECT_EQ(controller->GetReservedPower(), 30'000u);

    // Detached: the chip drops the power.
    board.poe().detach(1);
    turn(*controller);
    EXPECT_FALSE(controller->ports[0]->IsPowered());
}

TEST_P(BoardTest, TheBudgetReleasesALowPriorityPortForACritOne)
{
    auto controller = make();
    ASSERT_TRUE(initialize(*controller));
    turn(*controller);
    // Controller ports 1, 2, 3 (High, Medium, Low) draw 40 + 40 + 30 W of the 120 W budget.
    board.poe().attach(2, 8);
    board.poe().attach(3, 8);
    board.poe().attach(4, 4);
    // The turn after an attach judges the class read before it (none yet); the detection
    // restart classifies the devices again and the next turn powers them.
    turn(*controller);
    turn(*controller);
    for (size_t i = 1; i < 4; ++i)
        ASSERT_TRUE(controller->ports[i]->IsPowered()) << i;
    // A Crit class-4 device (30 W) on port 0: the Low port goes.
    board.poe().attach(1, 4);
    std::string out = turn(*controller);
    out += turn(*controller);
    EXPECT_NE(out.find("Port 3 marked for deactivation. Released power:  30 W | Total Used:  80 W"),
              std::string::npos)
        << out;
    EXPECT_TRUE(controller->ports[0]->IsPowered());
    EXPECT_TRUE(controller->ports[1]->IsPowered());
    EXPECT_TRUE(controller->ports[2]->IsPowered());
    EXPECT_FALSE(controller->ports[3]->IsPowered());
    EXPECT_EQ(controller->ports[0]->status, kStatusPowered);
}

TEST_P(BoardTest, BusFaultsAreSurvived)
{
    auto controller = make();
    ASSERT_TRUE(initialize(*controller));
    board.poe().attach(1, 3);
    turn(*controller);
    turn(*controller);
    ASSERT_TRUE(controller->ports[0]->IsPowered());
    // Every transfer of node 0 fails for a while, then one of the mode register alone.
    board.poe().failNext(0, 40);
    turn(*controller);
    controller->UpdateMeasurements();
    board.poe().failNext(0, 1, 0x12);
    controller->ports[1]->SetPower(false);
    EXPECT_EQ(board.poe().peek(0, 0x12) & 0x0F, 0x0F);   // port 0's mode untouched
    for (int i = 0; i < 3; ++i)
        turn(*controller, 6000ms);
    EXPECT_TRUE(controller->ports[0]->IsPowered());
    controller->UpdateMeasurements();
    EXPECT_EQ(controller->ports[0]->requestedClass, 3u);
}

TEST_P(BoardTest, HeatShedsOnHardwareVersionTwoAndTheFanFollows)
{
    auto controller = make();
    ASSERT_TRUE(initialize(*controller));
    board.poe().attach(4, 4);   // controller port 3, Low
    board.poe().setLoad(4, 500);
    turn(*controller);
    turn(*controller);
    ASSERT_TRUE(controller->ports[3]->IsPowered());
    controller->UpdateMeasurements();

    setSystemTemperature(80.0);
    std::string out = turn(*controller, 6000ms);
    EXPECT_EQ(board.model().getLine("FAN"), 1);
    EXPECT_EQ(controller->powerUpAllowed, 0);
    bool versionTwo = GetParam() == 15;
    EXPECT_EQ(controller->ports[3]->IsPowered(), !versionTwo);
    EXPECT_EQ(out.find("Disabling port 4 due to temperature limits") != std::string::npos, versionTwo) << out;

    setSystemTemperature(30.0);
    turn(*controller, 6000ms);
    EXPECT_EQ(board.model().getLine("FAN"), 0);
}

TEST_P(BoardTest, TheChipsOwnTemperatureLimitStopsPowerUp)
{
    auto controller = make();
    ASSERT_TRUE(initialize(*controller));
    board.poe().setTemperature(125.0);
    turn(*controller, 6000ms);
    EXPECT_NEAR(controller->chipTemperature, 125.0, 0.7);
    EXPECT_EQ(controller->powerUpAllowed, 0);
    board.poe().attach(1, 4);
    turn(*controller, 1000ms);
    turn(*controller, 1000ms);
    EXPECT_FALSE(controller->ports[0]->IsPowered());
}

} // namespace
} // namespace poe
