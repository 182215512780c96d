// The accessConfig object. Files the web server reads (its port link, the certificate lines) are
// replaced by rename; certificate names are single file names. The watch of the web server only
// reads the unit state in its thread; the fallback runs on the main loop.
#include "AccessConfig.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "ConfigTable.h"
#include "EventLog.h"
#include "Format.h"
#include "ManagementActions.h"
#include "ServerPaths.h"
#include "WebServerWatcher.h"

#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/replaceFile.h"
#include "tvSwitch/services.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// "ERROR: <function>: Line <n>", the console line of a failed step.
void consoleError(const char* function, int line)
{
    printConsole(7, "ERROR: %s: Line %d\n", function, line);
}

constexpr const char* kUnit = "lighttpd.service";
// The unit name as it appears in a D-Bus object path, where systemd writes the dot as "_2e", its
// hexadecimal code.
constexpr const char* kUnitObject = "lighttpd_2eservice";
constexpr int kStop = 1;
constexpr int kRestart = 2;
constexpr int kResetFailed = 3;

constexpr const char* kWebFolder = "/data/etc/lighttpd/";
constexpr const char* kUploadFolder = "/data/httpaccess/";
constexpr const char* kPortLink = "/data/etc/lighttpd/serverPort.conf";
constexpr const char* kBuiltInCertificate = "/etc/lighttpd/certs/lighttpd.pem";
constexpr size_t kNameKept = 255;
constexpr int kRedirectHardwareType = 14;

// The port file linked for each httpSetting (link targets are the device's paths).
constexpr const char* kPortFiles[] = {
    "/data/etc/lighttpd/serverPortHttp.conf",
    "/data/etc/lighttpd/serverPortHttps.conf",
    "/data/etc/lighttpd/serverPortHttpAndHttps.conf",
    "/data/etc/lighttpd/serverPortHttpsRedirect.conf",
};
// These two are indexes into kPortFiles, as is every httpSetting; the order of that table must
// therefore not change.
constexpr int kHttpAndHttps = 2;
constexpr int kRedirect = 3;

// The certificate line of the three HTTPS-capable port files.
struct CertificateLine {
    // The line is counted from 0, because changePaths skips that many newlines: 2 means the third
    // line. The indent is the number of blanks before the setting. Both must match the layout of
    // the port files, as the line is replaced without looking at its content.
    const char* file;
    int line;
    int indent;
};
constexpr CertificateLine kCertificateLines[] = {
    {"/data/etc/lighttpd/serverPortHttps.conf", 2, 0},
    {"/data/etc/lighttpd/serverPortHttpAndHttps.conf", 4, 2},
    {"/data/etc/lighttpd/serverPortHttpsRedirect.conf", 9, 8},
};

WebServerActions defaultActions()
{
    WebServerActions actions;
    actions.setUnit = [](int command) { return sdbusSetCommand(kUnit, command); };
    actions.unitState = [] { return sdbusGetServiceStatus(kUnitObject); };
    return actions;
}

// One changeable set for the process. Callers fetch it anew for each use, so a replacement made
// through webServerActions takes effect at once.
WebServerActions& actions()
{
    static WebServerActions current = defaultActions();
    return current;
}

WebServerWatcher& watcher()
{
    // The lambda asks for the actions at each call, so the watcher, created only once, also
    // follows a later replacement.
    static WebServerWatcher watch([] { return actions().unitState(); });
    return watch;
}

bool exists(const std::string& path)
{
    // lstat looks at the entry itself, so a symbolic link counts as existing even when its target
    // is gone.
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// One file name below a folder: no path separator, quote, blank or control character.
bool certificateNameAllowed(std::string_view name)
{
    // The name is appended to folder paths that are renamed and deleted; an empty name or a dot
    // name would mean a folder instead of a file.
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        // As a signed char, bytes from 0x80 up would be negative and refused as control
        // characters; unsigned, the bytes of UTF-8 letters pass.
        auto byte = static_cast<unsigned char>(c);
        // A slash would lead out of the folder, and a quote would end the quoted path that
        // changePaths writes into the port files.
        if (c == '/' || c == '"' || byte <= ' ' || byte == 0x7f)
            return false;
    }
    return true;
}

// Every field but the document.
void copyFields(const AccessData& from, AccessData& to)
{
    // A new setting must be added here too, or decodeAccessConfig loses its value on the way from
    // the working copy and setAccessConfig can't compare it. The document is left out, so it stays
    // owned by the state.
    to.activateSsh = from.activateSsh;
    to.activateWebApp = from.activateWebApp;
    to.webAppLoginTimeout = from.webAppLoginTimeout;
    to.activatePing = from.activatePing;
    to.activateConsole = from.activateConsole;
    to.activateConfigMode = from.activateConfigMode;
    to.activateUsb = from.activateUsb;
    to.httpSetting = from.httpSetting;
    to.useHttpsCert = from.useHttpsCert;
    to.httpsCertFilename = from.httpsCertFilename;
}

