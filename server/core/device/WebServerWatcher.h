// Watches the web server after a restart: one thread at a time reads the unit's state once a
// second (on the clock seam) for about 7 s and, when the unit failed or cannot be read, asks the
// main loop to fall back to the built-in certificate. It only reads the unit state; every
// change of state and files happens on the main thread. A new restart starts its 7 s again.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class WebServerWatcher {
public:
    static constexpr int kReadings = 7;

    // unitState: the unit's state as sdbusGetServiceStatus gives it (0 failed, -1 unreadable).
    explicit WebServerWatcher(std::function<int()> unitState);
    ~WebServerWatcher();
    WebServerWatcher(const WebServerWatcher&) = delete;
    WebServerWatcher& operator=(const WebServerWatcher&) = delete;

    // After a restart of the unit: starts the watch, or starts a running one's readings over.
    // Main thread. Result: false when the thread cannot be started.
    bool watch();
    // Whether the watch saw the unit fail since the last call; clears the request. Main thread.
    bool takeFallback();
    // Ends the watch and waits for its thread. Main thread.
    void stop();
    // Waits until the watch has ended by itself (its readings done or a failure seen). Main thread.
    void wait();

private:
    void run();

    std::function<int()> unitState_;
    std::mutex mutex_;
    bool running_ = false;     // a thread is watching (under mutex_)
    int readingsLeft_ = 0;     // under mutex_
    bool stopping_ = false;    // under mutex_
    std::atomic<bool> fallback_{false};
    std::thread thread_;
};
