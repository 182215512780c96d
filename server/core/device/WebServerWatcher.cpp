// The web-server watch. The thread ends by itself after its readings; watch() joins a thread
// that has ended before it starts the next, so at most one exists.
#include "WebServerWatcher.h"

#include "tvSwitch/seams/Clock.h"

#include <chrono>
#include <system_error>

namespace {

// The main thread sets the number of readings left and the stop flag under the mutex, and the
// thread checks both before each reading. It ends when either says so or when a reading shows one
// of these two values, which also raises the fallback request that takeFallback() hands out once.
constexpr int kFailed = 0;
constexpr int kUnreadable = -1;

} // namespace

WebServerWatcher::WebServerWatcher(std::function<int()> unitState) : unitState_(std::move(unitState)) {}

WebServerWatcher::~WebServerWatcher()
{
    stop();
}

bool WebServerWatcher::watch()
{
    std::unique_lock lock(mutex_);
    // Set even while a thread runs: after its third reading it then makes seven more, not four.
    readingsLeft_ = kReadings;
    if (running_)
        return true;
    lock.unlock();
    // Assigning to a std::thread that is still joinable would terminate the process.
    if (thread_.joinable())
        thread_.join();
    lock.lock();
    stopping_ = false;
    running_ = true;
    try {
        thread_ = std::thread(&WebServerWatcher::run, this);
    } catch (const std::system_error&) {
        running_ = false;
        return false;
    }
    return true;
}

bool WebServerWatcher::takeFallback()
{
    return fallback_.exchange(false);
}

void WebServerWatcher::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable())
        thread_.join();
}

void WebServerWatcher::wait()
{
    if (thread_.joinable())
        thread_.join();
}

void WebServerWatcher::run()
{
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || readingsLeft_ <= 0) {
                running_ = false;
                return;
            }
            --readingsLeft_;
        }
        // Read without the mutex, so a slow reading does not hold up watch().
        int state = unitState_();
        if (state == kFailed || state == kUnreadable) {
            std::lock_guard lock(mutex_);
            fallback_ = true;
            running_ = false;
            return;
        }
        tvswitch::clockSource().sleepFor(std::chrono::seconds(1));
    }
}
