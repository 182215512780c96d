// Latency from a peer's change bit with SIGUSR2 to the change applied in the server's
// state, over 200 changes (p50, p99). Runs inside a sandbox; the server side waits for the
// signal the way the main loop does and then reads the segment.
#include "ApplicationState.h"
#include "ManagementActions.h"
#include "ManagementShm.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t changed = 0;
void onSigusr2(int) { changed = 1; }

// A child with its standard input and output on pipes.
class Child {
public:
    explicit Child(std::vector<std::string> argv)
    {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            std::vector<char*> args;
            for (std::string& a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = ::fdopen(out[0], "r");
    }
    ~Child()
    {
        if (toChild_ >= 0)
            ::close(toChild_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fromChild_)
            std::fclose(fromChild_);
    }
    std::string line()
    {
        char buffer[8192];
        if (!std::fgets(buffer, sizeof buffer, fromChild_))
            return "";
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }
    std::string ask(const std::string& command)
    {
        std::string text = command + "\n";
        if (::write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return "";
        return line();
    }
    int finish()
    {
        ::close(toChild_);
        toChild_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    FILE* fromChild_ = nullptr;
};

} // namespace

int main(int argc, char** argv)
{
    int changes = argc > 1 ? std::atoi(argv[1]) : 200;
    struct sigaction action {};
    action.sa_handler = onSigusr2;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR2, &action, nullptr);
    managementActions().storeRow = [](ApplicationState&, const char*) {};
    if (initManagementShm(0) != 0)
        return 1;
    ApplicationState state;
    Child peer({TV_PN_PEER});
    if (peer.line() != "ready")
        return 1;
    std::vector<double> micros;
    for (int i = 1; i <= changes; ++i) {
        peer.ask("set ledSignalDuration " + std::to_string(i));
        auto start = std::chrono::steady_clock::now();
        peer.ask("raise 0x80");
        while (state.led.ledTime != i + 1000) {
            if (changed) {
                changed = 0;
                readManagementShm(state);
            } else {
                ::usleep(50);
            }
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("peer bit to applied change over %d changes: p50 %.0f us, p99 %.0f us\n", changes,
                micros[micros.size() / 2], micros[micros.size() * 99 / 100]);
    releaseManagementShm();
    return 0;
}
