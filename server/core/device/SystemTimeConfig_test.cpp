// The system time object: the zone table and offset text, the server names it accepts, the
// edit of timesyncd.conf, and the commands of a set (recorded) with the state they leave.
#include "SystemTimeConfig.h"

#include "Application.h"
#include "ApplicationState.h"
#include "ConfigTable.h"
#include "Json.h"
#include "SystemTimeText.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Argv = std::vector<std::string>;

// Checks the text helpers by direct calls and then the object's slots against a temporary folder.
// The fixture puts a timesyncd.conf and a stored configuration in place, and the slot tests
// compare the recorded command lines, the files and state.time with what is expected. Command
// lists are mostly compared whole, so an extra command or another order fails too.
TEST(SystemTimeText, ZonesByOffset)
{
    struct Case {
        float offset;
        const char* zone;
    };
    // The rows cover the edges of the lookup. 1.009 scales to 100.9 and is cut to 100. 0 and -0.5
    // have no row and get the default, as do 1e9 and the values that are not finite. 16385 scales
    // to 1638500, of which 16 bits keep 100, hence Berlin.
    const Case cases[] = {
        {5.5f, "Asia/Kolkata"},   {6.5f, "Europe/London"},  {6.3f, "Indian/Cocos"},     {-0.5f, "Europe/London"},
        {0.0f, "Europe/London"},  {-3.5f, "America/St_Johns"}, {5.75f, "Asia/Kathmandu"}, {-9.5f, "Pacific/Marquesas"},
        {8.75f, "Australia/Eucla"}, {12.0f, "Pacific/Fiji"},  {-11.0f, "Pacific/Pago_Pago"}, {1.0f, "Europe/Berlin"},
        {1.009f, "Europe/Berlin"}, {1e9f, "Europe/London"}, {16385.0f, "Europe/Berlin"},
        {INFINITY, "Europe/London"}, {NAN, "Europe/London"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(timezoneName(c.offset), c.zone) << c.offset;
}

// The text form carries a sign and two decimals even for zero, while reading accepts fewer
// decimals.
TEST(SystemTimeText, OffsetTextAndReading)
{
    EXPECT_EQ(timezoneOffsetText(-3.5f), "-3.50");
    EXPECT_EQ(timezoneOffsetText(1.0f), "+1.00");
    EXPECT_EQ(timezoneOffsetText(5.75f), "+5.75");
    EXPECT_EQ(timezoneOffsetText(0.0f), "+0.00");
    float offset = 0;
    EXPECT_TRUE(readTimezoneOffset("+5.5", offset));
    EXPECT_FLOAT_EQ(offset, 5.5f);
    // Reading stops after the number, so text behind it does no harm.
    EXPECT_TRUE(readTimezoneOffset("-3.50 h", offset));
    EXPECT_FLOAT_EQ(offset, -3.5f);
    // "nan", "inf" and "1e99" do begin like numbers; they are refused because the value read is
    // not finite.
    for (const char* text : {"", "abc", "nan", "inf", "1e99"})
        EXPECT_FALSE(readTimezoneOffset(text, offset)) << text;
}

TEST(SystemTimeText, ServerNames)
{
    // The empty name is valid and stands for no server given.
    for (const char* good : {"", "192.168.10.5", "0.0.0.0", "pool.ntp.org", "ntp-1", "a.b.c", "time1"})
        EXPECT_TRUE(validSntpServer(good)) << good;
    // Each name breaks one rule: ntp.example.org1 has 16 characters, one too many, and 1.2.3
    // consists of digits and dots and so must be a full address. The newline, blank and = cases
    // matter because the name is written into a configuration line.
    for (const char* bad : {"pool.ntp.org\nx", "two names", "ntp.example.org1", "300.1.1.1", "1.2.3", "01.2.3.4",
                            "-ntp", "ntp-", "a..b", ".ntp", "ntp.", "x=y", "a\tb", "ntp;reboot"})
        EXPECT_FALSE(validSntpServer(bad)) << bad;
}

TEST(SystemTimeText, TimesyncdEdit)
{
    // The settings are commented out here, so the edit has to find and replace a line beginning
    // with #. #NTP= stands before #FallbackNTP=, which also contains the key and must stay as it
    // is.
    const std::string debian = "#  This file is part of systemd.\n"
                               "[Time]\n"
                               "#NTP=\n"
                               "#FallbackNTP=0.debian.pool.ntp.org 1.debian.pool.ntp.org\n"
                               "#RootDistanceMaxSec=5\n"
                               "#PollIntervalMinSec=32\n"
                               "#PollIntervalMaxSec=2048\n";
    // An interval of 5 is below the lower limit and is written as 16.
    std::string edited = editTimesyncdConf(debian, "192.168.10.5", "pool.ntp.org", 5);
    EXPECT_EQ(edited, "#  This file is part of systemd.\n"
                      "[Time]\n"
                      "NTP=192.168.10.5 pool.ntp.org\n"
                      "#FallbackNTP=0.debian.pool.ntp.org 1.debian.pool.ntp.org\n"
                      "#RootDistanceMaxSec=5\n"
                      "PollIntervalMinSec=16\n"
                      "#PollIntervalMaxSec=2048\n");
    // The edited lines are found again, and the interval is limited at the top too.
    EXPECT_EQ(editTimesyncdConf(edited, "a", "b", 4000),
              "#  This file is part of systemd.\n[Time]\nNTP=a b\n"
              "#FallbackNTP=0.debian.pool.ntp.org 1.debian.pool.ntp.org\n#RootDistanceMaxSec=5\n"
              "PollIntervalMinSec=2047\n#PollIntervalMaxSec=2048\n");
    // With no newline after [Time] the edit must add one first, or NTP= would be joined to the
    // heading. The empty second server leaves the blank after the first, and both keys are
    // appended because neither was found.
    EXPECT_EQ(editTimesyncdConf("[Time]", "a", "", 64), "[Time]\nNTP=a \nPollIntervalMinSec=64\n");
    EXPECT_EQ(pollIntervalOf(16), 16);
    EXPECT_EQ(pollIntervalOf(2047), 2047);
    EXPECT_EQ(pollIntervalOf(-5), 16);
}

// Serves both as a request and as the stored file. The time has no seconds and sntpVlanId is left
// out, so each use also exercises the padding and the default of 0.
const char* kManual = R"j({"upTime":0,"systemTime":"08:15","systemDate":"2025-03-01","useSntp":false,
    "sntpServerIp":"","redundantSntpServerIp":"","sntpServerInterval":64,"sntpThresholdMin":1,
    "sntpThresholdMax":2,"timezoneOffset":"+5.5"})j";

