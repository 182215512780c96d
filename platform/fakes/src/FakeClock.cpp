/*
 * Registers the clock through setClockSource on construction and clears it on destruction, both
 * only when asked to install, and computes wall time on demand from two atomic counts.
 */
#include "tvSwitch/fakes/FakeClock.h"

namespace tvswitch::fakes {

FakeClock::FakeClock(std::chrono::nanoseconds start, bool install) : now_(start.count()), installed_(install)
{
    if (installed_)
        setClockSource(this);
}

FakeClock::~FakeClock()
{
    if (installed_)
        setClockSource(nullptr);
}

std::chrono::system_clock::time_point FakeClock::wall()
{
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(now_ + wallOffset_)));
}

} // namespace tvswitch::fakes
