// Loading, storing, copying and testing configuration files. Every write goes to a temporary
// file that is flushed and renamed over the old one, so a power cut never leaves half a file.
#include "ConfigFiles.h"

#include "ApplicationState.h"
#include "ConfigTable.h"
#include "EventLog.h"
#include "Format.h"
#include "Json.h"
#include "JsonSocket.h"
#include "ServerPaths.h"
#include "tvSwitch/replaceFile.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kGreen = "\33[32m";
constexpr const char* kRed = "\33[31m";
constexpr const char* kYellow = "\33[33m";
constexpr const char* kPlain = "\33[0m";
// Bit 2 of hardwareOptions, value 4: options 5 (binary 101) mirror to the card, options 3 (binary
// 011) do not.
constexpr unsigned kSdMirrorOption = 1u << 2;
// A save acts on two of these states only: 7 writes the one file to the card and 9 leaves the card
// alone. Any other value makes the next save attempt a full rewrite of the card.
constexpr int kMirrorSynchronised = 7;
constexpr int kMirrorOff = 9;
constexpr int kMirrorUnmounted = 2;
constexpr int kMirrorResyncFailed = 8;
constexpr int kMirrorWriteFailed = 0;

// Indexed by folder number, so the order must match the kFolder constants. The trailing slash is
// needed: configFilePath appends the file name directly, and prepareFolder creates a directory for
// each slash it finds.
constexpr const char* kFolders[] = {
    "/data/etc/zulServer/config/",
    "/sdcard/config/",
    "/data/etc/zulServer/restoreTest/config/",
    "/data/etc/zulServer/factorySettings/",
};

// Returns 0 once the card is mounted. While no mounter is set, resynchroniseSdCard treats the card
// as unmounted.
std::function<int()> sdCardMounter;

// A row of the registered object table.
bool knownRow(int row)
{
    // Loops over the rows run to kObjectRows, but the registered table decides here, so a row
    // beyond its end is refused before anything indexes it.
    return row >= 0 && static_cast<size_t>(row) < configObjects().size();
}

void okay() { printConsole(7, " %sokay%s\n", kGreen, kPlain); }
void error() { printConsole(7, " %serror%s\n", kRed, kPlain); }

bool isFolder(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Folders on the data partition are created when missing; the SD card's never are.
void prepareFolder(int folder)
{
    // resynchroniseSdCard takes the presence of this folder as the sign of a formatted card, so
    // creating it here would defeat that check.
    if (folder == kFolderSdCard)
        return;
    // Creates the path level by level, because mkdir makes only the last component: "/data/etc/"
    // gives "/data", then "/data/etc". The search starts at 1 to skip the root slash. Results are
    // ignored, since an existing folder fails too; a real failure shows when the file is written.
    std::string path = configFolderPath(folder);
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
}

// Mode and group of a stored file; the owner is root, who writes them.
struct FileAccess {
    mode_t mode = 0644;
    gid_t group = static_cast<gid_t>(-1);  // -1: the writer's group
};

FileAccess fileAccessOf(StoredFileAccess access)
{
    switch (access) {
    case StoredFileAccess::WebGroup:
        // getgrnam returns a pointer into static storage that a later call may overwrite, so the
        // group id is copied out at once.
        if (const group* web = ::getgrnam(webGroup().c_str()))
            return {0660, web->gr_gid};
        printConsole(3, "Group %s unknown: stored files keep their writer's group\n", webGroup().c_str());
        return {0660};
    case StoredFileAccess::Secret:
        return {0600};
    case StoredFileAccess::Public:
        break;
    }
    return {};
}

FileAccess accessOfRow(int row)
{
    return fileAccessOf(configObjects()[static_cast<size_t>(row)].access);
}

bool writeJsonFile(const std::string& text, const std::string& path, const FileAccess& access)
{
    // An empty text counts as a failure, so the previous file stays instead of being replaced by
    // an empty one.
    return !text.empty() && tvswitch::replaceFile(path, text, access.mode, access.group);
}

// Copies one file whole, replacing the destination by rename; mode and group go on the
// temporary file first. Result: 0 or -1.
int copyFile(const std::string& source, const std::string& destination, const FileAccess& access)
{
    printConsole(5, "osCopyFile %s to %s\n", source.c_str(), destination.c_str());
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        printConsole(3, "osCopyFile input error\n");
        return -1;
    }
    // The temporary file sits beside the destination, because rename works only within one file
    // system.
    std::string temporary = destination + ".tmp";
    int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, access.mode);
    if (out < 0) {
        ::close(in);
        printConsole(3, "osCopyFile output error\n");
        return -1;
    }
    // The mode given to open is narrowed by the umask and has no effect on a leftover temporary
    // file, so access is set explicitly, and before any content is written. If this fails, the
    // copy loop is skipped and the file is discarded below.
    bool complete = tvswitch::setFileAccess(out, access.mode, access.group);
    struct stat status {};
    ::fstat(in, &status);
    off_t offset = 0;
    while (complete && offset < status.st_size) {
        // sendfile may move less than asked and advances offset itself: of 10000 bytes, a first
        // call that moves 4096 leaves 5904 for the next. Zero or an error ends the loop, and the
        // offset check below then rejects the copy.
        ssize_t n = ::sendfile(out, in, &offset, static_cast<size_t>(status.st_size - offset));
        if (n <= 0)
            break;
    }
    // The data must reach the medium before the rename; otherwise a power cut could leave the new
    // name on incomplete content.
    complete = complete && offset == status.st_size && ::fsync(out) == 0;
    ::close(in);
    // A delayed write error may surface only at close, so it still counts against the copy.
    if (::close(out) != 0)
        complete = false;
    if (offset != status.st_size)
        printConsole(3, "osCopyFile length error: input %i, written %i\n", static_cast<int>(status.st_size),
                     static_cast<int>(offset));
    if (!complete || ::rename(temporary.c_str(), destination.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return -1;
    }
    tvswitch::syncFolderOf(destination);
    return 0;
}

