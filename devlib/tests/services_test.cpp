// Small services that need no fixed path: the debug-file limiter and the debug hooks.
#include "tvSwitch/services.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

std::string tempDir()
{
    std::string dir = testing::TempDir() + "limiter.XXXXXX";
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
    struct Case {
        size_t size;
        bool moved;
    } cases[] = {{0, false}, {1000000, false}, {1000001, true}};
    for (const auto& c : cases) {
        writeBytes(bak, 10, 'o');  // an old backup is replaced, never appended to
        writeBytes(log, c.size, 'n');
        EXPECT_EQ(tvSwitchLimitDebugPrintfFilesize(log.c_str()), 0);
        EXPECT_EQ(sizeOf(log), c.moved ? -1 : static_cast<long>(c.size)) << c.size;
        EXPECT_EQ(sizeOf(bak), c.moved ? static_cast<long>(c.size) : 10) << c.size;
    }
    ::unlink(log.c_str());
    EXPECT_EQ(tvSwitchLimitDebugPrintfFilesize(log.c_str()), -1);
    EXPECT_EQ(tvSwitchLimitDebugPrintfFilesize(nullptr), -1);

    // A path whose backup name would be cut is left alone.
    std::string deep = dir + "/" + std::string(250 - dir.size(), 'd');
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
