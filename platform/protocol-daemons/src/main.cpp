// tvProtocolDaemon: one protocol-daemon stand-in by role, or a probe that tells whether a
// socket accepts connections (for the launcher).
#include "Daemon.h"

#include <tvSwitch/seams/Platform.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Reads the command line and then either probes a socket and exits or sets up one daemon and runs
// it. Rules and state lines are first only collected, because the daemon can be built only once
// the role and the port count are known. All rules are then added before the first state line is
// applied, and a bad one ends the program before the daemon runs. Exit code 2 stands for bad usage
// or input.
int usage()
{
    std::fprintf(stderr,
                 "usage: tvProtocolDaemon --role NSM|MSTP|802.1X|LACP|RMON|MRP [--ports N] [--control PATH]\n"
                 "                        [--script FILE] [--rule RULE]...\n"
                 "       tvProtocolDaemon --probe SOCKET\n"
                 "RULE: TYPE [PORT] code N|silent|close|alarm|length N|type T|cut|closeafter N|hangafter N|alarms|endless|overcount\n"
                 "FILE: one RULE or \"state ...\" a line\n");
    return 2;
}

int probe(const char* path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the array is refused as well, since strcpy also writes the closing NUL.
    if (std::strlen(path) >= sizeof address.sun_path)
        return 2;
    std::strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    // 0 means that a connection was accepted, 1 that the socket or the connect failed; a path that
    // is too long gave 2 above.
    return ok ? 0 : 1;
}

bool number(const char* text, int& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Accepts a whole decimal number from 0 to 64. Empty text and trailing characters fail, and
    // out is left untouched, which the port fallback in main relies on.
    if (!*text || *end || value < 0 || value > 64)
        return false;
    out = int(value);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string roleName, control;
    std::vector<std::string> rules, states;
    int ports = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--probe" && hasValue)
            return probe(argv[++i]);
        if (arg == "--role" && hasValue) {
            roleName = argv[++i];
        } else if (arg == "--ports" && hasValue) {
            if (!number(argv[++i], ports))
                return usage();
        } else if (arg == "--control" && hasValue) {
            control = argv[++i];
        } else if (arg == "--rule" && hasValue) {
            rules.emplace_back(argv[++i]);
        } else if (arg == "--script" && hasValue) {
            std::ifstream in(argv[++i]);
            if (!in)
                return usage();
            for (std::string line; std::getline(in, line);)
                if (line.rfind("state ", 0) == 0)
                    states.push_back(line.substr(6));
                else if (!line.empty() && line[0] != '#')
                    rules.push_back(line);
        } else {
            return usage();
        }
    }
    auto role = standin::roleByName(roleName);
    if (!role)
        return usage();
    // A negative count means that --ports was not given. If the board value is no number from 0 to
    // 64 either, 10 is used.
    if (ports < 0 && !number(tvswitch::simulatedBoardValue("ports", "10").c_str(), ports))
        ports = 10;
    standin::Daemon daemon(*role, ports);
    for (const std::string& line : rules) {
        auto rule = standin::parseRule(line);
        if (!rule) {
            std::fprintf(stderr, "bad rule: %s\n", line.c_str());
            return 2;
        }
        daemon.addRule(*rule);
    }
    for (const std::string& words : states)
        if (!daemon.script(words)) {
            std::fprintf(stderr, "bad state: %s\n", words.c_str());
            return 2;
        }
    return daemon.run(control);
}
