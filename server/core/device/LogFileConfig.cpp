// The logFileConfig object. A request is decoded into a copy and committed only once its
// worker has started, so neither the event log's medium nor the slow cycle's view of the
// forwarding ever follows a refused request. The worker runs pkill, pgrep and syslogd as
// argument vectors; the server address is a checked dotted IPv4 address.
#include "LogFileConfig.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "EventLog.h"
#include "IpAddressText.h"
#include "JobSlot.h"
#include "Media.h"
#include "ServerPaths.h"

#include "tvSwitch/seams/Clock.h"
#include "tvSwitch/seams/CommandRunner.h"

#include <unistd.h>

#include <chrono>
#include <vector>

namespace {

constexpr const char* kPublicLog = "/tmp/logs/logfile.csv";
constexpr const char* kWorker = "setLogFileConfig()";
constexpr const char* kDecode = "decodeLogFileConfig()";
constexpr size_t kAddressMax = 15;
constexpr size_t kFileNameMax = 50;

// True when the command ended with exit status 0. For pgrep and pkill that means a matching
// process was found, so false is an ordinary answer there and not an error.
bool run(const std::vector<std::string>& argv)
{
    return tvswitch::commandRunner().run(argv).exitStatus == 0;
}

bool publicLogExists()
{
    return ::access(serverPath(kPublicLog).c_str(), F_OK) == 0;
}

// Goes to the console and not to the event log, because a pkill that finds no process is an
// expected outcome.
void noSyslogd(const char* caller, int line)
{
    printConsole(6, "Info: system call failed in %s: Line %d. Maybe no syslogd running-->No Issue\n", caller, line);
}

// The event is written before pkill runs, so it appears even if pkill then finds nothing. Both
// callers therefore ask pgrep first.
void stopSyslogd(const char* caller)
{
    writeEventLog(6, kLogPublic, 4075, "Stopping logging to syslog-Server!", kWorker);
    if (!run({"pkill", "syslogd"}))
        noSyslogd(caller, __LINE__);
}

// The request into a fresh record: the full form, without "logFileName", or without
// "logToMedia" too; then the medium and the forwarding address are checked.
int decodeSettings(const ApplicationState& state, json_t* value, LogFileData& out)
{
    // These defaults stand for members that a shorter form leaves out. The two text pointers are
    // borrowed from value, so the texts are copied into strings before this function returns.
    int logOnServer = 0;
    int logToMedia = 0;
    const char* address = nullptr;
    const char* fileName = "";
    // The forms are tried from the longest to the shortest. Unpacking ignores extra members, so
    // trying the shortest first would accept a full request and lose its medium and file name.
    // logOnServer must be a JSON boolean; the number 1 fails in each form.
    if (json_unpack(value, "{s:b, s:i, s:s, s:s}", "logOnServer", &logOnServer, "logToMedia", &logToMedia,
                    "logOnServerIp", &address, "logFileName", &fileName)
            != 0
        && json_unpack(value, "{s:b, s:i, s:s}", "logOnServer", &logOnServer, "logToMedia", &logToMedia,
                       "logOnServerIp", &address)
               != 0
        && json_unpack(value, "{s:b, s:s}", "logOnServer", &logOnServer, "logOnServerIp", &address) != 0) {
        writeEventLog(3, kLogPrivate, 4031, "Error unpacking JSON!", "decodeLogFileConfig()-unpacking JSON");
        return -1;
    }
    // The permission is checked before the mount, so a stick that is not permitted is not mounted.
    // Mounting is itself the test that the medium is present.
    if (logToMedia == 2 && !state.access.activateUsb) {
        writeEventLog(3, kLogReplyHeader, 4226, "KEY_USB_DISABLED", kDecode);
        return -1;
    }
    if (logToMedia == 2 && mountUsbStick() != 0) {
        writeEventLog(3, kLogReplyHeader, 4226, "KEY_MISSING_USB", kDecode);
        return -1;
    }
    if (logToMedia == 1 && mountSdCard() != 0) {
        writeEventLog(3, kLogReplyHeader, 4227, "KEY_MISSING_SD", kDecode);
        return -1;
    }
    // The text is cut before it is checked, so what isDottedQuad accepts is exactly what is stored
    // and handed to syslogd. With forwarding off the address is not checked and may be empty.
    std::string server = std::string(address).substr(0, kAddressMax);
    // The address becomes syslogd's argument.
    if (logOnServer && !isDottedQuad(server)) {
        writeEventLog(3, kLogReplyHeader, 4152, "KEY_IP_INVALID", kDecode);
        return -1;
    }
    // The output is written only after the last check, so a failure leaves it as the caller passed
    // it.
    out.logOnServer = logOnServer != 0;
    out.logToMedia = logToMedia;
    out.logOnServerIp = server;
    out.logFileName = std::string(fileName).substr(0, kFileNameMax);
    return 0;
}

void commit(ApplicationState& state, LogFileData&& settings)
{
    // Freshly decoded settings own no document, so the loaded one is carried over first. Without
    // this the assignment would free it, and during getLogFileConfig and startup it is the very
    // JSON value being decoded.
    settings.document = std::move(state.logFile.document);
    state.logFile = std::move(settings);
}

// The event log copies public entries to the medium while it mounts; the USB stick also needs
// the access settings' permission as it stands now.
void applyLogMedium(const ApplicationState& state)
{
    bool usbAllowed = state.access.activateUsb != 0;
    // The callback captures a copied flag and not the state, so it does not depend on the state's
    // lifetime. A later change of the USB permission takes effect when this function runs again.
    setLogToMedia(state.logFile.logToMedia, [usbAllowed](int medium) {
        return medium == 1 ? mountSdCard() == 0 : usbAllowed && mountUsbStick() == 0;
    });
}

} // namespace

