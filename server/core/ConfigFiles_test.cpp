// Configuration files: factory fallback, the stored form, replacement by rename, folder
// copies and tests on a scratch state, and the SD-card mirror.
#include "ConfigFiles.h"

#include "Application.h"
#include "ApplicationState.h"
#include "ConfigTable.h"
#include "Json.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Runs loads, stores, folder copies and tests against a private TestFolder and checks the files
// and log lines they leave behind. The path constants are the device's own paths, which TestFolder
// maps into its folder, so a test can plant a file, call the function and read the result at the
// same path. Row names come from the registered table, so registration has to come before any
// store or load. The fixture's state carries the SFP, SD-card and hardware options that decide
// which rows are stored and whether a store is mirrored.
constexpr const char* kConfig = "/data/etc/zulServer/config/";
constexpr const char* kFactory = "/data/etc/zulServer/factorySettings/";
constexpr const char* kRestore = "/data/etc/zulServer/restoreTest/config/";
constexpr int kBasic = 3;
constexpr int kIp = 4;

std::string file(const char* folder, const char* row)
{
    return std::string(folder) + row + ".json";
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
int count(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// GoogleTest builds a new fixture for each test, so files and state from one test do not reach the
// next. What lives outside the fixture, such as the SD-card mounter, has to be put back by the
// test that changes it.
class ConfigFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Before registration the object table is an empty span, and indexing it by row number
        // would read past its end.
        registerApplication();
        // The event log creates just the last folder of its path, /tmp/logs, so /tmp has to exist
        // or no log line is written.
        folder.makeFolder("/tmp");
    }
    std::string privateLog() const { return folder.readFile("/tmp/logs/logfile_private.csv"); }
    // Factory files of every stored row: the shipped ones where the repository has them, a form the
    // row's decoder accepts for real rows without one, and a placeholder for stub rows.
    void factoryForAll() const
    {
        // Rows that are not stored get no factory file, so a copy that wrongly included one would
        // have nothing to load.
        for (int row = 0; row < kObjectRows; ++row) {
            if (!isStoredRow(state, row))
                continue;
            std::string name = configObjects()[static_cast<size_t>(row)].name;
            folder.writeFile(file(kFactory, name.c_str()), factoryText(name));
        }
    }
    static std::string factoryText(const std::string& name)
    {
        // Without TV_SOURCE_DIR the shipped files are looked up relative to the current directory;
        // when none opens there, the forms below are used.
        const char* source = std::getenv("TV_SOURCE_DIR");
        std::ifstream shipped(std::string(source ? source : ".") + "/server/core/factorySettings/" + name + ".json");
        if (shipped)
            return std::string(std::istreambuf_iterator<char>(shipped), std::istreambuf_iterator<char>());
        if (name == "profinetConfig")
            return R"j({"useProfinet": false, "arStatus": "Offline", "deviceName": "", "ports": []})j";
        return "{\"row\": 1}";
    }
    TestFolder folder;
    ApplicationState state;
};

// Covers the three outcomes of a load: served from the factory copy, no file anywhere, and a file
// that does not parse.
TEST_F(ConfigFilesTest, MissingFileComesFromTheFactoryFolder)
{
    folder.writeFile(file(kFactory, "ipConfig"), R"j({"ipAddress":"192.168.0.1"})j");
    JsonPtr document(loadConfigurationFromJsonFile(kFolderConfig, kIp));
    ASSERT_TRUE(document);
    EXPECT_STREQ(json_string_value(json_object_get(document.get(), "ipAddress")), "192.168.0.1");
    // The fallback leaves a copy in the working folder, so the next load finds a file there.
    EXPECT_TRUE(folder.exists(file(kConfig, "ipConfig")));
    EXPECT_NE(privateLog().find(",2010,\"Opening " + folder.path(file(kConfig, "ipConfig"))
                                + ", Error: Setting to factory-default!!\""),
              std::string::npos);

    // No factory file: nothing, and no event.
    std::string before = privateLog();
    EXPECT_EQ(loadConfigurationFromJsonFile(kFolderConfig, kBasic), nullptr);
    EXPECT_EQ(privateLog(), before);

    // A file that exists but does not parse is not replaced from the factory folder: the load
    // gives nullptr. The event is written for the working folder, while the same broken text in
    // the restore-test folder leaves the log unchanged.
    folder.writeFile(file(kConfig, "basicSettings"), "{ broken");
    EXPECT_EQ(loadConfigurationFromJsonFile(kFolderConfig, kBasic), nullptr);
    EXPECT_NE(privateLog().find("Error: Error reading File!!"), std::string::npos);
    folder.writeFile(file(kRestore, "basicSettings"), "{ broken");
    before = privateLog();
    EXPECT_EQ(loadConfigurationFromJsonFile(kFolderRestoreTest, kBasic), nullptr);
    EXPECT_EQ(privateLog(), before);
    // Folder 3 can be stored into but not loaded from, so the load is refused by its number.
    EXPECT_EQ(loadConfigurationFromJsonFile(kFolderFactory, kBasic), nullptr);
}

