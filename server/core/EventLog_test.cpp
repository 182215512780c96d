// Event log: CSV lines, channel routing, the pending reply header, the size limiter and the
// logEntry body check, on a private path root.
#include "EventLog.h"

#include "ApplicationState.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Drives the event log through its public functions on a private folder root, then reads the
// written files back and compares them. The fixture makes the test's thread the request thread, on
// which the reply-header tests depend. File contents go through small line and CSV readers, so the
// checks look at records rather than raw text. The case of a backup that cannot be written runs in
// a forked child with bounded memory, which hands its verdict back as an exit status.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Minimal RFC 4180 reader for one record.
std::vector<std::string> csvFields(const std::string& line)
{
    // Starts with one empty field, and a comma opens the next, so "a,,b" gives three fields and an
    // empty line gives one.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing one: "a""b" in quotes reads as
            // a"b, and the second quote is skipped.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder.makeFolder("/tmp");
        // The pending header outlives a single test, so it is cleared here, and the thread running
        // the test becomes the request thread.
        resetReplyHeader();
    }
    TestFolder folder;
};

TEST_F(EventLogTest, QuotesCommasAndLineBreaksStayOneRecord)
{
    std::string line = eventLogLine("2024-02-01 08:07:06", 2031, "say \"hi\", then\nbye\r", "f()", 3);
    EXPECT_EQ(line, "2024-02-01 08:07:06,2031,\"say \"\"hi\"\", then bye \",\"f()\",3\n");
    // The trailing newline is cut off first, because the reader would otherwise add it to the last
    // field.
    auto fields = csvFields(line.substr(0, line.size() - 1));
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[2], "say \"hi\", then bye ");
}

TEST_F(EventLogTest, ChannelsReachTheirFiles)
{
    writeEventLog(6, kLogPublic, 1001, "public one", "a()");
    writeEventLog(6, kLogPrivate, 1002, "private one", "b()");
    writeEventLog(6, kLogTiming, 1003, "timing one", "c()");
    // Level 8 overrides the channel: this public entry must add nothing to the counts of one
    // public and two private lines below.
    writeEventLog(kLogConsoleOnly, kLogPublic, 1004, "console only", "d()");
    auto pub = lines(folder.readFile("/tmp/logs/logfile.csv"));
    auto priv = lines(folder.readFile("/tmp/logs/logfile_private.csv"));
    auto timing = lines(folder.readFile("/tmp/logs/logfile_timing.csv"));
    ASSERT_EQ(pub.size(), 1u);
    EXPECT_NE(pub[0].find(",1001,\"public one\",\"a()\",6"), std::string::npos);
    // The public entry is copied to the private file too, and comes first there because it was
    // written first.
    ASSERT_EQ(priv.size(), 2u);
    EXPECT_NE(priv[0].find(",1001,"), std::string::npos);
    EXPECT_NE(priv[1].find(",1002,"), std::string::npos);
    ASSERT_EQ(timing.size(), 1u);
    // "YYYY-MM-DD hh:mm:ss:ms" before the code
    auto fields = csvFields(timing[0]);
    // The date and time take 19 characters, so the colon stands at index 19, and at least one
    // millisecond digit makes 21.
    EXPECT_GE(fields[0].size(), 21u);
    EXPECT_EQ(fields[0][19], ':');
}

TEST_F(EventLogTest, ReplyHeaderIsClearedByALaterFileEntryOfTheRequestThread)
{
    writeEventLog(3, kLogReplyHeader, 2199, "KEY_ERROR_WRITING_CONFIG", "x()");
    auto header = takeReplyHeader();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->code, 2199);
    EXPECT_EQ(header->level, 3);
    EXPECT_EQ(header->message, "KEY_ERROR_WRITING_CONFIG");
    // Taking the header consumes it, so a second call finds nothing.
    EXPECT_FALSE(takeReplyHeader());

    writeEventLog(3, kLogReplyHeader, 2199, "KEY_ERROR_WRITING_CONFIG", "x()");
    // A private entry is a file entry as well, so it drops the header that was pending from the
    // line before.
    writeEventLog(3, kLogPrivate, 2015, "later", "y()");
    EXPECT_FALSE(takeReplyHeader());
    EXPECT_FALSE(folder.exists("/tmp/logs/logfile.csv"));
}

