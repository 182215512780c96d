// The SNMP agent's listener lists and files. The agent's own settings (AgentX master, the view
// "systemonly", its address) live in a file of the board; these files add only communities and
// users, so no rewrite here can lose the agent's role. Every file is replaced by rename.
#include "SnmpListeners.h"

#include "ConfigFiles.h"
#include "ConfigTable.h"
#include "EventLog.h"
#include "Format.h"
#include "ServerPaths.h"
#include "SystemCall.h"
#include "tvSwitch/replaceFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Folders get this mode only when mkdir creates them; one that already exists keeps the mode it
// has.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;  // communities, users and pass phrases
// Exclusive starting bound of the search for the highest number in the removal command. A
// requested number of 65535 or more never passes the test below it, so it ends as not found.
constexpr long long kNoNumberAbove = 65535;

std::string path(const char* absolute)
{
    return serverPath(absolute);
}

// The folder (0700: it holds secrets) and, when missing, its parents.
bool makeFolder(const char* absolute)
{
    // The folder constants end in a slash, so the first parent_path only strips that slash and the
    // second gives the real parent: "/data/etc/snmp/" becomes "/data/etc/snmp", then "/data/etc".
    // The last folder is thus left to mkdir, which sets the private mode. A path without the
    // closing slash would lose one level too many.
    std::string folder = path(absolute);
    std::error_code ignored;
    // An error here needs no handling of its own: without the parents, the mkdir below fails with
    // something other than EEXIST and the function returns false.
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path().parent_path(), ignored);
    return ::mkdir(folder.c_str(), kFolderMode) == 0 || errno == EEXIST;
}

// Writes one of the agent's files. Result: 0, or -1 after event 23060.
int writeAgentFile(const char* absolute, const std::string& text, const char* reference)
{
    if (tvswitch::replaceFile(path(absolute), text, kFileMode))
        return 0;
    writeEventLog(3, kLogPrivate, 23060, formatText("Can't write to file: %s", path(absolute).c_str()), reference);
    return -1;
}

int prepareFolders(bool persistent, const char* reference)
{
    // The order matters because the persistent folder lies inside the first one. Created alone, it
    // would make create_directories build the outer folder with default permissions instead of
    // 0700.
    if (makeFolder(kSnmpFolder) && (!persistent || makeFolder(kSnmpPersistentFolder)))
        return 0;
    // The first folder is tried again to find out which of the two failed: if it exists now, the
    // persistent one was the cause, and the event names the file that would have gone there.
    const char* file = makeFolder(kSnmpFolder) ? kSnmpPersistentFile : kSnmpScratchFile;
    writeEventLog(3, kLogPrivate, 23004, formatText("File %s not found!", path(file).c_str()), reference);
    return -1;
}

// The scratch file becomes the agent's file (with the second generation, the persistent file
// gets its copy), and the agent reloads. Failures here are console lines only.
void installAndReload(bool persistentCopy, const char* caller)
{
    // The copies come before the signal because snmpd reads its configuration again on SIGHUP;
    // signalled earlier, it could load the old file.
    if (osCopyFile(path(kSnmpScratchFile), path(kSnmpAgentFile)) != 0)
        printConsole(7, "INFO: Update of SNMP Config File failed.\n");
    if (persistentCopy && osCopyFile(path(kSnmpPersistentFile), path(kSnmpPersistentCopy)) != 0)
        printConsole(7, "INFO: Create backup of persistent SNMP Config File failed.\n");
    // pkill also returns non-zero when no process matches, so a stopped snmpd gives this console
    // line while the configure still counts as done.
    if (sysCall({"pkill", "-SIGHUP", "snmpd"}, caller) != 0)
        printConsole(7, "INFO: Restart of snmpd not successfull.\n");
}

