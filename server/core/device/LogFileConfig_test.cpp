// The log file configuration: decode forms, the medium and address checks, the syslogd
// worker's commands (recorded) and its slot, logFileReset and the free slot.
#include "LogFileConfig.h"

#include "Application.h"
#include "ApplicationState.h"
#include "ConfigTable.h"
#include "EventLog.h"
#include "JobSlot.h"
#include "Json.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Argv = std::vector<std::string>;

class LogFileConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplication();
        resetReplyHeader();
        row = objectRowNamed("logFileConfig");
        folder.makeFolder("/tmp");
        // A set loads the stored configuration before it looks at the request, so without this
        // file the first set in a test would fail.
        folder.writeFile("/data/etc/zulServer/config/logFileConfig.json",
                         R"j({"logOnServer":false,"logToMedia":0,"logOnServerIp":"","logFileName":""})j");
    }
    // The event log's medium is kept outside the fixture, so it is switched back to 0 to keep it
    // from reaching the next test.
    void TearDown() override { setLogToMedia(0); }

    // Returns the set's own answer and not the worker's outcome. After the wait the recorded
    // commands and log entries are complete, and the slot is free for the next set.
    int set(const std::string& text)
    {
        JsonPtr value(json_loads(text.c_str(), 0, nullptr));
        EXPECT_TRUE(value) << text;
        int result = setLogFileConfig(value.get(), state, row);
        syslogdSlot().waitIdle();
        return result;
    }

    std::vector<Argv> commands() const { return folder.commandLines(); }

    std::string publicLog() const { return folder.readFile("/tmp/logs/logfile.csv"); }

    TestFolder folder;
    ApplicationState state;
    int row = -1;
};

TEST_F(LogFileConfigTest, ForwardingOnRestartsSyslogdWithTheAddressAsItsArgument)
{
    ASSERT_EQ(set(R"j({"logOnServer":true,"logToMedia":0,"logOnServerIp":"192.168.10.7"})j"), 0);
    // The address stands as an argument of its own after "-R"; no shell command line is put
    // together from it.
    EXPECT_EQ(commands(), (std::vector<Argv>{{"pkill", "syslogd"}, {"syslogd", "-R", "192.168.10.7"}}));
    EXPECT_EQ(state.logFile.logOnServer, 1);
    EXPECT_EQ(state.logFile.logFileName, "");  // the form without a file name
    EXPECT_NE(publicLog().find(",4075,\"Stopping logging to syslog-Server!\""), std::string::npos);
    EXPECT_NE(publicLog().find(",4077,\"Started logging to syslog-Server!\""), std::string::npos);
    // The stored name is empty, yet the encoded form shows the public log's path, because encoding
    // does not use the stored name.
    JsonPtr encoded(encodeLogFileConfig(state, 0));
    EXPECT_STREQ(json_string_value(json_object_get(encoded.get(), "logFileName")), "/tmp/logs/logfile.csv");
}

TEST_F(LogFileConfigTest, ForwardingOffStopsOnlyARunningSyslogd)
{
    // The queued result answers the next command, which is the worker's pgrep. Exit status 1 means
    // no process was found, so neither pkill nor event 4075 may follow.
    folder.commands().queueResult({1, {}});  // pgrep finds none
    ASSERT_EQ(set(R"j({"logOnServer":false,"logOnServerIp":""})j"), 0);
    EXPECT_EQ(commands(), (std::vector<Argv>{{"pgrep", "syslogd"}}));
    EXPECT_EQ(publicLog().find(",4075,"), std::string::npos);
    // With no result queued, pgrep now reports success, so the worker goes on to pkill and writes
    // the event. This request uses the full form, while the one above uses the shortest.
    ASSERT_EQ(set(R"j({"logOnServer":false,"logToMedia":0,"logOnServerIp":"","logFileName":"x"})j"), 0);
    EXPECT_EQ(commands().back(), (Argv{"pkill", "syslogd"}));
    EXPECT_NE(publicLog().find(",4075,"), std::string::npos);
}