TEST_F(EventLogTest, WorkersNeitherSetNorEraseTheReplyHeader)
{
    writeEventLog(5, kLogReplyHeader, 11, std::string(300, 'm'), "x()");
    // The worker's file entry must not clear the header and its own header entry must not replace
    // code 11. Joining first makes sure both have happened before the header is taken.
    std::thread([] {
        writeEventLog(3, kLogPrivate, 12, "worker entry", "w()");
        writeEventLog(3, kLogReplyHeader, 13, "worker header", "w()");
    }).join();
    auto header = takeReplyHeader();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->code, 11);
    EXPECT_EQ(header->message.size(), 199u);
}

TEST_F(EventLogTest, LimiterTrimsFromAWholeLineAndKeepsACompleteBackup)
{
    std::string content;
    for (int i = 0; content.size() < 1'000'050; ++i)
        content += "line " + std::to_string(i) + " " + std::string(40, 'x') + "\n";
    // Cutting to 1,000,049 bytes and adding a newline gives exactly 50 bytes over the limit, still
    // ending with a whole line.
    content.resize(1'000'049);
    content += "\n";
    ASSERT_EQ(content.size(), 1'000'050u);
    folder.writeFile("/tmp/logs/logfile.csv", content);
    std::string path = folder.path("/tmp/logs/logfile.csv");
    ASSERT_EQ(limitLogfileSize(path, path + ".bak"), 0);
    std::string trimmed = folder.readFile("/tmp/logs/logfile.csv");
    EXPECT_LE(trimmed.size(), 1'000'000u);
    // Lines are about 52 bytes long, so dropping the excess up to the next line start costs far
    // less than 1,000 bytes. A limiter that threw away much more would fail here.
    EXPECT_GT(trimmed.size(), 999'000u);
    EXPECT_EQ(folder.readFile("/tmp/logs/logfile.csv.bak"), content);
    // Starts right after a newline of the original and ends with its end.
    size_t offset = content.size() - trimmed.size();
    // With the size bound above met, the offset is at least 50, so the index before it exists.
    EXPECT_EQ(content[offset - 1], '\n');
    EXPECT_EQ(content.substr(offset), trimmed);
    EXPECT_FALSE(folder.exists("/tmp/logs/logfile.csv.tmp"));

    // A missing file has no size to determine: the call fails and leaves message 2003 in the
    // private file.
    EXPECT_EQ(limitLogfileSize(folder.path("/tmp/logs/none.csv"), folder.path("/tmp/logs/none.bak")), -1);
    EXPECT_NE(folder.readFile("/tmp/logs/logfile_private.csv").find(",2003,\"Error determining filesize of "),
              std::string::npos);
}

TEST_F(EventLogTest, PublicLineCountFollowsAppendsTrimsAndAFileReplacedOutside)
{
    // Counts the newlines actually in the file, as the reference for the count the log keeps.
    auto newlines = [this] {
        std::string text = folder.readFile("/tmp/logs/logfile.csv");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    writeEventLog(6, kLogPublic, 5001, "one", "t()");
    writeEventLog(6, kLogPrivate, 5002, "private", "t()");
    writeEventLog(6, kLogPublic, 5003, "two", "t()");
    EXPECT_EQ(publicLogLineCount(), 2);
    // Written by someone else meanwhile: counted again.
    folder.writeFile("/tmp/logs/logfile.csv", "a\nb\nc\n");
    // Three foreign lines plus this one make 4; merely adding one to the old count would give 3.
    writeEventLog(6, kLogPublic, 5004, "four", "t()");
    EXPECT_EQ(publicLogLineCount(), 4);
    // A trim leaves fewer lines than were appended.
    std::string big;
    // Lines of 100 bytes up to 1,000,100 bytes make 10,001 lines. Untrimmed, the next entry would
    // make 10,002, so the count must stay below that.
    while (big.size() < 1'000'100)
        big += std::string(99, 'x') + "\n";
    folder.writeFile("/tmp/logs/logfile.csv", big);
    writeEventLog(6, kLogPublic, 5005, "after the limit", "t()");
    EXPECT_EQ(publicLogLineCount(), newlines());
    EXPECT_LT(publicLogLineCount(), static_cast<int>(big.size() / 100) + 1);
    removePublicLog();
    EXPECT_EQ(publicLogLineCount(), 0);
    EXPECT_FALSE(folder.exists("/tmp/logs/logfile.csv"));
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer by a macro, Clang through __has_feature. That test is nested
// because a preprocessor without __has_feature could not parse it in the same condition.
#define TV_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TV_SANITIZED 1
#endif
#endif

// A child that runs away takes at most 512 MiB more than it has. The sanitizers reserve
// their shadow memory up front, so there the limit is left alone.
void limitAddressSpace()
{
#ifndef TV_SANITIZED
    long pages = 0;
    if (std::ifstream("/proc/self/statm") >> pages) {
        // The first number in statm is the current size in pages: 25,600 pages of 4,096 bytes are
        // 100 MiB, giving a limit of 612 MiB.
        rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{512} << 20);
        rlimit bound{limit, limit};
        ::setrlimit(RLIMIT_AS, &bound);
    }
#endif
}

// Runs body in a child process and gives its exit status (-1 when it did not exit), so a
// limiter that recursed without end ends the child, not the test program.
int inChild(const std::function<int()>& body)
{
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        limitAddressSpace();
        // Ends the child at once, without exit handlers or static destructors, so it never returns
        // into the test runner. Only the low 8 bits of the result reach the parent.
        std::_Exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Exit status for a case that cannot be prepared here; it must differ from the 0, 1 and 2 the
// child's checks return.
constexpr int kNoNamespace = 77;

// A mount namespace of our own, with a user namespace when we are not root.
bool privateMounts()
{
    // Both ids are read before unshare, since in a new user namespace without a map they would
    // read as the overflow id.
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        // An unprivileged process may write gid_map only after setgroups is denied. Each temporary
        // stream closes at the end of its statement, which keeps the order and sends each map in
        // one write. For user 1000 the map is "0 1000 1".
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    // Stops mount propagation for the whole tree, so the tmpfs mounted later does not show up
    // outside this namespace.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

long maxRssKb()
{
    // On Linux ru_maxrss is the peak in kilobytes and does not fall again, so memory that was
    // freed in between still shows in the difference.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(EventLogTest, ABackupThatCannotBeWrittenIsReportedOnce)
{
    // The private file is over the limit, so every private entry runs its limiter, which
    // cannot write the backup: by a directory in its place, or by a full file system.
    struct Case {
        const char* name;
        // Runs in the child, so a namespace or mount it makes ends with that process.
        std::function<bool(const TestFolder&)> prepare;  // false: not possible here
    };
    const Case cases[] = {
        {"directory", [](const TestFolder& f) {
             f.makeFolder("/tmp/logs/logfile_private.csv.bak");
             return true;
         }},
        {"full tmpfs", [](const TestFolder& f) {
             f.makeFolder("/tmp/logs");
             // 1200k is 1,228,800 bytes: room for the log of just over 1,000,000 bytes and a few
             // entries, but not for a second full copy.
             return privateMounts()
                    && ::mount("tmpfs", f.path("/tmp/logs").c_str(), "tmpfs", 0, "size=1200k") == 0;
         }},
    };
    constexpr int kEntries = 5;
    for (const Case& c : cases) {
        int status = inChild([&] {
            if (!c.prepare(folder))
                return kNoNamespace;
            std::string content;
            // The loop goes on at exactly 1,000,000 bytes, because a file of that size is still
            // within the limit.
            for (int i = 0; content.size() <= 1'000'000; ++i)
                content += "old line " + std::to_string(i) + "\n";
            folder.writeFile("/tmp/logs/logfile_private.csv", content);
            // Taken after the content is built, so that megabyte does not count as growth caused
            // by logging.
            long rssBefore = maxRssKb();
            for (int i = 0; i < kEntries; ++i)
                writeEventLog(3, kLogPrivate, 7001, "entry", "t()");
            std::string log = folder.readFile("/tmp/logs/logfile_private.csv");
            int entries = 0;
            int reports = 0;
            // Skips the old content and looks only at what the entries appended.
            for (const std::string& line : lines(log.substr(content.size()))) {
                entries += line.find(",7001,\"entry\"") != std::string::npos;
                reports += line.find(",2006,\"Error creating file ") != std::string::npos;
            }
            // Goes to stderr, which is unbuffered: the child leaves through _Exit, which need not
            // flush buffered output.
            std::fprintf(stderr, "%s: %d entries, %d reports of 2006, %ld kB more\n", c.name, entries, reports,
                         maxRssKb() - rssBefore);
            // Without a backup nothing may be trimmed, so the old content must still stand
            // unchanged at the start.
            if (log.compare(0, content.size(), content) != 0)
                return 1;
            // Each entry is followed by exactly one report, and the memory stays where it was.
            return entries == kEntries && reports == kEntries && maxRssKb() - rssBefore < 64 * 1024 ? 0 : 2;
        });
        if (status == kNoNamespace) {
            std::printf("%s: no private mount namespace here, case left out\n", c.name);
            continue;
        }
        EXPECT_EQ(status, 0) << c.name;
    }
}

TEST_F(EventLogTest, AppendsDuringTrimsLoseNoLine)
{
    // The file starts at 999,991 bytes, 9 below the limit, so a trim falls due while the four
    // threads are appending.
    folder.writeFile("/tmp/logs/logfile_timing.csv", std::string(999'990, 'p') + "\n");
    constexpr int kThreads = 4;
    constexpr int kEach = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([t] {
            // Codes stay unique because 300 is below 1,000: entry 37 of thread 2 has code 2037.
            for (int i = 0; i < kEach; ++i)
                writeEventLog(6, kLogTiming, t * 1000 + i, "entry", "w()");
        });
    for (auto& writer : writers)
        writer.join();
    // A line trimmed from the live file must still be in the backup, so the two are searched
    // together.
    std::string all = folder.readFile("/tmp/logs/logfile_timing.csv.bak") + folder.readFile("/tmp/logs/logfile_timing.csv");
    // Steps of 37 sample nine entries per thread, from 0 to 296.
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; i += 37)
            EXPECT_NE(all.find("," + std::to_string(t * 1000 + i) + ",\"entry\""), std::string::npos) << t << " " << i;
}

TEST_F(EventLogTest, LogEntryBodyIsCheckedStrictly)
{
    struct Case {
        const char* body;
        bool accepted;
    };
    // Levels 0 and 8 are the accepted ends of the range, with -1 and 9 just outside. The other
    // refusals are an extra member, a missing one, two wrong types and a body that is no object.
    const Case cases[] = {
        {R"j({"public":true,"eventCode":5001,"message":"m","message2":"r()","color":6})j", true},
        {R"j({"public":false,"eventCode":5002,"message":"m","message2":"r()","color":8})j", true},
        {R"j({"public":false,"eventCode":5003,"message":"m","message2":"r()","color":0})j", true},
        {R"j({"public":true,"eventCode":1,"message":"m","message2":"r()","color":9})j", false},
        {R"j({"public":true,"eventCode":1,"message":"m","message2":"r()","color":-1})j", false},
        {R"j({"public":true,"eventCode":1,"message":"m","message2":"r()","color":6,"extra":1})j", false},
        {R"j({"public":true,"eventCode":1,"message":"m","color":6})j", false},
        {R"j({"public":1,"eventCode":1,"message":"m","message2":"r()","color":6})j", false},
        {R"j({"public":true,"eventCode":"1","message":"m","message2":"r()","color":6})j", false},
        {R"j([1,2])j", false},
    };
    ApplicationState state;
    for (const auto& c : cases) {
        json_t* value = json_loads(c.body, 0, nullptr);
        json_t* reply = logEntry(value, state);
        EXPECT_EQ(reply != nullptr, c.accepted) << c.body;
        if (reply) {
            EXPECT_TRUE(json_is_object(reply));
            EXPECT_EQ(json_object_size(reply), 0u);
        }
        // The caller owns both the reply and the body. json_decref ignores null, so a refused body
        // needs no branch.
        json_decref(reply);
        json_decref(value);
    }
    EXPECT_EQ(logEntry(nullptr, state), nullptr);
    std::string pub = folder.readFile("/tmp/logs/logfile.csv");
    std::string priv = folder.readFile("/tmp/logs/logfile_private.csv");
    EXPECT_NE(pub.find(",5001,\"m\",\"r()\",6"), std::string::npos);
    EXPECT_EQ(priv.find(",5002,"), std::string::npos);  // level 8: console only
    EXPECT_NE(priv.find(",5003,"), std::string::npos);
    EXPECT_NE(priv.find(",2031,\"Error unpacking JSON!\",\"decodeLogEntry()\",3"), std::string::npos);
}

} // namespace