// The forms differ in their number of keys: five in Oldest, eight in Older, ten in Current.
enum class Form { None, Oldest, Older, Current };

// The value in the first form it fits, strictly; the requested ping and the name apart.
Form unpackAccess(json_t* value, AccessData& c, int& ping, const char*& name)
{
    // The "!" makes jansson refuse an object with further keys, so a value fits one form at most.
    // A failed attempt may already have written some fields, which is why the caller passes a
    // working copy. The name is not copied: it points into value and lasts only as long as that
    // does.
    if (json_unpack(value, "{s:b, s:b, s:i, s:b, s:b, s:b, s:b, s:i, s:b, s:s !}", "activateSsh", &c.activateSsh,
                    "activateWebApp", &c.activateWebApp, "webAppLoginTimeout", &c.webAppLoginTimeout, "activatePing",
                    &ping, "activateConsole", &c.activateConsole, "activateConfigMode", &c.activateConfigMode,
                    "activateUsb", &c.activateUsb, "httpSetting", &c.httpSetting, "useHttpsCert", &c.useHttpsCert,
                    "httpsCertFilename", &name)
        == 0)
        return Form::Current;
    if (json_unpack(value, "{s:b, s:b, s:i, s:b, s:b, s:b, s:b, s:i !}", "activateSsh", &c.activateSsh,
                    "activateWebApp", &c.activateWebApp, "webAppLoginTimeout", &c.webAppLoginTimeout, "activatePing",
                    &ping, "activateConsole", &c.activateConsole, "activateConfigMode", &c.activateConfigMode,
                    "activateUsb", &c.activateUsb, "httpSetting", &c.httpSetting)
        == 0)
        return Form::Older;
    if (json_unpack(value, "{s:b, s:b, s:i, s:b, s:b !}", "activateSsh", &c.activateSsh, "activateWebApp",
                    &c.activateWebApp, "webAppLoginTimeout", &c.webAppLoginTimeout, "activatePing", &ping,
                    "activateConsole", &c.activateConsole)
        == 0)
        return Form::Oldest;
    return Form::None;
}

// The first check that fails: its code and key; 0 when all pass.
int refusal(const AccessData& c, const char*& key)
{
    struct Check {
        bool refused;
        int code;
        const char* key;
    };
    // The order is the order of precedence: a value that turns the web interface off and also has
    // httpSetting 7 is answered with 12159. The unsigned cast refuses negative settings as well,
    // since -1 becomes a huge number; this range check is what keeps portFileOf inside its table.
    const Check checks[] = {
        {!c.activateWebApp, 12159, "KEY_ACCESS_GUI_MAY_NOT_BE_DISABLED"},
        {static_cast<unsigned>(c.httpSetting) > 3u, 12250, "KEY_ACCESS_INVALID_HTTPSETTING_VALUE"},
        {c.activateConsole != 0, 12157, "KEY_ACCESS_CLI_FAILURE"},
        {c.activateSsh != 0, 12156, "KEY_ACCESS_SSH_FAILURE"},
    };
    for (const Check& check : checks) {
        if (check.refused) {
            key = check.key;
            return check.code;
        }
    }
    return 0;
}

// Saves the state as it is now, in the current form. If the row is unknown or encoding failed,
// nothing is written and the stored file stays as it was.
void storeAccessConfig(ApplicationState& state)
{
    int row = objectRowOf("setAccessConfig");
    JsonPtr value(encodeAccessConfig(state, 0));
    if (row >= 0 && value)
        saveConfigurationToJsonFile(state, value.get(), row, kFolderConfig);
}

// The port file of an httpSetting, the redirect file for both modes on hardware type 14.
const char* portFileOf(int httpSetting)
{
    // For example setting 2 on hardware type 14 links the file of setting 3; the stored
    // httpSetting itself stays 2.
    if (httpSetting == kHttpAndHttps && deviceInfo.eepromData.hwType == kRedirectHardwareType)
        return kPortFiles[kRedirect];
    return kPortFiles[httpSetting];
}

