// The systemTimeConfig object. A request is decoded into a copy and committed whole, and the
// time and date texts are checked before any command runs, so a refused request leaves the
// state, the file and the clock as they were. Request values reach timedatectl only as
// single arguments and timesyncd.conf only as checked names.
#include "SystemTimeConfig.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "EventLog.h"
#include "ServerPaths.h"
#include "SystemTimeText.h"

#include "tvSwitch/seams/Clock.h"
#include "tvSwitch/replaceFile.h"
#include "tvSwitch/seams/CommandRunner.h"

#include <sys/sysinfo.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// Takes clock and SNTP settings from a request or the stored file to the system.
// decodeTimeSettings fills a separate record, commit moves it into state.time, and
// setSystemTimeConfig then runs the commands from that committed state. The decode slot stops
// after the commit and runs no command. state.time.document also tells getSystemTimeConfig whether
// the file still has to be loaded, and startupMark tells a set that it comes from the start-up
// path.
constexpr const char* kTimesyncdConf = "/etc/systemd/timesyncd.conf";
// Room for exactly HH:MM:SS; the date limit below fits YYYY-MM-DD.
constexpr size_t kTimeMax = 8;
constexpr size_t kDateMax = 10;

// The position counts: decode and encode both pick keys by index and pair them with a fixed
// format, so a reordered or inserted key must be followed in both.
constexpr const char* kKeys[] = {"upTime", "systemTime", "systemDate", "useSntp", "sntpServerIp",
                                 "redundantSntpServerIp", "sntpServerInterval", "sntpThresholdMin",
                                 "sntpThresholdMax", "sntpVlanId", "timezoneOffset"};

void failed(int code, const char* message, const char* reference)
{
    writeEventLog(3, kLogPrivate, code, message, reference);
}

// The request's settings into a fresh record. Missing integers count as 0; a missing text or
// boolean, a text too long or a server name that is not one refuses it.
int decodeTimeSettings(json_t* request, SystemTimeData& out)
{
    constexpr const char* kDecode = "decodeSystemTimeConfig()";
    JsonPtr working(json_object());
    if (!working) {
        failed(8008, "Error creating JSON-Object!", kDecode);
        return -1;
    }
    // Each key starts as integer 0. An integer missing from the request therefore unpacks as 0,
    // while a missing text or boolean is still an integer and makes the unpack fail with 8031.
    for (const char* key : kKeys)
        if (json_object_set_new(working.get(), key, json_integer(0)) != 0) {
            failed(8247, "Error setting JSON-Object!", kDecode);
            return -1;
        }
    // Copies only keys that working already has. Unknown keys of the request are dropped here,
    // which keeps the strict unpack below from refusing them.
    if (json_object_update_existing(working.get(), request) != 0) {
        failed(8248, "Error updating JSON-Object!", kDecode);
        return -1;
    }
    json_int_t upTime = 0;
    json_int_t interval = 0;
    json_int_t thresholdMin = 0;
    json_int_t thresholdMax = 0;
    json_int_t vlanId = 0;
    int useSntp = 0;
    // These pointers borrow from the JSON values held by working and are valid only while it
    // lives; the texts are copied into strings before the return.
    const char* time = nullptr;
    const char* date = nullptr;
    const char* server = nullptr;
    const char* redundant = nullptr;
    const char* offset = nullptr;
    // The boolean must be a real true or false; a useSntp of 1 is refused.
    if (json_unpack_ex(working.get(), nullptr, JSON_STRICT, "{s:I, s:s, s:s, s:b, s:s, s:s, s:I, s:I, s:I, s:I, s:s}",
                       kKeys[0], &upTime,
                    kKeys[1], &time, kKeys[2], &date, kKeys[3], &useSntp, kKeys[4], &server, kKeys[5], &redundant,
                    kKeys[6], &interval, kKeys[7], &thresholdMin, kKeys[8], &thresholdMax, kKeys[9], &vlanId,
                    kKeys[10], &offset)
        != 0) {
        failed(8031, "Error unpacking JSON!", kDecode);
        return -1;
    }
    // JSON integers are wider than int. 3000000000 is refused here instead of being changed by the
    // casts below.
    auto int32 = [](json_int_t value) { return value >= INT32_MIN && value <= INT32_MAX; };
    std::string timeText = time;
    if (!int32(upTime) || !int32(interval) || !int32(thresholdMin) || !int32(thresholdMax) || !int32(vlanId)
        || timeText.size() > kTimeMax || std::string_view(date).size() > kDateMax || !validSntpServer(server)
        || !validSntpServer(redundant)) {
        failed(8084, "Error copying time-information!", kDecode);
        return -1;
    }
    // Adds seconds where none were given: 08:15 becomes 08:15:00, and 08:15:30 stays. An empty
    // text becomes :00, which matters only if the clock is to be set.
    if (timeText.size() < 6 || timeText[5] != ':')
        timeText = timeText.substr(0, 5) + ":00";
    float zoneOffset = 0;
    if (!readTimezoneOffset(offset, zoneOffset)) {
        failed(8083, "Error decoding Timezone-Offset!", kDecode);
        return -1;
    }
    // The last check is passed, so out is written completely or not at all.
    out.upTime = static_cast<int>(upTime);
    out.systemTime = timeText;
    out.systemDate = date;
    out.useSntp = useSntp != 0;
    out.sntpServerIp = server;
    out.redundantSntpServerIp = redundant;
    out.sntpServerInterval = static_cast<int>(interval);
    out.sntpThresholdMin = static_cast<int>(thresholdMin);
    out.sntpThresholdMax = static_cast<int>(thresholdMax);
    out.sntpVlanId = static_cast<int>(vlanId);
    out.timezoneOffset = zoneOffset;
    return 0;
}

