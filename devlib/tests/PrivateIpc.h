// Test helper: runs the test program again inside bubblewrap with a private /dev/shm (POSIX
// shared memory and named semaphores), IPC namespace and /run, so the fixed segment names of
// the library never meet another test's. Include in exactly one source of a test program.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tvswitch::testing {

inline const bool privateIpc = [] {
    if (std::getenv("TV_PRIVATE_IPC"))
        return true;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end - start));
        start = end == std::string::npos ? all.size() : end + 1;
    }
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        _exit(127);
    std::vector<std::string> cmd = {"bwrap", "--dev-bind", "/", "/", "--tmpfs", "/dev/shm", "--tmpfs", "/run",
                                    "--unshare-ipc", "--die-with-parent", "--setenv", "TV_PRIVATE_IPC", "1", self};
    for (size_t i = 1; i < args.size(); ++i)
        cmd.push_back(args[i]);
    std::vector<char*> argv;
    for (auto& a : cmd)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("bwrap", argv.data());
    std::perror("bwrap");
    _exit(127);
}();

// Collects what the library writes to standard error (the journal's stand-in here).
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        saved_ = dup(2);
        file_ = std::tmpfile();
        dup2(fileno(file_), 2);
    }
    ~StderrCapture()
    {
        restore();
        std::fclose(file_);
    }
    std::string text()
    {
        restore();
        std::string out;
        std::rewind(file_);
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
            out.append(buf, n);
        return out;
    }

private:
    void restore()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, 2);
            close(saved_);
            saved_ = -1;
        }
    }
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

// Stands in for the journal inside the private /run: collects the MESSAGE fields of what the
// library sends to the journal socket.
class JournalListener {
public:
    JournalListener()
    {
        mkdir("/run/systemd", 0755);
        mkdir("/run/systemd/journal", 0755);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/run/systemd/journal/socket");
        unlink(addr.sun_path);
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~JournalListener()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    // Everything received so far, one message a line.
    std::string text()
    {
        char buf[65536];
        ssize_t n;
        while (fd_ >= 0 && (n = recv(fd_, buf, sizeof buf, 0)) > 0) {
            std::string d(buf, static_cast<size_t>(n));
            size_t at = d.find("MESSAGE=");
            if (at != std::string::npos)
                text_ += d.substr(at + 8, d.find('\n', at) - at - 8) + "\n";
        }
        return text_;
    }

private:
    int fd_ = -1;
    std::string text_;
};

} // namespace tvswitch::testing
