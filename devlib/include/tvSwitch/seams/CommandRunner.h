// Running outside programs: argument vectors, never a shell string.
// The real runner forks and execs; tests install a recording fake (platform/fakes).
// Threads: the real runner from any thread, each run on its own pipe and children.
#pragma once

#include <string>
#include <vector>

namespace tvswitch {

struct CommandResult {
    int exitStatus = -1;   // the program's exit status; -1 when it could not start or died by a signal
    std::string output;    // what it wrote to standard output
};

class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    // Runs argv[0] (searched on PATH) with the given arguments; standard input is /dev/null,
    // standard error is passed through. Blocks until the program ends.
    virtual CommandResult run(const std::vector<std::string>& argv) = 0;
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
