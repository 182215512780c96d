// accessConfig: refusals that change nothing, ping under PROFINET, the older forms, the port
// link, certificate installs and returns to the built-in one, the certificate lines, and the
// web server's watch with its fallback on the main loop.
#include "DeviceFixture.h"

#include "AccessConfig.h"
#include "ConfigFiles.h"
#include "ConfigTable.h"
#include "ManagementActions.h"
#include "WebServerWatcher.h"

#include "tvSwitch/deviceInfo.h"

#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

namespace {

// Requests go through the fixture's set(), and the tests compare the reply, the state, the stored
// JSON and the web server's files in the test folder. Unit commands and ping writes are replaced
// by recorders, so what a request triggered can be read from two lists. The watcher is first
// tested alone with a unit that answers on demand. The last test then joins both halves: the watch
// only raises its request, and the pass of the main loop acts on it.
constexpr const char* kWeb = "/data/etc/lighttpd/";
constexpr const char* kUpload = "/data/httpaccess/";
constexpr const char* kStored = "/data/etc/zulServer/config/accessConfig.json";
constexpr const char* kBuiltIn = "/etc/lighttpd/certs/lighttpd.pem";
// The next two arrays follow this order. The plain HTTP file is left out of the certificate
// checks.
const char* const kPortFiles[] = {"serverPortHttps.conf", "serverPortHttpAndHttps.conf", "serverPortHttpsRedirect.conf"};
// Line numbers count from 0, so 2 is the third line of the file.
constexpr int kCertificateLine[] = {2, 4, 9};
constexpr int kIndent[] = {0, 2, 8};

// Reads from the source tree, not from the test folder; without TV_SOURCE_DIR the path is relative
// to the working directory. A file that cannot be opened gives an empty text.
std::string source(const std::string& relative)
{
    const char* root = std::getenv("TV_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/" + relative);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string lineOf(const std::string& text, int line)
{
    size_t start = 0;
    for (int n = 0; n < line; ++n)
        start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// Builds the current form with all ten keys. ConfigMode is always false and USB always true, as no
// test here varies them by request.
std::string form(bool ssh, bool web, int timeout, bool ping, bool console, int http, bool useCert, const std::string& name)
{
    JsonPtr value(json_pack("{s:b, s:b, s:i, s:b, s:b, s:b, s:b, s:i, s:b, s:s}", "activateSsh", ssh, "activateWebApp", web,
                            "webAppLoginTimeout", timeout, "activatePing", ping, "activateConsole", console,
                            "activateConfigMode", false, "activateUsb", true, "httpSetting", http, "useHttpsCert",
                            useCert, "httpsCertFilename", name.c_str()));
    return dumpJson(value.get());
}

// Starts the object from a stored configuration before each test: web access and ping on, timeout
// 10, HTTP setting 2 and no certificate of its own. Tests rely on these values as their starting
// point.
class AccessConfigTest : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        savedInfo = deviceInfo;
        deviceInfo.configModeSupported = 1;
        // Records the command and reports success, so no unit is touched.
        webServerActions().setUnit = [this](int command) {
            units.push_back(command);
            return 0;
        };
        // 2 is neither failed nor unreadable, so a watch started by a test runs out without asking
        // for the fallback.
        webServerActions().unitState = [] { return 2; };
        managementActions().writeIcmpEchoIgnoreAll = [this](const char* value) {
            icmp.push_back(value);
            return 0;
        };
        // The factory files themselves are copied in, so the line numbers and indents above are
        // checked against their real content.
        for (const char* file : {"serverPortHttp.conf", "serverPortHttps.conf", "serverPortHttpAndHttps.conf",
                                 "serverPortHttpsRedirect.conf", "lighttpd.conf"})
            folder.writeFile(std::string(kWeb) + file, source(std::string("server/core/factorySettings/lighttpd/") + file));
        // Has to be in place before the start below, which reads it.
        folder.writeFile(kStored, form(false, true, 10, true, false, 2, false, "none"));
        row = objectRowNamed("accessConfig");
        ASSERT_EQ(startupAccessConfig(state, row), 0);
        // The start's restart began a watch; tests change its actions only once it has ended.
        waitForWebServerWatch();
        // Drops what the start itself recorded, so each test sees only the commands and ping
        // writes of its own requests.
        units.clear();
        icmp.clear();
    }
    void TearDown() override
    {
        // The replaced actions refer to this fixture and must be gone before it is destroyed.
        resetWebServerActions();
        resetManagementActions();
        deviceInfo = savedInfo;
        DeviceFixture::TearDown();
    }

    // Returns the whole line with its indent, which certificateInUse() compares.
    std::string certificateLine(int file) const
    {
        return lineOf(folder.readFile(std::string(kWeb) + kPortFiles[file]), kCertificateLine[file]);
    }
    // The certificate all three port files name.
    std::string certificateInUse() const
    {
        // The first file's line has no indent, so it serves as the pattern: the other two must be
        // the same text after 2 and 8 spaces.
        std::string first = certificateLine(0);
        for (int file = 0; file < 3; ++file)
            EXPECT_EQ(certificateLine(file), std::string(static_cast<size_t>(kIndent[file]), ' ') + first) << file;
        size_t quote = first.find('"');
        // The path is what stands between the first and the last quotation mark of the line.
        return first.substr(quote + 1, first.rfind('"') - quote - 1);
    }
    // The link's text as stored: a path of the device, without the test folder in front. Empty
    // when there is no link.
    std::string linkTarget() const
    {
        char target[256] = {};
        // readlink adds no terminator, so the length it returns decides how much of the buffer is
        // used.
        ssize_t n = ::readlink(folder.path(std::string(kWeb) + "serverPort.conf").c_str(), target, sizeof target - 1);
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    }

    DeviceInfoStruct savedInfo{};
    int row = -1;
    // Commands given to the web server's unit, in order; empty means no restart was made.
    std::vector<int> units;
    // Values written to the kernel's ignore switch, where "1" turns ping off.
    std::vector<std::string> icmp;
};

// Each request is wrong in one way and is sent to the same running state, so a field that slipped
// through would also show in the cases after it.
TEST_F(AccessConfigTest, RefusalsChangeNothing)
{
    // A copy taken before the first request; all cases are compared with it.
    AccessData before = state.access;
    // The forms carry a timeout of 99 against the running 10, so a request applied in part would
    // be seen. The certificate names are refused for a slash, for being "..", for a quotation
    // mark, for a space and for being empty. The last body lacks most of the keys.
    struct Case {
        std::string body;
        int code;
        const char* key;
    } cases[] = {
        {form(true, true, 99, true, false, 1, false, "none"), 12156, "KEY_ACCESS_SSH_FAILURE"},
        {form(false, true, 99, true, true, 1, false, "none"), 12157, "KEY_ACCESS_CLI_FAILURE"},
        {form(false, false, 99, true, false, 1, false, "none"), 12159, "KEY_ACCESS_GUI_MAY_NOT_BE_DISABLED"},
        {form(false, true, 99, true, false, 4, false, "none"), 12250, "KEY_ACCESS_INVALID_HTTPSETTING_VALUE"},
        {form(false, true, 99, true, false, -1, false, "none"), 12250, "KEY_ACCESS_INVALID_HTTPSETTING_VALUE"},
        {form(false, true, 99, true, false, 1, true, "a/b.pem"), 109, "Error"},
        {form(false, true, 99, true, false, 1, true, ".."), 109, "Error"},
        {form(false, true, 99, true, false, 1, true, "a\"b.pem"), 109, "Error"},
        {form(false, true, 99, true, false, 1, true, "a b.pem"), 109, "Error"},
        {form(false, true, 99, true, false, 1, true, ""), 109, "Error"},
        {R"({"activateSsh": false, "activateWebApp": true})", 109, "Error"},
    };
    for (const Case& c : cases) {
        Reply reply = set("AccessConfig", c.body);
        EXPECT_EQ(reply.number, c.code) << c.body;
        EXPECT_EQ(reply.message, c.key) << c.body;
        EXPECT_EQ(state.access.webAppLoginTimeout, before.webAppLoginTimeout) << c.body;
        EXPECT_EQ(state.access.httpSetting, before.httpSetting) << c.body;
        EXPECT_EQ(state.access.httpsCertFilename, before.httpsCertFilename) << c.body;
        EXPECT_EQ(state.access.activateSsh, 0);
        EXPECT_EQ(state.access.activateConsole, 0);
    }
    // Checked once after all cases: no refusal may have led to a unit command or a ping write.
    EXPECT_TRUE(units.empty());
    EXPECT_TRUE(icmp.empty());
    // Still the link the start made for setting 2.
    EXPECT_EQ(linkTarget(), "/data/etc/lighttpd/serverPortHttpAndHttps.conf");
}

TEST_F(AccessConfigTest, PingFollowsTheRequestUnlessProfinetIsOn)
{
    EXPECT_EQ(set("AccessConfig", form(false, true, 10, false, false, 2, false, "none")).number, 0);
    EXPECT_EQ(state.access.activatePing, 0);
    // The switch is inverted: ping off in the request writes "1".
    EXPECT_EQ(icmp, (std::vector<std::string>{"1"}));

    state.profinet.profinetEnabled = 1;
    // The request before left ping off; it is put back on so that the next one really asks for a
    // change.
    state.access.activatePing = 1;
    Reply reply = set("AccessConfig", form(false, true, 25, false, false, 2, false, "none"));
    // The reply is an error although the request was carried out in part: only ping is kept on.
    EXPECT_EQ(reply.number, 12268);
    EXPECT_EQ(reply.message, "KEY_ACCESS_APPLY_ERROR_PROFINET_ENABLED");
    EXPECT_EQ(state.access.activatePing, 1);
    EXPECT_EQ(state.access.webAppLoginTimeout, 25);  // the other fields are applied
    // Ping stays on, so "0" is written in spite of the request.
    EXPECT_EQ(icmp.back(), "0");
    EXPECT_NE(folder.readFile(kStored).find("\"webAppLoginTimeout\": 25"), std::string::npos);

    // PROFINET forcing ping on stores the object through the bridge's store.
    state.access.activatePing = 0;
    // The file already says that ping is on; with it removed, finding the text again proves a new
    // store.
    std::filesystem::remove(folder.path(kStored));
    state.access.activatePing = 1;
    managementActions().storeRow(state, "accessConfig");
    EXPECT_NE(folder.readFile(kStored).find("\"activatePing\": true"), std::string::npos);
}

TEST_F(AccessConfigTest, OlderFormsAreStoredBackInTheCurrentOne)
{
    // This form has eight keys; only the two for the certificate are missing.
    folder.writeFile(kStored, R"({"activateSsh": false, "activateWebApp": true, "webAppLoginTimeout": 7,
        "activatePing": true, "activateConsole": false, "activateConfigMode": true, "activateUsb": false,
        "httpSetting": 1})");
    // SetUp has already started the object, so it is freed before it starts again.
    freeAccessConfig(state);
    ASSERT_EQ(startupAccessConfig(state, row), 0);
    JsonPtr stored(json_load_file(folder.path(kStored).c_str(), 0, nullptr));
    ASSERT_TRUE(stored);
    // Ten keys: the eight read and the two added.
    EXPECT_EQ(json_object_size(stored.get()), 10u);
    EXPECT_TRUE(json_is_false(json_object_get(stored.get(), "useHttpsCert")));
    EXPECT_STREQ(json_string_value(json_object_get(stored.get(), "httpsCertFilename")), "none");
    // A value the older form does hold is kept; the default for a missing httpSetting would be 2.
    EXPECT_EQ(json_integer_value(json_object_get(stored.get(), "httpSetting")), 1);
    EXPECT_TRUE(json_is_true(json_object_get(stored.get(), "activateConfigMode")));

