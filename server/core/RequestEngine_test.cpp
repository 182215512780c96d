// Request engine: error numbers, stub rows, the reply header, busy refusal and stores, with
// replies captured in the process and fixed paths under a private folder.
#include "RequestEngine.h"

#include "Application.h"
#include "ApplicationState.h"
#include "ConfigTable.h"
#include "Json.h"
#include "Progress.h"
#include "TestFolder.h"
#include "tvSwitch/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

// Sends requests through handleJsonObject() and checks the reply it produces, together with the
// files and log lines left under a private folder. Most tests go through request(), which empties
// the captured texts, runs one request, expects exactly one quoted reply and returns it parsed as
// a Reply. The ApplicationState belongs to the fixture, but the pending reply header, the progress
// record and the reply output live outside it, so SetUp() and TearDown() reset them around each
// test. The closing tests work below request(): one calls sendJson() with an allocator that fails
// on demand, the other calls buildJsonReply() without sending anything.
struct Reply {
    bool success = false;
    // No test expects -1, so a reply that was missing or did not parse fails the comparisons
    // instead of passing for error number 0.
    int level = -1;
    int number = -1;
    std::string message;
    JsonPtr body;
};

// GoogleTest builds a new fixture for each test, so state, folder and the captured vectors start
// fresh every time.
class RequestEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to precede the first request, because configObjects() is empty until the tables are
        // registered.
        registerApplication();
        folder.makeFolder("/tmp");
        // A header left pending by an earlier test would replace the number and message of the
        // first reply here.
        resetReplyHeader();
        resetProgressRecord();
        setReplyOutput([this](int mode, const std::string& text) {
            modes.push_back(mode);
            texts.push_back(text);
        });
    }
    void TearDown() override
    {
        // The output function captured this fixture; dropping it keeps a later reply from writing
        // into vectors that no longer exist.
        setReplyOutput({});
        resetProgressRecord();
    }

    // Runs one request and parses its only reply.
    Reply request(const std::string& name, std::optional<std::string> json = std::nullopt, int mode = kReplySocket)
    {
        // Emptying both vectors first makes the count below cover this request alone. A test that
        // looks at texts or modes afterwards therefore sees only its latest request.
        texts.clear();
        modes.clear();
        handleJsonObject(state, name, json, mode);
        EXPECT_EQ(texts.size(), 1u) << name;
        Reply reply;
        // EXPECT_EQ does not end the function, so the empty case has to leave before back() is
        // called.
        if (texts.empty())
            return reply;
        std::string text = texts.back();
        // A socket text ends with a NUL after the closing quote. It is removed here so that the
        // quote checks and the parsing below are the same for both modes.
        if (mode == kReplySocket) {
            EXPECT_EQ(text.back(), '\0');
            text.pop_back();
        }
        EXPECT_EQ(text.front(), '\'');
        EXPECT_EQ(text.back(), '\'');
        // Cuts off the two enclosing quotes: for '{}' the size is 4, and substr(1, 2) leaves {}.
        JsonPtr value(json_loads(text.substr(1, text.size() - 2).c_str(), 0, nullptr));
        EXPECT_TRUE(value) << text;
        if (!value)
            return reply;
        json_t* header = json_object_get(value.get(), "header");
        reply.success = json_is_true(json_object_get(header, "success"));
        reply.level = static_cast<int>(json_integer_value(json_object_get(header, "errorLevel")));
        reply.number = static_cast<int>(json_integer_value(json_object_get(header, "errorNumber")));
        reply.message = json_string_value(json_object_get(header, "errorMessage"));
        // json_object_get() only lends its result. The extra reference keeps the body alive after
        // value releases the whole reply on return.
        reply.body.reset(json_incref(json_object_get(value.get(), "body")));
        return reply;
    }

    // The log grows over a test, so a search in it also finds lines of earlier requests; a test
    // that needs only the new lines must cut off the old ones.
    std::string privateLog() const { return folder.readFile("/tmp/logs/logfile_private.csv"); }

    TestFolder folder;
    ApplicationState state;
    std::vector<std::string> texts;
    std::vector<int> modes;
};