std::string readWhole(const std::string& file, bool& readable)
{
    // A file that can't be opened gives an empty text with readable false, which lets the caller
    // tell it from a file that is really empty.
    std::ifstream in(file, std::ios::binary);
    readable = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string userLine(const SnmpListener& user)
{
    // The words are separated by single spaces, so each text must have passed snmpTextAllowed. Any
    // level other than the two tested here gives a user with a name only, without protocols or
    // keys.
    if (user.secLevel == "authPriv")
        return formatText("createUser %s %s %s %s %s \n", user.username.c_str(), user.authProtocol.c_str(),
                          user.authKey.c_str(), user.privProtocol.c_str(), user.privKey.c_str());
    if (user.secLevel == "authNoPriv")
        return formatText("createUser %s %s %s \n", user.username.c_str(), user.authProtocol.c_str(),
                          user.authKey.c_str());
    return formatText("createUser %s \n", user.username.c_str());
}

std::string accessLine(const SnmpListener& user)
{
    // Write access wins when both flags are set. With neither, the user still gets a createUser
    // line but no access line.
    if (user.readWriteAccess)
        return formatText("rwuser %s %s\n", user.username.c_str(), user.secLevel.c_str());
    if (user.readAccess)
        return formatText("rouser %s %s\n", user.username.c_str(), user.secLevel.c_str());
    return "";
}

} // namespace

bool snmpTextAllowed(std::string_view text)
{
    // The cast to unsigned keeps bytes from 0x80 up, as in UTF-8 letters, from counting as
    // negative and so as control characters where char is signed. A space would split the word in
    // the agent's file, and a line feed would start a new directive.
    return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7f;
    });
}

std::string snmpTextKept(const char* text)
{
    // The limit counts bytes: a text of 60 bytes keeps its first 50. The pointer must not be null,
    // since std::string is built from it directly.
    return std::string(text).substr(0, kSnmpTextKept);
}

void addOrUpdateListener(std::vector<SnmpListener>& list, SnmpListener entry, int& maxIndex)
{
    // The first match is enough, because appended numbers come from the last listener and removal
    // closes gaps, so the list stays in ascending order without duplicates.
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const SnmpListener& l) { return l.listenerNumber == entry.listenerNumber; });
    if (found != list.end()) {
        *found = std::move(entry);
        maxIndex = found->listenerNumber;
        return;
    }
    // With listeners 1, 2 and 3, an entry asking for 7 is stored as 4. This relies on the last
    // element having the highest number.
    entry.listenerNumber = list.empty() ? 1 : list.back().listenerNumber + 1;
    maxIndex = entry.listenerNumber;
    list.push_back(std::move(entry));
}

bool removeListener(std::vector<SnmpListener>& list, long long number, int& maxIndex)
{
    // When nothing matches, both the list and maxIndex stay as they were.
    auto found = std::find_if(list.begin(), list.end(), [&](const SnmpListener& l) { return l.listenerNumber == number; });
    if (found == list.end())
        return false;
    list.erase(found);
    --maxIndex;
    // Closes the gap: removing 2 from 1, 2, 3, 4 turns 3 into 2 and 4 into 3. The number was
    // passed by value, so it stays valid after the erase.
    for (SnmpListener& l : list)
        if (l.listenerNumber > number)
            --l.listenerNumber;
    return true;
}

int decodeListenerArray(json_t* array, std::vector<SnmpListener>& list, int& maxIndex, const char* reference,
                        const std::function<int(json_t*, SnmpListener&)>& decodeElement)
{
    // The limit applies to the elements of one request, not to the length of the resulting list.
    // An empty array passes and changes nothing.
    if (!json_is_array(array) || json_array_size(array) > kMaxSnmpListeners) {
        writeEventLog(3, kLogPrivate, 23031, "Error unpacking JSON!", reference);
        return -1;
    }
    std::vector<SnmpListener> candidate = list;
    int candidateMax = maxIndex;
    for (size_t i = 0; i < json_array_size(array); ++i) {
        SnmpListener entry;
        if (decodeElement(json_array_get(array, i), entry) != 0)
            return -1;
        // Each element meets the list as the earlier ones left it. On an empty list, two elements
        // that both carry number 1 leave one listener: the first is appended as 1 and the second
        // overwrites it.
        addOrUpdateListener(candidate, std::move(entry), candidateMax);
    }
    list = std::move(candidate);
    maxIndex = candidateMax;
    return 0;
}