    // The oldest form: ConfigMode as the device supports it, USB on, both HTTP modes.
    deviceInfo.configModeSupported = 0;
    // Five keys, without ConfigMode, USB and the HTTP setting, so these are filled in as well.
    folder.writeFile(kStored, R"({"activateSsh": false, "activateWebApp": true, "webAppLoginTimeout": 7,
        "activatePing": true, "activateConsole": false})");
    freeAccessConfig(state);
    ASSERT_EQ(startupAccessConfig(state, row), 0);
    // Reads the file again; reset releases the tree of the previous form.
    stored.reset(json_load_file(folder.path(kStored).c_str(), 0, nullptr));
    EXPECT_EQ(json_integer_value(json_object_get(stored.get(), "httpSetting")), 2);
    EXPECT_TRUE(json_is_true(json_object_get(stored.get(), "activateUsb")));
    // False because the device record was just changed to say ConfigMode is not supported.
    EXPECT_TRUE(json_is_false(json_object_get(stored.get(), "activateConfigMode")));

    // A configuration test reads an older form without storing anything.
    std::string working = folder.readFile(kStored);
    folder.writeFile("/data/etc/zulServer/restoreTest/config/accessConfig.json",
                     R"({"activateSsh": false, "activateWebApp": true, "webAppLoginTimeout": 99,
                         "activatePing": true, "activateConsole": false})");
    testConfiguration(state, kFolderRestoreTest);
    EXPECT_EQ(folder.readFile(kStored), working);
    // The tested file says 99; the running state still has the 7 from the last start.
    EXPECT_EQ(state.access.webAppLoginTimeout, 7);
}