TEST_F(RequestEngineTest, ErrorNumbers)
{
    struct Case {
        const char* name;
        std::optional<std::string> json;
        int number;
    };
    // Number 1 is JSON text that does not fit the form, a get with text or a set without; 2 is
    // text that does not parse; 13 is a name not found, including basicSettings without its get or
    // set. logEntry answers 415 for missing, broken and incomplete text alike, never 1 or 2.
    const Case cases[] = {
        {"getProgress", "{}", 1},
        {"setBasicSettings", std::nullopt, 1},
        {"setBasicSettings", "{", 2},
        {"setBasicSettings", "settings.json", 2},
        {"unknownThing", std::nullopt, 13},
        {"getX", std::nullopt, 13},
        {"basicSettings", std::nullopt, 13},
        {"getBasicSettings", std::nullopt, 203},
        {"setBasicSettings", R"j({"body":{"a":1}})j", 203},
        {"logEntry", R"j({"public":true})j", 415},
        {"logEntry", std::nullopt, 415},
        {"logEntry", "not json", 415},
        {"sendTestEmail", std::nullopt, 417},
    };
    // Whatever the number, a refusal without a pending header looks the same: no success, level 1,
    // the message "Error" and an empty object as body.
    for (const auto& c : cases) {
        Reply reply = request(c.name, c.json);
        EXPECT_EQ(reply.number, c.number) << c.name;
        EXPECT_FALSE(reply.success) << c.name;
        EXPECT_EQ(reply.level, 1) << c.name;
        EXPECT_EQ(reply.message, "Error") << c.name;
        EXPECT_TRUE(json_is_object(reply.body.get()) && json_object_size(reply.body.get()) == 0) << c.name;
    }
}

// Rows and commands whose areas are built; every other row is still a stub.
bool implemented(std::string_view name)
{
    // Objects and commands share this list, by their bare table names. A row that stops answering
    // as a stub must be added here, or the stub test below fails on it.
    for (std::string_view built : {"ledConfig", "basicSettings", "profinetConfig", "topologyConfig",
                                   "systemInformation", "deviceInformation", "systemOverview", "systemTimeConfig",
                                   "logFileConfig", "ipConfig", "poeConfig", "poeGuardConfig",
                                   "showSwitchConfiguration", "showVlanConfiguration", "showFdbContents",
                                   "logFileReset", "dhcpUpdate", "eventTrigger", "eventReceiver",
                                   "removeEventTrigger", "removeEventReceiver",
                                   "passwordConfig", "snmpConfig", "snmpGlobalConfig", "snmpListeners",
                                   "snmpListenerConfig", "removeSnmpListeners", "removeSnmpListenerConfig",
                                   "accessConfig", "radiusConfig"})
        if (name == built)
            return true;
    return false;
}

// Walks both tables, so a new row is covered without a change here. The number identifies the row:
// object row 3 would answer 203 and command row 17 would answer 417.
TEST_F(RequestEngineTest, EveryStubAnswersWithItsRowAndWritesNoFile)
{
    for (int row = 0; row < kObjectRows; ++row) {
        // The progress row is left out because it already answers with real data, as the
        // getProgress tests show.
        if (row == kProgressRow || implemented(configObjects()[static_cast<size_t>(row)].name))
            continue;
        std::string name = configObjects()[static_cast<size_t>(row)].name;
        // Subtracting 32 turns an ASCII small letter into its capital, 'b' (98) into 'B' (66). It
        // relies on every object name starting with a small letter.
        name[0] = static_cast<char>(name[0] - 32);
        EXPECT_EQ(getFunctionNumber("get" + name), row) << name;
        EXPECT_EQ(request("get" + name).number, 200 + row) << name;
        EXPECT_EQ(request("set" + name, "{}").number, 200 + row) << name;
        EXPECT_NE(privateLog().find(std::string(configObjects()[static_cast<size_t>(row)].name) + ": not available"),
                  std::string::npos);
    }
    for (int row = 0; row < kCommandRows; ++row) {
        // logEntry is recognised by its handler rather than by name; it is built and has its own
        // test.
        if (commands()[static_cast<size_t>(row)].handler == logEntry || implemented(commands()[static_cast<size_t>(row)].name))
            continue;
        const char* name = commands()[static_cast<size_t>(row)].name;
        EXPECT_EQ(getFunctionNumber(name), kFirstCommand + row) << name;
        EXPECT_EQ(request(name).number, 400 + row) << name;
        EXPECT_NE(privateLog().find(std::string(name) + ": not available"), std::string::npos);
    }
    // Even the set requests above must not have created a configuration folder, and the "not
    // available" lines must have gone to the private log alone.
    EXPECT_FALSE(folder.exists("/data"));
    EXPECT_FALSE(folder.exists("/sdcard"));
    EXPECT_FALSE(folder.exists("/tmp/logs/logfile.csv"));
}