// The link is made under a temporary name and renamed over the old one.
void linkPortFile(int httpSetting)
{
    std::string link = serverPath(kPortLink);
    // A temporary link left by an interrupted run is removed first, because symlink fails when the
    // name exists. The rename then swaps the link in one step, so the web server finds either the
    // old or the new one.
    std::string temporary = link + ".tmp";
    ::unlink(temporary.c_str());
    if (::symlink(portFileOf(httpSetting), temporary.c_str()) != 0
        || ::rename(temporary.c_str(), link.c_str()) != 0) {
        ::unlink(temporary.c_str());
        printConsole(7, "Info: symlink for lighttpd failed in %s\n", __func__);
    }
}

void pointCertificateLinesTo(const std::string& certificate)
{
    // All three files are changed, whichever is linked now, so a later change of httpSetting needs
    // only a new link.
    for (const CertificateLine& c : kCertificateLines)
        changePaths(serverPath(c.file), certificate, c.line, c.indent);
}

// An upload becomes the installed certificate; across file systems by a copy.
bool moveFile(const std::string& from, const std::string& to)
{
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    // errno must be read right after the rename, before another call can change it. Only EXDEV,
    // source and target on different file systems, leads to the copy; the upload is removed only
    // once the copy has succeeded.
    if (errno != EXDEV || osCopyFile(from, to) != 0) {
        consoleError(__func__, __LINE__);
        return false;
    }
    ::unlink(from.c_str());
    return true;
}

// The certificate part of a set. Result: whether the web server must restart.
bool applyCertificate(AccessData& a, const AccessData& saved, bool restart)
{
    std::string upload = serverPath(kUploadFolder) + a.httpsCertFilename;
    std::string installed = serverPath(kWebFolder) + a.httpsCertFilename;
    // Compares with the snapshot taken before decoding. A changed setting has three outcomes: back
    // to the built-in certificate, a new upload installed, or a file already installed put to use.
    // If neither file exists, the change is undone.
    if (a.useHttpsCert != saved.useHttpsCert || a.httpsCertFilename != saved.httpsCertFilename) {
        if (!a.useHttpsCert) {
            // The port files are pointed to the built-in certificate before the uploaded ones are
            // deleted, so they don't name a deleted file in between.
            pointCertificateLinesTo(kBuiltInCertificate);
            searchAndDeletePemFile();
            return true;
        }
        if (exists(upload)) {
            moveFile(upload, installed);
            // The previous certificate goes only if its name differs; with the same name this
            // would delete the file just moved into place. "none" stands for no file.
            if (saved.httpsCertFilename != "none" && saved.httpsCertFilename != a.httpsCertFilename)
                ::unlink((serverPath(kWebFolder) + saved.httpsCertFilename).c_str());
            // Written without serverPath, because the web server reads this line and needs the
            // path as the device has it.
            pointCertificateLinesTo(std::string(kWebFolder) + a.httpsCertFilename);
            return true;
        }
        if (exists(installed)) {
            pointCertificateLinesTo(std::string(kWebFolder) + a.httpsCertFilename);
            return true;
        }
        // Both fields go back to the saved values and event 12283 asks for the file. The result is
        // then only what the httpSetting change had already decided.
        a.useHttpsCert = saved.useHttpsCert;
        a.httpsCertFilename = saved.httpsCertFilename;
        writeEventLog(3, kLogReplyHeader, 12283, "KEY_UPLOAD_HTTPS_CERT_FILE", "setCertFile()");
        return restart;
    }
    if (a.useHttpsCert && exists(upload)) {
        // The same name uploaded again: only new content restarts the web server.
        if (checkFilesAreIdentical(upload, installed) != 0) {
            moveFile(upload, installed);
            return true;
        }
        ::unlink(upload.c_str());
    }
    return restart;
}

// A successful restart command doesn't prove that the server stays up, for instance with an
// unusable certificate. The watcher therefore follows the unit, and serveWebServerFallback acts on
// its finding later.
void restartWebServer()
{
    if (actions().setUnit(kRestart) != 0) {
        consoleError(__func__, __LINE__);
        return;
    }
    if (!watcher().watch())
        printConsole(7, "Fehler beim Erstellen des Threads.\n");
}

} // namespace

WebServerActions& webServerActions()
{
    return actions();
}

void resetWebServerActions()
{
    // The watcher is stopped before the actions are replaced, because it calls them. Taking the
    // fallback discards a result that would otherwise reach the next user of the watcher.
    watcher().stop();
    watcher().takeFallback();
    actions() = defaultActions();
}

int startupAccessConfig(ApplicationState& state, int row)
{
    // The state owns the loaded document; setAccessConfig only borrows it. A missing file gives -1
    // and leaves the other settings untouched.
    state.access.document.reset(loadConfigurationFromJsonFile(kFolderConfig, row));
    if (!state.access.document)
        return -1;
    return setAccessConfig(state.access.document.get(), state, row);
}