// Brings the card back in step by copying every stored file from the configuration folder. It runs
// after the new file has been saved there, so the change that triggered it is included.
void resynchroniseSdCard(ApplicationState& state)
{
    printConsole(5, "Trying to rewrite SD-Card\n");
    if (!sdCardMounter || sdCardMounter() != 0) {
        printConsole(5, "SD-Card unmounted!\n");
        state.sdCard.mirrorState = kMirrorUnmounted;
        return;
    }
    printConsole(7, "SD-Card mounted => Formatted?\n");
    // An unformatted card leaves mirrorState as it was, so the next save tries again.
    if (!isFolder(configFolderPath(kFolderSdCard)))
        return;
    printConsole(7, "SD-Card formatted => Write config\n");
    for (int row = 0; row < kObjectRows; ++row) {
        if (!isStoredRow(state, row))
            continue;
        // The first failure ends the run, leaving the card with a mix of new and old files. State
        // 8 makes the next save start again from the first row.
        if (copyFile(configFilePath(kFolderConfig, row), configFilePath(kFolderSdCard, row), accessOfRow(row)) != 0) {
            state.sdCard.mirrorState = kMirrorResyncFailed;
            printConsole(3, "Could not write config to SD-Card!\n");
            return;
        }
    }
    state.sdCard.mirrorState = kMirrorSynchronised;
    printConsole(5, "Fixed synchronisation of unsynced SD-Card\n");
}

void appendErrorLine(std::FILE* errors, const char* format, const char* name)
{
    // The stream is null when the target is not the SD card or the error file could not be opened;
    // the message is then dropped.
    if (errors) {
        std::fprintf(errors, format, name);
        std::fflush(errors);
    }
}

} // namespace

std::string configFolderPath(int folder)
{
    // An unknown number gives an empty path, from which configFilePath would build a bare relative
    // file name. Functions that take a folder number therefore check its range first.
    if (folder < kFolderConfig || folder > kFolderFactory)
        return {};
    return serverPath(kFolders[folder]);
}

std::string configFilePath(int folder, int row)
{
    // The row is not checked here; callers must pass a registered one.
    return configFolderPath(folder) + configObjects()[static_cast<size_t>(row)].name + ".json";
}

bool isStoredRow(const ApplicationState& state, int row)
{
    // Row 0 is never stored, whatever its persistent flag says.
    if (row < 1 || !knownRow(row) || !configObjects()[static_cast<size_t>(row)].persistent)
        return false;
    return std::string_view(configObjects()[static_cast<size_t>(row)].name) != "sfpPortConfig"
           || state.server.hasSfpCages;
}

void setSdCardMounter(std::function<int()> mounter)
{
    sdCardMounter = std::move(mounter);
}

