// The server's signal handlers and the flags they set. Handlers only set lock-free atomic
// flags; the main thread clears a flag just before it acts on it and writes the stop events.
#pragma once

#include <atomic>

struct ServerFlags {
    std::atomic<int> stop{0};               // SIGHUP, SIGINT, SIGTERM, SIGABRT
    std::atomic<int> hangupSeen{0};         // SIGHUP arrived (event 2217 to write)
    std::atomic<int> interruptSeen{0};      // SIGINT, SIGTERM or SIGABRT arrived (event 2182)
    std::atomic<int> managementChange{0};   // SIGUSR2: the PROFINET daemon changed the segment
    std::atomic<int> portChange{0};         // SIGUSR1: read the port registers again
    std::atomic<int> extraEventCycle{0};    // SIGUSR1 or SIGUSR2: one more fast event cycle
};
static_assert(std::atomic<int>::is_always_lock_free);

ServerFlags& serverFlags();

void installSignalHandler(int signal, void (*handler)(int));
// The table of handlers, each with an empty mask, SA_RESTART and SA_NOCLDSTOP.
void registerSignalHandlers();
// Writes the events of the stop signals that arrived, once each. Main thread only.
void logStopSignals();
