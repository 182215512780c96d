// Library context log, typed-memory counters, name tables and the event loop.
#include "kit/KitLib.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <poll.h>
#include <vector>

namespace kit {

// Without a sink nothing is formatted. Text beyond 1199 characters is cut, as vsnprintf keeps one
// byte for the terminating null.
void Log::printf(const char* format, ...)
{
    if (!sink_)
        return;
    char text[1200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    sink_(text);
}

// A null block is accepted only with size 0. The log line carries the size, not the bytes.
int raiseFault(LibContext& lib, uint32_t module, uint32_t code, const void* data, size_t size)
{
    if (size > 512 || (size > 0 && !data))
        return -1;
    lib.log().printf("Fault: module %u code %u, %zu data bytes", module, code, size);
    return 0;
}

namespace detail {
std::atomic<size_t>& counter(MemType type)
{
    // A function-local static is set up on first use, so allocations made during static
    // initialisation are counted too.
    static std::array<std::atomic<size_t>, size_t(MemType::Count)> counts{};
    return counts[size_t(type)];
}
} // namespace detail

size_t allocatedCount(MemType type)
{
    return detail::counter(type).load();
}

namespace {

constexpr ProtocolName kProtocols[] = {
    {1, "NSM", "nsm", "/tmp/.nsm_show"},
    {13, "ONEXD", "onexd", "/tmp/.onexd_show"},
    {14, "LACP", "lacpd", "/tmp/.lacp_show"},
    {17, "MSTP", "mstpd", "/tmp/.mstp_show"},
    {23, "RMON", "rmond", "/tmp/.rmon_show"},
    {kProtoRingvault, "RINGVAULT", "ringvaultd", "/tmp/.ringvault_show"},
};

constexpr CliMode kModes[] = {
    {kModeMrpDomain, "mrp domain configuration", "(mrp-domain)"},
};

} // namespace

const ProtocolName* protocolById(uint32_t id)
{
    for (const ProtocolName& row : kProtocols)
        if (row.id == id)
            return &row;
    return nullptr;
}

const CliMode* cliModeById(uint32_t mode)
{
    for (const CliMode& row : kModes)
        if (row.mode == mode)
            return &row;
    return nullptr;
}

// Ids rise from 1 and are not reused, so 0 can stand for no event and the map walks in order of
// registration.
EventId EventLoop::add(Kind kind, int fd, TimePoint due, Handler handler)
{
    const EventId id = next_++;
    events_.emplace(id, Event{kind, fd, due, std::move(handler)});
    return id;
}

// Looks the id up again because an earlier handler in the same round may have cancelled it. A
// one-shot event is erased before its handler runs, so armed() is already false inside it.
bool EventLoop::fire(EventId id, bool once)
{
    auto it = events_.find(id);
    if (it == events_.end())
        return false;
    Handler handler = it->second.handler; // the handler may cancel or add events
    if (once)
        events_.erase(it);
    handler();
    return true;
}

int EventLoop::runOnce(int timeoutMs)
{
    int ran = 0;
    std::vector<EventId> due;
    for (const auto& [id, event] : events_)
        if (event.kind == Kind::Pending)
            due.push_back(id);
    // Walks a snapshot of ids, since handlers change events_; a pending event added here waits for
    // the next round.
    for (EventId id : due)
        ran += fire(id, true);

    const TimePoint before = now();
    std::vector<pollfd> fds;
    std::vector<EventId> ids;
    for (const auto& [id, event] : events_) {
        if (event.kind == Kind::Read || event.kind == Kind::Write) {
            fds.push_back({event.fd, short(event.kind == Kind::Read ? POLLIN : POLLOUT), 0});
            ids.push_back(id);
        } else if (event.kind == Kind::Timer) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(event.due - before).count();
            // Shrinks the wait to the nearest timer: from -1, a timer 20 ms away gives 20, and a
            // later one at 50 is clamped to 20. An overdue timer gives 0.
            timeoutMs = timeoutMs < 0 ? int(std::max<long long>(left, 0)) : int(std::clamp<long long>(left, 0, timeoutMs));
        } else {
            timeoutMs = 0; // a handler added a pending event
        }
    }
    const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    for (size_t i = 0; ready > 0 && i < fds.size(); ++i)
        if (fds[i].revents)
            ran += fire(ids[i], false);

    due.clear();
    // Read after the descriptor handlers, so the time they took counts. Due timers run in id
    // order, not by due time.
    const TimePoint after = now();
    for (const auto& [id, event] : events_)
        if (event.kind == Kind::Timer && event.due <= after)
            due.push_back(id);
    for (EventId id : due)
        ran += fire(id, true);
    return ran;
}

void EventLoop::run()
{
    // A stop() made before run() is forgotten here; one made by a handler takes effect after the
    // round.
    stopped_ = false;
    while (!stopped_ && !events_.empty())
        runOnce(-1);
}

} // namespace kit
