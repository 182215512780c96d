// A clock that moves only when a test steps it. sleepFor advances it.
#pragma once

#include "tvSwitch/seams/Clock.h"

#include <atomic>

namespace tvswitch::fakes {

class FakeClock final : public Clock {
public:
    // Installs itself as the process clock; the destructor restores the real one.
    explicit FakeClock(std::chrono::nanoseconds start = std::chrono::seconds(1000), bool install = true);
    ~FakeClock() override;

    std::chrono::nanoseconds monotonic() override { return std::chrono::nanoseconds(now_.load()); }
    std::chrono::system_clock::time_point wall() override;
    void sleepFor(std::chrono::nanoseconds duration) override { advance(duration); }

    void advance(std::chrono::nanoseconds step) { now_ += step.count(); }
    void set(std::chrono::nanoseconds t) { now_ = t.count(); }
    // Wall time is the monotonic time plus this offset; a test may step it alone.
    void setWallOffset(std::chrono::nanoseconds offset) { wallOffset_ = offset.count(); }

private:
    std::atomic<long long> now_;
    std::atomic<long long> wallOffset_{1'700'000'000'000'000'000LL};
    bool installed_;
};

} // namespace tvswitch::fakes
