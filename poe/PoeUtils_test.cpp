// The controller's utilities, texts and guard settings: durations, monotonic elapsed time
// that a wall-clock jump does not move, the system temperature, testBit past bit 31, the
// RFC 1071 example, bounded text lookups and the guard's setters.
#include "PoeTexts.h"
#include "PoeUtils.h"
#include "PortGuard.h"
#include "PoePort.h"
#include "testing/Fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace poe {
namespace {

// Checks the helpers, text tables and guard settings against worked values, with a fake clock and
// a temporary folder in place of real time and the sensor file. No guard thread is started, so the
// guard test sees only what the constructor, the setters and Stop do.
TEST(PoeUtils, SplitDuration)
{
    struct Case {
        uint64_t ms;
        DurationParts parts;
    } cases[] = {
        {3'723'004, {1, 2, 3, 4}},
        {0, {0, 0, 0, 0}},
        {5'400'000, {1, 30, 0, 0}},
        {7'199'999, {1, 59, 59, 999}},
        {360'000'000'000ULL, {100'000, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        DurationParts p = splitDuration(c.ms);
        EXPECT_EQ(p.hours, c.parts.hours) << c.ms;
        EXPECT_EQ(p.minutes, c.parts.minutes) << c.ms;
        EXPECT_EQ(p.seconds, c.parts.seconds) << c.ms;
        EXPECT_EQ(p.milliseconds, c.parts.milliseconds) << c.ms;
    }
}

TEST(PoeUtils, ElapsedTimeFollowsTheMonotonicClockOnly)
{
    tvswitch::fakes::FakeClock clock(std::chrono::seconds(1000));
    // The fake clock starts at 1000 s, and a start of 0 returns the plain reading in milliseconds.
    EXPECT_EQ(getElapsedMs(0), 1'000'000u);
    uint64_t start = getElapsedMs(0);
    // The sleep advances the fake clock instead of waiting, so the elapsed time is exactly 1500
    // ms.
    sleepMs(1500);
    EXPECT_EQ(getElapsedMs(start), 1500u);
    // The wall clock goes back a year and then ahead by thirty; the interval must not move, as it
    // comes from the monotonic clock.
    clock.setWallOffset(-std::chrono::hours(24 * 365));
    EXPECT_EQ(getElapsedMs(start), 1500u);
    clock.setWallOffset(std::chrono::hours(24 * 365 * 30));
    EXPECT_EQ(getElapsedMs(start), 1500u);
    // A start ahead of now gives now itself.
    EXPECT_EQ(getElapsedMs(start + 10'000), getElapsedMs(0));
}

TEST(PoeUtils, SystemTemperatureAndBits)
{
    testing::TempFolder folder;
    std::string path = folder / "temp1_input";
    std::ofstream(path) << "45500\n";
    // 45.5 and -1.25 have exact binary forms, so the results can be compared for equality.
    EXPECT_EQ(readSystemTemperature(path), std::optional<double>(45.5));
    std::ofstream(path, std::ios::trunc) << "-1250\n";
    EXPECT_EQ(readSystemTemperature(path), std::optional<double>(-1.25));
    std::ofstream(path, std::ios::trunc) << "n/a\n";
    EXPECT_EQ(readSystemTemperature(path), std::nullopt);
    EXPECT_EQ(readSystemTemperature(folder / "missing"), std::nullopt);

    // A bit number above 31 reads bit 31, so 32 and 255 find the top bit set. In the next value
    // only bit 30 is set, and 33 gives 0.
    EXPECT_EQ(testBit(0x80000000u, 32), 1);
    EXPECT_EQ(testBit(0x80000000u, 255), 1);
    EXPECT_EQ(testBit(0x40000000u, 33), 0);
    EXPECT_EQ(testBit(0x10u, 4), 1);
}

TEST(PoeUtils, TheRfc1071Example)
{
    const uint8_t example[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
    // The words add up to 0x2DDF0, the carry folds in to 0xDDF2, and the complement is 0x220D.
    EXPECT_EQ(icmpChecksum(example, sizeof example), 0x220D);
    // A packet with its checksum in place sums to zero.
    uint8_t packet[] = {0x08, 0x00, 0x00, 0x00, 0x12, 0x34, 0x30, 0x39, 0xAB};
    // The checksum is taken while its own two bytes are zero: the words add up to 0xF56D, giving
    // 0x0A92. With that stored, the sum is 0xFFFF and its complement 0.
    uint16_t sum = icmpChecksum(packet, sizeof packet);
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);
    EXPECT_EQ(icmpChecksum(packet, sizeof packet), 0);
    const uint8_t odd[] = {0xAB};
    // The single byte counts as the high half of a word, 0xAB00.
    EXPECT_EQ(icmpChecksum(odd, 1), static_cast<uint16_t>(~0xAB00));
}

TEST(PoeTexts, LookupsAreBounded)
{
    EXPECT_STREQ(poeStatusText(7), "Disabled");
    EXPECT_STREQ(poeStatusText(8), "Guard restart");
    // 9 is the first code past the status table, and the largest 32-bit value must be caught by
    // the same bound.
    EXPECT_STREQ(poeStatusText(9), "");
    EXPECT_STREQ(poeStatusText(0xFFFFFFFFu), "");
    EXPECT_STREQ(poeClassText(12), "Class 4+ - Type1");
    EXPECT_STREQ(poeClassText(16), "");
    EXPECT_STREQ(poeDetectionText(4), "Valid");
    EXPECT_STREQ(poeDetectionText(14), "Fault");
    // Code 2 lies inside the table but has an empty text, so it reads the same as a code outside
    // it.
    EXPECT_STREQ(poeDetectionText(2), "");
    EXPECT_STREQ(poeDetectionText(99), "");
    EXPECT_STREQ(poePriorityNameOf(3), "Crit");
    EXPECT_STREQ(poePriorityNameOf(7), "");
    // These codes name no class that grants power, unlike code 6, which is class 0 with 15 W.
    const uint16_t zeroClasses[] = {0, 5, 7, 14, 15};
    for (uint16_t c : zeroClasses)
        EXPECT_EQ(poeClassPowerOf(c), 0) << c;
    EXPECT_EQ(poeClassPowerOf(6), 15);
    EXPECT_EQ(poeClassPowerOf(4), 30);
    EXPECT_EQ(poeClassPowerOf(16), 0);
}

TEST(PortGuard, SettingsStateAndStart)
{
    // The base port's SetPower does nothing, so no device is needed. The port is declared before
    // the guard because the guard holds a reference to it and must be destroyed first.
    PoePort port(nullptr);
    PortGuardSettings settings{1, std::string(40, '1'), 3, 10, 5, 7};
    PortGuard guard(port, settings);
    EXPECT_EQ(guard.GetState(), kGuardIdle);
    EXPECT_TRUE(guard.IsEnabled());
    EXPECT_EQ(guard.GetMaxMisses(), 3);
    EXPECT_EQ(guard.GetStartDelay(), 10);
    EXPECT_EQ(guard.GetInterval(), 5);
    EXPECT_EQ(guard.GetOffTime(), 7);
    // The 40 characters given in the settings are cut in the constructor, just as SetIpAddress
    // would cut them.
    EXPECT_EQ(guard.GetIpAddress(), std::string(31, '1'));
    EXPECT_EQ(guard.GetMisses(), 0);
    guard.SetEnabled(false);
    guard.SetMaxMisses(9);
    guard.SetStartDelay(1);
    guard.SetInterval(2);
    guard.SetOffTime(3);
    guard.SetIpAddress("192.0.2.9");
    EXPECT_FALSE(guard.IsEnabled());
    EXPECT_EQ(guard.GetMaxMisses(), 9);
    EXPECT_EQ(guard.GetStartDelay(), 1);
    EXPECT_EQ(guard.GetInterval(), 2);
    EXPECT_EQ(guard.GetOffTime(), 3);
    EXPECT_EQ(guard.GetIpAddress(), "192.0.2.9");

    // A cut never splits a character: 15 two-byte letters and one more start at byte 30.
    std::string umlauts;
    for (int i = 0; i < 16; ++i)
        umlauts += "\xC3\xA4";
    guard.SetIpAddress(umlauts);
    // The text has 32 bytes and byte 31 is the second half of the last letter, so the cut moves
    // back from 31 to 30.
    EXPECT_EQ(guard.GetIpAddress(), umlauts.substr(0, 30));
    EXPECT_EQ(guardTarget("192.0.2.1"), "192.0.2.1");
    EXPECT_FALSE(guard.StopRequested());
    // Stop only sets the flag, so it works on a guard that was never started.
    guard.Stop();
    EXPECT_TRUE(guard.StopRequested());
}

} // namespace
} // namespace poe