TEST_F(AccessConfigTest, HttpSettingLinksItsPortFile)
{
    const char* expected[] = {"/data/etc/lighttpd/serverPortHttp.conf", "/data/etc/lighttpd/serverPortHttps.conf",
                              "/data/etc/lighttpd/serverPortHttpAndHttps.conf",
                              "/data/etc/lighttpd/serverPortHttpsRedirect.conf"};
    // The running setting is 2, so this order changes it at each step. Beginning with 2 would
    // change nothing and give no restart. Ending with 2 leaves the state the next request needs.
    for (int setting : {0, 1, 3, 2}) {
        units.clear();
        ASSERT_EQ(set("AccessConfig", form(false, true, 10, true, false, setting, false, "none")).number, 0);
        EXPECT_EQ(linkTarget(), expected[setting]);
        EXPECT_EQ(units, (std::vector<int>{2})) << setting;
    }
    // No temporary link name may remain beside the link.
    EXPECT_FALSE(folder.exists(std::string(kWeb) + "serverPort.conf.tmp"));
    units.clear();
    // Only the timeout differs from the running state, and that needs no restart.
    ASSERT_EQ(set("AccessConfig", form(false, true, 11, true, false, 2, false, "none")).number, 0);
    EXPECT_TRUE(units.empty());  // nothing that needs a restart changed

    // Both modes on hardware type 14 redirect HTTP.
    deviceInfo.eepromData.hwType = 14;
    // Setting 2 is already active, so another one is set first; otherwise the next request would
    // have nothing to link.
    ASSERT_EQ(set("AccessConfig", form(false, true, 10, true, false, 0, false, "none")).number, 0);
    ASSERT_EQ(set("AccessConfig", form(false, true, 10, true, false, 2, false, "none")).number, 0);
    EXPECT_EQ(linkTarget(), expected[3]);
}

