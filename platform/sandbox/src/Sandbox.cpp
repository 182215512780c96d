// The sandbox fixture: the keeper is `tv-sandbox serve` in a session of its own, fed a pipe
// whose end we hold; commands enter the sandbox's namespaces through nsenter, which passes the
// program's exit status on, and the program's host pid is read from nsenter's children.
#include "tvSwitch/sandbox/Sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef TV_SANDBOX_TOOL
#error "TV_SANDBOX_TOOL must name platform/sandbox/tv-sandbox"
#endif

namespace tvswitch::sandbox {
namespace {

// Runs programs in a namespace sandbox from a test process and collects their output and exit
// status. The constructor starts the keeper, waits for its ready line, then reads the state folder
// for the namespace, the first pid and the environment. spawn and run share spawnWithInput, which
// ties standard streams to numbered files and starts an nsenter relay per program; Process then
// polls, kills and reaps that relay. The lifeline pipe binds the sandbox to its owner: closing it,
// or the owner's death, gives the keeper end of input.
constexpr const char* kDefaultPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr const char* kPassedThrough[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TERM"};

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One system call, because it runs between fork and exec, where allocating or locking could hang.
// Descriptors from first upward are closed; the result is ignored.
void closeFrom(int first) { syscall(SYS_close_range, first, ~0U, 0); }

// argv/envp arrays that outlive the strings' moves; built before fork so the child allocates nothing.
struct CArgs {
    // Borrows the characters of items: the vector must stay alive and unchanged until exec. exec
    // does not write to them, hence the const_cast.
    explicit CArgs(const std::vector<std::string>& items)
    {
        for (const auto& s : items)
            pointers.push_back(const_cast<char*>(s.c_str()));
        pointers.push_back(nullptr);
    }
    std::vector<char*> pointers;
    char** get() { return pointers.data(); }
};

// A prefix longer than 24 characters is cut, and the counter separates sandboxes of one process:
// for pid 4321, sb becomes sb-4321-1, then sb-4321-2.
std::string uniqueName(const std::string& prefix)
{
    static int counter = 0;
    std::string base = prefix.empty() ? "sb" : prefix.substr(0, 24);
    return base + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// The one child of the relay (host pid), once it has forked it; -1 when the relay ended first
// (it could not enter, or the program was already done).
pid_t childOf(pid_t relay)
{
    std::string children = "/proc/" + std::to_string(relay) + "/task/" + std::to_string(relay) + "/children";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        int pid = std::atoi(readFile(children).c_str());
        if (pid > 0)
            return pid;
        // WNOWAIT leaves an ended relay unreaped, so Process can still collect its status. With
        // WNOHANG a live relay also returns 0 but leaves si_pid at 0, hence the comparison.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(relay), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == relay)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

Result resultOf(int status, const std::string& out, const std::string& err)
{
    Result r;
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    r.out = out;
    r.err = err;
    return r;
}

} // namespace

const char* toolPath() { return TV_SANDBOX_TOOL; }

Sandbox::Sandbox(Options options)
{
    name_ = uniqueName(options.name);
    std::vector<std::string> argv{"/bin/bash", TV_SANDBOX_TOOL, "serve", name_,
                                  "--type", std::to_string(options.hardwareType), "--build", TV_BUILD_DIR};
    if (!options.simulatedPlatform)
        argv.push_back("--no-platform");
    if (!options.netns.empty())
        argv.insert(argv.end(), {"--netns", options.netns});
    for (const auto& [from, to] : options.binds)
        argv.insert(argv.end(), {"--bind", from, to});
    for (const auto& [from, to] : options.roBinds)
        argv.insert(argv.end(), {"--ro-bind", from, to});
    for (const auto& [key, value] : options.env)
        argv.insert(argv.end(), {"--setenv", key, value});
    std::string with;
    for (Service s : options.services) {
        // Indexed by the enum value, so the order must follow Service.
        static constexpr const char* names[] = {"dbus", "notify", "journal", "syslog"};
        with += (with.empty() ? "" : ",") + std::string(names[static_cast<int>(s)]);
    }
    if (!with.empty())
        argv.insert(argv.end(), {"--with", with});
    if (options.watchdogUsec > 0)
        argv.insert(argv.end(), {"--watchdog-usec", std::to_string(options.watchdogUsec)});

    // life becomes the keeper's standard input and we keep its write end; report brings back the
    // keeper's output. Close-on-exec keeps our ends out of programs started later, since a stray
    // copy of the write end would hold the keeper alive.
    int life[2], report[2];
    if (pipe2(life, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error("Sandbox: pipe: " + std::string(std::strerror(errno)));
    CArgs args(argv);
    keeper_ = fork();
    if (keeper_ == 0) {
        // Own session: a kill of the test's process group leaves the keeper to clean up.
        setsid();
        dup2(life[0], 0);
        dup2(report[1], 1);
        dup2(report[1], 2);
        closeFrom(3);
        execv("/bin/bash", args.get());
        _exit(127);
    }
    close(life[0]);
    // Without this our own copy would keep report open, and the read loop would hang if the keeper
    // died before its ready line.
    close(report[1]);
    lifeline_ = life[1];
    if (keeper_ < 0) {
        close(report[0]);
        close(lifeline_);
        throw std::runtime_error("Sandbox: fork failed");
    }

    // Fixtures may print before the keeper's "ready <state>" line; that line is what counts.
    std::string text, ready;
    char buffer[512];
    ssize_t n;
    while (ready.empty() && (n = read(report[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
        // Scans from the start after each read, so a line split over two reads is found once its
        // newline arrives. For "ready /x" at is 0 and end 8, which leaves 8 - 0 - 6 = 2
        // characters.
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            if (text.compare(at, 6, "ready ") == 0) {
                ready = text.substr(at + 6, end - at - 6);
                break;
            }
    }
    close(report[0]);
    if (ready.empty()) {
        // The destructor does not run when the constructor throws, so the keeper is ended and
        // reaped here.
        stop();
        throw std::runtime_error("Sandbox " + name_ + " did not start: " + text);
    }
    state_ = ready;
    inside_ = state_ + "/inside";
    netns_ = readFile(state_ + "/netns");
    if (!netns_.empty() && netns_.back() == '\n')
        netns_.pop_back();
    std::string info = readFile(state_ + "/info.json");
    auto at = info.find("\"child-pid\"");
    if (at != std::string::npos)
        init_ = static_cast<pid_t>(std::atoi(info.c_str() + info.find(':', at) + 1));
    if (init_ <= 0) {
        stop();
        throw std::runtime_error("Sandbox " + name_ + ": no init pid in " + info);
    }

    env_ = {kDefaultPath, "HOME=/tmp", "LANG=C.UTF-8"};
    std::istringstream lines(readFile(inside_ + "/env"));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            env_.push_back(line);
    // Appended last: getenv takes the first match, so a value from the sandbox's env file wins
    // over the test's own.
    for (const char* key : kPassedThrough)
        if (const char* value = std::getenv(key))
            env_.push_back(std::string(key) + "=" + value);
}

Sandbox::~Sandbox() { stop(); }

// Closing the lifeline must come first: it tells the keeper to finish, and waiting with it open
// would block. The call returns once the keeper has exited, and the reset members make a second
// call do nothing.
void Sandbox::stop()
{
    if (lifeline_ >= 0) {
        close(lifeline_);
        lifeline_ = -1;
    }
    if (keeper_ > 0) {
        int status;
        while (waitpid(keeper_, &status, 0) < 0 && errno == EINTR) {
        }
        keeper_ = -1;
    }
}

std::string Sandbox::recordsFile(const std::string& listener) const
{
    return inside_ + "/records/" + listener + ".jsonl";
}

Process Sandbox::spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env)
{
    return spawnWithInput(argv, env, nullptr);
}

Process Sandbox::spawnWithInput(const std::vector<std::string>& argv,
                                const std::vector<std::pair<std::string, std::string>>& env, const std::string* input)
{
    if (argv.empty() || keeper_ <= 0)
        throw std::runtime_error("Sandbox::spawn: no command or no sandbox");
    Process p;
    std::string base = inside_ + "/out/" + std::to_string(++spawned_);
    p.outFile_ = base + ".out";
    p.errFile_ = base + ".err";
    std::string inFile = base + ".in";
    {
        // The block closes the stream, so the input is written out before the file is opened for
        // reading. Without input the file is empty and the program meets end of file at once.
        std::ofstream in(inFile);
        if (input)
            in << *input;
    }
    int inFd = open(inFile.c_str(), O_RDONLY | O_CLOEXEC);
    int outFd = open(p.outFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int errFd = open(p.errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto closeAll = [&] {
        for (int fd : {inFd, outFd, errFd})
            if (fd >= 0)
                close(fd);
    };
    if (inFd < 0 || outFd < 0 || errFd < 0) {
        closeAll();
        throw std::runtime_error("Sandbox::spawn: cannot open the output files of " + argv[0]);
    }

    // nsenter is the relay: it enters the namespaces, forks the program and passes its exit
    // status on. Doing the setns here instead would break under sanitizers that start threads
    // in a forked child (setns of a mount namespace needs a single thread).
    std::vector<std::string> command{"/usr/bin/nsenter", "--target", std::to_string(init_)};
    struct stat ours, theirs;
    std::string nsDir = "/proc/" + std::to_string(init_) + "/ns/";
    // setns refuses to enter the user namespace one is already in, so --user is added only when
    // the inodes differ.
    if (stat("/proc/self/ns/user", &ours) == 0 && stat((nsDir + "user").c_str(), &theirs) == 0 &&
        ours.st_ino != theirs.st_ino)
        command.insert(command.end(), {"--user", "--preserve-credentials"});
    command.insert(command.end(), {"--mount", "--uts", "--ipc", "--net", "--pid", "--root", "--wd", "--"});
    command.insert(command.end(), argv.begin(), argv.end());

    // getenv takes the first match, so a variable given here replaces the sandbox's.
    std::vector<std::string> envAll;
    for (const auto& entry : env_) {
        bool replaced = false;
        // The = is part of the comparison, so HOME does not replace HOMEDIR.
        for (const auto& [key, value] : env)
            replaced = replaced || entry.compare(0, key.size() + 1, key + "=") == 0;
        if (!replaced)
            envAll.push_back(entry);
    }
    for (const auto& [key, value] : env)
        envAll.push_back(key + "=" + value);
    CArgs cargv(command), cenv(envAll);

    p.relay_ = fork();
    if (p.relay_ == 0) {
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        closeFrom(3);
        execve(cargv.get()[0], cargv.get(), cenv.get());
        _exit(127);
    }
    closeAll();
    if (p.relay_ < 0)
        throw std::runtime_error("Sandbox::spawn: fork failed");
    p.pid_ = childOf(p.relay_);
    return p;
}

Result Sandbox::run(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds timeout)
{
    Process p = spawnWithInput(argv, {}, &input);
    return p.wait(timeout);
}

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept
{
    if (this != &other) {
        // A process still held here is killed and reaped before its members are overwritten;
        // otherwise nothing could reach it any more.
        if (relay_ > 0 && !done_)
            wait(std::chrono::milliseconds(0));
        relay_ = std::exchange(other.relay_, -1);
        pid_ = std::exchange(other.pid_, -1);
        outFile_ = std::move(other.outFile_);
        errFile_ = std::move(other.errFile_);
        done_ = std::exchange(other.done_, false);
        status_ = other.status_;
    }
    return *this;
}

Process::~Process()
{
    // A timeout of 0 has passed at once: wait reaps a program that already ended, otherwise kills
    // it.
    if (relay_ > 0 && !done_)
        wait(std::chrono::milliseconds(0));
}

// After reaping, the pid may belong to another process, and kill with 0 or -1 reaches whole groups
// of processes, so these cases answer ESRCH.
int Process::signal(int sig) const { return done_ || pid_ <= 0 ? (errno = ESRCH, -1) : kill(pid_, sig); }

bool Process::running()
{
    if (done_ || relay_ <= 0)
        return false;
    // The status can be collected once; status_ and done_ keep it for later calls.
    if (waitpid(relay_, &status_, WNOHANG) == relay_)
        done_ = true;
    return !done_;
}

Result Process::wait(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Kills the program itself, and the relay then ends by itself. Without a known pid the
            // relay is the target. The blocking waitpid reaps it, so done_ can be set.
            kill(pid_ > 0 ? pid_ : relay_, SIGKILL);
            while (waitpid(relay_, &status_, 0) < 0 && errno == EINTR) {
            }
            done_ = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return resultOf(status_, out(), err());
}

// Reads the whole file anew each time, so it can be called while the program still writes.
std::string Process::out() const { return outFile_.empty() ? std::string() : readFile(outFile_); }
std::string Process::err() const { return errFile_.empty() ? std::string() : readFile(errFile_); }

} // namespace tvswitch::sandbox
