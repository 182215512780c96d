// I2cDevice on the i2c seam: connecting twice, closing twice, the kernel refusing a regular
// file as bus, an unopenable bus, the transfers and their pause, and the checked read.
#include "I2cDevice.h"

#include "testing/Fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace poe {
namespace {

using testing::BusEvent;
using testing::kNode0;
using testing::outputOf;

class I2cDeviceTest : public testing::BusFixture {};

TEST_F(I2cDeviceTest, ConnectsOnceAndClosesTwice)
{
    I2cDevice device("/dev/i2c-0", &logger);
    EXPECT_FALSE(device.IsConnected());
    std::string out = outputOf([&] { EXPECT_TRUE(device.Connect(kNode0)); });
    EXPECT_NE(out.find("Connected to 0x3E on /dev/i2c-0"), std::string::npos) << out;
    EXPECT_TRUE(device.IsConnected());
    // The second Connect returns false because the device is already connected; the check after it
    // shows that the refusal leaves the connection as it was.
    EXPECT_FALSE(device.Connect(kNode0));
    EXPECT_TRUE(device.IsConnected());
    EXPECT_TRUE(device.Close());
    EXPECT_FALSE(device.IsConnected());
    // With nothing open, Close has nothing to fail at and returns true.
    EXPECT_TRUE(device.Close());
}

TEST_F(I2cDeviceTest, ARegularFileIsRefusedAsBusByTheKernel)
{
    // Without the fixture's bus the calls reach the kernel: the regular file opens, but the ioctl
    // that selects the address fails on it.
    tvswitch::setI2c(nullptr);
    std::string path = folder / "not-a-bus";
    std::ofstream(path) << "x";
    I2cDevice device(path, &logger);
    std::string out = outputOf([&] { EXPECT_FALSE(device.Connect(kNode0)); });
    EXPECT_NE(out.find("Connect() - ioctl returned -1"), std::string::npos) << out;
    EXPECT_FALSE(device.IsConnected());
    // The refused address left the descriptor open, so this Close really closes one, although
    // IsConnected is already false.
    EXPECT_TRUE(device.Close());
}

TEST_F(I2cDeviceTest, AnUnopenableBusFailsSilentlyAndEveryTransferLogs)
{
    tvswitch::setI2c(nullptr);
    // The folder "missing" does not exist, so the open itself fails and the descriptor stays -1.
    I2cDevice device(folder / "missing/i2c-9", &logger);
    std::string out = outputOf([&] { EXPECT_FALSE(device.Connect(kNode0)); });
    // Connect returns before its first log call when the bus cannot be opened, hence the empty
    // output.
    EXPECT_EQ(out, "");
    out = outputOf([&] {
        // Both transfers find no descriptor and log -1; the read turns its missing value into 0.
        EXPECT_EQ(device.ReadRegister(0x41), 0);
        EXPECT_FALSE(device.WriteRegister(0x12, 0x0F));
    });
    EXPECT_NE(out.find("ReadRegister() - write returned -1"), std::string::npos) << out;
    EXPECT_NE(out.find("WriteRegister() - Writing data 0x0F to register 0x12 returned -1"), std::string::npos) << out;
}

TEST_F(I2cDeviceTest, TransfersArePlainWritesAndReadsWithAPauseBeforeTheRead)
{
    bus.set(kNode0, 0x10, 0x02);
    I2cDevice device("/dev/i2c-0", &logger);
    ASSERT_TRUE(device.Connect(kNode0));
    // Drops whatever Connect recorded, so the indices below count from the first transfer.
    bus.clearLog();
    std::string out = outputOf([&] {
        EXPECT_TRUE(device.WriteRegister(0x12, 0x0F));
        EXPECT_EQ(device.ReadRegister(0x10), 0x02);
    });
    EXPECT_NE(out.find("WR 0x12 -> 0x0F"), std::string::npos) << out;
    EXPECT_NE(out.find("RD 0x10 -> 0x02"), std::string::npos) << out;
    std::vector<BusEvent> log = bus.log();
    // One event for the register write, then two for the register read: the select and the read
    // itself.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, BusEvent::Write);
    EXPECT_EQ(log[0].reg, 0x12);
    EXPECT_EQ(log[0].value, 0x0F);
    EXPECT_EQ(log[1].kind, BusEvent::Select);
    EXPECT_EQ(log[1].reg, 0x10);
    EXPECT_EQ(log[2].kind, BusEvent::Read);
    // An exact match: the pause has to pass on the same clock that stamps the events, and between
    // the select and the read, not before the select.
    EXPECT_EQ(log[2].ms - log[1].ms, 30);
    EXPECT_EQ(bus.get(kNode0, 0x12), 0x0F);
}

TEST_F(I2cDeviceTest, TheCheckedReadTellsZeroFromAFailure)
{
    bus.set(kNode0, 0x41, 0x00);
    I2cDevice device("/dev/i2c-0", &logger);
    ASSERT_TRUE(device.Connect(kNode0));
    // An optional holding 0 differs from an empty one, which is what the next step expects for the
    // same register.
    EXPECT_EQ(device.ReadRegisterChecked(0x41), std::optional<uint8_t>(0));

    // The single failure hits the select, so the message names the write and no read follows.
    bus.failNext(kNode0, 1, 0x41);
    std::string out = outputOf([&] { EXPECT_EQ(device.ReadRegisterChecked(0x41), std::nullopt); });
    EXPECT_NE(out.find("ReadRegister() - write returned -1"), std::string::npos) << out;

    // With the last argument true the select succeeds and the read fails instead, which the
    // message shows. The unchecked call reduces this failure to 0.
    bus.failNext(kNode0, 1, 0x41, true);
    out = outputOf([&] { EXPECT_EQ(device.ReadRegister(0x41), 0); });
    EXPECT_NE(out.find("ReadRegister() - read returned -1"), std::string::npos) << out;

    // A device that does not answer at all.
    I2cDevice absent("/dev/i2c-0", &logger);
    // Selecting an address succeeds even when no device answers there; only the transfers reveal
    // it.
    ASSERT_TRUE(absent.Connect(0x20));
    EXPECT_EQ(absent.ReadRegisterChecked(0x41), std::nullopt);
    EXPECT_FALSE(absent.WriteRegister(0x01, 0xFF));
}

} // namespace
} // namespace poe