json_t* encodeListenerArray(const std::vector<SnmpListener>& list, json_t* (*pack)(const SnmpListener&),
                            const char* reference)
{
    // The smart pointer frees the partly filled array on each early return below.
    JsonPtr array(json_array());
    if (!array) {
        writeEventLog(3, kLogPrivate, 23034, "Error creating JSON-Array!", reference);
        return nullptr;
    }
    for (const SnmpListener& listener : list) {
        json_t* element = pack(listener);
        if (!element) {
            writeEventLog(3, kLogPrivate, 23029, "Error packing data to JSON!", reference);
            return nullptr;
        }
        // Jansson takes over the element's reference even when the append fails, so it must not be
        // released here.
        if (json_array_append_new(array.get(), element) != 0) {
            writeEventLog(3, kLogPrivate, 23035, "Error appending JSON-Array!", reference);
            return nullptr;
        }
    }
    return array.release();
}

std::string communityLine(const SnmpListener& listener)
{
    // The username field carries the community here. "default" accepts requests from any source
    // address, while -V limits them to the named view.
    if (listener.readWriteAccess)
        return formatText("rwcommunity %s default -V systemonly\n", listener.username.c_str());
    if (listener.readAccess)
        return formatText("rocommunity %s default -V systemonly\n", listener.username.c_str());
    return "";
}

std::string firstGenerationAgentFile(const SnmpSettings& settings)
{
    // The text is built from nothing each time, so a listener that was removed or deactivated
    // loses its access by being absent. An empty list gives an empty file.
    std::string text;
    for (const SnmpListener& listener : settings.listeners)
        if (listener.entryActivated)
            text += communityLine(listener);
    return text;
}

SnmpAgentFiles secondGenerationAgentFiles(const SnmpSettings& settings)
{
    SnmpAgentFiles files;
    for (const SnmpListener& entry : settings.users) {
        if (!entry.entryActivated)
            continue;
        // Each kind has its own switch. A community with snmpV1V2c off is dropped and doesn't fall
        // through to the user branch; with both switches off, both texts stay empty.
        if (entry.version == 0) {
            if (settings.snmpV1V2c)
                files.agent += communityLine(entry);
        } else if (settings.snmpV3) {
            files.createUsers += userLine(entry);
            files.agent += accessLine(entry);
        }
    }
    return files;
}

std::string withoutStoredUsers(std::string_view persistent)
{
    std::string kept;
    while (!persistent.empty()) {
        size_t end = persistent.find('\n');
        // The line keeps its line feed, so kept lines are copied unchanged. A last line without
        // one runs to the end of the text, and since no line is empty here, the loop always
        // advances.
        std::string_view line = persistent.substr(0, end == std::string_view::npos ? persistent.size() : end + 1);
        // The agent keeps createUser lines until it next stores its file (at its stop, not on
        // SIGHUP): ours of an earlier configure go as well, or they would pile up and bring
        // removed users back with their pass phrases.
        if (line.find("usmUser") == std::string_view::npos && line.substr(0, 10) != "createUser")
            kept += line;
        persistent.remove_prefix(line.size());
    }
    return kept;
}

int configureSnmpProtocol(const SnmpSettings& settings)
{
    constexpr const char* reference = "configureSnmpProtocol()";
    if (prepareFolders(false, reference) != 0)
        return -1;
    // Only the scratch file is written at this point, so a failed write returns before the agent's
    // file is touched or the agent is signalled.
    if (writeAgentFile(kSnmpScratchFile, firstGenerationAgentFile(settings), reference) != 0)
        return -1;
    installAndReload(false, reference);
    return 0;
}

int configureSnmpV1toV3Protocol(const SnmpSettings& settings)
{
    constexpr const char* reference = "configureSnmpV1toV3Protocol()";
    if (prepareFolders(true, reference) != 0)
        return -1;
    bool readable = false;
    // Read before the rewrite below, because the agent's other lines have to be carried over. A
    // missing file gives an empty text, and the new file then holds just the createUser lines.
    std::string persistent = readWhole(path(kSnmpPersistentFile), readable);
    if (!readable && ::access(path(kSnmpPersistentFile).c_str(), F_OK) == 0)
        printConsole(7, "INFO: Write persistent SNMP Config File failed.\n");
    SnmpAgentFiles files = secondGenerationAgentFiles(settings);
    // Both files must be written before anything is installed. If the scratch file fails, the
    // persistent file isn't touched either.
    if (writeAgentFile(kSnmpScratchFile, files.agent, reference) != 0
        || writeAgentFile(kSnmpPersistentFile, withoutStoredUsers(persistent) + files.createUsers, reference) != 0)
        return -1;
    installAndReload(true, reference);
    return 0;
}

