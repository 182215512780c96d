// Leds over a private LED class tree and a stepped clock: the priority rules, blinking,
// the per-type tables, and the brightness bytes written.
#include "Leds.h"

#include "TestFolder.h"
#include "tvSwitch/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;

namespace {

// Runs Leds over a private folder laid out like the kernel's LED class, with a clock that moves
// only when a test advances it. makeLeds creates the brightness files, then a Leds object is given
// the folder's path and initLeds opens them. The files have to exist before initLeds, since an LED
// not found then keeps the descriptor -1. Results are read from two sides: record() shows state
// and priority, and brightness() shows the bytes that were written.
class LedsTest : public ::testing::Test {
protected:
    void makeLeds(std::initializer_list<const char*> names)
    {
        folder.makeFolder("/sys/class/leds");
        for (const char* name : names) {
            folder.makeFolder(std::string("/sys/class/leds/") + name);
            folder.writeFile(std::string("/sys/class/leds/") + name + "/brightness", "0\n");
        }
    }
    std::string brightness(const char* name)
    {
        return folder.readFile(std::string("/sys/class/leds/") + name + "/brightness");
    }
    TestFolder folder;
    tvswitch::fakes::FakeClock clock;
};

TEST_F(LedsTest, PriorityRules)
{
    makeLeds({"LED1", "LED2", "LED2alt", "LED3", "LED4", "LED5"});
    Leds leds(folder.path("/sys/class/leds"));
    leds.initLeds(1);
    struct Step {
        const char* what;
        int on;
        int priority;
        int wantState;
        int wantPriority;
    };
    // One LED, requests in order; each row gives the state and priority after it.
    const Step steps[] = {
        {"write 1@1 from base", 1, 1, 1, 1},
        {"write 1@4 same state: nothing", 1, 4, 1, 1},
        {"write 0@4", 0, 4, 0, 4},
        {"write 1@3 below current: nothing", 1, 3, 0, 4},
        {"write 1@4 equal priority", 1, 4, 1, 4},
        {"force 0@5 back to base", 0, 5, 0, 1},
        {"force 0@5 same state still written", 0, 5, 0, 1},
        {"write 1@2", 1, 2, 1, 2},
        {"write 0@1 below current: nothing", 0, 1, 1, 2},
    };
    // The rows build on each other because the record is kept between them. After 0 at 4 the LED
    // ignores 1 at 3 but takes 1 at 4, and the forced write brings the priority back to 1. A row
    // put in between can change what the later ones expect.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        leds.writeLed("LED-RING", step.on, step.priority);
        LedRecord led = leds.record("LED-RING");
        EXPECT_EQ(led.state, step.wantState);
        EXPECT_EQ(led.currentPriority, step.wantPriority);
    }
    // Type 1 uses the default table, where LED-RING is LED3. A write puts the digit and a zero
    // byte over the initial "0\n", so the content stays two bytes long.
    EXPECT_EQ(brightness("LED3"), std::string("1\0", 2));
}

TEST_F(LedsTest, CollectedRequestsAreWrittenByUpdate)
{
    makeLeds({"error_led", "status_led", "ring_led", "power2_led", "power1_led"});
    Leds leds(folder.path("/sys/class/leds"));
    leds.initLeds(13);
    leds.setLed("LED-ERR", 1, 3);
    leds.setLed("LED-ERR", 0, 3);  // the later of equal priorities wins
    EXPECT_EQ(leds.record("LED-ERR").pendingState, 0);
    leds.updateLeds();
    EXPECT_EQ(leds.record("LED-ERR").pendingPriority, 0);
    EXPECT_EQ(leds.record("LED-ERR").currentPriority, 1);  // already off: nothing written
    // The line feed is still there, which proves that no write took place: writing 0 would have
    // left a zero byte in its place.
    EXPECT_EQ(brightness("error_led"), "0\n");

    leds.setLed("LED-STATUS", 1, 4);
    leds.setLed("LED-STATUS", 0, 3);  // lower than the pending one
    leds.updateLeds();
    EXPECT_EQ(leds.record("LED-STATUS").state, 1);
    EXPECT_EQ(leds.record("LED-STATUS").currentPriority, 4);
    EXPECT_EQ(brightness("status_led"), std::string("1\0", 2));

    leds.setLed("LED-STATUS", 0, 3);  // below the current priority: kept pending, not written
    leds.updateLeds();
    EXPECT_EQ(leds.record("LED-STATUS").state, 1);
    // The refused request is not thrown away. It waits in the record until the current priority no
    // longer exceeds it.
    EXPECT_EQ(leds.record("LED-STATUS").pendingPriority, 3);
}

