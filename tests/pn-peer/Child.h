// A child program with its standard input and output on pipes, for tests that drive the peer
// line by line. The destructor kills a child that is still running.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace pnpeer {

// The constructor forks and runs argv[0] with its standard streams on two pipes; ask() sends a
// command and takes the one line that answers it. After finish() the destructor has no process
// left to kill and just closes the read side.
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
            // If execv fails the child exits with 127 without running the parent's exit handlers,
            // and line() then returns an empty string at end of input.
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
        // Empty at end of input. A line of more than 8191 characters comes back in pieces.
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
    // Returns the raw wait status, which is 0 for a normal exit with code 0.
    int finish()
    {
        ::close(toChild_);
        toChild_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The pid is free for reuse after the wait, so the destructor must not signal it.
        pid_ = -1;
        return status;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    FILE* fromChild_ = nullptr;
};

} // namespace pnpeer
