// The passwordConfig object. Hashing happens here, in process; no password is ever logged or
// printed, and a decode that does not fit leaves the passwords as they were.
#include "PasswordConfig.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "ConfigTable.h"
#include "EventLog.h"
#include "Format.h"
#include "PasswordHash.h"
#include "ServerPaths.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// Turns the stored or requested user list into the passwords in state.password and back. Start-up
// and set always reach decodePasswordConfig, get only when it has to load; the decode checks the
// whole list before it changes the record. If a password is then still plain, it calls
// encodePasswordConfig, which hashes in place and writes the file. A scratch record skips both
// steps. Freeing drops only the loaded document, so the passwords stay and the next get reads the
// file again.
constexpr const char* kOlderFile = "/data/etc/zulServer/config/users.json";
constexpr const char* kAdmin = "admin";
constexpr size_t kNameKept = 50;
constexpr size_t kPasswordKept = 255;
constexpr size_t kMaxUsers = 2;

int loadPasswordConfig(ApplicationState& state, int row, const char* reference)
{
    std::string path = configFilePath(kFolderConfig, row);
    json_error_t error;
    json_t* document = json_load_file(path.c_str(), 0, &error);
    if (!document) {
        writeEventLog(3, kLogPrivate, 13010, formatText("Opening %s, Error: %s!", path.c_str(), error.text), reference);
        return -1;
    }
    // The state owns the document from here on; the decode only borrows it.
    state.password.document.reset(document);
    return decodePasswordConfig(state, document);
}

// Hashes the password in place when it is plain. Result: true when it was hashed now.
bool hashWhenPlain(std::string& password)
{
    // An empty password lacks the prefix, so it counts as plain and is hashed too.
    if (isPasswordHash(password))
        return false;
    std::optional<std::string> hash = hashPassword(password);
    if (!hash) {
        printConsole(3, "encodePasswordConfig(): a password could not be hashed\n");
        return false;
    }
    // Wiped before the assignment, because the longer hash can move the string to a new buffer and
    // free the old one with the plain text still in it.
    explicit_bzero(password.data(), password.size());
    password = *hash;
    return true;
}

json_t* userEntry(const char* name, const std::string& password)
{
    return json_pack("{s:s,s:s}", "userName", name, "password", password.c_str());
}

} // namespace

int startupPasswordConfig(ApplicationState& state, int row)
{
    std::string older = serverPath(kOlderFile);
    // A successful rename removes the older name, so the next start skips this step. A failed one
    // is only printed, and the load uses whatever file is in place.
    if (::access(older.c_str(), F_OK) == 0 && std::rename(older.c_str(), configFilePath(kFolderConfig, row).c_str()) != 0)
        printConsole(3, "startupPasswordConfig(): %s not taken over\n", older.c_str());
    return loadPasswordConfig(state, row, "startupPasswordConfig");
}

int setPasswordConfig(json_t* value, ApplicationState& state, int)
{
    printConsole(7, "setPasswordConfig() ist nicht umgesetzt!\n");
    return decodePasswordConfig(state, value);
}

int getPasswordConfig(ApplicationState& state, int row)
{
    return state.password.document ? 0 : loadPasswordConfig(state, row, "loadPasswordConfig");
}

int decodePasswordConfig(ApplicationState& state, json_t* value)
{
    constexpr const char* reference = "decodePasswordConfig()";
    // A null value, a value that is no object or one without "users" gives -1 without an event.
    json_t* users = json_is_object(value) ? json_object_get(value, "users") : nullptr;
    if (!users)
        return -1;
    if (!json_is_array(users)) {
        writeEventLog(3, kLogPrivate, 13031, "Error unpacking JSON!", reference);
        return -1;
    }
    if (json_array_size(users) > kMaxUsers) {
        int row = objectRowNamed("passwordConfig");
        printConsole(7, "Wrong number of users in %s! Please change config-file or update program!\n",
                     row < 0 ? "passwordConfig.json" : configFilePath(kFolderConfig, row).c_str());
        writeEventLog(3, kLogPrivate, 13110, "Wrong Number of Users in Config-File!", reference);
        return -1;
    }
    // Working copies: a bad second entry cannot leave the first one applied, and a list with only
    // the admin keeps the present user.
    std::string userName = state.password.userName;
    std::string userPassword = state.password.userPassword;
    std::string adminPassword = state.password.adminPassword;
    for (size_t i = 0; i < json_array_size(users); ++i) {
        json_t* entry = json_array_get(users, i);
        if (!entry) {
            writeEventLog(3, kLogPrivate, 13036, "Error getting JSON-Element!", reference);
            return -1;
        }
        const char* name = nullptr;
        const char* password = nullptr;
        // The "!" makes the unpacking strict, so an entry with a third key is refused.
        if (json_unpack(entry, "{s:s,s:s!}", "userName", &name, "password", &password) != 0) {
            writeEventLog(3, kLogPrivate, 13031, "Error unpacking JSON!", reference);
            return -1;
        }
        std::string kept = std::string(password).substr(0, kPasswordKept);
        // Only the first five characters count: "admin2" sets the admin's password, and its name
        // is dropped. Of two entries of one kind, the last wins.
        if (std::strncmp(name, kAdmin, std::strlen(kAdmin)) == 0) {
            adminPassword = std::move(kept);
        } else {
            userName = std::string(name).substr(0, kNameKept);
            userPassword = std::move(kept);
        }
    }
    state.password.userName = std::move(userName);
    state.password.userPassword = std::move(userPassword);
    state.password.adminPassword = std::move(adminPassword);
    if (state.scratch || (isPasswordHash(state.password.adminPassword) && isPasswordHash(state.password.userPassword)))
        return 0;
    // Called for its hashing and storing; JsonPtr releases the form, which nobody needs here.
    JsonPtr stored(encodePasswordConfig(state, 0));
    return 0;
}

json_t* encodePasswordConfig(ApplicationState& state, int)
{
    constexpr const char* reference = "encodePasswordConfig()";
    PasswordData& data = state.password;
    bool hashed = false;
    if (!state.scratch) {
        hashed = hashWhenPlain(data.adminPassword);
        // The call stands before "|| hashed" so that a freshly hashed admin password cannot
        // short-circuit the user's hashing.
        hashed = hashWhenPlain(data.userPassword) || hashed;
    }
    if (!isPasswordHash(data.adminPassword) || !isPasswordHash(data.userPassword))
        return nullptr;
    JsonPtr list(json_array());
    json_t* admin = userEntry(kAdmin, data.adminPassword);
    json_t* user = userEntry(data.userName.c_str(), data.userPassword);
    if (!list || !admin || !user) {
        json_decref(admin);
        json_decref(user);
        writeEventLog(3, kLogPrivate, 13029, "Error packing data to JSON!", reference);
        return nullptr;
    }
    // Appending takes over both references, so from here the list alone releases the entries.
    if (json_array_append_new(list.get(), admin) != 0 || json_array_append_new(list.get(), user) != 0) {
        writeEventLog(3, kLogPrivate, 13035, "Error appending JSON-Array!", reference);
        return nullptr;
    }
    // "O" adds a reference, so the list survives in value when JsonPtr drops its own.
    json_t* value = json_pack("{s:O}", "users", list.get());
    if (!value) {
        writeEventLog(3, kLogPrivate, 13029, "Error packing data to JSON!", reference);
        return nullptr;
    }
    if (hashed)
        saveConfigurationToJsonFile(state, value, objectRowOf("setPasswordConfig"), kFolderConfig);
    return value;
}

int freePasswordConfig(ApplicationState& state)
{
    state.password.document.reset();
    return 0;
}