int setAccessConfig(json_t* value, ApplicationState& state, int)
{
    AccessData saved;
    // The snapshot has to be taken before decoding, which overwrites the state; the comparisons
    // below decide from it what to change on the system. A refused value returns before any system
    // setting is touched.
    copyFields(state.access, saved);
    if (decodeAccessConfig(state, value) != 0)
        return -1;
    AccessData& a = state.access;
    // The kernel setting is inverted: "0" answers pings, "1" ignores them. The decoded value is
    // used, which can differ from the requested one while PROFINET is enabled.
    if (managementActions().writeIcmpEchoIgnoreAll(a.activatePing ? "0" : "1") != 0)
        printConsole(7, "Info: Could not update system setting to %s all pings in %s\n",
                     a.activatePing ? "receive" : "ignore", __func__);
    bool restart = false;
    if (a.httpSetting != saved.httpSetting) {
        linkPortFile(a.httpSetting);
        restart = true;
    }
    // A new port link and a new certificate together cause one restart, because the flag is passed
    // through applyCertificate.
    if (applyCertificate(a, saved, restart))
        restartWebServer();
    return 0;
}

int getAccessConfig(ApplicationState& state, int row)
{
    return state.access.document ? 0 : loadObjectDocument(state, row, state.access.document);
}

// Works on a copy, so a refused value leaves the state as it was: unpack, fill in what older forms
// lack, check, then copy back. Ping is handled apart, because PROFINET can overrule it without
// refusing the rest.
int decodeAccessConfig(ApplicationState& state, json_t* value)
{
    constexpr const char* reference = "decodeAccessConfig()";
    AccessData& a = state.access;
    AccessData c;
    copyFields(a, c);
    int ping = a.activatePing;
    const char* name = nullptr;
    Form form = unpackAccess(value, c, ping, name);
    // The name is set only in the current form, so the form must be tested first; otherwise a null
    // pointer would be read as a name.
    if (form == Form::None || (form == Form::Current && !certificateNameAllowed(name))) {
        writeEventLog(3, kLogPrivate, 12031, "Error unpacking JSON!", reference);
        return -1;
    }
    if (form == Form::Current) {
        c.httpsCertFilename = std::string(name).substr(0, kNameKept);
    } else {
        c.useHttpsCert = 0;
        c.httpsCertFilename = "none";
    }
    // The oldest form lacks these three keys. They get fixed start values instead of whatever the
    // state held before.
    if (form == Form::Oldest) {
        c.activateConfigMode = deviceInfo.configModeSupported;
        c.activateUsb = 1;
        c.httpSetting = kHttpAndHttps;
    }
    // On a device without config mode a requested 1 becomes 0 silently, without an event.
    c.activateConfigMode = deviceInfo.configModeSupported && c.activateConfigMode ? 1 : 0;
    const char* key = nullptr;
    if (int code = refusal(c, key); code != 0) {
        writeEventLog(3, kLogReplyHeader, code, key, reference);
        return -1;
    }
    // The old ping value is put back so that the copy doesn't change it; the request is judged
    // afterwards. With PROFINET enabled, stored 1 and requested 0, ping stays 1 and event 12268 is
    // written, yet the other settings are kept and the result is 0.
    c.activatePing = a.activatePing;
    copyFields(c, a);
    if (ping != a.activatePing) {
        if (state.profinet.profinetEnabled) {
            a.activatePing = 1;
            writeEventLog(3, kLogReplyHeader, 12268, "KEY_ACCESS_APPLY_ERROR_PROFINET_ENABLED", reference);
        } else {
            a.activatePing = ping;
        }
    }
    // An older form is stored back in the current one; never from a scratch record.
    if (form != Form::Current && !state.scratch)
        storeAccessConfig(state);
    return 0;
}

json_t* encodeAccessConfig(ApplicationState& state, int)
{
    const AccessData& a = state.access;
    // Holds the same ten keys as the current form in unpackAccess. A key added only here would
    // make the stored file unreadable, as that form allows no others. The caller owns the returned
    // object.
    json_t* value = json_pack("{s:b, s:b, s:i, s:b, s:b, s:b, s:b, s:i, s:b, s:s}", "activateSsh", a.activateSsh,
                              "activateWebApp", a.activateWebApp, "webAppLoginTimeout", a.webAppLoginTimeout,
                              "activatePing", a.activatePing, "activateConsole", a.activateConsole,
                              "activateConfigMode", a.activateConfigMode, "activateUsb", a.activateUsb, "httpSetting",
                              a.httpSetting, "useHttpsCert", a.useHttpsCert, "httpsCertFilename",
                              a.httpsCertFilename.c_str());
    if (!value)
        writeEventLog(3, kLogPrivate, 12029, "Error packing data to JSON!", "encodeAccessConfig()");
    return value;
}