// folder is declared before state, so it exists first and is destroyed last.
class SystemTimeConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplication();
        row = objectRowNamed("systemTimeConfig");
        folder.makeFolder("/tmp");
        folder.writeFile("/etc/systemd/timesyncd.conf", "[Time]\n#NTP=\n#PollIntervalMinSec=32\n");
        // The file that startup loads, and that get loads when the state holds no document.
        folder.writeFile("/data/etc/zulServer/config/systemTimeConfig.json", kManual);
    }

    std::vector<Argv> commands() const { return folder.commandLines(); }

    // The parsed request is freed when this returns, so the object must not keep pointers into it.
    int set(const std::string& text)
    {
        JsonPtr value(json_loads(text.c_str(), 0, nullptr));
        EXPECT_TRUE(value) << text;
        return setSystemTimeConfig(value.get(), state, row);
    }

    TestFolder folder;
    ApplicationState state;
    int row = -1;
};

TEST_F(SystemTimeConfigTest, ManualSetRunsTimedatectlWithSingleArguments)
{
    ASSERT_EQ(set(kManual), 0);
    // Date and time have to arrive as one argument with a blank in it, after the zone has been
    // set.
    EXPECT_EQ(commands(), (std::vector<Argv>{{"timedatectl", "set-ntp", "off"},
                                            {"timedatectl", "set-timezone", "Asia/Kolkata"},
                                            {"timedatectl", "set-time", "2025-03-01 08:15:00"}}));
    EXPECT_EQ(state.time.systemTime, "08:15:00");
    EXPECT_EQ(state.time.sntpVlanId, 0);  // missing integer
    JsonPtr encoded(encodeSystemTimeConfig(state, 0));
    EXPECT_STREQ(json_string_value(json_object_get(encoded.get(), "timezoneOffset")), "+5.50");
    EXPECT_NE(folder.readFile("/tmp/logs/logfile.csv").find(",36,\"Setting Systemtime!\""), std::string::npos);
}

// At start even the zone is left alone: set-ntp off is the only command. The mark has to be
// cleared afterwards, or the later set would skip the clock as well.
TEST_F(SystemTimeConfigTest, StartupWithSntpOffLeavesTheClockAndTheNextSetSetsIt)
{
    ASSERT_EQ(startupSystemTimeConfig(state, row), 0);
    EXPECT_EQ(commands(), (std::vector<Argv>{{"timedatectl", "set-ntp", "off"}}));
    EXPECT_EQ(state.time.startupMark, 0);
    ASSERT_EQ(set(kManual), 0);
    EXPECT_EQ(commands().back(), (Argv{"timedatectl", "set-time", "2025-03-01 08:15:00"}));
}