TEST_F(LedsTest, BlinkingFollowsTheSteppedClock)
{
    makeLeds({"LED3"});
    Leds leds(folder.path("/sys/class/leds"));
    leds.initLeds(1);
    // The period counts from initLeds, which stamps lastChange when it creates the record.
    clock.advance(250ms);
    leds.blinkLed("LED-RING", 250, 4, 0);
    EXPECT_EQ(leds.record("LED-RING").state, 0) << "exactly 250 ms is not more than the period";
    clock.advance(1ms);
    leds.blinkLed("LED-RING", 250, 4, 0);
    EXPECT_EQ(leds.record("LED-RING").state, 1);
    // The toggle before this restarted the period, so 100 ms are too few, and only the forced call
    // after it toggles.
    clock.advance(100ms);
    leds.blinkLed("LED-RING", 250, 4, 0);
    EXPECT_EQ(leds.record("LED-RING").state, 1);
    leds.blinkLed("LED-RING", 250, 4, 1);
    EXPECT_EQ(leds.record("LED-RING").state, 0) << "forced toggles at once";
    clock.advance(1s);
    // A full second has passed, so the period alone would allow a toggle; priority 3 against the
    // current 4 prevents it.
    leds.blinkLed("LED-RING", 250, 3, 0);
    EXPECT_EQ(leds.record("LED-RING").state, 0) << "below the blink priority";
    // A wall-clock step does not move the blink period.
    leds.blinkLed("LED-RING", 900, 4, 1);
    EXPECT_EQ(leds.record("LED-RING").state, 1);
    // The wall clock goes back an hour while the monotonic clock gains 10 ms. With wall time, the
    // unsigned difference in blinkLed would wrap to a huge value and toggle the LED.
    clock.setWallOffset(-3600s);
    clock.advance(10ms);
    leds.blinkLed("LED-RING", 900, 4, 0);
    EXPECT_EQ(leds.record("LED-RING").state, 1);
}

TEST_F(LedsTest, TablesPerHardwareType)
{
    makeLeds({"LED-TK", "LED-ERR", "LED-VDC"});
    Leds leds(folder.path("/sys/class/leds"));
    leds.initLeds(12);
    EXPECT_FALSE(leds.contains("LED-STATUS"));
    // Type 12 has no LED-STATUS, so both requests end at the lookup and create no entry.
    leds.setLed("LED-STATUS", 1, 3);
    leds.writeLed("LED-STATUS", 1, 5);
    leds.updateLeds();
    EXPECT_TRUE(leds.contains("LED-TK"));
    EXPECT_GE(leds.record("LED-VDC").brightnessFd, 0);

    // Type 15 looks for error_led where this folder has only LED-ERR. The sysfs name has to match
    // exactly, so no descriptor is opened.
    Leds fifteen(folder.path("/sys/class/leds"));
    fifteen.initLeds(15);
    EXPECT_TRUE(fifteen.contains("LED-SPD-LED-SFP7"));
    EXPECT_TRUE(fifteen.contains("LED-SPD-LED-SFP8"));
    // Its sysfs entries are missing here: the write fails, the state is kept all the same.
    EXPECT_LT(fifteen.record("LED-ERR").brightnessFd, 0);
    fifteen.writeLed("LED-ERR", 1, 5);
    EXPECT_EQ(fifteen.record("LED-ERR").state, 1);
}

TEST(LedBits, TestBitAndFriends)
{
    // 0x60 has bits 5 and 6 set and bit 4 clear.
    EXPECT_EQ(testBit(0x60, 5), 1);
    EXPECT_EQ(testBit(0x60, 6), 1);
    EXPECT_EQ(testBit(0x60, 4), 0);
    EXPECT_EQ(testBit(0xFFFF, 16), 0);
    EXPECT_EQ(setBit(0, 3, 1), 8);
    EXPECT_EQ(setBit(0xFF, 0, 0), 0xFE);
    // Position 40 is taken as 31, the top bit of 0x80000000, while testBit above gives 0 for a
    // position past its range.
    EXPECT_EQ(getBit(0x80000000u, 40), 1);
}

} // namespace
