// The mode register's read-modify-write of TpsPort::SetPower as one unit: the node's two
// ports switched from two threads.
#include "TpsPort.h"

#include "I2cDevice.h"
#include "testing/Fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace poe {
namespace {

using testing::BusEvent;
using testing::kNode0;

// Two threads switch the two ports of one node: every switch is one unbroken run of the power
// buttons, the mode read and the mode write, and the mode register ends as both last set.
TEST(TpsPortThreads, TheModeReadModifyWriteIsOneUnitPerNode)
{
    tvswitch::fakes::FakeClock clock;
    testing::FakeI2cBus bus;
    bus.addDevice(kNode0);
    testing::TempFolder folder;
    FileLogger quiet(folder.path() + "/", "PoeTest", 1, 100'000, 0);
    I2cDevice device("/dev/i2c-0", &quiet);
    ASSERT_TRUE(device.Connect(kNode0));
    TpsPort first(device, 0);
    TpsPort second(device, 2);

    constexpr int kTurns = 1000;
    std::thread a([&] {
        for (int i = 0; i < kTurns; ++i)
            first.SetPower(i % 2 == 1);     // ends on
    });
    std::thread b([&] {
        for (int i = 0; i < kTurns; ++i)
            second.SetPower(i % 2 == 0);    // ends off
    });
    a.join();
    b.join();

    EXPECT_EQ(bus.get(kNode0, 0x12), 0x0F);
    std::vector<BusEvent> log = bus.log();
    ASSERT_EQ(log.size(), static_cast<size_t>(2 * kTurns * 4));
    for (size_t i = 0; i < log.size(); i += 4) {
        const BusEvent* run = &log[i];
        EXPECT_TRUE(run[0].kind == BusEvent::Write && run[0].reg == 0x19) << i;
        EXPECT_TRUE(run[1].kind == BusEvent::Select && run[1].reg == 0x12) << i;
        EXPECT_TRUE(run[2].kind == BusEvent::Read && run[2].reg == 0x12) << i;
        EXPECT_TRUE(run[3].kind == BusEvent::Write && run[3].reg == 0x12) << i;
        for (int k = 1; k < 4; ++k)
            ASSERT_EQ(run[k].thread, run[0].thread) << "a transfer of the other thread inside a switch at " << i;
    }
}

} // namespace
} // namespace poe
