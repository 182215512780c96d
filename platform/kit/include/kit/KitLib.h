// Library context of a kit user: process name, its log (the host chooses where lines go; none
// by default) and its event loop; typed memory with per-type counts; the kit's name tables.
#pragma once

#include "kit/KitEvent.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>

namespace kit {

class Log {
public:
    using Sink = std::function<void(const char* line)>;
    void setSink(Sink sink) { sink_ = std::move(sink); }
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void line(const char* text) const
    {
        if (sink_)
            sink_(text);
    }

private:
    Sink sink_;
};

class LibContext {
public:
    explicit LibContext(std::string processName) : name_(std::move(processName)) {}
    const std::string& name() const { return name_; }
    Log& log() { return log_; }
    EventLoop& loop() { return loop_; }
    // The one pending-read event of the context, 0 when none is registered.
    EventId pendingEvent = 0;

private:
    std::string name_;
    Log log_;
    EventLoop loop_;
};

// The kit's list: append at the end, remove anywhere, walk in order.
template <typename T>
using List = std::list<T>;

// Fault management: a fault report of a module with an optional data block (at most 512
// bytes), written into the context's log. Result: 0, or -1 for a block above 512 bytes.
int raiseFault(LibContext& lib, uint32_t module, uint32_t code, const void* data, size_t size);

// Typed memory: every allocation is counted under its type until freed. SmiList and
// SmiListEntry count the lists a decoded SMI record owns and their separately allocated entries.
enum class MemType : uint8_t { SmiClient, SmiModule, SmiConnection, SmiPending, Daemon, SmiList, SmiListEntry, Count };

template <typename T, typename... Args>
T* allocate(MemType type, Args&&... args);
template <typename T>
void release(MemType type, T* object);
size_t allocatedCount(MemType type);

// Name tables: protocol id to long and daemon name, show-server socket, command-line modes.
struct ProtocolName {
    uint32_t id;
    std::string_view longName;
    std::string_view daemonName;
    std::string_view showSocket;
};
const ProtocolName* protocolById(uint32_t id);

struct CliMode {
    uint32_t mode;
    std::string_view name;
    std::string_view promptSuffix;
};
const CliMode* cliModeById(uint32_t mode);

inline constexpr uint32_t kProtoRingvault = 38;
inline constexpr uint32_t kModeMrpDomain = 177;

// ---- template bodies
namespace detail {
std::atomic<size_t>& counter(MemType type);
}

template <typename T, typename... Args>
T* allocate(MemType type, Args&&... args)
{
    T* object = new (std::nothrow) T(std::forward<Args>(args)...);
    if (object)
        ++detail::counter(type);
    return object;
}

template <typename T>
void release(MemType type, T* object)
{
    if (!object)
        return;
    delete object;
    --detail::counter(type);
}

} // namespace kit
