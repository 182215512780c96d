// The LED table of every hardware type and the priority rules of LED requests; also the
// millisecond clock and the small bit helpers the port code uses.
#include "Leds.h"

#include "EventLog.h"
#include "tvSwitch/bits.h"
#include "tvSwitch/seams/Clock.h"
#include "tvSwitch/sensorFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

namespace {

using LedRows = std::vector<std::pair<const char*, const char*>>;

// Keeps one record per logical LED name and decides by priority whether a request reaches the
// LED's brightness file. ledTable maps the logical names to sysfs names, and initLeds opens the
// files and creates the records. Requests then go straight through writeLed or blinkLed, or wait
// in the record from setLed until updateLeds; both paths end in writeLocked, which relies on its
// caller holding mutex_. The free functions beside the class supply the clock, the bit helpers and
// the temperature.
LedRows ledTable(int hwType)
{
    switch (hwType) {
    case 10:
    case 11:
        return {{"LED-ERR", "error_led"}, {"LED-STATUS", "status_led_green"}, {"LED2alt", "status_led_orange"},
                {"LED-RING", "ring_led"}, {"LED-VDC2", "power2_led"}, {"LED-VDC", "power1_led"}};
    case 12:
        return {{"LED-TK", "LED-TK"}, {"LED-ERR", "LED-ERR"}, {"LED-VDC", "LED-VDC"}};
    case 13:
        return {{"LED-ERR", "error_led"}, {"LED-STATUS", "status_led"}, {"LED-RING", "ring_led"},
                {"LED-VDC2", "power2_led"}, {"LED-VDC", "power1_led"}};
    case 14:
        return {{"LED-ERR", "error_led"}, {"LED-STATUS", "status_led_green"}, {"LED2alt", "status_led_orange"},
                {"LED-RING", "ring_led"}, {"LED-VDC2", "power2_led"}, {"LED-VDC", "power1_led"},
                {"LED-SPD-LED-SFP9", "speed_led_sfp9"}, {"LED-SPD-LED-SFP10", "speed_led_sfp10"}};
    case 15:
        return {{"LED-ERR", "error_led"}, {"LED-STATUS", "status_led"}, {"LED-RING", "ring_led"},
                {"LED-VDC2", "power2_led"}, {"LED-VDC", "power1_led"}, {"LED-SPD-LED-SFP7", "speed_led_sfp7"},
                {"LED-SPD-LED-SFP8", "speed_led_sfp8"}};
    default:
        return {{"LED-ERR", "LED1"}, {"LED-STATUS", "LED2"}, {"LED2alt", "LED2alt"},
                {"LED-RING", "LED3"}, {"LED-VDC2", "LED4"}, {"LED-VDC", "LED5"}};
    }
}

} // namespace

// The instance is created on the first call, and C++ guarantees that this happens once even when
// several threads call at the same time.
Leds& leds()
{
    static Leds instance;
    return instance;
}

uint64_t nowMs()
{
    return static_cast<uint64_t>(tvswitch::monotonicMs());
}

int testBit(unsigned value, int n)
{
    // Bit 0 counts as out of range here: testBit(0x01, 0) gives 0, while testBit(0x60, 5) gives 1.
    if (n < 1 || n > 15)
        return 0;
    return (value >> n) & 1u ? 1 : 0;
}

uint8_t setBit(uint8_t value, int n, int on)
{
    if (n < 0 || n > 7)
        return value;
    // The operands are widened to int, so the cast brings the result back to a byte: clearing bit
    // 0 of 0xFF gives 0xFE.
    return on ? static_cast<uint8_t>(value | (1u << n)) : static_cast<uint8_t>(value & ~(1u << n));
}

int getBit(uint32_t value, int n)
{
    return tvswitch::testBit(value, n);
}

int readTemperature(const std::string& path)
{
    std::optional<long> milli = tvswitch::readSensorValue(path);
    // The sensor value is in thousandths and the division drops the rest, so 45900 gives 45. A
    // result of 0 can also mean that the read failed.
    return milli ? static_cast<int>(*milli / 1000) : 0;
}

// The records own their descriptors. A copy handed out by record() carries the same number, so
// whoever holds it must not close it.
Leds::~Leds()
{
    for (auto& [name, led] : leds_)
        if (led.brightnessFd >= 0)
            ::close(led.brightnessFd);
}

