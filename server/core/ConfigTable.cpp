// Request names to table rows over the registered tables: the prefix match of the request
// engine and the exact lookups by name that objects use to reach other rows and commands.
#include "ConfigTable.h"

#include "EventLog.h"
#include "ServerParts.h"

#include <string>

namespace {

// Text with its first character turned to upper case the way the request names expect it.
std::string capitalised(std::string_view prefix)
{
    std::string text(prefix);
    // The subtraction maps lower-case ASCII to upper case, 'b' (98) to 'B' (66), so it relies on
    // row names that start with a lower-case letter.
    if (!text.empty())
        text[0] = static_cast<char>(text[0] - 32);
    return text;
}

// The first hit of the prefix must lie at position, in either spelling. With the prefix "t",
// "gettopologyConfig" is first hit at 2, in "get", and does not match at 3, while
// "getTopologyConfig" has its "T" at 3 and does.
bool objectMatches(std::string_view name, const ConfigObject& row, size_t position)
{
    std::string_view prefix(row.name);
    prefix = prefix.substr(0, static_cast<size_t>(row.matchLength));
    return name.find(prefix) == position || name.find(capitalised(prefix)) == position;
}

// The first matching row wins, so table order decides between rows whose prefixes overlap.
int matchObject(std::string_view name, size_t position)
{
    std::span<const ConfigObject> rows = configObjects();
    for (size_t row = 0; row < rows.size(); ++row)
        if (objectMatches(name, rows[row], position))
            return static_cast<int>(row);
    return -1;
}

} // namespace

std::span<const ConfigObject> configObjects()
{
    // The pointer is null until registration; the empty span then makes the searches find nothing.
    if (const auto* rows = serverParts().objects)
        return *rows;
    return {};
}

std::span<const Command> commands()
{
    if (const auto* rows = serverParts().commands)
        return *rows;
    return {};
}

int objectRowOf(std::string_view name)
{
    if (name.substr(0, 3) == "get" || name.substr(0, 3) == "set")
        return matchObject(name, 3);
    return -1;
}

int runGetSlot(ApplicationState& state, std::string_view requestName)
{
    int row = objectRowOf(requestName);
    if (row < 0)
        return -1;
    return configObjects()[static_cast<size_t>(row)].get(state, row);
}

int getFunctionNumber(std::string_view name)
{
    // A name with get or set is settled here: it reaches neither the commands nor the log, even
    // when no row matches.
    if (name.substr(0, 3) == "get" || name.substr(0, 3) == "set")
        return matchObject(name, 3);
    std::span<const Command> rows = commands();
    for (size_t row = 0; row < rows.size(); ++row) {
        auto length = static_cast<size_t>(rows[row].matchLength);
        // A name shorter than the prefix fails the comparison, and extra characters after it are
        // ignored. Row 0 becomes request number 47.
        if (name.substr(0, length) == std::string_view(rows[row].name).substr(0, length))
            return kFirstCommand + static_cast<int>(row);
    }
    // Bare object names come last, so a command with a matching prefix hides them.
    if (int row = matchObject(name, 0); row >= 0)
        return row;
    writeEventLog(3, kLogPrivate, 2027, "Function-name unknown!", "getFunctionNumber()");
    return -1;
}

int objectRowNamed(std::string_view name)
{
    std::span<const ConfigObject> rows = configObjects();
    for (size_t row = 0; row < rows.size(); ++row)
        if (name == rows[row].name)
            return static_cast<int>(row);
    return -1;
}

const Command* commandNamed(std::string_view name)
{
    for (const Command& command : commands())
        if (name == command.name)
            return &command;
    return nullptr;
}
