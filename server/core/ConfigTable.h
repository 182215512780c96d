// The shape of the server's two constant tables: configuration objects with six operations
// each (request numbers 0..46) and commands (47..66), and the prefix match that turns a request
// name into a request number. The rows are the program's own (server/app); the core reaches
// them only through the registration made at start (ServerParts.h). Main thread only.
#pragma once

#include <jansson.h>

#include <span>
#include <string_view>

struct ApplicationState;

// Owner, group and mode of an object's stored files.
enum class StoredFileAccess {
    Public,    // root's, 0644
    WebGroup,  // root and the web front end's group (webGroup()), 0660: the web front end reads it
    Secret,    // root's alone, 0600: it holds secrets
};

// One configuration object. startup, set and get give 0 on success; decode 0 or -1; encode a
// new value (form 1 reply, 0 file) or nullptr; free releases the loaded document and leaves the
// object ready for another startup. Main thread only.
struct ConfigObject {
    const char* name;  // also the base name of its JSON file
    int (*startup)(ApplicationState& state, int row);
    int (*set)(json_t* value, ApplicationState& state, int row);
    int (*get)(ApplicationState& state, int row);
    int (*decode)(ApplicationState& state, json_t* value);
    json_t* (*encode)(ApplicationState& state, int form);
    int (*free)(ApplicationState& state);
    int matchLength;  // leading characters of name a request must carry
    int persistent;   // 1: stored, copied, backed up and mirrored as a file
    StoredFileAccess access = StoredFileAccess::Public;
};

// One command. The handler gets the parsed request body (nullptr when none was given or it
// did not parse) and gives a new value for the reply body, or nullptr on failure.
struct Command {
    const char* name;
    json_t* (*handler)(json_t* value, ApplicationState& state);
    int matchLength;
};

inline constexpr int kObjectRows = 47;
inline constexpr int kCommandRows = 20;
inline constexpr int kFirstCommand = kObjectRows;  // request number of command row 0
inline constexpr int kProgressRow = 1;
inline constexpr int kIpConfigRow = 4;

// The registered tables: kObjectRows and kCommandRows rows, empty before the registration.
std::span<const ConfigObject> configObjects();
std::span<const Command> commands();

// Row number 0..46, request number 47..66, or -1 (a bare unknown name writes event 2027).
int getFunctionNumber(std::string_view name);
// The object row of a name such as "getIpConfig", or -1.
int objectRowOf(std::string_view name);
// Runs the get slot of the row that a request name such as "getIpConfig" reaches, with that
// row's number. Result: the slot's result, or -1 when no row takes the name.
int runGetSlot(ApplicationState& state, std::string_view requestName);
// The row of the object with exactly this name, or -1.
int objectRowNamed(std::string_view name);
// The command with exactly this name, or nullptr.
const Command* commandNamed(std::string_view name);