int setSnmpObject(json_t* value, ApplicationState& state, int row, int (*decode)(SnmpSettings&, json_t*),
                  int (*configure)(const SnmpSettings&), const char* configureReference)
{
    // Runs before the copy is taken, so that a request is merged into the stored settings and not
    // into the defaults.
    configObjects()[static_cast<size_t>(row)].get(state, row);
    SnmpSettings candidate = state.snmp.settings;
    if (decode(candidate, value) != 0)
        return -1;
    // The agent is configured before the state changes, so a failure here leaves the settings in
    // memory as they were.
    if (configure(candidate) != 0) {
        writeEventLog(3, kLogPrivate, 23043, "Error configuring Protocol!", configureReference);
        return -1;
    }
    state.snmp.settings = std::move(candidate);
    return 0;
}

int startupSnmpObject(ApplicationState& state, int row, JsonDocument SnmpData::*document)
{
    json_t* loaded = loadConfigurationFromJsonFile(kFolderConfig, row);
    if (!loaded)
        return -1;
    (state.snmp.*document).reset(loaded);
    // The document is in place before this call because the set starts with the row's get, which
    // reads the file only while no document is loaded.
    return configObjects()[static_cast<size_t>(row)].set(loaded, state, row);
}

int loadSnmpObject(ApplicationState& state, int row, JsonDocument SnmpData::*document)
{
    // A loaded document is taken as current, and the file isn't read again.
    return state.snmp.*document ? 0 : loadObjectDocument(state, row, state.snmp.*document);
}

json_t* removeSnmpListenerNumbers(json_t* numbers, ApplicationState& state, const SnmpListGeneration& generation)
{
    const char* reference = generation.reference;
    std::string eventReference = std::string(reference) + "()";
    if (!json_is_array(numbers) || json_array_size(numbers) == 0)
        return nullptr;
    int row = objectRowOf(generation.getName);
    if (row < 0 || configObjects()[static_cast<size_t>(row)].get(state, row) != 0)
        return nullptr;
    std::vector<long long> wanted;
    for (size_t i = 0; i < json_array_size(numbers); ++i) {
        json_t* element = json_array_get(numbers, i);
        if (!element) {
            writeEventLog(3, kLogPrivate, 23036, "Error getting JSON-Element!", eventReference);
            return nullptr;
        }
        // -1 is refused like a non-integer. Zero and other negative numbers pass, but the search
        // below can't choose them, so they end as not found.
        if (!json_is_integer(element) || json_integer_value(element) == -1) {
            writeEventLog(3, kLogPrivate, 23039, "Error getting JSON-Integer-Value!", eventReference);
            return nullptr;
        }
        wanted.push_back(json_integer_value(element));
    }
    SnmpSettings candidate = state.snmp.settings;
    bool notFound = false;
    // Highest first, so renumbering never moves a number still to be removed; a pass that finds
    // nothing below the previous number removes 0, which is never found.
    long long previous = kNoNumberAbove;
    // For [2, 5, 3] on listeners 1 to 5 the passes remove 5, 3 and 2, leaving 1 and the former 4
    // as 2. A number given twice is removed once, and its spare pass counts as not found.
    for (size_t pass = 0; pass < wanted.size(); ++pass) {
        long long next = 0;
        for (long long number : wanted)
            if (number < previous && number > next)
                next = number;
        if (!removeListener(candidate.*generation.list, next, candidate.*generation.maxIndex))
            notFound = true;
        previous = next;
    }
    // Runs even when a number was missing, so the listeners that were found are still removed from
    // the agent.
    if (generation.configure(candidate) != 0)
        return nullptr;
    // Must come before the encode, which reads the state and not the candidate.
    state.snmp.settings = std::move(candidate);
    JsonPtr stored(configObjects()[static_cast<size_t>(row)].encode(state, 0));
    if (stored)
        saveConfigurationToJsonFile(state, stored.get(), row, kFolderConfig);
    // Reported only after saving: [2, 9] on three listeners removes 2 for good and still returns
    // nullptr.
    if (notFound) {
        writeEventLog(3, kLogReplyHeader, 23163, "KEY_SNMP_LISTENER_NOT_AVAILABLE", reference);
        return nullptr;
    }
    return json_object();
}
