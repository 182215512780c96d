// The stop request: an eventfd that is written once and never read, so it stays readable.
#include "StopSignal.h"

#include "tvSwitch/seams/Clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace poe {

// Stores the first signal number and makes the eventfd readable, in that order, so a waiter woken
// by the descriptor already sees requested() as true.
static_assert(std::atomic<int>::is_always_lock_free, "request() runs in a signal handler");

StopSignal::StopSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (!fd_)
        throw std::system_error(errno, std::generic_category(), "eventfd");
}

void StopSignal::request(int signal)
{
    int none = 0;
    signal_.compare_exchange_strong(none, signal);
    uint64_t one = 1;
    ssize_t ignored = write(fd_.get(), &one, sizeof one);
    (void)ignored;
}

bool StopSignal::waitMs(uint64_t ms) const
{
    tvswitch::Clock& clock = tvswitch::clockSource();
    const auto deadline = clock.monotonic() + std::chrono::milliseconds(ms);
    while (!requested()) {
        // Rounded up: 0.4 ms left becomes a poll of 1 ms, where rounding down would end the wait
        // early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.monotonic()).count();
        if (left <= 0)
            return true;
        pollfd wait{fd_.get(), POLLIN, 0};
        // An interrupted poll returns -1 and goes round again with the time left.
        if (poll(&wait, 1, static_cast<int>(left)) == 0)
            return !requested();
    }
    return false;
}

} // namespace poe