TEST_F(RequestEngineTest, SuccessfulSetStoresTheFileAndAnswersWithIt)
{
    Reply reply = request("setProgress", R"j({"body":{}})j");
    EXPECT_TRUE(reply.success);
    EXPECT_EQ(reply.number, 0);
    EXPECT_EQ(reply.message, "Success");
    ASSERT_TRUE(folder.exists("/data/etc/zulServer/config/progress.json"));
    std::string stored = folder.readFile("/data/etc/zulServer/config/progress.json");
    // rfind() with position 0 can match only at the very start, so this is a prefix check. The
    // file holds the progress record's own members, not the empty body that was sent.
    EXPECT_EQ(stored.rfind("{\n     \"status\": \"OK\",\n     \"progress\": 0,", 0), 0u) << stored;
    EXPECT_STREQ(json_string_value(json_object_get(reply.body.get(), "status")), "OK");
}

TEST_F(RequestEngineTest, LogEntryWritesAndAnswersAnEmptyBody)
{
    Reply reply = request("logEntry", R"j({"public":false,"eventCode":5005,"message":"m","message2":"r()","color":6})j");
    EXPECT_TRUE(reply.success);
    EXPECT_EQ(json_object_size(reply.body.get()), 0u);
    // The request's eventCode, message, message2 and color appear as neighbouring columns in that
    // order; public false sends the line to the private log.
    EXPECT_NE(privateLog().find(",5005,\"m\",\"r()\",6"), std::string::npos);
}

TEST_F(RequestEngineTest, PendingHeaderReplacesNumberAndMessage)
{
    struct Case {
        int level;
        bool success;
    };
    // Levels 3 and 4 count as failure, 5 to 7 as success. Only the header is replaced: the body is
    // still the real answer of getProgress.
    for (const Case c : {Case{3, false}, Case{4, false}, Case{5, true}, Case{6, true}, Case{7, true}}) {
        // The quotes and the backslash show that the message is escaped in the reply and comes
        // back unchanged after parsing.
        writeEventLog(static_cast<unsigned>(c.level), kLogReplyHeader, 2999, "KEY_\"quoted\" \\ text", "t()");
        Reply reply = request("getProgress");
        EXPECT_EQ(reply.success, c.success) << c.level;
        EXPECT_EQ(reply.level, c.level);
        EXPECT_EQ(reply.number, 2999);
        EXPECT_EQ(reply.message, "KEY_\"quoted\" \\ text");
        EXPECT_STREQ(json_string_value(json_object_get(reply.body.get(), "status")), "OK");
    }
    // consumed
    EXPECT_EQ(request("getProgress").number, 0);
    // a later file entry of the request thread clears it
    writeEventLog(6, kLogReplyHeader, 2999, "KEY_X", "t()");
    writeEventLog(3, kLogPrivate, 2998, "private", "t()");
    EXPECT_EQ(request("getProgress").number, 0);
}