// One certificate directory is followed through the whole life of a certificate; every step builds
// on the files the previous one left.
TEST_F(AccessConfigTest, CertificatesAreInstalledReplacedAndRemoved)
{
    EXPECT_EQ(certificateInUse(), kBuiltIn);
    folder.writeFile(std::string(kUpload) + "site.pem", "first");
    ASSERT_EQ(set("AccessConfig", form(false, true, 10, true, false, 2, true, "site.pem")).number, 0);
    EXPECT_EQ(folder.readFile(std::string(kWeb) + "site.pem"), "first");
    // The upload is used up: the file is now only in the web server's folder.
    EXPECT_FALSE(folder.exists(std::string(kUpload) + "site.pem"));
    EXPECT_EQ(certificateInUse(), "/data/etc/lighttpd/site.pem");
    // One restart for the whole request, though all three port files changed.
    EXPECT_EQ(units, (std::vector<int>{2}));

    // The same name with the same content: the upload goes, nothing restarts.
    units.clear();
    // Uploaded again because the first request removed it; the content matches the installed file.
    folder.writeFile(std::string(kUpload) + "site.pem", "first");
    ASSERT_EQ(set("AccessConfig", form(false, true, 10, true, false, 2, true, "site.pem")).number, 0);
    EXPECT_FALSE(folder.exists(std::string(kUpload) + "site.pem"));
    EXPECT_TRUE(units.empty());
    // New content under the same name replaces it.
    folder.writeFile(std::string(kUpload) + "site.pem", "second");
    ASSERT_EQ(set("AccessConfig", form(false, true, 10, true, false, 2, true, "site.pem")).number, 0);
    EXPECT_EQ(folder.readFile(std::string(kWeb) + "site.pem"), "second");
    // Same name, so the port files need no new path, but the new content still needs a restart.
    EXPECT_EQ(units, (std::vector<int>{2}));

    // Another name: the previous certificate is removed.
    folder.writeFile(std::string(kUpload) + "other.pem", "third");
    ASSERT_EQ(set("AccessConfig", form(false, true, 10, true, false, 2, true, "other.pem")).number, 0);
    EXPECT_FALSE(folder.exists(std::string(kWeb) + "site.pem"));
    EXPECT_EQ(certificateInUse(), "/data/etc/lighttpd/other.pem");

    // A name neither uploaded nor installed: the previous one stays, with the key.
    units.clear();
    // No file of this name was uploaded, so there is nothing to install.
    Reply missing = set("AccessConfig", form(false, true, 10, true, false, 2, true, "missing.pem"));
    EXPECT_EQ(missing.number, 12283);
    EXPECT_EQ(missing.message, "KEY_UPLOAD_HTTPS_CERT_FILE");
    EXPECT_EQ(state.access.httpsCertFilename, "other.pem");
    EXPECT_TRUE(units.empty());

    // Off: every *.pem goes, the built-in one is named again.
    folder.writeFile(std::string(kWeb) + "stray.pem.old", "x");
    folder.writeFile(std::string(kWeb) + "keep.crt", "x");
    // The request still names other.pem; with useHttpsCert false the name does not keep the file.
    ASSERT_EQ(set("AccessConfig", form(false, true, 10, true, false, 2, false, "other.pem")).number, 0);
    EXPECT_FALSE(folder.exists(std::string(kWeb) + "other.pem"));
    // The match is not limited to the end of the name: ".pem" followed by more goes too, while
    // keep.crt above has no such part and stays.
    EXPECT_FALSE(folder.exists(std::string(kWeb) + "stray.pem.old"));
    EXPECT_TRUE(folder.exists(std::string(kWeb) + "keep.crt"));
    EXPECT_EQ(certificateInUse(), kBuiltIn);
}

