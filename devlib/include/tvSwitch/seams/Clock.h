// Time as the programs see it: the monotonic clock for durations, the wall clock only for
// time-of-day values. Tests install a fake clock (platform/fakes) and step it.
// Threads: any thread reads and sleeps; a fake is installed before the threads that use it
// start, and its time may be stepped from any thread.
#pragma once

#include <chrono>

namespace tvswitch {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time since an arbitrary epoch.
    virtual std::chrono::nanoseconds monotonic() = 0;
    // Wall-clock time, for time stamps only.
    virtual std::chrono::system_clock::time_point wall() = 0;
    // Sleeps (a fake clock advances instead) for the given duration, resumed after signals.
    virtual void sleepFor(std::chrono::nanoseconds duration) = 0;
};

Clock& clockSource();
// nullptr restores the real clock.
void setClockSource(Clock* clock);

// Convenience: monotonic milliseconds and seconds from the installed clock.
inline long long monotonicMs() { return std::chrono::duration_cast<std::chrono::milliseconds>(clockSource().monotonic()).count(); }
inline long long monotonicS() { return std::chrono::duration_cast<std::chrono::seconds>(clockSource().monotonic()).count(); }

} // namespace tvswitch
