// replaceFile: the new content appears whole, and a write that cannot complete leaves the old
// file as it was, with no temporary left behind.
#include "tvSwitch/replaceFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/devlibFilesTest-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        path = folder + "/stored.json";
    }
    void TearDown() override { fs::remove_all(folder); }

    static std::string read(const std::string& file)
    {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string folder;
    std::string path;
};

TEST_F(ReplaceFileTest, WritesANewFileAndReplacesAnOldOneWhole)
{
    mode_t old = umask(0);
    ASSERT_TRUE(tvswitch::replaceFile(path, "first", 0640));
    umask(old);
    EXPECT_EQ(read(path), "first");
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    std::string big(100000, 'x');
    ASSERT_TRUE(tvswitch::replaceFile(path, big));
    EXPECT_EQ(read(path), big);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    ASSERT_TRUE(tvswitch::replaceFile(path, ""));
    EXPECT_EQ(read(path), "");
}

TEST_F(ReplaceFileTest, ModeIsExactAndTheGroupIsGivenWhenAllowed)
{
    // The umask of a daemon does not narrow a file another group must read.
    mode_t old = umask(022);
    ASSERT_TRUE(tvswitch::replaceFile(path, "shared", 0660, getegid()));
    umask(old);
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0660u);
    EXPECT_EQ(status.st_gid, getegid());
    if (geteuid() == 0) {
        ASSERT_TRUE(tvswitch::replaceFile(path, "web", 0660, 33));
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_gid, 33u);
    }
    // Narrower again on the next write.
    ASSERT_TRUE(tvswitch::replaceFile(path, "secret", 0600));
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(ReplaceFileTest, AFailedWriteKeepsTheOldFile)
{
    ASSERT_TRUE(tvswitch::replaceFile(path, "old content"));
    // A directory where the temporary goes: the write cannot start (also for root).
    fs::create_directory(path + ".tmp");
    EXPECT_FALSE(tvswitch::replaceFile(path, "new content"));
    EXPECT_EQ(read(path), "old content");
    fs::remove(path + ".tmp");

    // A folder that does not exist.
    EXPECT_FALSE(tvswitch::replaceFile(folder + "/missing/stored.json", "x"));
    EXPECT_FALSE(fs::exists(folder + "/missing"));

    // A directory in the file's own place: the rename fails and the temporary is removed.
    std::string taken = folder + "/taken";
    fs::create_directory(taken);
    fs::create_directory(taken + "/inside");
    EXPECT_FALSE(tvswitch::replaceFile(taken, "x"));
    EXPECT_TRUE(fs::is_directory(taken));
    EXPECT_FALSE(fs::exists(taken + ".tmp"));
}

TEST_F(ReplaceFileTest, SyncFolderOfNeedsAnExistingFolder)
{
    EXPECT_TRUE(tvswitch::syncFolderOf(path));
    EXPECT_FALSE(tvswitch::syncFolderOf(folder + "/missing/file"));
}

} // namespace