TEST_F(RequestEngineTest, JobInAWorkerIsPolledToTheEnd)
{
    state.maintenance.operationType = 5;
    std::atomic<bool> go{false};
    std::thread job([&] {
        setProgressPercent(5);
        setProgressStatus("BACKUP_STATUS_STARTING_BACKUP", kProgressRunning);
        // Set only after the status is running, so the first poll below cannot come before the job
        // and find the server idle.
        go = true;
        // Five steps of 15 on top of the first 5 bring the progress to 80 before the clean-up
        // status.
        for (int step = 0; step < 5; ++step) {
            addProgressPercent(15);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        setProgressStatus("BACKUP_STATUS_CLEANING_UP", kProgressRunning);
        setProgressPercent(100);
        setProgressStatus("BACKUP_STATUS_BACKUP_SUCCESSFULL", kProgressDone);
    });
    while (!go)
        std::this_thread::yield();
    std::string last;
    // The limit on polls turns a job whose end is never seen into a failed test instead of an
    // endless loop.
    for (int poll = 0; poll < 10000 && last != "BACKUP_STATUS_BACKUP_SUCCESSFULL"; ++poll) {
        // This holds even when the job ends between two polls: a finished job keeps refusing
        // requests until getProgress has reported its end. Without that rule the answer here would
        // sometimes be 203.
        EXPECT_EQ(request("getBasicSettings").number, 2253);
        Reply progress = request("getProgress");
        last = json_string_value(json_object_get(progress.body.get(), "statusMessage"));
    }
    job.join();
    EXPECT_EQ(last, "BACKUP_STATUS_BACKUP_SUCCESSFULL");
    // The finished job was read once: requests are taken again.
    EXPECT_EQ(request("getBasicSettings").number, 203);
    EXPECT_EQ(state.server.restartRequest, 0);
}

TEST_F(RequestEngineTest, BusyRefusalByOperationType)
{
    tvswitch::fakes::FakeClock clock;
    setProgressPercent(40);
    setProgressStatus("BACKUP_STATUS_STARTING_BACKUP", kProgressRunning);
    struct Case {
        int operationType;
        int number;
        const char* message;
    };
    // Type 1 is refused as an update, 2 and 3 as a restore, and 0, 4 and 5 as a backup. Type 6 has
    // no message of its own and falls back to number 14 with "Error".
    const Case cases[] = {
        {1, 2252, "KEY_NO_REQUEST_ALLOWED_UPDATE_IN_PROGRESS"},
        {2, 2254, "KEY_NO_REQUEST_ALLOWED_RESTORE_IN_PROGRESS"},
        {3, 2254, "KEY_NO_REQUEST_ALLOWED_RESTORE_IN_PROGRESS"},
        {0, 2253, "KEY_NO_REQUEST_ALLOWED_BACKUP_IN_PROGRESS"},
        {4, 2253, "KEY_NO_REQUEST_ALLOWED_BACKUP_IN_PROGRESS"},
        {5, 2253, "KEY_NO_REQUEST_ALLOWED_BACKUP_IN_PROGRESS"},
        {6, 14, "Error"},
    };
    for (const auto& c : cases) {
        state.maintenance.operationType = c.operationType;
        Reply reply = request("setBasicSettings", "{}");
        EXPECT_FALSE(reply.success);
        EXPECT_EQ(reply.number, c.number) << c.operationType;
        EXPECT_EQ(reply.message, c.message);
        // getProgress must be let through in every busy state, since reading it is how a client
        // learns that the job has ended.
        Reply progress = request("getProgress");
        EXPECT_EQ(progress.number, 0);
        EXPECT_STREQ(json_string_value(json_object_get(progress.body.get(), "status")), "BUSY");
        EXPECT_EQ(json_integer_value(json_object_get(progress.body.get(), "progress")), 40);
    }
    EXPECT_FALSE(folder.exists("/data"));
}

TEST_F(RequestEngineTest, SettingsFileOnlyOnTheConsoleAndOnlyAsTheWholeText)
{
    // Over the socket the name is JSON text like any other: it does not parse.
    Reply reply = request("setProgress", "settings.json");
    EXPECT_EQ(reply.number, 2);
    EXPECT_NE(privateLog().find(",2022,"), std::string::npos);

    // The current directory belongs to the whole process. It is moved because settings.json is a
    // relative name, and put back below for the tests that follow.
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.root());
    folder.writeFile("/settings.json", R"j({"body":{}})j");
    EXPECT_EQ(request("setProgress", "settings.json", kReplyConsole).number, 0);
    // Here the file name is only a string inside valid JSON, so the text is parsed as it stands
    // and no file is read in its place.
    EXPECT_EQ(request("setProgress", R"j({"x":"settings.json"})j").number, 0);
    std::filesystem::current_path(previous);
    EXPECT_EQ(modes.back(), kReplySocket);
}

TEST_F(RequestEngineTest, UnknownNameLogsNoRequestBody)
{
    request("nothingKnown", R"j({"password":"secret"})j");
    std::string log = privateLog();
    // {"password":"secret"} is 21 bytes long. The log gets the unknown name and that length, never
    // the text itself, which may hold passwords.
    EXPECT_NE(log.find(",2013,\"Command line parameter unknown! nothingKnown (21 bytes of JSON text)\""),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST_F(RequestEngineTest, ConsoleReplyIsPrintedWithoutNul)
{
    request("getProgress", std::nullopt, kReplyConsole);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].find('\0'), std::string::npos);
    EXPECT_EQ(modes[0], kReplyConsole);
}

