// getDeviceInfoStruct and its readers at the board's fixed paths: EEPROM files, the
// boot-state store, hwmon, the sysfs GPIO straps and the boot partition. The parsing and the
// table rules live in eepromParsers.cpp and hardwareTypes.cpp.
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/identityParsers.h"
#include "tvSwitch/identityReaders.h"
#include "tvSwitch/services.h"
#include "tvSwitch/trustedFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// Starts zeroed; the functions below fill the record whose pointer they are given, not this object
// by themselves.
DeviceInfoStruct deviceInfo{};

using namespace tvswitch;
using namespace tvswitch::identity;

namespace {

// Tried in this order by findAndReadEepromData; the first file that yields a complete identity
// wins, so the order matters if several are present.
constexpr const char* kEepromPaths[] = {
    "/sys/bus/i2c/devices/0-0051/eeprom",
    "/sys/bus/i2c/devices/0-0052/eeprom",
    "/sys/bus/i2c/devices/1-0050/eeprom",
};
constexpr const char* kSensorDirs[] = {
    "/sys/bus/i2c/devices/0-0048/hwmon/hwmon0/",
    "/sys/bus/i2c/devices/0-0049/hwmon/hwmon0/",
    "/sys/bus/i2c/devices/1-0049/hwmon/hwmon0/",
};
// Ends in a slash, so the formats below append "gpio%i" directly.
constexpr const char* kGpioRoot = "/sys/class/gpio/";
constexpr int kModuleGpio = 69;
constexpr int kCpuGpio = 18;

// Returns false only when the file cannot be opened. An empty read is journaled and still returns
// true with armv7 false, which sends the caller down the EEPROM block route.
bool cpuIsArmv7(bool& armv7)
{
    UniqueFd fd(::open("/proc/cpuinfo", O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    std::string text = readUpTo(fd.get(), 256);
    if (text.empty())
        tvSwitch_journal_print(1, "%s %d: fread fails!\n", "findAndReadEepromDirectly", __LINE__);
    text = text.substr(0, 255);
    // Without a NUL, find returns npos and substr keeps the whole text. The marker must lie within
    // the first 255 bytes to count.
    armv7 = text.substr(0, text.find('\0')).find("ARMv7") != std::string::npos;
    return true;
}

// Block at offset into out; prints the function's lseek/read failures.
bool readBlock(int fd, off_t offset, uint8_t (&out)[kEepromBlockSize])
{
    // Seeking to an absolute offset makes each call independent of where the previous read left
    // the file position.
    if (::lseek(fd, offset, SEEK_SET) != offset) {
        tvSwitch_journal_print(1, "findAndReadEepromDirectly(): Error in lseek\n");
        return false;
    }
    std::string bytes = readUpTo(fd, kEepromBlockSize);
    // A short read counts as a failure, because the copy below takes a full block from bytes.
    if (bytes.size() < kEepromBlockSize) {
        tvSwitch_journal_print(1, "findAndReadEepromDirectly(): Error in read\n");
        return false;
    }
    std::memcpy(out, bytes.data(), kEepromBlockSize);
    return true;
}

// One board strap by sysfs GPIO: its value character, or -1 when it cannot be read.
int readGpioStrap(const char* function, int gpio)
{
    char path[128];
    std::snprintf(path, sizeof path, "%sgpio%i", kGpioRoot, gpio);
    // An existing gpio directory means the line is already exported; sysfs refuses to export it a
    // second time, so the export is done only when the directory is missing.
    if (DIR* dir = ::opendir(path)) {
        ::closedir(dir);
    } else {
        char exportPath[64];
        std::snprintf(exportPath, sizeof exportPath, "%s/export", kGpioRoot);
        UniqueFd exp(::open(exportPath, O_WRONLY | O_CLOEXEC));
        if (!exp) {
            tvSwitch_journal_print(1, "%s(): Error exporting GPIO!\n", function);
            return -1;
        }
        char number[8];
        int len = std::snprintf(number, sizeof number, "%i", gpio);
        // A failed write is only journaled; whether the strap is usable is decided by opening its
        // direction file next.
        if (::write(exp.get(), number, static_cast<size_t>(len)) != len)
            tvSwitch_journal_print(1, "%s %d: write fails!\n", function, __LINE__);
    }

    std::snprintf(path, sizeof path, "%sgpio%i/direction", kGpioRoot, gpio);
    UniqueFd direction(::open(path, O_RDWR | O_CLOEXEC));
    if (!direction) {
        tvSwitch_journal_print(1, "%s(): Error reading GPIO-direction!\n", function);
        return -1;
    }
    // Three bytes suffice for both answers: sysfs gives "in" plus a newline, or "out". The buffer
    // has no terminator, hence memcmp rather than a string compare.
    char dir[3] = {};
    if (::read(direction.get(), dir, sizeof dir) != static_cast<ssize_t>(sizeof dir))
        tvSwitch_journal_print(1, "%s %d: read fails!\n", function, __LINE__);
    // Only a line set to output is switched to input; the short circuit leaves an input line
    // untouched. The seek returns to the start of the file, since the read above moved the
    // position.
    if (std::memcmp(dir, "out", 3) == 0 && (::lseek(direction.get(), 0, SEEK_SET) != 0 ||
                                             ::write(direction.get(), "in", 2) != 2))
        tvSwitch_journal_print(1, "%s %d: write fails!\n", function, __LINE__);

    std::snprintf(path, sizeof path, "%sgpio%i/value", kGpioRoot, gpio);
    UniqueFd value(::open(path, O_RDONLY | O_CLOEXEC));
    if (!value) {
        tvSwitch_journal_print(1, "%s(): Error reading GPIO-value!\n", function);
        return -1;
    }
    char c = 0;
    if (::read(value.get(), &c, 1) != 1)
        tvSwitch_journal_print(1, "%s %d: read fails!\n", function, __LINE__);
    // The cast keeps the result within 0 to 255, so no character can be mistaken for the -1 of a
    // failure.
    return static_cast<unsigned char>(c);
}

} // namespace

// Needs eepromFile set beforehand, as the path comes from the record itself. Depending on the
// processor, the fields come from the boot-state text or from two EEPROM blocks. The two routes
// fill different fields, so the others keep what the caller had there; getDeviceInfoStruct zeroes
// them first.
extern "C" int findAndReadEepromDirectly(EepromData* eepromData)
{
    if (!eepromData)
        return -1;
    bool armv7 = false;
    if (!cpuIsArmv7(armv7))
        return -1;
    // The EEPROM file must exist on both kinds of board, also where its contents are not used.
    UniqueFd fd(::open(eepromData->eepromFile, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return -1;

    if (armv7) {
        std::string text;
        if (readBootState(text) != 0)
            return -1;
        BootStateResult r = parseBootStateText(
            {reinterpret_cast<const uint8_t*>(text.data()), text.size()}, *eepromData);
        if (r != BootStateResult::ok) {
            tvSwitch_journal_print(1, "%s\n", bootStateError(r));
            return -1;
        }
        return 0;
    }

    uint8_t block[kEepromBlockSize];
    // The one buffer serves both blocks, so the boot variables must be parsed before the second
    // read overwrites it. If the second block then fails, the fields from the first stay written
    // although the result is -1.
    if (!readBlock(fd.get(), kBootVarsOffset, block) || !parseBootVars(block, *eepromData))
        return -1;
    if (!readBlock(fd.get(), kEnvironmentVarsOffset, block) || !parseEnvironmentVars(block, *eepromData))
        return -1;
    return 0;
}

// Each path is passed on through eepromFile. On success the field names the file that worked; on
// failure it holds the last path tried.
extern "C" int findAndReadEepromData(EepromData* eepromData)
{
    if (!eepromData)
        return -1;
    for (const char* path : kEepromPaths) {
        std::snprintf(eepromData->eepromFile, sizeof eepromData->eepromFile, "%s", path);
        if (findAndReadEepromDirectly(eepromData) == 0)
            return 0;
    }
    return -1;
}

extern "C" int findTemperatureSensor(DeviceInfoStruct* record)
{
    if (!record)
        return -1;
    // Clearing first means a search without a match leaves an empty path, not one from an earlier
    // call.
    std::memset(record->tempSensorFile, 0, sizeof record->tempSensorFile);
    for (const char* dir : kSensorDirs) {
        std::string path = std::string(dir) + "name";
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd)
            continue;
        std::string name = readUpTo(fd.get(), 200);
        if (name.empty())
            tvSwitch_journal_print(1, "%s %d: read fails!\n", "findTemperatureSensor", __LINE__);
        // Only the first four characters are compared, so the newline that ends a sysfs name does
        // no harm. An empty name simply fails to match.
        if (name.compare(0, 4, "lm73") == 0) {
            std::snprintf(record->tempSensorFile, sizeof record->tempSensorFile, "%stemp1_input", dir);
            return 0;
        }
    }
    return -1;
}

// Character '0' selects MODULE_TQMA28L and any other value MODULE_TQMA28. When the strap cannot be
// read, moduleType is left as it was.
extern "C" int detectModuleVersion(DeviceInfoStruct* record)
{
    if (!record)
        return -1;
    int c = readGpioStrap("detectModuleVersion", kModuleGpio);
    if (c < 0)
        return -1;
    record->moduleType = c == '0' ? MODULE_TQMA28L : MODULE_TQMA28;
    return 0;
}

extern "C" int detectCpuVersion(DeviceInfoStruct* record)
{
    if (!record)
        return -1;
    int c = readGpioStrap("detectCpuVersion", kCpuGpio);
    if (c < 0)
        return -1;
    record->cpuType = c == '0' ? CPU_IMX287 : CPU_IMX283;
    return 0;
}

// The module must be detected first, because its type decides whether the CPU strap is read: for
// MODULE_TQMA28 the CPU is set to unknown instead. The results of both detections are dropped, so
// a strap that cannot be read leaves its field at the earlier value, which is 0 when called from
// getDeviceInfoStruct.
extern "C" int detectModuleAndCpu(DeviceInfoStruct* record)
{
    if (!record)
        return 0;
    detectModuleVersion(record);
    if (record->moduleType == MODULE_TQMA28)
        record->cpuType = CPU_UNKNOWN;
    else
        detectCpuVersion(record);
    return 0;
}

// Works on the serial number text, so the EEPROM data must already be in the record.
extern "C" int checkLegacyDevices(DeviceInfoStruct* record)
{
    if (record)
        record->legacyDevice = legacyClassOf(record->eepromData.serialNumber);
    return 0;
}

// Returns 0 when the string is found and 1 for everything else: not found, open failure or read
// failure. Callers must therefore compare with 0 and not use the result as a truth value.
extern "C" int ku_ferro_hw_string_found()
{
    UniqueFd fd(::open(kBootPartition, O_RDONLY | O_CLOEXEC));
    if (!fd) {
        tvSwitch_journal_print(1, "Failed to open device: %s\n", std::strerror(errno));
        return 1;
    }
    // Lives outside the loop because it carries the tail of one chunk into the next, which finds a
    // string split across two reads.
    HwStringScanner scanner;
    uint8_t chunk[1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            tvSwitch_journal_print(1, "Read error: %s\n", std::strerror(errno));
            return 1;
        }
        if (n == 0)
            return 1;
        if (scanner.feed({chunk, static_cast<size_t>(n)})) {
            // Prints the position within a 1024-byte block, not within the partition: an offset of
            // 5000 is shown as 904.
            std::printf("HW-String found at byte offset: %d\n", static_cast<int>(scanner.offset() % 1024));
            return 0;
        }
    }
}

// The order is fixed by what each step needs: the EEPROM supplies hwType and the serial number,
// these decide detection and legacy class, and applyHardwareType comes last because dapId depends
// on legacyDevice. A missing temperature sensor is not an error.
extern "C" int getDeviceInfoStruct(DeviceInfoStruct* record)
{
    if (!record)
        return -1;
    std::memset(record, 0, sizeof *record);
    if (findAndReadEepromData(&record->eepromData) != 0) {
        tvSwitch_journal_print(1, "getDeviceInfoStruct(): Error finding EEPROM!\n");
        return -1;
    }
    findTemperatureSensor(record);
    // Types below 13 are told apart by the GPIO straps; from 13 on, module and CPU are fixed and
    // no strap is read.
    if (record->eepromData.hwType < 13) {
        detectModuleAndCpu(record);
        checkLegacyDevices(record);
    } else {
        record->legacyDevice = 0;
        record->moduleType = MODULE_PHYCORE_IMX6UL;
        record->cpuType = CPU_IMX6UL_ULL;
    }
    // The type test comes first so that the boot partition, read to its end when the string is
    // absent, is scanned for type 12 alone.
    bool kuFerro = record->eepromData.hwType == 12 && ku_ferro_hw_string_found() == 0;
    return applyHardwareType(*record, kuFerro);
}
