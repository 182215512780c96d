// Small services that need no fixed path: the debug-file limiter, the debug hooks and the
// monotonic sleep.
#include "tvSwitch/services.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>

namespace {

// Calls the log limiter, the debug hooks and waitUs directly and checks what they leave behind:
// file sizes, captured output and elapsed time. The limiter test works in a fresh temporary
// directory and tells a moved file by the -1 that sizeOf gives for a missing one. The sleep test
// takes over SIGALRM and the process's real-time timer, and gives both back before it checks its
// result.
std::string tempDir()
{
    std::string dir = testing::TempDir() + "limiter.XXXXXX";
    // mkdtemp replaces the X's in place, so dir then holds the real name; a failure gives an empty
    // string.
    return ::mkdtemp(dir.data()) ? dir : std::string();
}

void writeBytes(const std::string& path, size_t n, char c)
{
    std::ofstream(path, std::ios::binary) << std::string(n, c);
}

long sizeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

} // namespace

TEST(LimitDebugFilesize, RenamesOnlyAboveTheLimit)
{
    std::string dir = tempDir();
    ASSERT_FALSE(dir.empty());
    std::string log = dir + "/packetLog", bak = log + "_bak";
    // The limit itself still counts as small enough: 1000000 bytes stay, 1000001 are moved.
    struct Case {
        size_t size;
        bool moved;
    } cases[] = {{0, false}, {1000000, false}, {1000001, true}};
    for (const auto& c : cases) {
        writeBytes(bak, 10, 'o');  // an old backup is replaced, never appended to
        writeBytes(log, c.size, 'n');
        EXPECT_EQ(tvSwitchLimitDebugPrintfFilesize(log.c_str()), 0);
        EXPECT_EQ(sizeOf(log), c.moved ? -1 : static_cast<long>(c.size)) << c.size;
        // The size tells the outcomes apart: 10 is the untouched backup, 1000001 a replaced one,
        // and appending would give 1000011.
        EXPECT_EQ(sizeOf(bak), c.moved ? static_cast<long>(c.size) : 10) << c.size;
    }
    ::unlink(log.c_str());
    EXPECT_EQ(tvSwitchLimitDebugPrintfFilesize(log.c_str()), -1);
    EXPECT_EQ(tvSwitchLimitDebugPrintfFilesize(nullptr), -1);

    // A path whose backup name would be cut is left alone.
    std::string deep = dir + "/" + std::string(250 - dir.size(), 'd');
    // The path has 251 characters, and "_bak" would bring it to 255 before the terminator.
    writeBytes(deep, 1000001, 'n');
    EXPECT_EQ(tvSwitchLimitDebugPrintfFilesize(deep.c_str()), -1);
    EXPECT_EQ(sizeOf(deep), 1000001);
    ::unlink(deep.c_str());
    ::unlink(bak.c_str());
    ::rmdir(dir.c_str());
}

TEST(DebugHooks, WriteNothing)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(tvSwitchDebugPrintfTimed("/data/log/tvSwitchPacketFilterLog", "x=%d\n", 1), 0);
    EXPECT_EQ(tvSwitchDebugPrintf("y=%s\n", "z"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(WaitUs, SleepsThroughSignals)
{
    // SIGALRM every 50 ms; the sleep must still last the whole 300 ms.
    struct sigaction sa {};
    // The handler does nothing but has to exist: by default SIGALRM ends the process, and an
    // ignored signal would not interrupt the sleep.
    sa.sa_handler = [](int) {};
    struct sigaction old {};
    ASSERT_EQ(::sigaction(SIGALRM, &sa, &old), 0);
    itimerval every50ms{{0, 50000}, {0, 50000}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every50ms, nullptr), 0);
    timespec start{}, end{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    int rc = waitUs(300000);
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(rc, 0);
    // The nanosecond difference can be negative: from 1.9 s to 2.2 s it is 1000000000 - 700000000
    // = 300000000.
    long long elapsedNs = (end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
    EXPECT_GE(elapsedNs, 300000000LL);
}
