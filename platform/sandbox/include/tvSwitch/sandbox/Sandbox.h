// Test fixture over platform/sandbox/tv-sandbox: starts a named sandbox on a board profile,
// runs commands and background processes inside, and removes it on destruction. The sandbox
// also goes when the test process dies (its keeper watches a pipe the test holds open).
// Not thread-safe: one thread drives one Sandbox.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace tvswitch::sandbox {

// Services the sandbox starts before it reports ready.
enum class Service { SystemBus, Notify, Journal, Syslog };

struct Options {
    std::string name = "sb";     // prefix; the sandbox name adds the pid and a counter
    int hardwareType = 1;        // board profile
    bool simulatedPlatform = true; // write "/run/tvSwitchSim/board"
    std::string netns;           // existing network namespace to use; empty: a fresh one
    std::vector<std::pair<std::string, std::string>> binds;   // host path, sandbox path
    std::vector<std::pair<std::string, std::string>> roBinds; // read-only
    std::vector<std::pair<std::string, std::string>> env;     // for every command inside
    std::vector<Service> services;
    long watchdogUsec = 0;       // WATCHDOG_USEC with the notify listener; 0: unset
};

// Outcome of a command: the wait status split up, and its output.
struct Result {
    int exitCode = -1;  // exit status, or -1 when killed
    int signal = 0;     // terminating signal, or 0
    std::string out;
    std::string err;
    bool ok() const { return exitCode == 0; }
};

// A process started inside a sandbox. Its output goes to files in the sandbox's state folder.
// Destruction kills it (SIGKILL) and reaps it.
class Process {
public:
    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // Host pid of the program itself (for kill(2) from the test); -1 when it ended at once.
    pid_t pid() const { return pid_; }
    // Sends a signal to the program. Result: 0, or -1 with errno.
    int signal(int sig) const;
    // Waits for the end (SIGKILL after the timeout). Result: the outcome, with its output.
    Result wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // True while the program has not ended.
    bool running();
    // Output written so far.
    std::string out() const;
    std::string err() const;

private:
    friend class Sandbox;
    pid_t relay_ = -1;  // our child (nsenter); its exit status is the program's
    pid_t pid_ = -1;
    std::string outFile_, errFile_;
    bool done_ = false;
    int status_ = 0;
};

class Sandbox {
public:
    // Starts the sandbox; throws std::runtime_error with the tool's message on failure.
    explicit Sandbox(Options options = {});
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    ~Sandbox();

    // Runs argv inside with optional standard input and waits for it.
    Result run(const std::vector<std::string>& argv, const std::string& input = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Starts argv inside in the background.
    Process spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env = {});
    // Ends the sandbox and everything in it; idempotent.
    void stop();

    const std::string& name() const { return name_; }
    // Network namespace the sandbox runs in.
    const std::string& netns() const { return netns_; }
    // Host path of the sandbox's "/run/tvSandbox" (records/, out/ live there).
    const std::string& statePath() const { return inside_; }
    // Host path of a listener's or stand-in's records: "notify", "journal", "syslog",
    // "systemd", "update" (one JSON object per line).
    std::string recordsFile(const std::string& listener) const;
    // Host pid of the sandbox's first process (for setns or nsenter --target).
    pid_t initPid() const { return init_; }

private:
    Process spawnWithInput(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& env, const std::string* input);

    std::string name_, netns_, state_, inside_;
    pid_t keeper_ = -1;
    pid_t init_ = -1;
    int lifeline_ = -1;
    std::vector<std::string> env_;
    int spawned_ = 0;
};

// Path of the shell tool, for tests that drive it directly.
const char* toolPath();

} // namespace tvswitch::sandbox
