// Running outside programs: argument vectors, never a shell string.
// The real runner forks and execs; tests install a recording fake (platform/fakes).
// Threads: the real runner from any thread, each run on its own pipe and children.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tvswitch {

struct CommandResult {
    int exitStatus = -1;   // the program's exit status; -1 when it could not start or died by a signal
    std::string output;    // what it wrote to standard output
    bool timedOut = false; // killed at the options' time-out (exitStatus then -1)
};

// How one program runs. The defaults are the plain run: /dev/null as input, wait for the end.
struct CommandOptions {
    std::optional<std::string> input;        // text on standard input (then closed)
    std::chrono::milliseconds timeout{0};    // > 0: the program (its process group) is killed after it
    // Start and return at once with stdin, stdout and stderr on /dev/null; the child is reaped
    // by a later call of the runner. exitStatus 0 when it started (exec succeeded), else -1.
    bool detached = false;
    bool mergeStandardError = false;         // standard error joins the output (as "2>&1" would)
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs argv[0] (searched on PATH) with the given arguments; standard input is /dev/null,
    // standard error is passed through (unless the options merge it). Blocks until the program ends.
    CommandResult run(const std::vector<std::string>& argv) { return run(argv, CommandOptions{}); }
    // The same with the options' input, time-out or detached start.
    virtual CommandResult run(const std::vector<std::string>& argv, const CommandOptions& options) = 0;
    // Runs the stages with each one's standard output fed to the next one's input; only for
    // jobs where a pipeline is the point (tar | xz ...). Result: the last stage's status and output.
    virtual CommandResult runPipeline(const std::vector<std::vector<std::string>>& stages) = 0;
};

// The process's runner: the simulated board's when one is installed, else the real one.
CommandRunner& commandRunner();
// Installs a runner (tests, simulated board); nullptr restores the real one. Not thread-safe
// against concurrent run() calls: install before starting threads.
void setCommandRunner(CommandRunner* runner);

} // namespace tvswitch
