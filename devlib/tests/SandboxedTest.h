// Test helpers for the scenario tests of the shared library: the test program runs itself
// again inside a sandbox (private /dev/shm, IPC namespace and /run), so the library's fixed
// segment names never meet another test's; and a look at what reached the journal listener.
#pragma once

#include "tvSwitch/sandbox/Sandbox.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace tvswitch::testing {

inline int runGoogleTests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

// main() of a scenario test: outside a sandbox, starts one on the board profile and runs this
// program inside with the same arguments; inside, runs `inside` (the tests by default).
inline int sandboxedMain(int argc, char** argv, int hardwareType, bool simulatedPlatform,
                         int (*inside)(int, char**) = runGoogleTests)
{
    if (std::getenv("TV_SANDBOX"))
        return inside(argc, argv);
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 127;
    std::vector<std::string> args = {self};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    try {
        sandbox::Options o;
        o.name = "devlib";
        o.hardwareType = hardwareType;
        o.simulatedPlatform = simulatedPlatform;
        o.services = {sandbox::Service::Journal};
        sandbox::Sandbox sb(o);
        sandbox::Result r = sb.run(args, {}, std::chrono::seconds(110));
        std::fputs(r.out.c_str(), stdout);
        std::fputs(r.err.c_str(), stderr);
        return r.exitCode < 0 ? 128 + r.signal : r.exitCode;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sandbox: %s\n", e.what());
        return 1;
    }
}

// Exit status of a child; 128 + the signal when one ended it.
inline int waitExit(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs fn in a child; its result is the exit status.
template <class F> int inChild(F fn)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(fn());
    return waitExit(pid);
}

// True once a journal entry containing `what` reached the sandbox's journal listener
// (waits up to 3 s, the listener writes asynchronously).
inline bool journalHas(const std::string& what)
{
    for (int i = 0; i < 150; ++i) {
        std::FILE* f = std::fopen("/run/tvSandbox/records/journal.jsonl", "r");
        std::string text;
        if (f) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                text.append(buf, n);
            std::fclose(f);
        }
        if (text.find(what) != std::string::npos)
            return true;
        usleep(20000);
    }
    return false;
}

} // namespace tvswitch::testing
