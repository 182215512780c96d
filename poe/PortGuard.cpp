// A port guard's settings, state and thread. Misses count consecutively: a reply resets
// them, so rare losses spread over days never power-cycle a healthy device.
#include "PortGuard.h"

#include "Ping.h"
#include "PoePort.h"
#include "PoeUtils.h"

#include <algorithm>

namespace poe {
namespace {

// Run waits for the port's guardStart, sits out the start delay and then calls turn about once a
// second; turn decides whether a ping is due and what its result means. The numeric settings are
// atomics and the target is guarded by lock_, so a change made from another thread takes effect
// when the guard next reads it.
constexpr uint64_t kStartPollMs = 100;
constexpr uint64_t kTurnMs = 1000;

bool noTarget(const std::string& target)
{
    return target.empty() || target == "0.0.0.0";
}

} // namespace

std::string guardTarget(const std::string& text)
{
    size_t length = std::min(text.size(), kGuardTargetLength);
    // text[length] is the first byte dropped; while it is a continuation byte (10xxxxxx), the cut
    // lies inside a character and moves back.
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    return text.substr(0, length);
}

PortGuard::PortGuard(PoePort& port, const PortGuardSettings& settings)
    : port_(port),
      enabled_(settings.guardEnabled != 0),
      maxMisses_(settings.guardMaxMisses),
      startDelay_(settings.guardDelay),
      interval_(settings.guardInterval),
      offTime_(settings.guardOffTime),
      target_(guardTarget(settings.guardIpAddress))
{
}

PortGuard::~PortGuard()
{
    Stop();
    if (thread_.joinable())
        thread_.join();
}

void PortGuard::Start(Pinger& pinger)
{
    stop_ = false;
    thread_ = std::thread([this, &pinger] { Run(pinger); });
}

void PortGuard::Stop()
{
    stop_ = true;
}

void PortGuard::SetIpAddress(const std::string& target)
{
    std::lock_guard lock(lock_);
    target_ = guardTarget(target);
}

std::string PortGuard::GetIpAddress() const
{
    std::lock_guard lock(lock_);
    return target_;
}

bool PortGuard::sleepSeconds(uint32_t seconds)
{
    for (uint32_t i = 0; i < seconds; ++i) {
        if (stop_)
            return false;
        sleepMs(kTurnMs);
    }
    return !stop_;
}

void PortGuard::Run(Pinger& pinger)
{
    uint64_t last = getElapsedMs(0);
    while (port_.guardStart == 0) {
        if (stop_)
            return;
        last = getElapsedMs(0);
        sleepMs(kStartPollMs);
    }
    if (!sleepSeconds(startDelay_))
        return;
    while (!stop_) {
        turn(pinger, last);
        sleepMs(kTurnMs);
    }
}

void PortGuard::turn(Pinger& pinger, uint64_t& last)
{
    if (!enabled_ || port_.enabled == 0 || noTarget(GetIpAddress())) {
        state_ = kGuardDisabled;
        // Idle turns move last along, so a guard that is switched on again waits a full interval
        // before its first ping.
        last = getElapsedMs(0);
        return;
    }
    if (getElapsedMs(0) <= last + uint64_t{interval_} * 1000)
        return;
    state_ = kGuardPingActive;
    int64_t reply = pinger.Ping(GetIpAddress());
    last = getElapsedMs(0);
    if (reply > 0) {
        state_ = kGuardDeviceOk;
        misses_ = 0;
        return;
    }
    // With maxMisses 3, misses 1 to 3 only mark the device inaccessible and the fourth cycles the
    // power.
    if (++misses_ <= maxMisses_) {
        state_ = kGuardDeviceInaccessible;
        return;
    }
    state_ = kGuardDeviceRebooting;
    port_.SetPower(false);
    if (!sleepSeconds(offTime_))
        return;
    // The port may have been disabled during the off time, and then it must stay off.
    if (port_.enabled != 0)
        port_.SetPower(true);
    state_ = kGuardPingActive;
    // The device gets its start delay to boot before pings count again.
    sleepSeconds(startDelay_);
    misses_ = 0;
}

} // namespace poe