TEST_F(SystemTimeConfigTest, SntpEditsTheFileAndSwitchesTheClientOn)
{
    // Empty time and date texts pass because SNTP is on. The vlan and threshold keys are missing
    // and count as 0.
    ASSERT_EQ(set(R"j({"systemTime":"","systemDate":"","useSntp":true,"sntpServerIp":"192.168.10.5",
        "redundantSntpServerIp":"ntp.example","sntpServerInterval":4000,"timezoneOffset":"-3.5"})j"),
              0);
    // No set-time appears: with SNTP on, the clock is left to the client.
    EXPECT_EQ(commands(), (std::vector<Argv>{{"timedatectl", "set-ntp", "off"},
                                            {"timedatectl", "set-ntp", "on"},
                                            {"timedatectl", "set-timezone", "America/St_Johns"}}));
    // The interval of 4000 is cut to 2047, and both commented lines are replaced where they stood.
    EXPECT_EQ(folder.readFile("/etc/systemd/timesyncd.conf"),
              "[Time]\nNTP=192.168.10.5 ntp.example\nPollIntervalMinSec=2047\n");
    EXPECT_FALSE(folder.exists("/etc/systemd/timesyncd.conf.tmp"));
    // The get at the end reports the local time.
    EXPECT_EQ(state.time.systemTime.size(), 8u);
    EXPECT_EQ(state.time.systemDate.size(), 10u);
}

TEST_F(SystemTimeConfigTest, RefusedRequestsChangeNothingAndRunNothing)
{
    // An accepted set comes first, so that the comparisons below run against real settings and a
    // known number of commands.
    ASSERT_EQ(set(kManual), 0);
    SystemTimeData before = state.time;
    size_t ran = commands().size();
    const std::string file = folder.readFile("/etc/systemd/timesyncd.conf");
    struct Case {
        const char* name;
        const char* request;
        const char* event;
    };
    // The event shows which check refused the request. The 8031 rows fail at unpacking, the 8084
    // rows on a length or a server name: 2025-01-01x has 11 characters where 10 are allowed. 8098
    // and 8099 come only after everything else was decoded, and still before the state changes.
    const Case cases[] = {
        {"no systemDate", R"j({"systemTime":"10:00:00","useSntp":false,"sntpServerIp":"","redundantSntpServerIp":"","timezoneOffset":"+1"})j", ",8031,"},
        {"useSntp not a boolean", R"j({"systemTime":"10:00:00","systemDate":"2025-01-01","useSntp":1,"sntpServerIp":"","redundantSntpServerIp":"","timezoneOffset":"+1"})j", ",8031,"},
        {"server with a newline", R"j({"systemTime":"","systemDate":"","useSntp":true,"sntpServerIp":"a\nPollIntervalMinSec=1","redundantSntpServerIp":"","timezoneOffset":"+1"})j", ",8084,"},
        {"server with a blank", R"j({"systemTime":"","systemDate":"","useSntp":true,"sntpServerIp":"a b","redundantSntpServerIp":"","timezoneOffset":"+1"})j", ",8084,"},
        {"date too long", R"j({"systemTime":"10:00","systemDate":"2025-01-01x","useSntp":false,"sntpServerIp":"","redundantSntpServerIp":"","timezoneOffset":"+1"})j", ",8084,"},
        {"offset unreadable", R"j({"systemTime":"10:00","systemDate":"2025-01-01","useSntp":false,"sntpServerIp":"","redundantSntpServerIp":"","timezoneOffset":"east"})j", ",8083,"},
        {"time unreadable", R"j({"systemTime":"ten","systemDate":"2025-01-01","useSntp":false,"sntpServerIp":"","redundantSntpServerIp":"","timezoneOffset":"+1"})j", ",8098,"},
        {"date unreadable", R"j({"systemTime":"10:00","systemDate":"soon","useSntp":false,"sntpServerIp":"","redundantSntpServerIp":"","timezoneOffset":"+1"})j", ",8099,"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(set(c.request), -1) << c.name;
        EXPECT_NE(folder.readFile("/tmp/logs/logfile_private.csv").find(c.event), std::string::npos) << c.name;
        EXPECT_EQ(state.time.systemDate, before.systemDate) << c.name;
        EXPECT_EQ(state.time.useSntp, before.useSntp) << c.name;
        EXPECT_EQ(state.time.sntpServerIp, before.sntpServerIp) << c.name;
        EXPECT_EQ(state.time.timezoneOffset, before.timezoneOffset) << c.name;
        // Even set-ntp off, the first command of a set, must not have run.
        EXPECT_EQ(commands().size(), ran) << c.name;
        EXPECT_EQ(folder.readFile("/etc/systemd/timesyncd.conf"), file) << c.name;
    }
}

TEST_F(SystemTimeConfigTest, FreeSwitchesTheClientOff)
{
    // This get decodes the stored file without running commands, so the single command found at
    // the end comes from the free.
    ASSERT_EQ(getSystemTimeConfig(state, row), 0);  // loads the file when nothing is loaded
    EXPECT_TRUE(state.time.document);
    EXPECT_GE(state.time.upTime, 0);
    EXPECT_EQ(freeSystemTimeConfig(state), 0);
    EXPECT_FALSE(state.time.document);
    EXPECT_EQ(commands(), (std::vector<Argv>{{"timedatectl", "set-ntp", "off"}}));
}

} // namespace
