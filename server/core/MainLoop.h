// The server's main loop: one pass every 500 ms against an absolute deadline on the
// monotonic clock of the clock seam, so tests step time. Each pass's actions are replaceable.
// Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

struct ApplicationState;

struct PassActions {
    std::function<void(std::string_view)> notify;           // sd_notify
    std::function<void(ApplicationState&)> readManagement;   // readManagementShm
    std::function<void(ApplicationState&)> serveSnmpResets;  // serveSnmpResetRequests
    std::function<void(ApplicationState&)> dispatchRequest;  // dispatchJsonRequest
    std::function<void(ApplicationState&)> fastEvents;       // handleFastEvents
    std::function<void(ApplicationState&)> baseMacCheck;     // checkBaseMacInFdb
    std::function<void(ApplicationState&)> slowEvents;       // handleSlowEvents
    std::function<void(ApplicationState&)> dhcpCheck;        // CheckDhcpIpAddress
};

// The core's own actions (notify, dispatchRequest); the program's assembly adds the objects'
// (ServerParts.h).
PassActions corePassActions();

// sd_notify "READY=1".
void notifyReady();

class MainLoop {
public:
    static constexpr std::chrono::nanoseconds kPassLength = std::chrono::milliseconds(500);
    static constexpr int kWatchdogPasses = 11;

    explicit MainLoop(PassActions actions);
    // Deadline of the first pass: now.
    void setDeadline();
    // One pass. Result: false when the loop ends (stop flag or restart request).
    bool pass(ApplicationState& state);
    void run(ApplicationState& state);
    // On every 11th call "WATCHDOG=1"; otherwise only counts.
    void notifyWatchdog();

    std::chrono::nanoseconds deadline() const { return deadline_; }

private:
    void sleepToDeadline();
    PassActions actions_;
    int watchdogCounter_ = 0;
    std::chrono::nanoseconds deadline_{0};
    long long lastSecondCheck_ = 0;
    long long lastSlowCheck_ = 0;
};
