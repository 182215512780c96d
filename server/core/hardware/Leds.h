// Leds: the front-panel LEDs by logical name, written through the kernel's LED class. Each
// request carries a priority; an LED keeps the priority of its last change, so a lower request
// does not override a higher one and priority 5 forces the LED back to the base level.
// Every operation holds the instance's mutex, so callers on several threads do not interleave.
#pragma once

#include "tvSwitch/sensorFile.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

struct LedRecord {
    int32_t currentPriority = 1;
    int32_t pendingPriority = 0;
    uint8_t state = 0;
    uint8_t pendingState = 0;
    int32_t brightnessFd = -1;
    uint64_t lastChange = 0;
};

inline constexpr int kLedForce = 5;

class Leds {
public:
    // ledClassDir: where the LED class lives ("/sys/class/leds" on the device).
    explicit Leds(std::string ledClassDir = "/sys/class/leds") : dir_(std::move(ledClassDir)) {}
    ~Leds();
    Leds(const Leds&) = delete;
    Leds& operator=(const Leds&) = delete;

    // Adds the LED table's entries for the hardware type; existing entries are replaced.
    void initLeds(int hwType);
    // Read-write descriptor of the LED's brightness file, or -1 when the LED class lacks it.
    int openLedBrightness(const std::string& sysfsName) const;
    LedRecord makeLedRecord(const std::string& sysfsName, int priority) const;
    // Collects a request for the end of the cycle: the highest priority wins, of equal ones the last.
    void setLed(const std::string& name, int on, int priority);
    void writeLed(const std::string& name, int on, int priority);
    // Writes the requests collected in this cycle.
    void updateLeds();
    // Toggles the LED when more than period ms have passed since its last change, or when forced.
    void blinkLed(const std::string& name, uint64_t period, int priority, int force);

    bool contains(const std::string& name) const;
    // A copy of the record (tests, diagnostics); a default record for an unknown name.
    LedRecord record(const std::string& name) const;

private:
    void writeLocked(const std::string& name, LedRecord& led, int on, int priority);
    std::string dir_;
    mutable std::mutex mutex_;
    std::map<std::string, LedRecord> leds_;
};

// The server's one instance.
Leds& leds();

// Milliseconds of the monotonic clock (the blink periods must not jump with the wall clock).
uint64_t nowMs();
// 1 when bit n (1..15) of value is set; 0 for n above 15.
int testBit(unsigned value, int n);
// Bit n (0..7) of a byte set or cleared.
uint8_t setBit(uint8_t value, int n, int on);
// Bit n of a 32-bit value; n above 31 reads bit 31.
int getBit(uint32_t value, int n);
// Degrees Celsius of the board's temperature sensor, 0 when it cannot be read.
int readTemperature(const std::string& path = tvswitch::kSystemTemperatureFile);
