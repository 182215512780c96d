// The real command runner: fork and exec with an argument vector, output read from a pipe,
// input fed from one; the kernel's monotonic timer bounds a run that has a time-out.
#include "tvSwitch/seams/CommandRunner.h"
#include "Seam.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tvswitch {
namespace {

// Runs programs without a shell, singly, as a pipeline or detached, and returns their exit status
// and output. Both public calls first reap detached children that have ended. execute starts the
// stages from first to last, joins them with pipes, then feeds input and collects output in one
// poll loop, and waits for the children only after that loop. startDetached returns once the exec
// is known to have worked or failed, and records the child in detached_, which mutex_ guards.
std::vector<char*> argvOf(const std::vector<std::string>& args)
{
    std::vector<char*> out;
    // The pointers refer to the caller's strings, which must stay alive and unchanged until the
    // exec.
    for (const auto& a : args)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Gives the exit code, or -1 when a signal ended the child or the wait failed.
int waitStatus(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A descriptor closed at scope end.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Writes to a pipe whose reader may be gone: EPIPE instead of a SIGPIPE that ends the process.
ssize_t writeWithoutSigpipe(int fd, const char* data, size_t size)
{
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    // Blocks the signal for this thread only, so a failed write leaves it pending instead of
    // ending the process.
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EPIPE) {
        const timespec none{0, 0};
        // Takes the pending SIGPIPE before the old mask returns; otherwise it would be delivered
        // then. This can change errno, so EPIPE is set again afterwards.
        while (sigtimedwait(&pipeSet, nullptr, &none) > 0) {
        }
        errno = EPIPE;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return n;
}

class RealCommandRunner final : public CommandRunner {
public:
    using CommandRunner::run;

    CommandResult run(const std::vector<std::string>& argv, const CommandOptions& options) override
    {
        reapDetached();
        // A detached start uses only the arguments; input and time-out do not apply to it.
        if (options.detached)
            return startDetached(argv);
        return execute({argv}, options);
    }

    CommandResult runPipeline(const std::vector<std::vector<std::string>>& stages) override
    {
        reapDetached();
        return execute(stages, CommandOptions{});
    }

private:
    CommandResult execute(const std::vector<std::vector<std::string>>& stages, const CommandOptions& options)
    {
        CommandResult result;
        if (stages.empty())
            return result;
        int outPipe[2];
        // Close-on-exec keeps stray pipe ends out of the children. One inherited write end would
        // hold back the end of file.
        if (pipe2(outPipe, O_CLOEXEC) != 0)
            return result;
        Fd reader(outPipe[0]);
        Fd writerEnd(outPipe[1]);
        Fd feed;  // our end of the input pipe
        int input = -1;
        if (options.input) {
            int inPipe[2];
            if (pipe2(inPipe, O_CLOEXEC) != 0)
                return result;
            input = inPipe[0];
            feed.reset(inPipe[1]);
            // A full input pipe must not block the loop, or it would stop draining output while
            // the program waits for room to write.
            fcntl(feed.get(), F_SETFL, O_NONBLOCK);
        } else {
            input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        // With a time-out each stage leads a process group, so its children die with it.
        bool ownGroup = options.timeout.count() > 0;
        std::vector<pid_t> pids;
        bool started = true;
        for (size_t i = 0; i < stages.size(); ++i) {
            int link[2] = {-1, -1};
            bool last = i + 1 == stages.size();
            if (!last && pipe2(link, O_CLOEXEC) != 0) {
                started = false;
                break;
            }
            int output = last ? writerEnd.get() : link[1];
            auto args = argvOf(stages[i]);
            // The argument vector is built before the fork, so the child need not allocate memory,
            // which can hang when the parent has other threads. An empty stage counts as a failed
            // fork.
            pid_t pid = stages[i].empty() ? -1 : fork();
            if (pid == 0) {
                if (ownGroup)
                    setpgid(0, 0);
                dup2(input, STDIN_FILENO);
                dup2(output, STDOUT_FILENO);
                if (options.mergeStandardError)
                    dup2(output, STDERR_FILENO);
                execvp(args[0], args.data());
                _exit(127);
            }
            // Parent and child both set the group, so it exists whichever of them runs first.
            if (pid > 0 && ownGroup)
                setpgid(pid, pid);
            // The child has its own copies by now. The parent drops its ends so that each reader
            // sees the end of file when its writer exits.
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
        // Without this the parent would hold a write end of its own output pipe and never read the
        // end of file.
        writerEnd.reset();
        Fd timer;
        if (ownGroup) {
            timer.reset(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
            auto ms = options.timeout.count();
            itimerspec when{};
            // Splits milliseconds: 2500 become 2 s and 500000000 ns. The timer fires once and
            // covers all stages together.
            when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
            when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
            if (timer.get() >= 0)
                timerfd_settime(timer.get(), 0, &when, nullptr);
        }
        size_t written = 0;
        const std::string noInput;
        const std::string& text = options.input ? *options.input : noInput;
        if (feed.get() >= 0 && text.empty())
            feed.reset();
        for (;;) {
            // poll skips negative descriptors, so a missing feed or timer needs no case of its
            // own.
            pollfd fds[3] = {{reader.get(), POLLIN, 0}, {feed.get(), POLLOUT, 0}, {timer.get(), POLLIN, 0}};
            if (poll(fds, 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[2].revents != 0) {
                // The negative id addresses the whole group, which includes children that a stage
                // started and left in it.
                for (pid_t pid : pids)
                    kill(-pid, SIGKILL);
                result.timedOut = true;
                break;
            }
            if (fds[1].revents != 0) {
                ssize_t n = writeWithoutSigpipe(feed.get(), text.data() + written, text.size() - written);
                if (n > 0)
                    written += static_cast<size_t>(n);
                if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == text.size())
                    feed.reset();  // end of input, or the program stopped reading
            }
            if (fds[0].revents != 0) {
                char buf[4096];
                ssize_t n = read(reader.get(), buf, sizeof buf);
                if (n > 0)
                    result.output.append(buf, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    break;
            }
        }
        // Closed before the wait, so a child that still writes gets an error instead of blocking
        // on a full pipe forever.
        reader.reset();
        feed.reset();
        int status = -1;
        // Reaps every started stage but keeps only the status of the last one.
        for (pid_t pid : pids)
            status = waitStatus(pid);
        result.exitStatus = started && !result.timedOut ? status : -1;
        return result;
    }

    // The exec is seen through a close-on-exec pipe: it closes unread when the exec succeeded.
    CommandResult startDetached(const std::vector<std::string>& argv)
    {
        CommandResult result;
        int report[2];
        if (argv.empty() || pipe2(report, O_CLOEXEC) != 0)
            return result;
        Fd reportReader(report[0]);
        auto args = argvOf(argv);
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            int null = open("/dev/null", O_RDWR);
            for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
                dup2(null, fd);
            execvp(args[0], args.data());
            int error = errno;
            ssize_t ignored = write(report[1], &error, sizeof error);
            (void)ignored;
            _exit(127);
        }
        // Only the child's copy may stay open, or the read below would not end after a successful
        // exec.
        close(report[1]);
        if (pid < 0)
            return result;
        int error = 0;
        ssize_t n;
        do {
            n = read(reportReader.get(), &error, sizeof error);
        } while (n < 0 && errno == EINTR);
        // Bytes in the pipe are the errno of a failed exec, so the child is about to exit and is
        // reaped here.
        if (n > 0) {
            waitStatus(pid);
            return result;
        }
        std::lock_guard lock(mutex_);
        detached_.push_back(pid);
        // 0 says that the program was started, not how it ended.
        result.exitStatus = 0;
        return result;
    }

    void reapDetached()
    {
        std::lock_guard lock(mutex_);
        // waitpid returns 0 while the child runs, which keeps the entry. A reaped child or an
        // error removes it.
        std::erase_if(detached_, [](pid_t pid) {
            int status = 0;
            return waitpid(pid, &status, WNOHANG) != 0;
        });
    }

    std::mutex mutex_;
    std::vector<pid_t> detached_;  // started detached, not reaped yet
};

constinit Seam<CommandRunner, RealCommandRunner> seam;

} // namespace

CommandRunner& commandRunner() { return seam.get(); }

void setCommandRunner(CommandRunner* runner) { seam.install(runner); }

} // namespace tvswitch
