// The sandbox leaves nothing on the host (also when the test is killed), keeps parallel
// sandboxes apart, and runs, signals and reports commands inside.
#include "tvSwitch/sandbox/Sandbox.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

using namespace tvswitch::sandbox;
using namespace std::chrono_literals;

namespace {

// lstat does not follow links, so a dangling symlink left behind still counts as existing.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The command goes through a host shell and only its standard output is kept. The exit status is
// dropped, and a failed popen gives the same empty string as a command that prints nothing, so
// callers that need the status echo it themselves.
std::string hostOutput(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// What a sandbox may leave behind: made inside, looked for on the host afterwards.
struct Leak {
    const char* what;
    std::string inside;                    // shell command run in the sandbox
    std::string check;                     // shell command inside that must succeed afterwards
    std::function<bool()> onHost;          // true when the thing is visible on the host
    bool seenWhileRunning;                 // the host check finds it while the sandbox runs
};

// The host checks capture their strings by value because they are called long after this function
// has returned, in part after the sandbox is gone.
std::vector<Leak> leaksFor(const std::string& tag)
{
    // Linux limits interface names to 15 characters, so only the tag's last eight are used:
    // "tvleaka123451" gives "tvlka123451", 11 characters, and the peer's "p" makes 12. The tail
    // holds the varying part of the tag, the pid and counter.
    std::string ifname = "tvl" + tag.substr(tag.size() > 8 ? tag.size() - 8 : 0);
    // In the pgrep patterns "[s]leep" matches "sleep" but not its own text, so the shell that
    // carries the pattern on its command line is not found. The same tag goes into the making, the
    // inside check and the host check of an entry; they must change together.
    return {
        {"file in /tmp", "echo x > /tmp/" + tag, "test -f /tmp/" + tag,
         [tag] { return exists("/tmp/" + tag); }, false},
        {"file in /dev/shm", "echo x > /dev/shm/" + tag, "test -f /dev/shm/" + tag,
         [tag] { return exists("/dev/shm/" + tag); }, false},
        {"file in /data", "mkdir -p /data/etc && echo x > /data/etc/" + tag, "test -f /data/etc/" + tag,
         [tag] { return exists("/data/etc/" + tag); }, false},
        {"mount", "mkdir -p /mnt/" + tag + " && mount -t tmpfs " + tag + " /mnt/" + tag,
         "grep -q ' /mnt/" + tag + " ' /proc/self/mountinfo",
         [tag] { return hostOutput("cat /proc/self/mountinfo").find(tag) != std::string::npos; }, false},
        {"interface", "ip link add " + ifname + " type veth peer name " + ifname + "p",
         "ip link show " + ifname,
         [ifname] { return exists("/sys/class/net/" + ifname) ||
                           hostOutput("ip -all netns exec ip -o link 2>/dev/null").find(ifname) != std::string::npos; }, true},
        {"background process", "setsid sleep 4242." + tag.substr(tag.size() - 4) + " >/dev/null 2>&1 &",
         "pgrep -f '[s]leep 4242." + tag.substr(tag.size() - 4) + "'",
         [tag] { return !hostOutput("pgrep -f '[s]leep 4242." + tag.substr(tag.size() - 4) + "'").empty(); }, true},
    };
}

Options named(const char* name)
{
    Options o;
    o.name = name;
    return o;
}

// The pid keeps parallel test processes apart and the counter keeps calls within one process
// apart: the first call with "a" in pid 12345 gives "tvleaka123451".
std::string uniqueTag(const char* what)
{
    static int n = 0;
    return std::string("tvleak") + what + std::to_string(getpid()) + std::to_string(++n);
}

// Must return void for the ASSERT macros. A failed ASSERT leaves only this helper; the calling
// test goes on.
void makeLeaks(Sandbox& sb, const std::vector<Leak>& leaks)
{
    for (const auto& leak : leaks) {
        Result made = sb.run({"/bin/sh", "-c", leak.inside});
        ASSERT_TRUE(made.ok()) << leak.what << ": " << made.err;
        // A second command looks for the leak, which proves that it outlasted the command that
        // made it. Without this, the later check that nothing is left could pass because nothing
        // was ever made.
        Result seen = sb.run({"/bin/sh", "-c", leak.check});
        ASSERT_TRUE(seen.ok()) << leak.what << " not made inside";
        // Both directions count: files and mounts must stay hidden from the host, while the
        // interface and the process must be found, which shows that their host checks can detect
        // them at all.
        EXPECT_EQ(leak.onHost(), leak.seenWhileRunning) << leak.what << " seen from the host while running";
    }
}

bool gone(const std::string& state, const std::string& netns)
{
    return !exists(state) && !exists("/run/netns/" + netns);
}

} // namespace

TEST(Sandbox, LeavesNothingOnTheHost)
{
    std::string tag = uniqueTag("a");
    auto leaks = leaksFor(tag);
    // Copied out of the sandbox because they are needed after its destructor has run at the end of
    // the block.
    std::string state, netns;
    {
        Sandbox sb(named("leak"));
        state = sb.statePath();
        netns = sb.netns();
        ASSERT_TRUE(exists(state));
        ASSERT_TRUE(exists("/run/netns/" + netns));
        makeLeaks(sb, leaks);
    }
    EXPECT_TRUE(gone(state, netns));
    for (const auto& leak : leaks)
        EXPECT_FALSE(leak.onHost()) << leak.what << " left on the host";
}

TEST(Sandbox, LeavesNothingAfterTheTestIsKilled)
{
    std::string tag = uniqueTag("k");
    auto leaks = leaksFor(tag);
    // The child reports its state path and netns through this pipe, since its variables are out of
    // the parent's reach after the fork.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t test = fork();
    if (test == 0) {
        close(report[0]);
        Sandbox sb(named("killed"));
        makeLeaks(sb, leaks);
        std::string where = sb.statePath() + "\n" + sb.netns() + "\n";
        if (write(report[1], where.data(), where.size()) < 0)
            _exit(1);
        // Keeps the sandbox alive until SIGKILL arrives, so its destructor does not run. Should a
        // signal handler end the pause, _exit still leaves without destructors or exit handlers.
        pause();
        _exit(0);
    }
    // The parent has to drop its own write end, or read() would not see end of file if the child
    // died before reporting.
    close(report[1]);
    std::string where;
    char buffer[512];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof buffer)) > 0) {
        where.append(buffer, static_cast<size_t>(n));
        // Two newlines mean both lines are in. Waiting for end of file instead would hang, because
        // the paused child keeps its write end open.
        if (std::count(where.begin(), where.end(), '\n') == 2)
            break;
    }
    close(report[0]);
    kill(test, SIGKILL);
    waitpid(test, nullptr, 0);
    std::istringstream lines(where);
    std::string state, netns;
    std::getline(lines, state);
    std::getline(lines, netns);
    ASSERT_FALSE(state.empty()) << "the killed test reported no sandbox";

    // The killed process cannot clean up itself, so the removal runs on its own time after
    // waitpid; poll for it rather than check once.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!gone(state, netns) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(gone(state, netns));
    for (const auto& leak : leaks)
        EXPECT_FALSE(leak.onHost()) << leak.what << " left on the host";
}