// Returns a new reference that the caller must release, or null on failure. The factory folder is
// not accepted as a source, because it is the fallback for the other three.
json_t* loadConfigurationFromJsonFile(int folder, int row)
{
    constexpr const char* reference = "loadConfigurationFromJsonFile()";
    if (folder < kFolderConfig || folder > kFolderRestoreTest || !knownRow(row)) {
        writeEventLog(3, kLogPrivate, 2010, "Opening , Error: Wrong Configuration Path!!", reference);
        return nullptr;
    }
    std::string path = configFilePath(folder, row);
    struct stat status {};
    // A missing file is replaced by its factory copy in the requested folder, also on the SD card
    // or in the restore test. A file that exists but does not parse is not replaced; the call
    // returns null.
    if (::stat(path.c_str(), &status) != 0) {
        prepareFolder(folder);
        if (copyFile(configFilePath(kFolderFactory, row), path, accessOfRow(row)) != 0)
            return nullptr;
        writeEventLog(3, kLogPrivate, 2010, formatText("Opening %s, Error: %s!", path.c_str(), "Setting to factory-default!"),
                      reference);
    }
    json_error_t parseError;
    json_t* document = json_load_file(path.c_str(), 0, &parseError);
    // Only the live folder's parse errors are logged here; for the other folders the null result
    // is the sole sign.
    if (document == nullptr && folder == kFolderConfig)
        writeEventLog(3, kLogPrivate, 2010, formatText("Opening %s, Error: %s!", path.c_str(), "Error reading File!"),
                      reference);
    return document;
}

int loadObjectDocument(ApplicationState& state, int row, JsonDocument& document)
{
    JsonDocument loaded(loadConfigurationFromJsonFile(kFolderConfig, row));
    // The null test comes first, which also keeps an unregistered row from indexing the table. The
    // caller's document is replaced only after a successful decode, so a refused file leaves the
    // previous one in place.
    if (!loaded || configObjects()[static_cast<size_t>(row)].decode(state, loaded.get()) != 0)
        return -1;
    document = std::move(loaded);
    return 0;
}

int saveConfigurationToJsonFile(ApplicationState& state, const json_t* value, int row, int folder)
{
    constexpr const char* reference = "saveConfigurationToJsonFile()";
    if (folder < kFolderConfig || folder > kFolderFactory || !knownRow(row)) {
        writeEventLog(3, kLogPrivate, 2189, "Writing , Error: Wrong Configuration Path!!", reference);
        return -1;
    }
    prepareFolder(folder);
    // The text is produced once, so the file and its mirror on the card are identical.
    std::string text = dumpJson(value);
    FileAccess access = accessOfRow(row);
    if (!writeJsonFile(text, configFilePath(folder, row), access)) {
        writeEventLog(3, kLogPrivate, 2012, "Error in json_dump_file()", reference);
        return -1;
    }
    // Only saves to the live folder are mirrored. Trouble with the card changes mirrorState but
    // not the result, since the setting itself is already stored.
    if ((state.server.hardwareOptions & kSdMirrorOption) && folder == kFolderConfig
        && state.sdCard.mirrorState != kMirrorOff) {
        if (state.sdCard.mirrorState == kMirrorSynchronised) {
            // If the card is pulled in state 7, this write fails and sets 0. The next save then
            // takes the other branch, which ends in 7 once the card is back, or in 2 if it cannot
            // be mounted.
            if (!writeJsonFile(text, configFilePath(kFolderSdCard, row), access))
                state.sdCard.mirrorState = kMirrorWriteFailed;
        } else {
            resynchroniseSdCard(state);
        }
    }
    return 0;
}

int osCopyFile(const std::string& source, const std::string& destination)
{
    return copyFile(source, destination, {0660});
}

int copyConfigurationFile(ApplicationState& state, int source, int destination, int row)
{
    printConsole(7, "Copying configuration: %s...\n", configObjects()[static_cast<size_t>(row)].name);
    printConsole(7, "Loading configuration... ");
    // The file is parsed and written anew rather than copied byte by byte, so invalid JSON is
    // refused and the factory fallback and SD mirroring apply. Its values are not decoded or
    // checked here.
    JsonPtr document(loadConfigurationFromJsonFile(source, row));
    if (!document) {
        error();
        return -1;
    }
    okay();
    printConsole(7, "Saving configuration... ");
    if (saveConfigurationToJsonFile(state, document.get(), row, destination) != 0) {
        error();
        return -1;
    }
    okay();
    return 0;
}