int freeAccessConfig(ApplicationState& state)
{
    state.access.document.reset();
    // The watcher ends before the unit is stopped, so it is no longer watching when the server
    // goes down on purpose.
    watcher().stop();
    if (actions().setUnit(kStop) != 0)
        consoleError(__func__, __LINE__);
    return 0;
}

void serveWebServerFallback(ApplicationState& state)
{
    if (watcher().takeFallback())
        setCertFile(state);
}

void waitForWebServerWatch()
{
    watcher().wait();
}

// Replaces one whole line by its number and writes the file anew. Any failure, including a file
// with too few lines, returns -1 before the file is replaced.
int changePaths(const std::string& file, const std::string& certificate, int line, int indent)
{
    // Indent 0 needs its own format: with width 0, "%*s" would still print the blank it is given.
    // With indent 2 that blank is padded to two.
    std::string text = indent == 0 ? formatText("ssl.pemfile = \"%s\"", certificate.c_str())
                                   : formatText("%*sssl.pemfile = \"%s\"", indent, " ", certificate.c_str());
    std::ifstream in(file, std::ios::binary);
    struct stat status {};
    if (!in || ::stat(file.c_str(), &status) != 0) {
        consoleError(__func__, __LINE__);
        return -1;
    }
    std::ostringstream whole;
    whole << in.rdbuf();
    std::string content = whole.str();
    size_t start = 0;
    for (int n = 0; n < line && start != std::string::npos; ++n) {
        start = content.find('\n', start);
        start = start == std::string::npos ? start : start + 1;
    }
    // start equals the size when the file's last newline was the one just skipped, so there is no
    // line left to replace.
    if (start == std::string::npos || start >= content.size()) {
        consoleError(__func__, __LINE__);
        return -1;
    }
    size_t end = content.find('\n', start);
    size_t oldLength = (end == std::string::npos ? content.size() : end) - start;
    // A shorter text is filled with blanks to the old length: 30 characters over 40 get 10 blanks.
    // A longer one makes the file grow.
    if (text.size() < oldLength)
        text.append(oldLength - text.size(), ' ');
    content.replace(start, end == std::string::npos ? std::string::npos : end + 1 - start, text + "\n");
    // The permission bits read above are passed on, so the new file keeps the mode of the old one.
    if (!tvswitch::replaceFile(file, content, status.st_mode & 07777)) {
        consoleError(__func__, __LINE__);
        return -1;
    }
    return 0;
}

// A file that can't be opened also gives -1, so applyCertificate treats it as different and
// installs the upload.
int checkFilesAreIdentical(const std::string& a, const std::string& b)
{
    std::ifstream first(a, std::ios::binary);
    std::ifstream second(b, std::ios::binary);
    if (!first || !second) {
        consoleError(__func__, __LINE__);
        return -1;
    }
    std::ostringstream x, y;
    x << first.rdbuf();
    y << second.rdbuf();
    return x.str() == y.str() ? 0 : -1;
}

void setCertFile(ApplicationState& state)
{
    // The file is deleted while the state still has its name, before that becomes "none". The
    // reset of the failed state precedes the restart, because systemd can refuse to start a unit
    // that failed too often. The restart is sent directly, not through restartWebServer, so this
    // fallback starts no new watch that could lead to another one.
    AccessData& a = state.access;
    ::unlink((serverPath(kWebFolder) + a.httpsCertFilename).c_str());
    pointCertificateLinesTo(kBuiltInCertificate);
    a.useHttpsCert = 0;
    a.httpsCertFilename = "none";
    storeAccessConfig(state);
    if (actions().setUnit(kResetFailed) != 0)
        consoleError(__func__, __LINE__);
    if (actions().setUnit(kRestart) != 0)
        consoleError(__func__, __LINE__);
    writeEventLog(3, kLogReplyHeader, 12284, "KEY_RESET_LIGHTTPD", "setCertFile()");
}

void searchAndDeletePemFile()
{
    std::string folder = serverPath(kWebFolder);
    // The names are gathered first and deleted after the folder is closed, because deleting while
    // reading can affect which entries readdir returns. ".pem" may stand anywhere in the name, so
    // "a.pem.old" goes too.
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (std::string_view(entry->d_name).find(".pem") != std::string_view::npos)
                found.push_back(folder + entry->d_name);
        ::closedir(dir);
    }
    for (const std::string& file : found)
        ::unlink(file.c_str());
}