// Changes the same file twice, to a longer path and then to a shorter one. Text written over in
// place would damage the following lines the first time or leave a remainder the second time.
TEST_F(AccessConfigTest, CertificateLinesKeepTheLinesAfterThem)
{
    const std::string file = folder.path(std::string(kWeb) + "serverPortHttpsRedirect.conf");
    ASSERT_EQ(changePaths(file, "/data/etc/lighttpd/a-certificate-with-a-name-longer-than-the-built-in-one.pem", 9, 8), 0);
    EXPECT_EQ(folder.readFile(std::string(kWeb) + "serverPortHttpsRedirect.conf"),
              source("server/core/device/tests/golden/serverPortHttpsRedirect-longer.conf"));
    ASSERT_EQ(changePaths(file, "/data/etc/lighttpd/s.pem", 9, 8), 0);
    EXPECT_EQ(folder.readFile(std::string(kWeb) + "serverPortHttpsRedirect.conf"),
              source("server/core/device/tests/golden/serverPortHttpsRedirect-shorter.conf"));
    EXPECT_EQ(changePaths(file, "/x.pem", 40, 0), -1);
    EXPECT_EQ(changePaths(folder.path("/data/none.conf"), "/x.pem", 0, 0), -1);

    folder.writeFile("/data/a", "same bytes");
    folder.writeFile("/data/b", "same bytes");
    // Same length as the other two and different only in the last byte, so comparing sizes would
    // not be enough.
    folder.writeFile("/data/c", "same bytez");
    EXPECT_EQ(checkFilesAreIdentical(folder.path("/data/a"), folder.path("/data/b")), 0);
    EXPECT_EQ(checkFilesAreIdentical(folder.path("/data/a"), folder.path("/data/c")), -1);
    // A file that cannot be read counts as different.
    EXPECT_EQ(checkFilesAreIdentical(folder.path("/data/a"), folder.path("/data/none")), -1);
}

// A unit state the test hands out one reading at a time.
class ScriptedUnit {
public:
    // Runs on the watch's thread. The reading is counted before the wait, so the test can see that
    // it was asked for while its answer is still held back.
    int read()
    {
        std::unique_lock lock(mutex_);
        ++readings_;
        // Wakes the test in waitForReading(), which shares this condition with the blocked
        // reading.
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_ >= readings_; });
        // Gives 0 (failed) for the reading chosen by failAt_ and 2 for all others.
        return readings_ == failAt_ ? 0 : 2;
    }
    // Waits until the watch asked for reading n, then lets readings up to `upTo` through.
    void waitForReading(int n)
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return readings_ >= n; });
    }
    // upTo is a total since the start, not a number of further readings: release(2) lets the first
    // two through and holds the third.
    void release(int upTo)
    {
        std::lock_guard lock(mutex_);
        released_ = upTo;
        changed_.notify_all();
    }
    int readings()
    {
        std::lock_guard lock(mutex_);
        return readings_;
    }
    // Readings count from 1, so -1 never matches. Set it before the watch starts, as it is written
    // without the mutex.
    int failAt_ = -1;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int readings_ = 0;
    // At 0 the first reading already waits until the test releases it.
    int released_ = 0;
};