// Takes the decoded settings over, keeping the loaded document and the start-up mark.
void commit(ApplicationState& state, SystemTimeData&& settings)
{
    // Document and mark must be moved across before the assignment, which would otherwise replace
    // them with the empty ones of the fresh record.
    settings.document = std::move(state.time.document);
    settings.startupMark = state.time.startupMark;
    state.time = std::move(settings);
}

// Tests the form, not the range of the numbers. The text has been padded by then, so "ten" arrives
// as "ten:00" and yields no number.
bool timeReads(const std::string& text)
{
    int h = 0;
    int m = 0;
    int s = 0;
    return std::sscanf(text.c_str(), "%2d:%2d:%2d", &h, &m, &s) == 3
           || std::sscanf(text.c_str(), "%2d:%2d", &h, &m) == 2;
}

bool dateReads(const std::string& text)
{
    int y = 0;
    int m = 0;
    int d = 0;
    return std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &m, &d) == 3;
}

// Each element reaches the program as one argument, blanks included. A failed command is only
// printed; the caller goes on with its next step.
void timedatectl(const std::vector<std::string>& arguments, const char* failure, const char* caller, int line)
{
    std::vector<std::string> argv = {"timedatectl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (tvswitch::commandRunner().run(argv).exitStatus != 0)
        printConsole(1, failure, caller, line);
}

// Both formats take a function name and then a line number, in the order timedatectl passes them.
constexpr const char* kNtpFailure = "Info: System call failed in %s: Line %d.\n";
constexpr const char* kCallFailure = "Info: system call failed in %s: Line %d.\n";

// Servers and poll interval into timesyncd's file, replaced by rename.
bool writeTimesyncdConf(const SystemTimeData& settings)
{
    std::string path = serverPath(kTimesyncdConf);
    // The file is edited, never created: if it can't be opened, the result is false and nothing is
    // written.
    std::ifstream in(path);
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    return tvswitch::replaceFile(path, editTimesyncdConf(text.str(), settings.sntpServerIp,
                                                         settings.redundantSntpServerIp, settings.sntpServerInterval));
}

int loadAndDecode(ApplicationState& state, int row)
{
    state.time.document.reset(loadConfigurationFromJsonFile(kFolderConfig, row));
    if (!state.time.document)
        return -1;
    if (decodeSystemTimeConfig(state, state.time.document.get()) != 0) {
        // A refused file must not stay loaded, or the next get would skip loading and report
        // settings that were never decoded.
        state.time.document.reset();
        return -1;
    }
    return 0;
}

} // namespace

int startupSystemTimeConfig(ApplicationState& state, int row)
{
    state.time.document.reset(loadConfigurationFromJsonFile(kFolderConfig, row));
    if (!state.time.document)
        return -1;
    state.time.startupMark = 1;
    // The request is the state's own document. That works because commit moves its ownership and
    // doesn't free it.
    int result = setSystemTimeConfig(state.time.document.get(), state, row);
    // Needed for the paths on which the set returns without clearing the mark: a refusal and SNTP
    // in use.
    state.time.startupMark = 0;
    return result;
}

