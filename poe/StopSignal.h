// What ends the daemon: the signal number a handler stores and a descriptor that stays
// readable from then on, so every wait that includes it (the loop's pause, the SNMP thread's
// select) returns at once. request() is async-signal-safe; the rest any thread.
#pragma once

#include "tvSwitch/UniqueFd.h"

#include <atomic>
#include <cstdint>

namespace poe {

class StopSignal {
public:
    // Makes the descriptor; throws std::system_error when it cannot.
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // From a signal handler: keeps the first signal number and wakes the waits.
    void request(int signal);
    bool requested() const { return signal_ != 0; }
    int signal() const { return signal_; }
    // Readable once a stop was requested.
    int fd() const { return fd_.get(); }
    // Waits up to ms (on the monotonic clock) or until a stop is requested.
    // Result: false when a stop was requested.
    bool waitMs(uint64_t ms) const;

private:
    tvswitch::UniqueFd fd_;
    std::atomic<int> signal_{0};
};

} // namespace poe