TEST_F(ConfigFilesTest, StoredFormIsIndentedInInsertionOrder)
{
    // The keys are packed as zeta, alpha, list. Sorted output would put alpha first, so the exact
    // text below proves insertion order as well as the indent of 5, which becomes 10 inside the
    // list.
    JsonPtr value(json_pack("{s:i, s:s, s:[i,i]}", "zeta", 1, "alpha", "a", "list", 1, 2));
    ASSERT_EQ(saveConfigurationToJsonFile(state, value.get(), kBasic, kFolderConfig), 0);
    EXPECT_EQ(folder.readFile(file(kConfig, "basicSettings")),
              "{\n     \"zeta\": 1,\n     \"alpha\": \"a\",\n     \"list\": [\n          1,\n          2\n     ]\n}");
    // The rename has consumed the temporary file, so none stays beside the stored one.
    EXPECT_FALSE(folder.exists(file(kConfig, "basicSettings") + ".tmp"));
    // Folder numbers end at 3; 4 is refused with event 2189.
    EXPECT_EQ(saveConfigurationToJsonFile(state, value.get(), kBasic, 4), -1);
    EXPECT_NE(privateLog().find(",2189,"), std::string::npos);
}

// The old content has to survive because the rename onto the real name comes after a complete
// write of the temporary file.
TEST_F(ConfigFilesTest, FailedStoreKeepsTheOldFile)
{
    folder.writeFile(file(kConfig, "basicSettings"), "{\"old\": 1}");
    // The temporary name is taken by a folder, so the new file cannot be written.
    folder.makeFolder(file(kConfig, "basicSettings") + ".tmp");
    JsonPtr value(json_pack("{s:i}", "new", 2));
    EXPECT_EQ(saveConfigurationToJsonFile(state, value.get(), kBasic, kFolderConfig), -1);
    EXPECT_EQ(folder.readFile(file(kConfig, "basicSettings")), "{\"old\": 1}");
    EXPECT_NE(privateLog().find(",2012,\"Error in json_dump_file()\""), std::string::npos);
}

// The restore-test folder starts empty, so the rows are served by the factory fallback. Taking
// away one factory file makes exactly that row fail.
TEST_F(ConfigFilesTest, CopyGoesOnPastAFailingRow)
{
    factoryForAll();
    std::filesystem::remove(folder.path(file(kFactory, "qosConfig")));
    // The result is -1 although the other rows were copied: one failure marks the whole run but
    // does not stop it.
    EXPECT_EQ(copyConfiguration(state, kFolderRestoreTest, kFolderConfig), -1);
    for (int row = 0; row < kObjectRows; ++row) {
        if (!isStoredRow(state, row))
            continue;
        std::string name = configObjects()[static_cast<size_t>(row)].name;
        EXPECT_EQ(folder.exists(file(kConfig, name.c_str())), name != "qosConfig") << name;
    }
    // Neither row is stored here: sfpPortConfig needs SFP cages, which the default state lacks,
    // and progress is not kept as a file.
    EXPECT_FALSE(folder.exists(file(kConfig, "sfpPortConfig")));
    EXPECT_FALSE(folder.exists(file(kConfig, "progress")));
    // The factory folder is refused both as source and as destination of a whole copy.
    EXPECT_EQ(copyConfiguration(state, 3, kFolderConfig), -1);
    EXPECT_EQ(copyConfiguration(state, kFolderConfig, kFolderFactory), -1);
}

TEST_F(ConfigFilesTest, SfpCagesAddTheirRow)
{
    constexpr int kSfpRow = 28;
    EXPECT_FALSE(isStoredRow(state, kSfpRow));
    // The same row changes its answer with this field alone, so the set of stored rows depends on
    // the device and has to be asked for with the state at hand.
    state.server.hasSfpCages = 1;
    EXPECT_TRUE(isStoredRow(state, kSfpRow));
    EXPECT_FALSE(isStoredRow(state, 0));
    EXPECT_FALSE(isStoredRow(state, 1));
}

