// Progress record: reading completes a job, the unread countdown, and writers that never drop
// their write while the reader gives up on a held lock.
#include "Progress.h"

#include "Application.h"
#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "Json.h"
#include "TestFolder.h"
#include "tvSwitch/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Drives the process-wide progress record the way workers and the main loop do, and checks what a
// read hands back and what it changes afterwards. read() goes through encodeProgress(), so calling
// it is itself a step of the test: it can clear an error, finish a job or raise the restart
// request. The fixture resets the record before and after a test because the record outlives the
// fixture's own state.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplication();
        folder.makeFolder("/tmp");
        resetProgressRecord();
    }
    void TearDown() override { resetProgressRecord(); }

    // status, progress and statusMessage of one read.
    std::tuple<std::string, int, std::string> read()
    {
        JsonPtr value(encodeProgress(state));
        EXPECT_TRUE(value);
        // EXPECT_TRUE lets the test go on, so a missing object is turned into empty values instead
        // of being dereferenced.
        if (!value)
            return {};
        EXPECT_EQ(json_object_size(value.get()), 5u);
        EXPECT_TRUE(json_is_false(json_object_get(value.get(), "useDhcp")));
        // The texts are copied into the tuple before JsonPtr releases the object that holds them.
        return {json_string_value(json_object_get(value.get(), "status")),
                static_cast<int>(json_integer_value(json_object_get(value.get(), "progress"))),
                json_string_value(json_object_get(value.get(), "statusMessage"))};
    }

    TestFolder folder;
    tvswitch::fakes::FakeClock clock;
    ApplicationState state;
};

TEST_F(ProgressTest, ReadingCompletesAJob)
{
    EXPECT_EQ(read(), std::make_tuple(std::string("OK"), 0, std::string()));

    setProgressPercent(30);
    setProgressStatus("RESTORE_STATUS_STARTING_RESTORE", kProgressRunning);
    EXPECT_EQ(read(), std::make_tuple(std::string("BUSY"), 30, std::string("RESTORE_STATUS_STARTING_RESTORE")));

    setProgressStatus("TFTP_ERROR_TIMEOUT", kProgressError);
    EXPECT_EQ(read(), std::make_tuple(std::string("ERROR"), 30, std::string("TFTP_ERROR_TIMEOUT")));
    // The read above cleared the error, so its status shows once; the 30 went back to 0 with it.
    EXPECT_EQ(read(), std::make_tuple(std::string("OK"), 0, std::string("NO_STATUS_AVAILABLE")));
    EXPECT_EQ(getProgressPercent(), 0);

    setProgressPercent(100);
    setProgressStatus("BACKUP_STATUS_BACKUP_SUCCESSFULL", kProgressDone);
    EXPECT_EQ(read(), std::make_tuple(std::string("OK"), 100, std::string("BACKUP_STATUS_BACKUP_SUCCESSFULL")));
    // The reply still carried 100; the record was cleared after the packing.
    EXPECT_EQ(getProgressPercent(), 0);
    EXPECT_EQ(state.server.restartRequest, 0);

    setProgressPercent(100);
    setProgressPhase(1);
    setProgressStatus("UPDATE_STATUS_SUCCESSFULL", kProgressDone);
    read();
    EXPECT_EQ(state.server.restartRequest, 1);
    EXPECT_EQ(getProgressPercent(), 100);  // stays refused until the restart
    EXPECT_EQ(getProgressPhase(), 1);
}

TEST_F(ProgressTest, CountdownReadsAFinishedJobWithoutAClient)
{
    EXPECT_EQ(progressCountdown(), 200);
    progressCountdownStep(state);  // idle: nothing counts
    EXPECT_EQ(progressCountdown(), 200);
    setProgressPercent(100);
    setProgressPhase(1);
    setProgressStatus("UPDATE_STATUS_SUCCESSFULL", kProgressDone);
    // The pass that finds 0 does the read: 200 passes count from 200 down to 0, and the 201st
    // raises the request.
    for (int pass = 0; pass < 200; ++pass)
        progressCountdownStep(state);
    EXPECT_EQ(progressCountdown(), 0);
    EXPECT_EQ(state.server.restartRequest, 0);
    progressCountdownStep(state);
    EXPECT_EQ(state.server.restartRequest, 1);
    EXPECT_EQ(progressCountdown(), 20);
    // Phase 1 left the percentage at 100, so counting goes on, now from 20.
    for (int pass = 0; pass < 20; ++pass)
        progressCountdownStep(state);
    EXPECT_EQ(progressCountdown(), 0);
}

TEST_F(ProgressTest, HeldLockFailsTheReadButNeverAWrite)
{
    setProgressPercent(50);
    std::atomic<bool> written{false};
    std::thread writer;
    {
        auto held = lockProgressRecord();
        writer = std::thread([&] {
            setProgressPercent(100);
            written = true;
        });
        EXPECT_EQ(encodeProgress(state), nullptr);
        EXPECT_EQ(getProgressPercent(), 0);
        // The writer cannot get past the lock, whether or not its thread has started yet.
        EXPECT_FALSE(written);
    }
    // The end of the block has released the lock; joining while it was held would wait forever.
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(getProgressPercent(), 100);
    EXPECT_NE(folder.readFile("/tmp/logs/logfile_private.csv").find(",3045,\"Data blocked by Mutex!\""),
              std::string::npos);
}

TEST_F(ProgressTest, FinishedJobDropsAnAddressSetByAControllerWithoutConnection)
{
    folder.writeFile("/data/etc/zulServer/config/ipConfig.json", R"j({"ipAddress":"192.168.1.10"})j");
    state.profinet.profinetEnabled = 1;
    state.profinet.arStatus = "Offline";
    state.ip.ipSetByDcp = 1;
    setProgressPercent(100);
    setProgressStatus("RESET_DONE", kProgressDone);
    read();
    ASSERT_TRUE(state.ip.document);
    EXPECT_TRUE(json_is_object(state.ip.document.get()));

    // Emptied so that a second reload would show.
    state.ip.document.reset();
    state.profinet.arStatus = "Online";
    // The kind is still done from the first half, so 100 alone makes this a finished job.
    setProgressPercent(100);
    read();
    EXPECT_FALSE(state.ip.document);
}

} // namespace
