// The kit's event loop: read, write, timer and pending events on one thread. Read and write
// events stay armed until cancelled; timers and pending events run once, timers by the clock
// seam's monotonic time (a test steps a fake clock). Not thread-safe: one thread registers and
// dispatches.
#pragma once

#include <tvSwitch/seams/Clock.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace kit {

using EventId = uint64_t;

class EventLoop {
public:
    using Handler = std::function<void()>;

    EventId addRead(int fd, Handler handler) { return add(Kind::Read, fd, {}, std::move(handler)); }
    EventId addWrite(int fd, Handler handler) { return add(Kind::Write, fd, {}, std::move(handler)); }
    EventId addTimer(std::chrono::milliseconds after, Handler handler)
    {
        return add(Kind::Timer, -1, now() + after, std::move(handler));
    }
    EventId addPending(Handler handler) { return add(Kind::Pending, -1, {}, std::move(handler)); }
    // Cancelling an unknown or finished event does nothing.
    void cancel(EventId id) { events_.erase(id); }
    bool armed(EventId id) const { return events_.count(id) != 0; }
    size_t size() const { return events_.size(); }

    // One round: pending events, then at most timeoutMs waiting for descriptors or the next
    // timer, then what became ready. Result: the number of handlers run.
    int runOnce(int timeoutMs);
    // Rounds until stop() or no event is left.
    void run();
    void stop() { stopped_ = true; }

private:
    // Monotonic time since the clock's epoch.
    using TimePoint = std::chrono::nanoseconds;
    static TimePoint now() { return tvswitch::clockSource().monotonic(); }

    enum class Kind { Read, Write, Timer, Pending };
    struct Event {
        Kind kind;
        int fd;
        TimePoint due;
        Handler handler;
    };
    EventId add(Kind kind, int fd, TimePoint due, Handler handler);
    bool fire(EventId id, bool once);

    std::map<EventId, Event> events_;
    EventId next_ = 1;
    bool stopped_ = false;
};

} // namespace kit