// The decodes run on a scratch copy of the state. The live document is compared by address and
// size, so both a replacement and a change in place would show.
TEST_F(ConfigFilesTest, TestOfTheSdCardReportsAWrongFileAndChangesNothing)
{
    factoryForAll();
    folder.makeFolder("/sdcard/config");
    folder.writeFile("/sdcard/configError.txt", "old report\n");
    // This is valid JSON but an array, so it passes the parser and fails in the row's decode,
    // which expects an object.
    folder.writeFile(file("/sdcard/config/", "basicSettings"), "[1, 2]");
    state.ip.document.reset(json_pack("{s:s}", "ipAddress", "10.0.0.1"));
    json_t* live = state.ip.document.get();
    state.server.softwareVersion = "1.2.3.4";
    EXPECT_EQ(testConfiguration(state, kFolderSdCard), -1);
    std::string report = folder.readFile("/sdcard/configError.txt");
    // The exact match also proves that the old report was replaced and that the other rows passed.
    EXPECT_EQ(report, "Configuration wrong: basicSettings.json\n");
    EXPECT_EQ(state.ip.document.get(), live);
    EXPECT_EQ(json_object_size(live), 1u);
    EXPECT_EQ(state.server.softwareVersion, "1.2.3.4");

    // With the bad file gone the row is filled from the factory folder, so the same test now
    // succeeds.
    std::filesystem::remove(folder.path(file("/sdcard/config/", "basicSettings")));
    EXPECT_EQ(testConfiguration(state, kFolderSdCard), 0);
    EXPECT_EQ(testConfiguration(state, 3), -1);
}

// Walks mirrorState through its cases: 9 leaves the card alone, 7 copies the stored row, and 0, 2
// and 8 make the next store try a full rewrite. That attempt ends in 2 when mounting fails, 8 when
// rows could not be copied and 7 when the card is in step again.
TEST_F(ConfigFilesTest, MirrorFollowsTheSdState)
{
    JsonPtr value(json_pack("{s:i}", "v", 1));
    folder.makeFolder("/sdcard/config");
    // Bit 2, value 4, switches the mirror on; the last part of the test clears it.
    state.server.hardwareOptions = 1u << 2;

    state.sdCard.mirrorState = 9;
    ASSERT_EQ(saveConfigurationToJsonFile(state, value.get(), kBasic, kFolderConfig), 0);
    EXPECT_FALSE(folder.exists(file("/sdcard/config/", "basicSettings")));

    state.sdCard.mirrorState = 7;
    ASSERT_EQ(saveConfigurationToJsonFile(state, value.get(), kBasic, kFolderConfig), 0);
    EXPECT_EQ(folder.readFile(file("/sdcard/config/", "basicSettings")), folder.readFile(file(kConfig, "basicSettings")));

    // Out of step: an unmounted card is noted, a mounted one rewritten whole.
    state.sdCard.mirrorState = 0;
    setSdCardMounter([] { return -1; });
    // The store still gives 0 when the card cannot be mounted: a mirror failure shows in
    // mirrorState, not in the result.
    ASSERT_EQ(saveConfigurationToJsonFile(state, value.get(), kIp, kFolderConfig), 0);
    EXPECT_EQ(state.sdCard.mirrorState, 2);
    setSdCardMounter([] { return 0; });
    ASSERT_EQ(saveConfigurationToJsonFile(state, value.get(), kIp, kFolderConfig), 0);
    EXPECT_EQ(state.sdCard.mirrorState, 8);  // working files of other rows are missing
    // Gives the stored rows a working file, so the full rewrite has a source for each of them.
    for (int row = 0; row < kObjectRows; ++row)
        if (isStoredRow(state, row))
            folder.writeFile(file(kConfig, configObjects()[static_cast<size_t>(row)].name), "{}");
    ASSERT_EQ(saveConfigurationToJsonFile(state, value.get(), kIp, kFolderConfig), 0);
    EXPECT_EQ(state.sdCard.mirrorState, 7);
    // This row was not the one stored, so its file on the card proves that the whole set was
    // written.
    EXPECT_TRUE(folder.exists(file("/sdcard/config/", "macFilterConfig")));
    // The mounter is shared by the whole process; leaving the lambda installed would change later
    // tests.
    setSdCardMounter({});

    // Without the option nothing is mirrored.
    state.server.hardwareOptions = 0;
    // Removes the copy made earlier, so that a file found below could come from nothing but this
    // store.
    std::filesystem::remove(folder.path(file("/sdcard/config/", "ipConfig")));
    ASSERT_EQ(saveConfigurationToJsonFile(state, value.get(), kIp, kFolderConfig), 0);
    EXPECT_FALSE(folder.exists(file("/sdcard/config/", "ipConfig")));
}

// The destination starts with other, shorter content and must end up with the source's 300,000
// bytes and mode 0660. A missing source then gives -1 and leaves those bytes in place.
TEST_F(ConfigFilesTest, CopyFileReplacesWhole)
{
    folder.writeFile("/data/a", std::string(300'000, 'a'));
    folder.writeFile("/data/b", "old");
    EXPECT_EQ(osCopyFile(folder.path("/data/a"), folder.path("/data/b")), 0);
    EXPECT_EQ(folder.readFile("/data/b"), std::string(300'000, 'a'));
    EXPECT_EQ(std::filesystem::status(folder.path("/data/b")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                  | std::filesystem::perms::group_read | std::filesystem::perms::group_write);
    EXPECT_EQ(osCopyFile(folder.path("/data/none"), folder.path("/data/b")), -1);
    EXPECT_EQ(count(folder.readFile("/data/b"), "a"), 300'000);
}

} // namespace
