// The real clock: CLOCK_MONOTONIC for durations, the system clock for time stamps.
#include "tvSwitch/seams/Clock.h"
#include "Seam.h"

#include <cerrno>
#include <ctime>

namespace tvswitch {
namespace {

// Supplies monotonic time, wall time and sleeping through one replaceable Clock. Callers get it
// from clockSource, and setClockSource installs another one.
class RealClock final : public Clock {
public:
    std::chrono::nanoseconds monotonic() override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
    }
    std::chrono::system_clock::time_point wall() override { return std::chrono::system_clock::now(); }
    void sleepFor(std::chrono::nanoseconds duration) override
    {
        if (duration.count() <= 0)
            return;
        // Splits into seconds and a remainder below one second: 1500000000 ns become 1 s and
        // 500000000 ns.
        timespec req{static_cast<time_t>(duration.count() / 1000000000),
                     static_cast<long>(duration.count() % 1000000000)};
        timespec rem{};
        // After a signal, rem holds the time still to sleep, so the total is not stretched by
        // starting over.
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &req, &rem) == EINTR)
            req = rem;
    }
};

constinit Seam<Clock, RealClock> seam;

} // namespace

Clock& clockSource() { return seam.get(); }

void setClockSource(Clock* clock) { seam.install(clock); }

} // namespace tvswitch