TEST_F(LogFileConfigTest, SyslogdThatDoesNotStartIsReportedNotAnnounced)
{
    // Only syslogd itself fails; pkill still succeeds, so the worker gets as far as the start.
    folder.commands().setResponder([](const std::vector<Argv>& stages) {
        return tvswitch::CommandResult{stages.front().front() == "syslogd" ? 1 : 0, {}};
    });
    // The set still returns 0, because it answers once the worker has started. The failed start
    // shows up later, as event 4076 in the private log.
    ASSERT_EQ(set(R"j({"logOnServer":true,"logToMedia":0,"logOnServerIp":"10.0.0.1"})j"), 0);
    EXPECT_NE(folder.readFile("/tmp/logs/logfile_private.csv").find(",4076,\"Error starting syslogd!\""),
              std::string::npos);
    EXPECT_EQ(publicLog().find(",4077,"), std::string::npos);
}

TEST_F(LogFileConfigTest, RefusedRequestsKeepThePreviousSettings)
{
    // Accepted settings with forwarding on, so that a refused request which leaked into the state
    // would show: the cases differ from them in the switch, the medium or the address.
    ASSERT_EQ(set(R"j({"logOnServer":true,"logToMedia":0,"logOnServerIp":"10.0.0.1"})j"), 0);
    size_t ran = commands().size();
    struct Case {
        const char* name;
        const char* request;
        int activateUsb;
        int code;
        const char* key;
    };
    // The two USB cases send the same request and differ in the permission alone, which separates
    // "not permitted" from "not present". "-n" would reach syslogd as an option if the address
    // were not checked. The last two fail in each unpacking form: one has no address, the other
    // has the number 1 where a boolean is needed. They leave a log entry and no key.
    const Case cases[] = {
        {"USB disabled", R"j({"logOnServer":false,"logToMedia":2,"logOnServerIp":""})j", 0, 4226, "KEY_USB_DISABLED"},
        {"no stick", R"j({"logOnServer":false,"logToMedia":2,"logOnServerIp":""})j", 1, 4226, "KEY_MISSING_USB"},
        {"no card", R"j({"logOnServer":false,"logToMedia":1,"logOnServerIp":""})j", 1, 4227, "KEY_MISSING_SD"},
        {"host name", R"j({"logOnServer":true,"logToMedia":0,"logOnServerIp":"log.example"})j", 0, 4152, "KEY_IP_INVALID"},
        {"option", R"j({"logOnServer":true,"logToMedia":0,"logOnServerIp":"-n"})j", 0, 4152, "KEY_IP_INVALID"},
        {"no address", R"j({"logOnServer":true,"logToMedia":0})j", 0, 0, nullptr},
        {"not a boolean", R"j({"logOnServer":1,"logToMedia":0,"logOnServerIp":"10.0.0.2"})j", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        state.access.activateUsb = c.activateUsb;
        // Clears the header of the case before, so a key that is expected here must come from this
        // request.
        resetReplyHeader();
        EXPECT_EQ(set(c.request), -1) << c.name;
        auto header = takeReplyHeader();
        if (c.key) {
            ASSERT_TRUE(header) << c.name;
            EXPECT_EQ(header->code, c.code) << c.name;
            EXPECT_EQ(header->message, c.key) << c.name;
        }
        EXPECT_EQ(state.logFile.logOnServer, 1) << c.name;
        EXPECT_EQ(state.logFile.logToMedia, 0) << c.name;
        EXPECT_EQ(state.logFile.logOnServerIp, "10.0.0.1") << c.name;
        // An unchanged command count shows that no worker ran for the refused request; even one
        // with forwarding off would have recorded a pgrep.
        EXPECT_EQ(commands().size(), ran) << c.name;
    }
    EXPECT_NE(folder.readFile("/tmp/logs/logfile_private.csv").find(",4031,\"Error unpacking JSON!\""),
              std::string::npos);
}

TEST_F(LogFileConfigTest, ASecondSetWhileTheWorkerRunsIsRefusedAtOnce)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    // Blocks the worker inside its syslogd command, so the slot stays busy until the test sets
    // released. The preceding pkill passes straight through.
    folder.commands().setResponder([&](const std::vector<Argv>& stages) {
        if (stages.front().front() == "syslogd") {
            std::unique_lock lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        return tvswitch::CommandResult{0, {}};
    });
    JsonPtr first(json_loads(R"j({"logOnServer":true,"logToMedia":0,"logOnServerIp":"10.0.0.1"})j", 0, nullptr));
    // Called directly, since set() would wait for the worker that is being held and the test would
    // not get to its release.
    ASSERT_EQ(setLogFileConfig(first.get(), state, row), 0);
    {
        std::unique_lock lock(mutex);
        // Waiting until the worker is inside the command makes the second request meet a busy slot
        // without relying on timing.
        changed.wait(lock, [&] { return entered; });
    }
    JsonPtr second(json_loads(R"j({"logOnServer":true,"logToMedia":0,"logOnServerIp":"10.0.0.2"})j", 0, nullptr));
    EXPECT_EQ(setLogFileConfig(second.get(), state, row), -1);
    // The first request's address is already in the state although its worker has not finished:
    // settings are committed when the worker starts, not when it ends.
    EXPECT_EQ(state.logFile.logOnServerIp, "10.0.0.1");
    EXPECT_TRUE(syslogdSlot().busy());
    {
        std::lock_guard lock(mutex);
        // Set under the mutex so that the waiting responder cannot miss the change between testing
        // the flag and going to sleep.
        released = true;
    }
    changed.notify_all();
    syslogdSlot().waitIdle();
    EXPECT_EQ(setLogFileConfig(second.get(), state, row), 0);
    // This wait lets the last command be recorded before it is compared, and ends the worker
    // before the local flags used by the responder go out of scope.
    syslogdSlot().waitIdle();
    EXPECT_EQ(commands().back(), (Argv{"syslogd", "-R", "10.0.0.2"}));
}

TEST_F(LogFileConfigTest, StartupCreatesTheLogAndResetStartsANewOne)
{
    ASSERT_EQ(startupLogFileConfig(state, row), 0);
    syslogdSlot().waitIdle();
    // The test folder starts without a public log, so startup reports the ordinary creation, event
    // 4041, and not the error event 4164.
    EXPECT_NE(publicLog().find(",4041,\"Created new Logfile!\""), std::string::npos);
    writeEventLog(6, kLogPublic, 5000, "another", "t()");
    // At least two lines: the creation event and the one just written. The worker may have added
    // its own entries, so the exact number is left open.
    EXPECT_GE(publicLogLineCount(), 2);
    JsonPtr reply(logFileReset(nullptr, state));
    ASSERT_TRUE(json_is_object(reply.get()));
    std::string log = publicLog();
    // One newline means one line, so the reset event is the whole content of the new log.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_NE(log.find(",4040,\"Logfile reset by User!\",\"logFileReset()\",5"), std::string::npos);
    EXPECT_EQ(publicLogLineCount(), 1);
    // A log found missing counts 0 and is started again by the get slot.
    std::filesystem::remove(folder.path("/tmp/logs/logfile.csv"));
    // The document is still loaded from startup, so this call does no more than the log check. The
    // count is cleared and event 4164 written, which brings it back to 1.
    EXPECT_EQ(getLogFileConfig(state, row), 0);
    EXPECT_NE(publicLog().find(",4164,"), std::string::npos);
    EXPECT_EQ(publicLogLineCount(), 1);
}

TEST_F(LogFileConfigTest, FreeStopsARunningSyslogd)
{
    ASSERT_EQ(startupLogFileConfig(state, row), 0);
    syslogdSlot().waitIdle();
    // Startup has already run its own pgrep and pkill. The count marks where they end, so the
    // comparison below sees the commands of the free alone.
    size_t ran = commands().size();
    // The free operation runs its commands on the calling thread and not through the slot, so no
    // wait is needed before they are compared.
    EXPECT_EQ(freeLogFileConfig(state), 0);
    EXPECT_FALSE(state.logFile.document);
    auto all = commands();
    EXPECT_EQ(std::vector<Argv>(all.begin() + static_cast<long>(ran), all.end()),
              (std::vector<Argv>{{"pgrep", "syslogd"}, {"pkill", "syslogd"}}));
}

} // namespace
