// Signal handlers of the configuration server. An event-log write takes locks the interrupted
// thread may hold, so the stop events are written later by the main thread.
#include "Signals.h"

#include "EventLog.h"

#include <signal.h>

namespace {

ServerFlags flags;

void sighup(int)
{
    flags.hangupSeen = 1;
    flags.stop = 1;
}

void sigint(int)
{
    flags.interruptSeen = 1;
    flags.stop = 1;
}

void sigusr1(int)
{
    flags.portChange = 1;
    flags.extraEventCycle = 1;
}

void sigusr2(int)
{
    flags.managementChange = 1;
    flags.extraEventCycle = 1;
}

void sigpipe(int) {}
void sigchld(int) {}

} // namespace

ServerFlags& serverFlags()
{
    return flags;
}

void installSignalHandler(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(signal, &action, nullptr);
}

void registerSignalHandlers()
{
    installSignalHandler(SIGHUP, sighup);
    installSignalHandler(SIGINT, sigint);
    installSignalHandler(SIGTERM, sigint);
    installSignalHandler(SIGABRT, sigint);
    installSignalHandler(SIGUSR1, sigusr1);
    installSignalHandler(SIGUSR2, sigusr2);
    installSignalHandler(SIGPIPE, sigpipe);
    installSignalHandler(SIGCHLD, sigchld);
}

void logStopSignals()
{
    if (flags.hangupSeen.exchange(0))
        writeEventLog(3, kLogPublic, 2217, "Catched SIGHUP-Signal", "sighup()");
    if (flags.interruptSeen.exchange(0))
        writeEventLog(3, kLogPublic, 2182, "Catched SIGINT-Signal", "sigint()");
}
