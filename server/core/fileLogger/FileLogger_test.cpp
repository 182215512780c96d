// FileLogger: which file a line goes to, rotation, verbosity levels, the line cut and the stamp.
#include "FileLogger.h"

#include "TestFolder.h"
#include "tvSwitch/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Each test runs real loggers on a temporary folder and judges them by the files they leave, their
// current file number and the captured standard output. The helpers give one file two forms: dir()
// is the full path a logger needs, while file() is relative to the test folder and goes through it
// for reading, writing and sizing. Tests that loop over cases empty the log folder first, since a
// logger's starting file depends on what is already there.
class FileLoggerTest : public ::testing::Test {
protected:
    void SetUp() override { folder.makeFolder("/log"); }
    std::string dir() const { return folder.path("/log/"); }
    std::string file(int n) const { return "/log/t" + std::to_string(n) + ".log"; }
    long long size(int n) const
    {
        std::error_code ignored;
        auto s = std::filesystem::file_size(folder.path(file(n)), ignored);
        // A missing file gives -1 rather than an exception, which keeps it distinct from an
        // existing empty file.
        return ignored ? -1 : static_cast<long long>(s);
    }
    TestFolder folder;
};

TEST_F(FileLoggerTest, StartsInTheFirstFileThatHasRoom)
{
    struct Case {
        long long file1;  // -1 absent
        long long file2;
        int current;
        bool file1Emptied;
    };
    // With the limit of 20000 used below, 10001 bytes is the smallest full size, since 10001 +
    // 9999 reaches the limit.
    const Case cases[] = {
        {-1, -1, 1, false},
        {100, -1, 1, false},
        {10'001, 5'000, 2, false},
        {10'001, 10'001, 1, true},
        {10'001, -1, 1, true},
        {-1, 100, 2, false},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder.path("/log"));
        folder.makeFolder("/log");
        if (c.file1 >= 0)
            folder.writeFile(file(1), std::string(static_cast<size_t>(c.file1), 'a'));
        if (c.file2 >= 0)
            folder.writeFile(file(2), std::string(static_cast<size_t>(c.file2), 'b'));
        FileLogger logger(dir(), "t", 2, 20'000, 1);
        EXPECT_EQ(logger.currentFile(), c.current) << c.file1 << " " << c.file2;
        if (c.file1Emptied) {
            EXPECT_EQ(size(1), -1);
        }
    }
    // With a file count of 0 the search loop never runs, and the fallback still gives file 1.
    FileLogger none(dir(), "t", 0, 20'000, 1);
    EXPECT_EQ(none.currentFile(), 1);
}

TEST_F(FileLoggerTest, RotatesBeforeAFileComesWithinTheHeadroom)
{
    FileLogger logger(dir(), "t", 2, 20'000, 1);
    const std::string line(999, 'x');  // with stamp and newline about 1030 bytes
    int lines = 0;
    // File 2 appears with the first line after file 1 is full: ten lines of 1031 bytes make 10310,
    // so the eleventh rotates. The bound of 100 ends the loop if rotation never happens.
    while (size(2) < 0 && lines < 100) {
        logger.logToFile("%s", line.c_str());
        ++lines;
    }
    EXPECT_GE(size(1), 10'001);
    // The line that fills the file may overshoot the threshold, but by less than its own length.
    EXPECT_LE(size(1), 10'001 + 1100);
    EXPECT_EQ(logger.currentFile(), 2);
    while (size(2) < 10'001)
        logger.logToFile("%s", line.c_str());
    logger.logToFile("%s", "back to one");
    EXPECT_EQ(logger.currentFile(), 1);
    // The short line takes 43 bytes with stamp and newline, so a small file proves that the old
    // contents were removed on wrapping.
    EXPECT_LT(size(1), 100);
}

TEST_F(FileLoggerTest, VerbosityChoosesTheOutputs)
{
    struct Case {
        int verbosity;
        int fileLines;
        int consoleLines;
    };
    // At verbosity 3 the console gets both echoed file lines and one console line; 4 adds the
    // console detail, while the file stays at two.
    const Case cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 2, 3}, {4, 2, 4}};
    for (const auto& c : cases) {
        std::filesystem::remove_all(folder.path("/log"));
        folder.makeFolder("/log");
        FileLogger logger(dir(), "t", 2, 1'000'000, c.verbosity);
        testing::internal::CaptureStdout();
        logger.logToFile("file %d", 1);
        logger.logToFileDetail("detail %s", "file");
        logger.logToConsole("console");
        logger.logToConsoleDetail("console detail");
        std::string console = testing::internal::GetCapturedStdout();
        std::string written = folder.readFile(file(1));
        EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), c.fileLines) << c.verbosity;
        EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), c.consoleLines) << c.verbosity;
        if (c.fileLines > 0) {
            EXPECT_NE(written.find("s: file 1\n"), std::string::npos);
        }
    }
}

TEST_F(FileLoggerTest, LongMessagesAreCut)
{
    FileLogger logger(dir(), "t", 1, 1'000'000, 1);
    logger.logToFile("%s", std::string(2000, 'm').c_str());
    std::string written = folder.readFile(file(1));
    // The five bytes are the two-byte micro sign, the s, the colon and the space.
    auto stampEnd = written.find("\xC2\xB5s: ") + 5;
    // The 1024-byte buffer keeps one byte for the terminator, so 1023 characters remain, and the
    // newline is added after the cut.
    EXPECT_EQ(written.size() - stampEnd, 1023u + 1u);
}

TEST_F(FileLoggerTest, TimeStamp)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2024-02-01 08:07:06 UTC
    EXPECT_EQ(FileLogger::makeTimeStamp(1706774826, 5), "2024-02-01 08:07:06      5\xC2\xB5s: ");
    EXPECT_EQ(FileLogger::makeTimeStamp(1706774826, 123456), "2024-02-01 08:07:06 123456\xC2\xB5s: ");
    tvswitch::fakes::FakeClock clock;
    // Subtracting the monotonic reading leaves the wall clock at exactly this instant, so the
    // whole line can be compared.
    clock.setWallOffset(std::chrono::seconds(1706774826) + std::chrono::microseconds(42) - clock.monotonic());
    FileLogger logger(dir(), "t", 1, 1'000'000, 1);
    logger.logToFile("at");
    EXPECT_EQ(folder.readFile(file(1)), "2024-02-01 08:07:06     42\xC2\xB5s: at\n");
    FileLogger defaults;
    EXPECT_EQ(defaults.folder(), "/data/log/");
    EXPECT_EQ(defaults.sizeLimit(), 5'242'880);
    EXPECT_EQ(defaults.fileCount(), 1);
    EXPECT_EQ(defaults.verbosity(), 0);
    // Number 0 means that no file has been picked, because the default constructor does not
    // search.
    EXPECT_EQ(defaults.currentFile(), 0);
}

} // namespace