int setSystemTimeConfig(json_t* request, ApplicationState& state, int row)
{
    constexpr const char* kSet = "setSystemTimeConfig()";
    SystemTimeData settings;
    if (decodeTimeSettings(request, settings) != 0)
        return -1;
    // Time and date texts are checked only when they will be used. With SNTP on, or at start-up,
    // empty texts are accepted.
    bool setsClock = !settings.useSntp && !state.time.startupMark;
    if (setsClock && !timeReads(settings.systemTime)) {
        failed(8098, "Error decoding systemtime!", kSet);
        return -1;
    }
    if (setsClock && !dateReads(settings.systemDate)) {
        failed(8099, "Error decoding systemdate!", kSet);
        return -1;
    }
    // From here on the state has changed. Failing commands no longer alter the result.
    commit(state, std::move(settings));
    const SystemTimeData& time = state.time;
    const char* zone = timezoneName(time.timezoneOffset);
    // Comes first on both paths: timedatectl refuses set-time while synchronisation is on, and
    // with SNTP the off and on make the client start with the edited file.
    timedatectl({"set-ntp", "off"}, kNtpFailure, "setSystemTimeConfig", __LINE__);
    if (time.useSntp) {
        writeEventLog(5, kLogPublic, 35, "Retrieving Systemtime by SNTP!", kSet);
        if (!writeTimesyncdConf(time))
            printConsole(1, kCallFailure, "setSystemTimeConfig", __LINE__);
        timedatectl({"set-ntp", "on"}, kNtpFailure, "setSystemTimeConfig", __LINE__);
        timedatectl({"set-timezone", zone}, kCallFailure, "setSystemTimeConfig", __LINE__);
        // The get replaces the time and date texts with the local time, and its result becomes the
        // result of the set.
        return getSystemTimeConfig(state, row);
    }
    if (state.time.startupMark) {
        // The stored file applied at start leaves the clock alone.
        state.time.startupMark = 0;
        return 0;
    }
    writeEventLog(5, kLogPublic, 36, "Setting Systemtime!", kSet);
    // The zone goes before the time because set-time takes local time: 08:15 at +5.5 means 02:45
    // UTC.
    timedatectl({"set-timezone", zone}, kCallFailure, "setSystemTimeConfig", __LINE__);
    timedatectl({"set-time", time.systemDate + " " + time.systemTime}, kCallFailure, "setSystemTimeConfig", __LINE__);
    return 0;
}

int getSystemTimeConfig(ApplicationState& state, int row)
{
    constexpr const char* kGet = "getSystemTimeConfig()";
    if (!state.time.document) {
        printConsole(1, "SystemTimeConfig in getFunktion nicht geladen?\n");
        if (loadAndDecode(state, row) != 0)
            return -1;
    }
    struct sysinfo system {};
    if (::sysinfo(&system) != 0) {
        failed(8086, "Error retrieving uptime!", kGet);
        return -1;
    }
    std::time_t now = std::chrono::system_clock::to_time_t(tvswitch::clockSource().wall());
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        failed(8085, "Error getting time-settings!", kGet);
        return -1;
    }
    char text[32];
    // Both system calls have succeeded by now, so an error in either leaves these three fields as
    // they were.
    state.time.upTime = static_cast<int>(system.uptime);
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    state.time.systemTime = text;
    // tm_year counts from 1900 and tm_mon from 0: 125 and 2 give 2025-03.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    state.time.systemDate = text;
    return 0;
}

// Changes the state only. The time and date texts are limited in length here but not tested for
// their form.
int decodeSystemTimeConfig(ApplicationState& state, json_t* value)
{
    SystemTimeData settings;
    if (decodeTimeSettings(value, settings) != 0)
        return -1;
    commit(state, std::move(settings));
    return 0;
}

json_t* encodeSystemTimeConfig(ApplicationState& state, int)
{
    const SystemTimeData& time = state.time;
    // json_pack copies the texts, so the temporary offset string may end with this statement. The
    // caller owns the result.
    json_t* value = json_pack("{s:i, s:s, s:s, s:b, s:s, s:s, s:i, s:i, s:i, s:i, s:s}", kKeys[0], time.upTime,
                              kKeys[1], time.systemTime.c_str(), kKeys[2], time.systemDate.c_str(), kKeys[3],
                              time.useSntp != 0, kKeys[4], time.sntpServerIp.c_str(), kKeys[5],
                              time.redundantSntpServerIp.c_str(), kKeys[6], time.sntpServerInterval, kKeys[7],
                              time.sntpThresholdMin, kKeys[8], time.sntpThresholdMax, kKeys[9], time.sntpVlanId,
                              kKeys[10], timezoneOffsetText(time.timezoneOffset).c_str());
    if (!value)
        failed(8029, "Error packing data to JSON!", "encodeSystemTimeConfig()");
    return value;
}

// Drops the document, so a later get loads the file again; the decoded settings stay in the state.
int freeSystemTimeConfig(ApplicationState& state)
{
    state.time.document.reset();
    timedatectl({"set-ntp", "off"}, kNtpFailure, "freeSystemTimeConfig", __LINE__);
    return 0;
}