int Leds::openLedBrightness(const std::string& sysfsName) const
{
    if (sysfsName.empty())
        return -1;
    DIR* dir = ::opendir(dir_.c_str());
    if (dir == nullptr)
        return -1;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        if (sysfsName == entry->d_name) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    if (!found)
        return -1;
    return ::open((dir_ + "/" + sysfsName + "/brightness").c_str(), O_RDWR | O_CLOEXEC);
}

LedRecord Leds::makeLedRecord(const std::string& sysfsName, int priority) const
{
    LedRecord led;
    led.currentPriority = priority;
    led.brightnessFd = openLedBrightness(sysfsName);
    led.lastChange = nowMs();
    return led;
}

void Leds::initLeds(int hwType)
{
    std::lock_guard lock(mutex_);
    for (const auto& [name, sysfsName] : ledTable(hwType)) {
        auto old = leds_.find(name);
        // The old descriptor is closed before its record is overwritten, otherwise each further
        // init would leak one per LED. Entries that the new table does not name stay as they are.
        if (old != leds_.end() && old->second.brightnessFd >= 0)
            ::close(old->second.brightnessFd);
        leds_[name] = makeLedRecord(sysfsName, 1);
    }
}

void Leds::setLed(const std::string& name, int on, int priority)
{
    std::lock_guard lock(mutex_);
    auto led = leds_.find(name);
    if (led == leds_.end())
        return;
    // A pendingPriority of 0 means that nothing is waiting, so the first request gets in. After 1
    // at priority 4, a 0 at priority 3 is ignored.
    if (priority >= led->second.pendingPriority) {
        led->second.pendingPriority = priority;
        led->second.pendingState = on ? 1 : 0;
    }
}

void Leds::writeLocked(const std::string& name, LedRecord& led, int on, int priority)
{
    uint8_t state = on ? 1 : 0;
    // An unforced request that does not change the state ends here too, so it does not raise the
    // priority: 1 at 4 on an LED already on at 1 leaves the priority at 1.
    if (priority != kLedForce && (priority < led.currentPriority || state == led.state))
        return;
    const char text[2] = {on ? '1' : '0', '\0'};
    // The descriptor stays open between writes, so pwrite names offset 0 each time. A failure is
    // only reported, and the record below still takes the new state.
    if (led.brightnessFd < 0 || ::pwrite(led.brightnessFd, text, sizeof text, 0) != static_cast<ssize_t>(sizeof text))
        printConsole(7, "Info: LED could not be set. Write call failed for LED %s in %s: Line %d\n", name.c_str(),
                     "Set", 90);
    led.state = state;
    // A forced write drops the priority to 1, so that ordinary requests are accepted again
    // afterwards.
    led.currentPriority = priority == kLedForce ? 1 : priority;
    led.lastChange = nowMs();
}

void Leds::writeLed(const std::string& name, int on, int priority)
{
    std::lock_guard lock(mutex_);
    auto led = leds_.find(name);
    if (led != leds_.end())
        writeLocked(name, led->second, on, priority);
}

void Leds::updateLeds()
{
    std::lock_guard lock(mutex_);
    for (auto& [name, led] : leds_) {
        // A request below the current priority is skipped without being cleared. It stays pending
        // and can still be written in a later cycle, once a forced write has lowered the LED's
        // priority.
        if (led.pendingPriority == 0 || led.pendingPriority < led.currentPriority)
            continue;
        writeLocked(name, led, led.pendingState, led.pendingPriority);
        led.pendingPriority = 0;
    }
}

void Leds::blinkLed(const std::string& name, uint64_t period, int priority, int force)
{
    std::lock_guard lock(mutex_);
    auto led = leds_.find(name);
    if (led == leds_.end() || priority < led->second.currentPriority)
        return;
    // The comparison is strict: with a period of 250 the LED toggles after 251 ms, not after 250.
    if (nowMs() - led->second.lastChange > period || force)
        writeLocked(name, led->second, led->second.state ? 0 : 1, priority);
}

bool Leds::contains(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    return leds_.count(name) != 0;
}

LedRecord Leds::record(const std::string& name) const
{
    std::lock_guard lock(mutex_);
    auto led = leds_.find(name);
    return led == leds_.end() ? LedRecord{} : led->second;
}