JobSlot& syslogdSlot()
{
    // Allocated once and not deleted, so a worker still running at program exit does not meet a
    // destroyed slot.
    static JobSlot* slot = new JobSlot;
    return *slot;
}

void startSyslogdThread(const SyslogForwarding& copy)
{
    // With forwarding off, pgrep decides whether there is anything to stop, which keeps event 4075
    // out of the log when no syslogd runs.
    if (!copy.logOnServer) {
        if (run({"pgrep", "syslogd"}))
            stopSyslogd("startSyslogdThread");
        return;
    }
    // The old process is stopped before the new one starts, so a changed address takes effect.
    // Finding none to stop does not end the work.
    if (run({"pkill", "syslogd"}))
        writeEventLog(6, kLogPublic, 4075, "Stopping logging to syslog-Server!", kWorker);
    else
        noSyslogd("startSyslogdThread", __LINE__);
    if (!run({"syslogd", "-R", copy.logOnServerIp})) {
        writeEventLog(3, kLogPrivate, 4076, "Error starting syslogd!", kWorker);
        return;
    }
    tvswitch::clockSource().sleepFor(std::chrono::milliseconds(100));
    writeEventLog(6, kLogPublic, 4077, "Started logging to syslog-Server!", kWorker);
}

int startupLogFileConfig(ApplicationState& state, int row)
{
    // Loading the document here makes getLogFileConfig, called by the set below, skip its own load
    // and decode. The set then decodes this same document and starts the worker.
    state.logFile.document.reset(loadConfigurationFromJsonFile(kFolderConfig, row));
    if (!state.logFile.document)
        return -1;
    // This event must come before the set: writing it creates the log, so getLogFileConfig does
    // not find it missing and report event 4164.
    if (!publicLogExists())
        writeEventLog(6, kLogPublic, 4041, "Created new Logfile!", "getLogFileConfig()");
    return setLogFileConfig(state.logFile.document.get(), state, row);
}

int setLogFileConfig(json_t* request, ApplicationState& state, int row)
{
    // The stored configuration is loaded first if needed, so a refused request still leaves the
    // state with the settings from the file.
    if (getLogFileConfig(state, row) != 0)
        return -1;
    LogFileData settings;
    if (decodeSettings(state, request, settings) != 0)
        return -1;
    // The worker gets its own copy because settings is moved into the state below while the worker
    // may already be running.
    SyslogForwarding copy{settings.logOnServer, settings.logOnServerIp};
    switch (syslogdSlot().start([copy] { startSyslogdThread(copy); })) {
    case JobSlot::Start::busy:
        return -1;
    case JobSlot::Start::noThread:
        writeEventLog(3, kLogPrivate, 4142, "Error creating Thread to start syslogd!", "setLogFileConfig()");
        return -1;
    case JobSlot::Start::started:
        break;
    }
    // Reached only with the worker started. It reads nothing from the state, so committing after
    // the start does not race with it.
    commit(state, std::move(settings));
    applyLogMedium(state);
    return 0;
}

int getLogFileConfig(ApplicationState& state, int row)
{
    if (!publicLogExists()) {
        // The count is cleared before the event is written, so the new file's first line counts as
        // 1.
        clearPublicLogLineCount();
        writeEventLog(3, kLogPublic, 4164, "Created new Logfile due to error!", "getLogFileConfig()");
    }
    // The document doubles as the mark that the configuration is loaded. It is dropped again when
    // decoding fails, so the next call retries instead of taking the defaults for loaded settings.
    if (!state.logFile.document) {
        state.logFile.document.reset(loadConfigurationFromJsonFile(kFolderConfig, row));
        if (!state.logFile.document || decodeLogFileConfig(state, state.logFile.document.get()) != 0) {
            writeEventLog(3, kLogPrivate, 4078, "Error reading logfile-configuration!", "getLogFileConfig()");
            state.logFile.document.reset();
            return -1;
        }
        applyLogMedium(state);
    }
    return 0;
}

// Changes the state but neither starts a worker nor switches the event log's medium; callers do
// that. Decoding may still mount the chosen medium as part of its check.
int decodeLogFileConfig(ApplicationState& state, json_t* value)
{
    LogFileData settings;
    if (decodeSettings(state, value, settings) != 0)
        return -1;
    commit(state, std::move(settings));
    return 0;
}

json_t* encodeLogFileConfig(ApplicationState& state, int)
{
    // The file name given out is the fixed public log path, not the name stored from a request.
    json_t* value = json_pack("{s:b, s:i, s:s, s:s}", "logOnServer", state.logFile.logOnServer != 0, "logToMedia",
                              state.logFile.logToMedia, "logOnServerIp", state.logFile.logOnServerIp.c_str(),
                              "logFileName", kPublicLog);
    if (!value)
        writeEventLog(3, kLogPrivate, 4029, "Error packing data to JSON!", "encodeLogFileConfig()");
    return value;
}

int freeLogFileConfig(ApplicationState& state)
{
    // Only the document is dropped; the decoded fields keep their values until getLogFileConfig
    // loads the file again.
    state.logFile.document.reset();
    if (run({"pgrep", "syslogd"}))
        stopSyslogd("freeLogFileConfig");
    return 0;
}

json_t* logFileReset(json_t*, ApplicationState&)
{
    // The removal must come first; in the other order event 4040 would be deleted with the old
    // log.
    removePublicLog();
    writeEventLog(5, kLogPublic, 4040, "Logfile reset by User!", "logFileReset()");
    return json_object();
}
