// The ping guard of one PoE port: in its own thread it pings the port's device and
// power-cycles the port after too many consecutive misses. Its settings are written by the
// main thread while it runs; its state is read by the segment writer. Time is the clock seam's.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace poe {

class PoePort;
class Pinger;

// The guard part of a port's configuration entry.
struct PortGuardSettings {
    uint8_t guardEnabled = 0;
    std::string guardIpAddress;     // at most kGuardTargetLength characters
    uint8_t guardMaxMisses = 0;
    uint16_t guardDelay = 0;        // s
    uint16_t guardInterval = 0;     // s
    uint16_t guardOffTime = 0;      // s

    bool operator==(const PortGuardSettings&) const = default;
};

// The guard target field holds 31 characters and a terminating zero.
inline constexpr size_t kGuardTargetLength = 31;

// The target cut to kGuardTargetLength bytes, never inside a UTF-8 sequence (the file keeps
// only valid texts).
std::string guardTarget(const std::string& text);

enum GuardState : uint32_t {
    kGuardDisabled = 0,
    kGuardIdle = 1,
    kGuardPingActive = 2,
    kGuardDeviceOk = 3,
    kGuardDeviceRebooting = 4,
    kGuardDeviceInaccessible = 5,
};

class PortGuard {
public:
    // port: the port this guard power-cycles (not owned). State idle, no misses.
    PortGuard(PoePort& port, const PortGuardSettings& settings);
    // Stops the thread and joins it (it sees the stop within about a second); the port must
    // still be whole.
    ~PortGuard();
    PortGuard(const PortGuard&) = delete;
    PortGuard& operator=(const PortGuard&) = delete;

    // Starts the guard's thread on Run; once per guard. pinger: not owned, outlives the thread.
    void Start(Pinger& pinger);
    // Asks the thread to end at its next check.
    void Stop();
    bool StopRequested() const { return stop_; }

    // The guard's thread body, also called directly by tests: waits for the port's guardStart
    // and the start delay, then once a second: pings the target when the interval has passed
    // and power-cycles the port after more than maxMisses consecutive misses. Returns once
    // Stop was called.
    void Run(Pinger& pinger);

    // Setters and getters: any thread. The target is kept at most kGuardTargetLength long.
    void SetEnabled(bool enabled) { enabled_ = enabled; }
    void SetMaxMisses(uint8_t misses) { maxMisses_ = misses; }
    void SetStartDelay(uint16_t seconds) { startDelay_ = seconds; }
    void SetInterval(uint16_t seconds) { interval_ = seconds; }
    void SetOffTime(uint16_t seconds) { offTime_ = seconds; }
    void SetIpAddress(const std::string& target);
    bool IsEnabled() const { return enabled_; }
    uint8_t GetMaxMisses() const { return maxMisses_; }
    uint16_t GetStartDelay() const { return startDelay_; }
    uint16_t GetInterval() const { return interval_; }
    uint16_t GetOffTime() const { return offTime_; }
    uint32_t GetState() const { return state_; }
    // Written by the guard's thread as it pings and power-cycles.
    void SetState(GuardState state) { state_ = state; }
    // Consecutive missed pings since the last reply or power cycle.
    uint32_t GetMisses() const { return misses_; }
    std::string GetIpAddress() const;

    PoePort& port() { return port_; }

private:
    // One turn of the loop after the start delay; last: when the guard last pinged or idled.
    void turn(Pinger& pinger, uint64_t& last);
    // Sleeps seconds in one-second steps. Result: false when a stop came meanwhile.
    bool sleepSeconds(uint32_t seconds);

    std::thread thread_;
    mutable std::mutex lock_;
    PoePort& port_;
    std::atomic<uint32_t> state_{kGuardIdle};
    std::atomic<bool> enabled_;
    std::atomic<bool> stop_{false};
    std::atomic<uint32_t> misses_{0};   // wider than maxMisses, so 255 still cycles
    std::atomic<uint8_t> maxMisses_;
    std::atomic<uint16_t> startDelay_;
    std::atomic<uint16_t> interval_;
    std::atomic<uint16_t> offTime_;
    std::string target_;
};

} // namespace poe
