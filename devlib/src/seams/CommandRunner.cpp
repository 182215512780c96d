// The real command runner: fork and exec with an argument vector, output read from a pipe.
#include "tvSwitch/seams/CommandRunner.h"
#include "Seam.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tvswitch {
namespace {

std::vector<char*> argvOf(const std::vector<std::string>& args)
{
    std::vector<char*> out;
    for (const auto& a : args)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

int waitStatus(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class RealCommandRunner final : public CommandRunner {
public:
    CommandResult run(const std::vector<std::string>& argv) override { return runPipeline({argv}); }

    CommandResult runPipeline(const std::vector<std::vector<std::string>>& stages) override
    {
        CommandResult result;
        if (stages.empty())
            return result;
        int outPipe[2];
        if (pipe2(outPipe, O_CLOEXEC) != 0)
            return result;
        std::vector<pid_t> pids;
        int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        bool started = true;
        for (size_t i = 0; i < stages.size(); ++i) {
            int link[2] = {-1, -1};
            bool last = i + 1 == stages.size();
            if (!last && pipe2(link, O_CLOEXEC) != 0) {
                started = false;
                break;
            }
            int output = last ? outPipe[1] : link[1];
            auto args = argvOf(stages[i]);
            pid_t pid = stages[i].empty() ? -1 : fork();
            if (pid == 0) {
                dup2(input, STDIN_FILENO);
                dup2(output, STDOUT_FILENO);
                execvp(args[0], args.data());
                _exit(127);
            }
            if (input >= 0)
                close(input);
            if (!last)
                close(link[1]);
            input = last ? -1 : link[0];
            if (pid < 0) {
                started = false;
                break;
            }
            pids.push_back(pid);
        }
        if (input >= 0)
            close(input);
        close(outPipe[1]);
        char buf[4096];
        for (;;) {
            ssize_t n = read(outPipe[0], buf, sizeof buf);
            if (n > 0)
                result.output.append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        close(outPipe[0]);
        int status = -1;
        for (pid_t pid : pids)
            status = waitStatus(pid);
        result.exitStatus = started ? status : -1;
        return result;
    }
};

constinit Seam<CommandRunner, RealCommandRunner> seam;

} // namespace

CommandRunner& commandRunner() { return seam.get(); }

void setCommandRunner(CommandRunner* runner) { seam.install(runner); }

} // namespace tvswitch
