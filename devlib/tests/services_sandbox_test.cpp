// Journal output and the system-bus calls against the sandbox's journal listener and
// stand-ins. Each ServicesSandbox test runs DISABLED_Inside* cases of this binary in a sandbox.
#include "tvSwitch/services.h"
#include "tvSwitch/updateService.h"
#include "insideSandbox.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace devlibtest;
using tvswitch::sandbox::Service;

namespace {

std::vector<std::string> args(json_t* record)
{
    std::vector<std::string> out;
    size_t i;
    json_t* v;
    // json_string_value gives null for a value that is not a string, and a std::string must not be
    // built from null. The "?" keeps the argument's position, so a comparison fails instead of
    // crashing. A record without args gives an empty list.
    json_array_foreach(json_object_get(record, "args"), i, v) out.emplace_back(json_string_value(v) ? json_string_value(v) : "?");
    return out;
}

void busCtl(const std::string& arguments)
{
    // The command passes through a shell, so an argument with a space needs its own quotes, as in
    // the progress script below. A failed assertion here leaves this helper but not the calling
    // test.
    std::string cmd = "/usr/bin/python3 " + sourceDir() + "/platform/sysbus/tv-bus-ctl " + arguments;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Unique connection names on the bus, as a second client sees them.
size_t connections()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return 0;
    char** names = nullptr;
    size_t n = 0;
    // The list ends with a null pointer; each name and the array itself are separate allocations
    // that the caller frees.
    if (sd_bus_list_names(bus, &names, nullptr) >= 0 && names) {
        for (char** p = names; *p; ++p) {
            // Unique names begin with a colon, well-known names do not. The connection opened here
            // is counted as well, which cancels out when two counts are compared.
            n += (*p)[0] == ':';
            std::free(*p);
        }
        std::free(names);
    }
    sd_bus_flush_close_unref(bus);
    return n;
}

// Waits until the count of connections settles at want (names go a moment after a close).
size_t connectionsBecome(size_t want)
{
    size_t n = 0;
    // At most 100 pauses of 20 ms, about 2 seconds plus the time for counting. The last count is
    // returned even when it is not the wanted one, so a failed comparison shows the real number.
    for (int i = 0; i < 100 && (n = connections()) != want; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return n;
}

// dbus-monitor on the system bus, read as a second witness of the calls.
class Monitor {
public:
    // The child turns into dbus-monitor with its standard output on the pipe. The parent gives up
    // its write end, so if the monitor exits, the read reports the end of the stream and waitFor
    // stops early.
    Monitor()
    {
        int p[2];
        // Without a pipe both members stay -1, and the destructor then has nothing to do.
        if (::pipe(p) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(p[1], STDOUT_FILENO);
            ::close(p[0]);
            ::execlp("dbus-monitor", "dbus-monitor", "--system", "type='method_call'", static_cast<char*>(nullptr));
            // _exit leaves without running the exit handlers or flushing the buffers copied from
            // the test process.
            _exit(127);
        }
        ::close(p[1]);
        out_ = p[0];
        // It is a monitor once the bus has taken its name away again.
        waitFor("member=NameLost");
    }
    ~Monitor()
    {
        // The check matters: kill with a pid of -1 would signal every process it may reach. The
        // monitor does not end by itself, so it is killed and then reaped.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    // Reads until text appears (up to 5 s). Result: whether it did.
    bool waitFor(const std::string& what)
    {
        // The search covers all output since the start, so text that has already passed is found
        // at once. Pieces are appended before the next search, so text split across two reads is
        // still found. 250 polls of 20 ms make the 5 seconds.
        for (int i = 0; i < 250 && seen_.find(what) == std::string::npos; ++i) {
            pollfd fd{out_, POLLIN, 0};
            if (::poll(&fd, 1, 20) == 1) {
                char buf[4096];
                ssize_t n = ::read(out_, buf, sizeof buf);
                if (n <= 0)
                    break;
                seen_.append(buf, static_cast<size_t>(n));
            }
        }
        return seen_.find(what) != std::string::npos;
    }
    const std::string& seen() const { return seen_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string seen_;
};

} // namespace

// ---- inside the sandbox ----

TEST(DISABLED_InsideJournal, ThreadIdFormatAndLength)
{
    INSIDE_ONLY();
    int tid = 0;
    std::thread t([&] {
        tid = static_cast<int>(::syscall(SYS_gettid));
        EXPECT_EQ(tvSwitch_journal_print(6, "x=%d", 5), 0);
    });
    // The join also orders the access to tid: the thread writes it and the main thread reads it
    // afterwards.
    t.join();
    const std::string prefix = "TID " + std::to_string(tid) + ": ";
    // Passed as an argument, this must arrive literally. If the finished message served as a
    // format again, %s and %n would use arguments that do not exist.
    const char* hostile = "%s%n";
    EXPECT_EQ(tvSwitch_journal_print(5, "%s", hostile), 0);
    EXPECT_EQ(tvSwitch_journal_print(1, "%s", std::string(2000, 'y').c_str()), 0);
    Records journal("journal");
    // Entries reach the listener on their own time, so all three must be there before the lookups.
    ASSERT_TRUE(journal.waitFor([](const Records& r) { return r.size() >= 3; })) << journal.size();
    auto x = journal.where("MESSAGE", prefix + "x=5");
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(text(x[0], "PRIORITY"), "6");
    const std::string self = "TID " + std::to_string(static_cast<int>(::syscall(SYS_gettid))) + ": ";
    auto literal = journal.where("MESSAGE", self + "%s%n");
    ASSERT_EQ(literal.size(), 1u);
    EXPECT_EQ(text(literal[0], "PRIORITY"), "5");
    // Of the 2000 characters 999 remain. The cut applies to the formatted text alone; the thread
    // prefix comes on top.
    auto longOne = journal.where("MESSAGE", self + std::string(999, 'y'));
    ASSERT_EQ(longOne.size(), 1u);
    EXPECT_EQ(text(longOne[0], "PRIORITY"), "1");
}

namespace {

// The attribute sits on a separate declaration because GCC does not accept it in this place on a
// definition. It lets the compiler check the arguments, from the third on, against the format in
// the second.
int printv(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
int printv(int level, const char* format, ...)
{
    va_list a;
    va_start(a, format);
    int r = tvSwitch_journal_printv(level, format, a);
    va_end(a);
    return r;
}

} // namespace

TEST(DISABLED_InsideJournal, ArgumentListFormWithoutPrefix)
{
    INSIDE_ONLY();
    EXPECT_EQ(printv(3, "v=%s/%d", "a", 7), 0);
    Records journal("journal");
    // The comparison is with the whole message, so a thread prefix in this form would make the
    // wait fail.
    ASSERT_TRUE(journal.waitFor([](const Records& r) { return !r.where("MESSAGE", "v=a/7").empty(); }));
    EXPECT_EQ(text(journal.where("MESSAGE", "v=a/7")[0], "PRIORITY"), "3");
}

TEST(DISABLED_InsideNoJournal, EntryGoesToStandardError)
{
    INSIDE_ONLY();
    testing::internal::CaptureStderr();
    EXPECT_EQ(tvSwitch_journal_print(6, "x=%d", 5), 0);
    EXPECT_EQ(printv(3, "v=%s", "a"), 0);
    // Both calls still return 0 without a journal, and each entry ends in a newline that its
    // format did not contain.
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string self = "TID " + std::to_string(static_cast<int>(::syscall(SYS_gettid))) + ": ";
    EXPECT_NE(err.find(self + "x=5\n"), std::string::npos) << err;
    EXPECT_NE(err.find("v=a\n"), std::string::npos) << err;
}

TEST(DISABLED_InsideSystemBus, UnitAndInstallCalls)
{
    INSIDE_ONLY();
    // Commands 0 to 3 go to systemd and 4 to the update service. ResetFailedUnit takes the unit
    // name alone, hence signature "s"; the other unit calls also carry the job mode "replace".
    struct Case {
        int command;
        const char* kind;  // records file
        const char* method;
        const char* signature;
        std::vector<std::string> args;
    } cases[] = {
        {0, "systemd", "StartUnit", "ss", {"snmpd.service", "replace"}},
        {1, "systemd", "StopUnit", "ss", {"snmpd.service", "replace"}},
        {2, "systemd", "RestartUnit", "ss", {"snmpd.service", "replace"}},
        {3, "systemd", "ResetFailedUnit", "s", {"snmpd.service"}},
        {4, "update", "Install", "s", {"/tmp/update.raucb"}},
    };
    // The constructor returns after the monitor has started listening, so it has to stand before
    // the first call.
    Monitor monitor;
    for (const auto& c : cases) {
        const char* name = c.command == 4 ? "/tmp/update.raucb" : "snmpd.service";
        // The count is taken before the call. Waiting for one more record makes last() this case's
        // call and not that of the previous case.
        Records before(c.kind);
        EXPECT_EQ(sdbusSetCommand(name, c.command), 0) << c.method;
        Records after(c.kind);
        ASSERT_TRUE(after.waitFor([&](const Records& r) { return r.size() == before.size() + 1; })) << c.method;
        json_t* call = after.last();
        EXPECT_EQ(text(call, "method"), c.method);
        EXPECT_EQ(text(call, "signature"), c.signature);
        EXPECT_EQ(args(call), c.args) << c.method;
        EXPECT_TRUE(monitor.waitFor(std::string("member=") + c.method)) << monitor.seen();
        if (c.command == 4) {
            EXPECT_EQ(text(call, "path"), tvswitch::updateService::kObjectPath);
            EXPECT_EQ(text(call, "interface"), tvswitch::updateService::kInstallerInterface);
        }
    }
    EXPECT_TRUE(monitor.waitFor("string \"/tmp/update.raucb\""));
    EXPECT_NE(monitor.seen().find("string \"replace\""), std::string::npos);
    // An unknown command makes no call.
    Records systemd("systemd"), update("update");
    EXPECT_EQ(sdbusSetCommand("snmpd.service", 7), 0);
    EXPECT_EQ(sdbusSetCommand("snmpd.service", -1), 0);
    // The absence of a call cannot be waited for, so a stray one gets 200 ms to be recorded before
    // the counts are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(Records("systemd").size(), systemd.size());
    EXPECT_EQ(Records("update").size(), update.size());

    // Error replies give -1 and name the method as the system does.
    busCtl("fail systemd StopUnit");
    Capture stop([] { EXPECT_EQ(sdbusSetCommand("snmpd.service", 1), -1); });
    EXPECT_NE(stop.err.find("Failed to issue method call StartUnit: scripted failure"), std::string::npos) << stop.err;
    busCtl("fail update Install");
    Capture install([] { EXPECT_EQ(sdbusSetCommand("/tmp/update.raucb", 4), -1); });
    EXPECT_NE(install.err.find("Failed to issue method call Install: scripted failure"), std::string::npos)
        << install.err;
}

TEST(DISABLED_InsideSystemBus, ServiceStates)
{
    INSIDE_ONLY();
    // Five states map to 0 to 4. A state outside them gives -1, even reloading, which systemd does
    // use.
    struct Case {
        const char* state;
        int result;
    } cases[] = {{"failed", 0},    {"activating", 1}, {"active", 2},  {"deactivating", 3},
                 {"inactive", 4}, {"reloading", -1},  {"x-odd", -1}};
    for (const auto& c : cases) {
        busCtl(std::string("unit demo.service ") + c.state);
        // The function takes the name in the escaped form of a bus object path, where the dot
        // becomes _2e (its hexadecimal code), while busCtl takes the plain unit name.
        EXPECT_EQ(sdbusGetServiceStatus("demo_2eservice"), c.result) << c.state;
    }
    EXPECT_EQ(sdbusGetServiceStatus("nosuchunit_2eservice"), -1);
    EXPECT_EQ(sdbusGetServiceStatus(nullptr), -1);
    // A long unit name reaches its own object, not a cut path.
    busCtl("unit abcdefghijklmnopqrstuvwxyz1234.service deactivating");
    // This unit shares its first 13 letters with the long one but is active, so a mix-up would
    // give 2 instead of 3.
    busCtl("unit abcdefghijklm.service active");
    EXPECT_EQ(sdbusGetServiceStatus("abcdefghijklmnopqrstuvwxyz1234_2eservice"), 3);
}

TEST(DISABLED_InsideSystemBus, InstallProgressKeepsOneConnection)
{
    INSIDE_ONLY();
    // Each entry is percentage, text and depth, and each read consumes the next: step 4 gets 10,
    // step 1 gets 40, step 2 the long text and step 3 gets 100.
    busCtl("progress 10:Checking:1 40:Copying:2 0:" + std::string(61, 'm') + ":0 '100:Installing done.:1'");
    // The argument is one count and the wait needs a second that agrees, so a connection still
    // closing is unlikely to end up in the base.
    const size_t base = connectionsBecome(connections());
    int32_t depth = -1, pct = -1;
    char message[64];
    // Step 0 opens a connection and keeps it, 4 reads over it and 5 closes it. Step 1 opens and
    // reads, 2 reads and closes, and 3 reads with nothing left open afterwards. Closing twice, or
    // an unknown step such as 9, does no harm.
    struct Step {
        int step;
        bool open, read;  // connection open after the step; a read expected
        int pct, depth;
        const char* message;
    } steps[] = {
        {0, true, false, -1, -1, nullptr},
        {4, true, true, 10, 1, "Checking"},
        {5, false, false, -1, -1, nullptr},
        {1, true, true, 40, 2, "Copying"},
        {2, false, true, 0, 0, nullptr},  // a 61-character text, cut to 50
        {3, false, true, 100, 1, "Installing done."},
        {5, false, false, -1, -1, nullptr},
        {9, false, false, -1, -1, nullptr},
    };
    for (const auto& s : steps) {
        depth = pct = -1;
        // The marker text shows whether a step wrote to the message: steps without a read must
        // leave it as it is.
        std::snprintf(message, sizeof message, "untouched");
        int r = sdbusGetInstallProgress(s.step, &depth, &pct, message);
        EXPECT_GE(r, 0) << "step " << s.step;
        EXPECT_EQ(connectionsBecome(base + (s.open ? 1 : 0)), base + (s.open ? 1 : 0)) << "step " << s.step;
        if (!s.read) {
            EXPECT_STREQ(message, "untouched") << "step " << s.step;
            continue;
        }
        EXPECT_GT(r, 0) << "step " << s.step;
        if (s.message) {
            EXPECT_EQ(pct, s.pct);
            EXPECT_EQ(depth, s.depth);
            EXPECT_STREQ(message, s.message);
        } else {
            // The buffer holds 64 bytes, so the cut from 61 to 50 characters is the function's own
            // limit.
            EXPECT_EQ(std::string(message), std::string(50, 'm'));
        }
    }
    // A read without the kept connection fails and leaves an empty message.
    EXPECT_LT(sdbusGetInstallProgress(4, &depth, &pct, message), 0);
    EXPECT_STREQ(message, "");
    // A property error is a failure too.
    EXPECT_EQ(sdbusGetInstallProgress(0, &depth, &pct, message), 0);
    busCtl("fail update Get");
    EXPECT_LT(sdbusGetInstallProgress(4, &depth, &pct, message), 0);
    // Closing must work after a failed read as well, and the count must then be back at the base.
    EXPECT_EQ(sdbusGetInstallProgress(5, &depth, &pct, message), 0);
    EXPECT_EQ(connectionsBecome(base), base);
}

// ---- on the host ----

TEST(ServicesSandbox, Journal) { runInside(1, "DISABLED_InsideJournal.*", {Service::Journal}); }

// With no service in the list there is no journal listener, which sends the entries to standard
// error.
TEST(ServicesSandbox, NoJournal) { runInside(1, "DISABLED_InsideNoJournal.*", {}); }

TEST(ServicesSandbox, SystemBus)
{
    // Every case gets its own run, so scripted failures and units do not carry over to the next.
    for (const char* t : {"UnitAndInstallCalls", "ServiceStates", "InstallProgressKeepsOneConnection"})
        runInside(1, std::string("DISABLED_InsideSystemBus.") + t, {Service::SystemBus});
}
