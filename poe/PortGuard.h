// The ping guard of one PoE port: its settings, written by the main thread while the guard
// runs, and its state, read by the segment writer. The guard's thread and its ping come with
// the daemon; Start here only clears the stop flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace poe {

class PoePort;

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
    PortGuard(const PortGuard&) = delete;
    PortGuard& operator=(const PortGuard&) = delete;

    void Start();
    void Stop();
    bool StopRequested() const { return stop_; }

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
    uint8_t GetMisses() const { return misses_; }
    std::string GetIpAddress() const;

    PoePort& port() { return port_; }

private:
    mutable std::mutex lock_;
    PoePort& port_;
    std::atomic<uint32_t> state_{kGuardIdle};
    std::atomic<bool> enabled_;
    std::atomic<bool> stop_{false};
    std::atomic<uint8_t> misses_{0};
    std::atomic<uint8_t> maxMisses_;
    std::atomic<uint16_t> startDelay_;
    std::atomic<uint16_t> interval_;
    std::atomic<uint16_t> offTime_;
    std::string target_;
};

} // namespace poe