TEST(Sandbox, ParallelSandboxesAreApart)
{
    Sandbox a(named("pa")), b(named("pb"));
    ASSERT_TRUE(a.run({"/bin/sh", "-c", "echo a > /tmp/mine && setsid sleep 300 >/dev/null 2>&1 &"}).ok());
    EXPECT_FALSE(b.run({"test", "-e", "/tmp/mine"}).ok());
    // The counterpart to the check in b: the file does exist in a, so its absence in b means
    // separation.
    EXPECT_TRUE(a.run({"test", "-e", "/tmp/mine"}).ok());
    // pgrep exits with 1 when nothing matches and with other codes on errors, so asking for
    // exactly 1 keeps a broken or absent pgrep from passing.
    EXPECT_EQ(b.run({"pgrep", "-f", "^sleep 300$"}).exitCode, 1) << "b sees a's processes";
    EXPECT_NE(a.netns(), b.netns());
    Result links = b.run({"ls", "/sys/class/net"});
    EXPECT_EQ(links.out, "lo\n");
}

TEST(Sandbox, RunsCommandsAndReportsStatusAndOutput)
{
    Options o = named("run");
    o.hardwareType = 15;
    o.env = {{"TV_GREETING", "hallo welt"}};
    Sandbox sb(o);
    Result r = sb.run({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\n");
    // cat ends only at end of file, so this also shows that the input is closed after the given
    // text.
    EXPECT_EQ(sb.run({"cat"}, "given input").out, "given input");
    EXPECT_EQ(sb.run({"printenv", "TV_GREETING"}).out, "hallo welt\n");
    // A variable given to spawn wins over the one of the same name in Options::env.
    EXPECT_EQ(sb.spawn({"printenv", "TV_GREETING"}, {{"TV_GREETING", "servus"}}).wait().out, "servus\n");
    // Allows four digits and the newline: "120\n" passes, "12345\n" does not. Low numbers are what
    // a pid namespace of its own hands out.
    EXPECT_EQ(sb.run({"/bin/sh", "-c", "echo $$"}).out.size() < 6, true);
    // 127 is the shell convention for a command that was not found.
    EXPECT_EQ(sb.run({"no-such-program"}).exitCode, 127);

    std::string board = sb.run({"cat", "/run/tvSwitchSim/board"}).out;
    EXPECT_NE(board.find("platform=" TV_TEST_BUILD_DIR "/lib/libTvSwitchSim.so\n"), std::string::npos) << board;
    EXPECT_NE(board.find("hardwareType=15\n"), std::string::npos) << board;
    EXPECT_TRUE(sb.run({"test", "-L", "/var/run"}).ok());
    for (const char* dir : {"/tmp", "/run", "/data", "/sdcard", "/dev/shm", "/mnt", "/media"})
        EXPECT_EQ(sb.run({"stat", "-f", "-c", "%T", dir}).out, "tmpfs\n") << dir;
    EXPECT_FALSE(sb.run({"touch", "/usr/tv-sandbox-probe"}).ok()) << "/usr is writable";
    // The board's processor and kernel command line stand over the host's.
    EXPECT_TRUE(sb.run({"grep", "-q", "ARMv7", "/proc/cpuinfo"}).ok());
    EXPECT_TRUE(sb.run({"grep", "-q", " root=/dev/mmcblk0p2 ", "/proc/cmdline"}).ok());
}

TEST(Sandbox, BackgroundProcessIsSignalledAndReaped)
{
    Sandbox sb(named("sig"));
    // The shell runs a trap only after its current foreground command ends, so the short sleep
    // bounds the delay. "up" is printed after the trap is set and so tells that SIGTERM may be
    // sent.
    Process p = sb.spawn({"/bin/sh", "-c", "trap 'echo term; exit 7' TERM; echo up; while :; do sleep 0.05; done"});
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (p.out().find("up") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(p.running());
    ASSERT_EQ(p.signal(SIGTERM), 0);
    Result r = p.wait();
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.out, "up\nterm\n");

    Process killed = sb.spawn({"sleep", "300"});
    ASSERT_EQ(killed.signal(SIGKILL), 0);
    EXPECT_EQ(killed.wait().signal, SIGKILL);
    // The process was reaped by wait(), so there is nothing left to signal and the call reports
    // -1.
    EXPECT_EQ(killed.signal(SIGTERM), -1);

    Process slow = sb.spawn({"sleep", "300"});
    // When the 100 ms run out, wait() ends the process with SIGKILL and reports that signal.
    EXPECT_EQ(slow.wait(100ms).signal, SIGKILL) << "the timeout does not end the process";
}

TEST(Sandbox, WithoutPlatformThereIsNoBoardFile)
{
    Options o = named("real");
    o.simulatedPlatform = false;
    Sandbox sb(o);
    EXPECT_FALSE(sb.run({"test", "-e", "/run/tvSwitchSim/board"}).ok());
}

TEST(Sandbox, ToolRunPassesTheExitStatusAndCleansUp)
{
    std::string tool = toolPath();
    // hostOutput drops the exit status, so the shell appends it to the text as "status=4".
    std::string out = hostOutput("bash " + tool + " run --type 2 -- sh -c 'cat /run/tvSwitchSim/board; exit 4'; echo status=$?");
    EXPECT_NE(out.find("hardwareType=2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("status=4"), std::string::npos) << out;
    EXPECT_NE(hostOutput("bash " + tool + " run --no-such-option -- true 2>&1; echo status=$?").find("status=2"),
              std::string::npos);
}

TEST(Sandbox, RunsInTheCallersNetnsAndKeepsIt)
{
    std::string ns = "tvsbt-" + std::to_string(getpid());
    // Both ends of the veth pair stay in this netns, which is why the sandbox later lists exactly
    // lo, tva and tvb.
    ASSERT_EQ(system(("ip netns add " + ns + " && ip -n " + ns + " link add tva type veth peer name tvb").c_str()), 0);
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/tv-sandbox-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the sandbox binds the folder.
    std::ofstream(std::string(dir) + "/given") << "from the host";
    {
        Options o = named("ns");
        o.netns = ns;
        o.roBinds = {{dir, "/mnt/given"}};
        Sandbox sb(o);
        EXPECT_EQ(sb.netns(), ns);
        EXPECT_EQ(sb.run({"ls", "/sys/class/net"}).out, "lo\ntva\ntvb\n");
        EXPECT_EQ(sb.run({"cat", "/mnt/given/given"}).out, "from the host");
        EXPECT_FALSE(sb.run({"touch", "/mnt/given/x"}).ok()) << "a read-only bind is writable";
    }
    EXPECT_TRUE(exists("/run/netns/" + ns)) << "the caller's netns was removed";
    EXPECT_NE(hostOutput("ip -n " + ns + " -o link").find("tva"), std::string::npos);
    // The netns belongs to the test, which removes it itself. The file goes before its folder
    // because rmdir takes only empty ones.
    system(("ip netns del " + ns).c_str());
    std::remove((std::string(dir) + "/given").c_str());
    rmdir(dir);
}

TEST(Sandbox, FailedStartThrowsWithTheReasonAndLeavesNothing)
{
    Options o = named("bad");
    o.netns = "tvsbt-missing-" + std::to_string(getpid());
    try {
        Sandbox sb(o);
        FAIL() << "started without its netns";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no netns"), std::string::npos) << e.what();
    }
    // With no match ls prints only an error, which is discarded, so empty output means that no
    // state folder of this name and pid remains.
    EXPECT_EQ(hostOutput("ls -d /tmp/tv-sandbox.bad-" + std::to_string(getpid()) + "-* 2>/dev/null"), "");
}

TEST(Sandbox, ToolKeepsALongLivedSandboxAndSweepsAfterADeadKeeper)
{
    std::string tool = "bash " + std::string(toolPath());
    std::string name = "tool-" + std::to_string(getpid());
    std::string state = "/tmp/tv-sandbox." + name;
    ASSERT_EQ(system((tool + " start " + name + " --type 13 --setenv TV_X 'a b'").c_str()), 0);
    // The newline keeps a longer name that starts with this one from matching.
    EXPECT_NE(hostOutput(tool + " list").find(name + "\n"), std::string::npos);
    EXPECT_EQ(hostOutput(tool + " state " + name), state + "/inside\n");
    // The single quotes keep the host shell from expanding the variables; the shell inside does
    // it. TV_X comes from start, TV_Y from exec and the hardware type from --type.
    EXPECT_EQ(hostOutput(tool + " exec " + name + " --env TV_Y=1 -- sh -c 'echo \"$TV_X $TV_Y $TV_HARDWARE_TYPE\"'"),
              "a b 1 13\n");
    EXPECT_NE(system((tool + " start " + name + " 2>/dev/null").c_str()), 0) << "a second sandbox of one name";
    EXPECT_EQ(system((tool + " stop " + name).c_str()), 0);
    EXPECT_FALSE(exists(state));
    EXPECT_NE(system((tool + " exec " + name + " -- true 2>/dev/null").c_str()), 0);

    // A keeper killed with SIGKILL takes its sandbox along (--die-with-parent); a sweep removes the rest.
    ASSERT_EQ(system((tool + " start " + name).c_str()), 0);
    std::string keeper = hostOutput("cat " + state + "/keeper.pid");
    ASSERT_EQ(system(("kill -9 " + keeper).c_str()), 0);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The space after the name keeps "tool-12" from matching "tool-123", and "[b]wrap" keeps the
    // searching shell out of the result.
    while (!hostOutput("pgrep -f '[b]wrap.*--hostname " + name + " '").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(hostOutput("pgrep -f '[b]wrap.*--hostname " + name + " '"), "") << "the sandbox outlived its keeper";
    // Any sandbox started meanwhile by a parallel test sweeps too, so the leftovers may be gone already.
    EXPECT_EQ(system((tool + " sweep").c_str()), 0);
    EXPECT_FALSE(exists(state));
    EXPECT_FALSE(exists("/run/netns/tvsb-" + name));
}