// jansson's allocator failing at one chosen allocation from arming on.
int allocationsLeft = -1;  // -1: never fail
// With allocationsLeft at 2, two calls succeed and the third returns null. The count then stays at
// 0, so later calls fail too until the test sets it again.
void* failingMalloc(size_t size)
{
    if (allocationsLeft == 0)
        return nullptr;
    if (allocationsLeft > 0)
        --allocationsLeft;
    return std::malloc(size);
}

TEST_F(RequestEngineTest, EveryFailingStepOfAReplyIsReportedAsItself)
{
    // Each allocation of building one reply fails in turn: the reply value (event 2008) or its
    // written-out text (event 2009), each with one reply text of its own; then it succeeds.
    folder.makeFolder("/tmp/logs");
    // Built before the allocator is exchanged, so the countdown covers only the allocations made
    // inside sendJson().
    JsonPtr body(json_loads(R"j({"list":[1,2,3],"text":"some words"})j", 0, nullptr));
    struct Seen {
        int value = 0;
        int output = 0;
    } seen;
    json_set_alloc_funcs(failingMalloc, std::free);
    int result = -1;
    for (int failAt = 0; result != 0 && failAt < 1000; ++failAt) {
        texts.clear();
        std::string before = privateLog();
        // Armed for this one call only; afterwards -1 lets any other use of jansson allocate
        // normally.
        allocationsLeft = failAt;
        result = sendJson(0, body.get(), kReplySocket);
        allocationsLeft = -1;
        ASSERT_EQ(texts.size(), 1u) << failAt;
        // The log is only appended to, so cutting off the earlier length leaves the events of this
        // attempt.
        std::string events = privateLog().substr(before.size());
        if (result == 0) {
            EXPECT_EQ(events, "");
            break;
        }
        if (texts[0] == "sendJson(): Internal error: Json-output not complete or errornous") {
            ++seen.output;
            EXPECT_NE(events.find(",2009,\"Json-output corrupted!\",\"sendJson()-output JSON\",3"), std::string::npos)
                << failAt;
        } else {
            ++seen.value;
            EXPECT_EQ(texts[0], "sendJson(): Error in json_loads") << failAt;
            EXPECT_NE(events.find(",2008,\"Error creating JSON-Object!\""), std::string::npos) << failAt;
        }
        EXPECT_EQ(std::count(events.begin(), events.end(), '\n'), 1) << failAt << ": one event per failure";
    }
    // Later tests need a working allocator.
    json_set_alloc_funcs(std::malloc, std::free);
    EXPECT_EQ(result, 0);
    // Both kinds of failure must have occurred; otherwise the loop would have passed without
    // testing one of them.
    EXPECT_GT(seen.value, 0);
    EXPECT_GT(seen.output, 0);
}

// Needs no fixture, because buildJsonReply() returns the text and sends nothing. Each level is
// indented by five spaces, so members of the body stand at ten.
TEST(ReplyTest, BodyBraceRuleAndLayout)
{
    auto reply = buildJsonReply(0, nullptr, std::nullopt);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "'{\n     \"header\":{\n          \"success\":true,\n          \"errorLevel\":0,\n"
                      "          \"errorNumber\":0,\n          \"errorMessage\":\"Success\"\n     },\n"
                      "     \"body\":{}\n}'");
    JsonPtr object(json_pack("{s:i}", "a", 1));
    auto wrapped = buildJsonReply(0, object.get(), std::nullopt);
    ASSERT_TRUE(wrapped);
    EXPECT_NE(wrapped->find("\"body\":{\n          \"a\":1\n     }"), std::string::npos);
    JsonPtr array(json_pack("[i,i]", 1, 2));
    auto list = buildJsonReply(0, array.get(), std::nullopt);
    ASSERT_TRUE(list);
    EXPECT_NE(list->find("\"body\":[\n          1,\n          2\n     ]"), std::string::npos);
    // The two bytes are the UTF-8 form of U+00E4. The reply must carry it as an ASCII escape with
    // capital hex digits.
    JsonPtr text(json_pack("{s:s}", "t", "\xC3\xA4"));
    auto ascii = buildJsonReply(5, text.get(), std::nullopt);
    ASSERT_TRUE(ascii);
    EXPECT_NE(ascii->find("\\u00E4"), std::string::npos);
    // A value that is neither an object nor an array is no body.
    JsonPtr scalar(json_integer(7));
    EXPECT_EQ(buildJsonReply(0, scalar.get(), std::nullopt), reply);
}

} // namespace
