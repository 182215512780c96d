// One main-loop pass in the order the device relies on: stop, watchdog, management segment,
// SNMP resets, one JSON request, fast events, restart, the 1 s and 25 s checks, the extra
// event cycle, then the sleep to the next deadline.
#include "MainLoop.h"

#include "ApplicationState.h"
#include "JsonSocket.h"
#include "Signals.h"
#include "tvSwitch/seams/Clock.h"

#include <systemd/sd-daemon.h>

#include <string>

PassActions corePassActions()
{
    PassActions actions;
    actions.notify = [](std::string_view text) { sd_notify(0, std::string(text).c_str()); };
    actions.dispatchRequest = [](ApplicationState& state) { dispatchJsonRequest(state); };
    return actions;
}

void notifyReady()
{
    sd_notify(0, "READY=1");
}

MainLoop::MainLoop(PassActions actions) : actions_(std::move(actions)) {}

void MainLoop::setDeadline()
{
    deadline_ = tvswitch::clockSource().monotonic();
}

void MainLoop::notifyWatchdog()
{
    if (watchdogCounter_ >= kWatchdogPasses - 1) {
        watchdogCounter_ = 0;
        actions_.notify("WATCHDOG=1");
    } else {
        ++watchdogCounter_;
    }
}

bool MainLoop::pass(ApplicationState& state)
{
    ServerFlags& flags = serverFlags();
    if (flags.stop)
        return false;
    notifyWatchdog();
    if (flags.managementChange.exchange(0))
        actions_.readManagement(state);
    actions_.serveSnmpResets(state);
    actions_.dispatchRequest(state);
    actions_.fastEvents(state);
    if (state.server.restartRequest)
        return false;
    long long seconds = tvswitch::monotonicS();
    if (seconds - lastSecondCheck_ > 1) {
        actions_.baseMacCheck(state);
        lastSecondCheck_ = seconds;
    }
    if (seconds - lastSlowCheck_ > 25) {
        actions_.slowEvents(state);
        if (state.ip.useDhcp)
            actions_.dhcpCheck(state);
        lastSlowCheck_ = seconds;
    }
    if (flags.extraEventCycle.exchange(0))
        actions_.fastEvents(state);
    sleepToDeadline();
    return true;
}

void MainLoop::run(ApplicationState& state)
{
    while (pass(state)) {
    }
}

void MainLoop::sleepToDeadline()
{
    // The seam's sleep resumes after signals; an overrun pass leaves nothing to sleep.
    auto now = tvswitch::clockSource().monotonic();
    if (deadline_ > now)
        tvswitch::clockSource().sleepFor(deadline_ - now);
    deadline_ += kPassLength;
}
