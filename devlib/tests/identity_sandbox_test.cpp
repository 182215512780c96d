// Identity records, the boot-state cache, the flag files and the watchdog signal at their
// fixed paths, on the simulated board profiles. Each IdentitySandbox test starts a sandbox and
// runs some of this binary's DISABLED_Inside* tests in it; only those touch fixed paths.
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/profinetInfo.h"
#include "tvSwitch/services.h"
#include "insideSandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace devlibtest;

namespace {

// The image tests write these two files. The reader turns to kEeprom52 when kEeprom51 yields no
// complete identity, as EepromCopiesAndPaths checks.
constexpr const char* kEeprom51 = "/sys/bus/i2c/devices/0-0051/eeprom";
constexpr const char* kEeprom52 = "/sys/bus/i2c/devices/0-0052/eeprom";
// The boot-state text is kept here on the type 13 and 15 boards. Tests must remove it before
// expecting the tool to run again.
constexpr const char* kCache = "/tmp/device.eeprom";

// An EEPROM image from the board's independent generator.
void writeImage(const std::string& path, const std::vector<std::string>& args)
{
    ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
    // The command goes through a shell and the arguments are joined unquoted, so they must not
    // contain blanks or shell characters.
    std::string cmd = "/usr/bin/python3 " + sourceDir() +
                      "/platform/board/identity/eeprom.py " + path;
    for (const auto& a : args)
        cmd += " " + a;
    // A fatal failure here leaves writeImage alone. The calling test carries on, with whatever
    // image was there before.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

} // namespace

// ---- inside the sandbox ----

TEST(DISABLED_InsideIdentity, FixtureBoard)
{
    INSIDE_ONLY();
    // What depends on the type alone is listed here; MAC, serial and boot count are computed from
    // the type further down. A dapId of -1 marks a type without a PROFINET identity.
    struct Expect {
        int type, dapId;
        const char* hardwareVersion;
        int cpuPort, maxPortIndex;
    };
    // The types must match the list in EveryFixtureBoard. Row 12 expects version "3", which the
    // record tests in identity_test.cpp get for this type only with the kuFerro flag set.
    static constexpr Expect kBoards[] = {
        {1, 1, "2", 8, 8},   {2, 1, "2", 8, 8},   {3, 2, "1", 8, 8},  {4, -1, "2", 8, 8},
        {5, 3, "2", 8, 8},   {6, 4, "1", 8, 8},   {7, -1, "1", 8, 8}, {8, -1, "1", 8, 8},
        {9, -1, "1", 8, 8},  {12, 1, "3", 5, 6},  {13, 7, "1", 0, 10}, {15, 9, "2", 0, 10},
    };
    int type = hardwareType();
    const Expect* e = nullptr;
    for (const auto& b : kBoards)
        if (b.type == type)
            e = &b;
    // The row is dereferenced below, so a board without a row has to stop the test here.
    ASSERT_NE(e, nullptr) << type;
    // Types 13 and 15 get their identity from the boot-state text. It has no keys for boot images,
    // boot count or relay type, so those fields are expected to stay 0.
    bool armv7 = type >= 13;

    ASSERT_EQ(getDeviceInfoStruct(&deviceInfo), 0);
    const DeviceInfoStruct& r = deviceInfo;
    char mac[18];
    // Type 12 gives 02:54:56:00:0c:1c, since 0x10 + 12 is 0x1c. The 17 characters and the NUL just
    // fill the buffer.
    std::snprintf(mac, sizeof mac, "02:54:56:00:%02x:%02x", type, 0x10 + type);
    EXPECT_STREQ(r.eepromData.macAddress, mac);
    EXPECT_EQ(std::string(r.eepromData.serialNumber), std::to_string(200000000 + type));
    EXPECT_EQ(r.eepromData.hwType, type);
    // The first path is expected on types 13 and 15 as well, although their values arrive through
    // the cache file.
    EXPECT_STREQ(r.eepromData.eepromFile, kEeprom51);
    // 3 and 5 are the pair the block-1 parser gives for selector 0; selector 1 swaps them.
    EXPECT_EQ(r.eepromData.bootImage, armv7 ? 0 : 3);
    EXPECT_EQ(r.eepromData.altBootImage, armv7 ? 0 : 5);
    EXPECT_EQ(r.eepromData.bootCount, armv7 ? 0 : 40 + type);
    EXPECT_EQ(r.eepromData.relayType, armv7 ? 0u : 1u);
    EXPECT_EQ(r.dapId, e->dapId);
    EXPECT_STREQ(r.hardwareVersion, e->hardwareVersion);
    if (armv7) {
        // No strap detection on these boards, whatever GPIOs they have.
        EXPECT_EQ(r.moduleType, MODULE_PHYCORE_IMX6UL);
        EXPECT_EQ(r.cpuType, CPU_IMX6UL_ULL);
        EXPECT_STREQ(r.tempSensorFile, "");
    } else {
        // The board's straps: module '0' is the TQMA28L, whose processor strap is read too.
        std::ifstream module("/sys/class/gpio/gpio69/value"), cpu("/sys/class/gpio/gpio18/value");
        char m = 0, c = 0;
        // Both straps must be readable before the expectations are derived from them, otherwise m
        // and c would still be 0.
        ASSERT_TRUE(module.get(m) && cpu.get(c));
        EXPECT_EQ(r.moduleType, m == '0' ? MODULE_TQMA28L : MODULE_TQMA28);
        // The processor strap counts only on a TQMA28L. With module '0' and processor '0' the
        // result is CPU_IMX287; with module '1' it is CPU_UNKNOWN whatever the second strap says.
        EXPECT_EQ(r.cpuType, m != '0' ? CPU_UNKNOWN : c == '0' ? CPU_IMX287 : CPU_IMX283);
        EXPECT_STREQ(r.tempSensorFile, "/sys/bus/i2c/devices/0-0049/hwmon/hwmon0/temp1_input");
    }
    EXPECT_EQ(r.cpuPort, e->cpuPort);
    EXPECT_EQ(r.maxPortIndex, e->maxPortIndex);
    EXPECT_EQ(r.legacyDevice, 0);
    if (armv7) {
        struct stat st {};
        // lstat does not follow links, so a symlink at the cache path would fail the regular-file
        // check instead of passing with its target's type.
        ASSERT_EQ(::lstat(kCache, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }

    ProfinetInfoStruct p;
    Capture c([&] { EXPECT_EQ(getProfinetInfoStruct(&p), 0); });
    EXPECT_EQ(p.dapId, e->dapId);
    EXPECT_EQ(p.dapNumber, e->dapId == 1 ? 1 : 0);
    // A dataDirection of 0 marks an unused row, so a zero in the first row means an empty module
    // table.
    EXPECT_EQ(p.busappModConfig[0].dataDirection, e->dapId == 1 ? INPUT_DATA : 0);
    // Two truth values are compared: the message must be absent for dapId 1 and present for the
    // others. Type 13 with dapId 7, for example, has to print it and still return 0.
    EXPECT_EQ(c.out.find("No Profinet-Information") == std::string::npos, e->dapId == 1) << c.out;
}

TEST(DISABLED_InsideIdentity, RefusedTypes)
{
    INSIDE_ONLY();
    // One value below the table, two from its gaps and one above its end.
    for (int type : {0, 10, 14, 16}) {
        writeImage(kEeprom51, {"--hwtype", std::to_string(type)});
        DeviceInfoStruct r;
        Capture c([&] { EXPECT_EQ(getDeviceInfoStruct(&r), -1); });
        EXPECT_EQ(c.out, "No device-Information for hardwareType " + std::to_string(type) + "!\n");
        ProfinetInfoStruct p;
        // The fill pattern makes a write to any part of the record show up, which checking single
        // fields would miss. A refused type must leave the caller's record as it was.
        std::memset(&p, 0xAB, sizeof p);
        ProfinetInfoStruct before = p;
        Capture c2([&] { EXPECT_EQ(getProfinetInfoStruct(&p), -1); });
        EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << "record touched for type " << type;
    }
}

TEST(DISABLED_InsideIdentity, EepromCopiesAndPaths)
{
    INSIDE_ONLY();
    DeviceInfoStruct r;
    // A bad first block-1 copy: the second one counts.
    writeImage(kEeprom51, {"--hwtype", "1", "--serial", "200000777", "--bad-boot-copies", "1"});
    // The serial can only come from an intact later copy, because the CRC of the first one is
    // broken.
    ASSERT_EQ(getDeviceInfoStruct(&r), 0);
    EXPECT_STREQ(r.eepromData.serialNumber, "200000777");

    // Block 1 valid, no valid block 2: the next path is read from its start.
    writeImage(kEeprom51, {"--hwtype", "1", "--serial", "200000111", "--bad-equipment-copies", "4"});
    // Type 3 with foType 1 gives dapId 6, with foType 0 it would be 2. The dapId below therefore
    // shows that the second block was taken from this file too.
    writeImage(kEeprom52, {"--hwtype", "3", "--serial", "200000222", "--foType", "1"});
    ASSERT_EQ(getDeviceInfoStruct(&r), 0);
    // File name, serial and type must all come from the second file; a mixture with the values of
    // the first would be a false identity.
    EXPECT_STREQ(r.eepromData.eepromFile, kEeprom52);
    EXPECT_STREQ(r.eepromData.serialNumber, "200000222");
    EXPECT_EQ(r.eepromData.hwType, 3);
    EXPECT_EQ(r.dapId, 6);

    // A short file and nothing else: refused, with the last path tried and block 1's values.
    ::unlink(kEeprom52);
    // At 600 bytes block 1 can still be read but the later read fails. With kEeprom52 gone the
    // search runs on to its last path, while the serial already parsed stays in the record.
    writeImage(kEeprom51, {"--hwtype", "1", "--serial", "200000333", "--size", "600"});
    EXPECT_EQ(getDeviceInfoStruct(&r), -1);
    EXPECT_STREQ(r.eepromData.eepromFile, "/sys/bus/i2c/devices/1-0050/eeprom");
    EXPECT_STREQ(r.eepromData.serialNumber, "200000333");
    // The counts are exact, so an earlier test in the same sandbox that logged one of these texts
    // would break them.
    EXPECT_EQ(journalCount("findAndReadEepromDirectly(): Error in read"), 1u);
    EXPECT_EQ(journalCount("getDeviceInfoStruct(): Error finding EEPROM!"), 1u);

    // Type 2 of the earlier production: dapId 5 and a PROFINET record without modules.
    writeImage(kEeprom51, {"--hwtype", "2", "--serial", "170100000"});
    // This serial is in legacy class 1, which moves type 2 from dapId 1 to dapId 5.
    ASSERT_EQ(getDeviceInfoStruct(&r), 0);
    EXPECT_EQ(r.legacyDevice, 1);
    EXPECT_EQ(r.dapId, 5);
    ProfinetInfoStruct p;
    // A device without modules is not an error: the call returns 0, prints the message and leaves
    // an empty order id and table.
    Capture c2([&] { EXPECT_EQ(getProfinetInfoStruct(&p), 0); });
    EXPECT_EQ(c2.out, "No Profinet-Information for dapId 5! No Profinet-device?\n");
    EXPECT_EQ(p.dapNumber, 0);
    EXPECT_STREQ(p.orderId, "");
    EXPECT_EQ(p.busappModConfig[0].dataDirection, 0);
}

TEST(DISABLED_InsideIdentity, TemperatureSensorOrder)
{
    INSIDE_ONLY();
    // The first folder whose name starts with "lm73" wins; other sensors are passed over.
    const std::string first = "/sys/bus/i2c/devices/0-0048/hwmon/hwmon0/";
    ASSERT_EQ(std::system(("mkdir -p " + first).c_str()), 0);
    DeviceInfoStruct r{};
    writeFile(first + "name", "lm75\n");
    EXPECT_EQ(findTemperatureSensor(&r), 0);
    EXPECT_STREQ(r.tempSensorFile, "/sys/bus/i2c/devices/0-0049/hwmon/hwmon0/temp1_input");
    writeFile(first + "name", "lm73\n");
    EXPECT_EQ(findTemperatureSensor(&r), 0);
    EXPECT_EQ(std::string(r.tempSensorFile), first + "temp1_input");
    // With both folders gone the path found earlier must be cleared, not left standing beside the
    // -1.
    ASSERT_EQ(std::system("rm -rf /sys/bus/i2c/devices/0-0048 /sys/bus/i2c/devices/0-0049"), 0);
    EXPECT_EQ(findTemperatureSensor(&r), -1);
    EXPECT_STREQ(r.tempSensorFile, "");
}

TEST(DISABLED_InsideIdentity, GpioStraps)
{
    INSIDE_ONLY();
    const std::string gpio = "/sys/class/gpio/";
    // Returns the whole file, or an empty string if it cannot be opened, so a missing file fails
    // the comparison instead of ending the test.
    auto read = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // An output strap is turned into an input before it is read.
    writeFile(gpio + "gpio69/direction", "out\n");
    // Module '0' and processor '1' must come out as TQMA28L with CPU_IMX283.
    writeFile(gpio + "gpio69/value", "0\n");
    writeFile(gpio + "gpio18/value", "1\n");
    DeviceInfoStruct r{};
    EXPECT_EQ(detectModuleAndCpu(&r), 0);
    EXPECT_EQ(r.moduleType, MODULE_TQMA28L);
    EXPECT_EQ(r.cpuType, CPU_IMX283);
    // Only the first two characters are compared, so a line end or remains of the old "out" after
    // them do not matter.
    EXPECT_EQ(read(gpio + "gpio69/direction").substr(0, 2), "in");

    // A strap without its folder is exported first; without direction it cannot be read.
    ASSERT_EQ(std::system(("rm -rf " + gpio + "gpio69").c_str()), 0);
    // A preset value that a successful read of '0' would replace. It must survive the failed
    // detection.
    r.moduleType = MODULE_TQMA28;
    // The simulated export is a plain file: it takes the number 69, but no gpio69 folder appears.
    // The detection therefore gets past the export and fails at the direction.
    EXPECT_EQ(detectModuleVersion(&r), -1);
    EXPECT_EQ(r.moduleType, MODULE_TQMA28);
    EXPECT_EQ(read(gpio + "export").substr(0, 2), "69");
    EXPECT_EQ(journalCount("detectModuleVersion(): Error reading GPIO-direction!"), 1u);
    ::unlink((gpio + "export").c_str());
    // Without the export file the detection stops one step earlier and logs a different error.
    EXPECT_EQ(detectModuleVersion(&r), -1);
    EXPECT_EQ(journalCount("detectModuleVersion(): Error exporting GPIO!"), 1u);
    // A failed module detection still reads the processor strap.
    r = {};
    // An unknown module differs here from a detected TQMA28: the processor strap, still '1', is
    // evaluated, and the call as a whole succeeds.
    EXPECT_EQ(detectModuleAndCpu(&r), 0);
    EXPECT_EQ(r.moduleType, MODULE_UNKNOWN);
    EXPECT_EQ(r.cpuType, CPU_IMX283);
}

namespace {

// Returns the simulated board to its own identity: no cache, no replaced state text, no forced
// failure. Missing files are ignored, so it can be called at any time.
void clearBootState()
{
    ::unlink(kCache);
    ::unlink("/run/tvSwitchSim/barebox-state");
    ::unlink("/run/tvSwitchSim/barebox-state.fail");
}

} // namespace

TEST(DISABLED_InsideBootState, KeyMissingAndToolFailing)
{
    INSIDE_ONLY();
    DeviceInfoStruct r;
    clearBootState();
    // All keys but serial are present, so the error must name the serial and not an earlier key.
    writeFile("/run/tvSwitchSim/barebox-state", "ethaddr=02:00:00:00:00:01\nhwtype=15\nfotype=0\nreserved0=0\n");
    EXPECT_EQ(getDeviceInfoStruct(&r), -1);
    EXPECT_EQ(journalCount("Error reading serial from EEPROM!"), 1u);

    clearBootState();
    // The mere presence of this file makes the simulated tool fail; its content is empty.
    writeFile("/run/tvSwitchSim/barebox-state.fail", "");
    EXPECT_EQ(getDeviceInfoStruct(&r), -1);
    // Bounded: three tries for the one EEPROM path that exists, then -1.
    EXPECT_EQ(journalCount("system call failed in findAndReadEepromDirectly", 3), 3u);
    EXPECT_NE(::access(kCache, F_OK), 0) << "a failed run must not be cached";

    // Once the tool works again the identity comes back.
    clearBootState();
    // Shows that the failures above left nothing behind that would block a later read.
    ASSERT_EQ(getDeviceInfoStruct(&r), 0);
    EXPECT_STREQ(r.eepromData.serialNumber, "200000015");
}

// A cache file that is a symlink, is writable by group or others or belongs to another user must
// be dropped and rebuilt from the tool. The call still succeeds, with the board's own identity.
TEST(DISABLED_InsideBootState, PlantedCacheIsNotTrusted)
{
    INSIDE_ONLY();
    // Serial and type both differ from the board's 200000015 and 15, so a single value taken from
    // this text is noticed.
    const std::string fake = "ethaddr=66:66:66:66:66:66\nserial=666\nhwtype=13\nfotype=1\nreserved0=6\n";
    struct Plant {
        const char* what;
        // The lambdas capture nothing and so convert to plain function pointers. An ASSERT in one
        // of them ends that lambda only.
        void (*make)(const std::string&);
    } plants[] = {
        {"symlink", [](const std::string& text) {
             writeFile("/tmp/planted", text, 0600);
             ASSERT_EQ(::symlink("/tmp/planted", kCache), 0);
         }},
        {"world-writable", [](const std::string& text) { writeFile(kCache, text, 0666); }},
        {"group-writable", [](const std::string& text) { writeFile(kCache, text, 0620); }},
        {"foreign owner", [](const std::string& text) {
             writeFile(kCache, text, 0600);
             ASSERT_EQ(::chown(kCache, 4242, 4242), 0) << "needs root in the sandbox";
         }},
    };
    for (const auto& plant : plants) {
        // Each round needs a free path: symlink() fails if the cache rebuilt in the round before
        // is still there.
        clearBootState();
        plant.make(fake);
        DeviceInfoStruct r;
        ASSERT_EQ(getDeviceInfoStruct(&r), 0) << plant.what;
        EXPECT_STREQ(r.eepromData.serialNumber, "200000015") << plant.what;
        EXPECT_EQ(r.eepromData.hwType, 15) << plant.what;
        struct stat st {};
        ASSERT_EQ(::lstat(kCache, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << plant.what;
        // In the "foreign owner" round this shows that the file was replaced, since rewriting it
        // in place would have kept owner 4242.
        EXPECT_EQ(st.st_uid, 0u) << plant.what;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << plant.what;
    }
    // clearBootState does not touch /tmp/planted, so the text from the first round can still be
    // compared after the last.
    std::ifstream planted("/tmp/planted");
    std::stringstream text;
    text << planted.rdbuf();
    EXPECT_EQ(text.str(), fake) << "the symlink's target was written";

    // Root's own cache is reused as it stands: the tool does not run again.
    clearBootState();
    writeFile(kCache, "ethaddr=02:00:00:00:00:99\nserial=999\nhwtype=13\nfotype=1\nreserved0=4\n", 0600);
    DeviceInfoStruct r;
    // The tool would report 200000015, so serial 999 proves the reuse. Type 13 with fotype 1 gives
    // dapId 8, and reserved0=4 becomes hardware version "4".
    ASSERT_EQ(getDeviceInfoStruct(&r), 0);
    EXPECT_STREQ(r.eepromData.serialNumber, "999");
    EXPECT_EQ(r.dapId, 8);
    EXPECT_STREQ(r.hardwareVersion, "4");
    clearBootState();
}

TEST(DISABLED_InsideBootState, UnwritableTmpEnds)
{
    INSIDE_ONLY();
    // Has to come before the mount, because nothing under /tmp can be removed afterwards.
    clearBootState();
    // A read-only /tmp in a mount namespace of this process only.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0);
    // Without private propagation the mount below could spread from a shared tree to the namespace
    // this one was copied from.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(::mount("ro", "/tmp", "tmpfs", MS_RDONLY, nullptr), 0);
    DeviceInfoStruct r;
    // Coming back at all is half of the check: a retry without a limit would hang here.
    EXPECT_EQ(getDeviceInfoStruct(&r), -1);
}

namespace {

// A child that counts SIGUSR1 and answers each with one byte on a pipe.
struct Counter {
    // Both fields stay -1 if pipe() fails, and the destructor then does nothing. Tests check pid
    // before they use it.
    pid_t pid = -1;
    int acks = -1;
    Counter()
    {
        int p[2];
        if (::pipe(p) != 0)
            return;
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGUSR1);
        // Blocked before the fork so that the child inherits the mask. A signal that arrives
        // before the child reaches sigwait stays pending instead of killing it.
        sigprocmask(SIG_BLOCK, &set, nullptr);
        pid = ::fork();
        if (pid == 0) {
            ::close(p[0]);
            int sig;
            // SIGUSR1 does not queue: two signals sent before the child wakes give one byte. Tests
            // therefore wait for the answer before they send the next.
            while (sigwait(&set, &sig) == 0)
                if (::write(p[1], "1", 1) != 1)
                    _exit(1);
            _exit(0);
        }
        // The block was meant for the child. The parent also closes its write end, so that the
        // read ends if the child dies.
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        ::close(p[1]);
        acks = p[0];
    }
    ~Counter()
    {
        // The check matters, because kill(-1) would hit every process this one may signal. waitpid
        // then collects the child so that no zombie remains.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (acks >= 0)
            ::close(acks);
    }
    // Waits at most ms milliseconds and consumes one byte, so each true stands for one answer. If
    // the child is dead the read returns 0 bytes and the result is false.
    bool signalled(int ms)
    {
        pollfd fd{acks, POLLIN, 0};
        if (::poll(&fd, 1, ms) != 1)
            return false;
        char c;
        return ::read(acks, &c, 1) == 1;
    }
};

constexpr const char* kPidFile = "/tmp/tvSwitchWatchdogHandlerPid";

} // namespace

TEST(DISABLED_InsideSmallServices, WatchdogSignal)
{
    INSIDE_ONLY();
    ::unlink(kPidFile);
    // Needs a process that has not yet accepted a pid; after the first success a missing file no
    // longer gives -1.
    EXPECT_EQ(tvSwitchSignalToWatchdog(), -1);  // no pid known yet
    Counter handler;
    ASSERT_GT(handler.pid, 0);
    // The trailing newline is allowed, and with 0644 the owner alone may write the file.
    writeFile(kPidFile, std::to_string(handler.pid) + "\n", 0644);
    EXPECT_EQ(tvSwitchSignalToWatchdog(), 0);
    EXPECT_TRUE(handler.signalled(5000));
    // Removed file: the remembered pid is signalled again.
    ::unlink(kPidFile);
    EXPECT_EQ(tvSwitchSignalToWatchdog(), 0);
    EXPECT_TRUE(handler.signalled(5000));
    // A planted file never redirects the signal; the remembered pid still gets it.
    Counter other;
    writeFile(kPidFile, std::to_string(other.pid), 0666);
    EXPECT_EQ(tvSwitchSignalToWatchdog(), 0);
    EXPECT_TRUE(handler.signalled(5000));
    // Asked after the handler has answered. 200 ms is the price of showing that nothing arrives,
    // since a false result always waits the full time.
    EXPECT_FALSE(other.signalled(200));
    ::unlink(kPidFile);
}

TEST(DISABLED_InsideSmallServices, WatchdogRefusesPlantedFiles)
{
    INSIDE_ONLY();
    Counter handler;
    ASSERT_GT(handler.pid, 0);
    // The planted text names a living process, so a file accepted by mistake would show as a byte
    // on the pipe.
    const std::string pid = std::to_string(handler.pid);
    struct Plant {
        const char* what;
        void (*make)(const std::string&);
    } plants[] = {
        {"symlink", [](const std::string& text) {
             writeFile("/tmp/realPid", text, 0644);
             ASSERT_EQ(::symlink("/tmp/realPid", kPidFile), 0);
         }},
        {"foreign owner", [](const std::string& text) {
             writeFile(kPidFile, text, 0644);
             ASSERT_EQ(::chown(kPidFile, 4242, 4242), 0) << "needs root in the sandbox";
         }},
        {"group-writable", [](const std::string& text) { writeFile(kPidFile, text, 0664); }},
        {"other-writable", [](const std::string& text) { writeFile(kPidFile, text, 0646); }},
        {"fifo", [](const std::string&) { ASSERT_EQ(::mkfifo(kPidFile, 0600), 0); }},
        {"negative pid", [](const std::string&) { writeFile(kPidFile, "-1\n", 0644); }},
    };
    for (const auto& plant : plants) {
        ::unlink(kPidFile);
        plant.make(pid);
        // No pid has been accepted in this process, so a refusal must return -1 and cannot fall
        // back on a remembered one. For the FIFO it must also return promptly, as a blocking open
        // without a writer would hang.
        EXPECT_EQ(tvSwitchSignalToWatchdog(), -1) << plant.what;
        EXPECT_FALSE(handler.signalled(200)) << plant.what;
    }
    ::unlink(kPidFile);
    ::unlink("/tmp/realPid");
}

namespace {

constexpr const char* kWeb = "/data/etc/zulServer/configuredByWebinterface";
constexpr const char* kPn = "/data/etc/zulServer/configuredByProfinet";

bool exists(const char* path) { return ::access(path, F_OK) == 0; }

} // namespace

TEST(DISABLED_InsideSmallServices, FlagFileSequences)
{
    INSIDE_ONLY();
    ::mkdir("/data/etc", 0755);
    ::mkdir("/data/etc/zulServer", 0755);
    // Rows without the enable come first: the enable cannot be taken back in a process.
    struct Row {
        bool enable;
        bool webBefore, pnBefore;
        const char* ops;  // W: setConfiguredByWebinterface, P: setConfiguredByProfinet
        bool webAfter, pnAfter;
    } rows[] = {
        {false, false, false, "W", false, false}, {false, false, true, "W", false, true},
        {false, true, false, "W", true, false},   {false, true, false, "P", false, true},
        {false, false, false, "PW", false, true}, {true, false, false, "W", true, false},
        {true, false, true, "W", true, false},    {true, false, false, "PW", true, false},
        {true, false, false, "WP", false, true},  {true, true, false, "WW", true, false},
    };
    for (const auto& row : rows) {
        if (row.enable)
            enableConfiguredByWebinterface();
        ::unlink(kWeb);
        ::unlink(kPn);
        if (row.webBefore)
            writeFile(kWeb, "", 0400);
        if (row.pnBefore)
            writeFile(kPn, "", 0400);
        // The letters are carried out from left to right on the same files, so "PW" and "WP" are
        // different cases.
        for (const char* op = row.ops; *op; ++op)
            *op == 'W' ? setConfiguredByWebinterface() : setConfiguredByProfinet();
        std::string label = std::string(row.enable ? "enabled " : "") + row.ops;
        EXPECT_EQ(exists(kWeb), row.webAfter) << label;
        EXPECT_EQ(exists(kPn), row.pnAfter) << label;
        EXPECT_EQ(getConfiguredByWebinterface(), row.webAfter ? 1 : 0) << label;
        EXPECT_EQ(getConfiguredByProfinet(), row.pnAfter ? 1 : 0) << label;
        for (const char* path : {kWeb, kPn}) {
            struct stat st {};
            if (::stat(path, &st) == 0) {
                // The mode must be 0400 for a flag that a setter created as well as for one the
                // row prepared.
                EXPECT_EQ(st.st_mode & 07777, 0400u) << label << " " << path;
            }
        }
    }
}

// ---- on the host ----

TEST(IdentitySandbox, EveryFixtureBoard)
{
    // A sandbox of its own for each type, because the fixture fixes the board's files when it
    // starts.
    for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 15})
        runInside(type, "DISABLED_InsideIdentity.FixtureBoard");
}

TEST(IdentitySandbox, EepromReaderEdges)
{
    // All tests of the group share one sandbox and run in the order of their definition.
    // FixtureBoard must stay first: the later ones overwrite the EEPROM and delete sensor and GPIO
    // folders.
    runInside(1, "DISABLED_InsideIdentity.*", {tvswitch::sandbox::Service::Journal});
}

// Board 15 is required, since these tests expect serial 200000015 and type 15 once the state is
// cleared.
TEST(IdentitySandbox, BootStateStore)
{
    // Each in a process of its own: one of them changes its mount namespace.
    for (const char* t : {"KeyMissingAndToolFailing", "PlantedCacheIsNotTrusted", "UnwritableTmpEnds"})
        runInside(15, std::string("DISABLED_InsideBootState.") + t, {tvswitch::sandbox::Service::Journal});
}

TEST(IdentitySandbox, SmallServices)
{
    // Fresh processes: the watchdog pid and the web-setter enable start out unset.
    for (const char* t : {"WatchdogSignal", "WatchdogRefusesPlantedFiles", "FlagFileSequences"})
        runInside(1, std::string("DISABLED_InsideSmallServices.") + t);
}
