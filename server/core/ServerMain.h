// The program zul_application_layer: command line, single instance, the one-shot request
// forms and the server's main loop with its stop sequence.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The whole life of the program. Result: the process exit status.
int runServer(int argc, char** argv);

// The pid of a running server named by the pid file, or 0 when none runs.
long runningServerPid(const std::string& pidFile);

// Sends one request to the running server's socket and collects its reply (without the NUL).
// Connecting is retried for connectWaitMs, since a starting server opens its socket late.
// Result: 0, or -1 when no connection or no complete reply came in time.
int forwardRequest(const std::string& socketPath, std::string_view name, const std::optional<std::string>& jsonText,
                   std::string& reply, int connectWaitMs = 5000, int replyWaitMs = 30000);