// Holds one reading back to place the second watch() call at a known point, without depending on
// timing.
TEST(WebServerWatcherTest, ARestartStartsTheReadingsOver)
{
    // Declared before the watcher, so it is destroyed only after the watcher has joined its
    // thread, which sleeps on this clock.
    tvswitch::fakes::FakeClock clock;
    ScriptedUnit unit;
    WebServerWatcher watcher([&] { return unit.read(); });
    unit.release(2);
    ASSERT_TRUE(watcher.watch());
    // The third reading is now out and already taken off the count.
    unit.waitForReading(3);
    ASSERT_TRUE(watcher.watch());  // while the third reading is out: 7 more after it
    unit.release(1000);
    watcher.wait();
    // The call set the count back to 7 while the third reading was open: 3 + 7 = 10 readings.
    EXPECT_EQ(unit.readings(), 3 + WebServerWatcher::kReadings);
    EXPECT_FALSE(watcher.takeFallback());

    // A finished watch starts again with 7 readings.
    ASSERT_TRUE(watcher.watch());
    watcher.wait();
    // The second watch adds a full set: 10 + 7 = 17.
    EXPECT_EQ(unit.readings(), 3 + 2 * WebServerWatcher::kReadings);
}

TEST(WebServerWatcherTest, AFailedOrUnreadableUnitAsksForTheFallback)
{
    tvswitch::fakes::FakeClock clock;
    ScriptedUnit unit;
    // The first reading gives 2 and the second 0, so the watch ends after two of its seven
    // readings.
    unit.failAt_ = 2;
    unit.release(1000);
    WebServerWatcher watcher([&] { return unit.read(); });
    ASSERT_TRUE(watcher.watch());
    watcher.wait();
    EXPECT_EQ(unit.readings(), 2);
    EXPECT_TRUE(watcher.takeFallback());
    // The call before has cleared the request, so one failure leads to one fallback.
    EXPECT_FALSE(watcher.takeFallback());

    // An unreadable unit is treated like a failed one, here at the first reading.
    WebServerWatcher unreadable([] { return -1; });
    ASSERT_TRUE(unreadable.watch());
    unreadable.wait();
    EXPECT_TRUE(unreadable.takeFallback());
}

TEST_F(AccessConfigTest, TheMainLoopFallsBackToTheBuiltInCertificate)
{
    folder.writeFile(std::string(kUpload) + "bad.pem", "not a certificate");
    // Atomic because the watch's thread calls the lambda that counts.
    std::atomic<int> reads{0};
    // Only the second reading fails; readings after the fallback's own restart give 2 again, so no
    // second fallback is asked for.
    webServerActions().unitState = [&] { return ++reads == 2 ? 0 : 2; };
    ASSERT_EQ(set("AccessConfig", form(false, true, 10, true, false, 2, true, "bad.pem")).number, 0);
    // The request succeeds although the file holds no certificate; the trouble shows only when the
    // unit is watched.
    EXPECT_EQ(state.access.useHttpsCert, 1);
    // The watch runs on the fake clock and only asks; the main loop's pass falls back.
    waitForWebServerWatch();
    // The watch has ended and still nothing has changed, since its thread does not touch the
    // state.
    EXPECT_EQ(state.access.useHttpsCert, 1);
    // Goes back to the built-in certificate in the state, the web server's folder, the port files
    // and the stored object.
    serveWebServerFallback(state);
    EXPECT_EQ(state.access.useHttpsCert, 0);
    EXPECT_EQ(state.access.httpsCertFilename, "none");
    EXPECT_FALSE(folder.exists(std::string(kWeb) + "bad.pem"));
    EXPECT_EQ(certificateInUse(), kBuiltIn);
    EXPECT_NE(folder.readFile(kStored).find("\"httpsCertFilename\": \"none\""), std::string::npos);
    // The first 2 belongs to the request, 3 and 2 to the fallback.
    EXPECT_EQ(units, (std::vector<int>{2, 3, 2}));
    // The fallback answers no request itself, so its code and key are left to be taken as a reply
    // header.
    auto header = takeReplyHeader();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->code, 12284);
    EXPECT_EQ(header->message, "KEY_RESET_LIGHTTPD");
}

} // namespace