int copyConfiguration(ApplicationState& state, int source, int destination)
{
    printConsole(7, "\nCopying configuration\n");
    if (source < kFolderConfig || source > kFolderRestoreTest) {
        printConsole(7, "Source: Unknown Pathnumber!\n");
        return -1;
    }
    printConsole(7, "Source: %s\n", configFolderPath(source).c_str());
    if (destination < kFolderConfig || destination > kFolderRestoreTest) {
        printConsole(7, "Destination: Unknown Pathnumber!\n");
        return -1;
    }
    printConsole(7, "Destination: %s\n", configFolderPath(destination).c_str());
    std::FILE* errors = nullptr;
    // Opened for appending, so entries from an earlier run stay.
    if (destination == kFolderSdCard)
        errors = std::fopen(serverPath("/sdcard/configError.txt").c_str(), "ae");
    int result = 0;
    for (int row = 0; row < kObjectRows; ++row) {
        if (!isStoredRow(state, row))
            continue;
        // A failed file does not stop the others; the result is -1 if at least one failed.
        if (copyConfigurationFile(state, source, destination, row) != 0) {
            result = -1;
            appendErrorLine(errors, "Copying of configuration failed: %s.json\n", configObjects()[static_cast<size_t>(row)].name);
        }
    }
    if (errors)
        std::fclose(errors);
    return result;
}

int testConfigurationFile(ApplicationState* scratch, int folder, int row)
{
    const char* name = configObjects()[static_cast<size_t>(row)].name;
    std::FILE* errors = nullptr;
    if (folder == kFolderSdCard)
        errors = std::fopen(serverPath("/sdcard/configError.txt").c_str(), "ae");
    // Every way out after this point goes through finish, which closes the error file.
    auto finish = [&](int result) {
        if (errors)
            std::fclose(errors);
        return result;
    };
    printConsole(7, "Testing configuration: %s... \n", name);
    if (scratch == nullptr) {
        printConsole(7, "Configuration-Struct missing!");
        return finish(-1);
    }
    // Must be set before the decode, which would otherwise hash, store or apply what it reads.
    scratch->scratch = true;
    printConsole(7, "Loading configuration...");
    JsonPtr document(loadConfigurationFromJsonFile(folder, row));
    if (!document) {
        error();
        appendErrorLine(errors, "Configuration missing: %s.json\n", name);
        return finish(-1);
    }
    okay();
    printConsole(7, "Decoding configuration...");
    std::string_view rowName(name);
    // For the event lists, a file that loads as JSON is enough to pass; their contents are not
    // decoded.
    if (rowName == "eventTrigger" || rowName == "eventReceiver") {
        printConsole(7, " %suntested%s\n", kYellow, kPlain);
        return finish(0);
    }
    if (configObjects()[static_cast<size_t>(row)].decode(*scratch, document.get()) == -1) {
        error();
        appendErrorLine(errors, "Configuration wrong: %s.json\n", name);
        return finish(-1);
    }
    okay();
    return finish(0);
}

int testConfiguration(const ApplicationState& state, int folder)
{
    // One copy serves all rows in table order, so whatever a decode leaves in it is there for the
    // next, while the live state stays unchanged.
    ApplicationState scratch = state;
    scratch.scratch = true;
    switch (folder) {
    case kFolderSdCard:
        // The old error file is removed first, because testConfigurationFile only appends;
        // afterwards it holds just this run's findings.
        printConsole(7, "Testing configuration in Folder %s\n", configFolderPath(folder).c_str());
        ::unlink(serverPath("/sdcard/configError.txt").c_str());
        break;
    case kFolderConfig:
    case kFolderRestoreTest:
        printConsole(7, "\nTesting configuration in Folder %s\n", configFolderPath(folder).c_str());
        break;
    default:
        printConsole(7, "testConfiguration(): Unknown Pathnumber!\n");
        return -1;
    }
    int result = 0;
    // The live state, not the scratch copy, decides which rows are tested, so decoded values
    // cannot change the selection. All rows run even after a failure, so the error file names each
    // bad one.
    for (int row = 0; row < kObjectRows; ++row)
        if (isStoredRow(state, row) && testConfigurationFile(&scratch, folder, row) != 0)
            result = -1;
    return result;
}
