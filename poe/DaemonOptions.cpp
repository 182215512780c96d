// Option words and the texts the daemon prints for them.
#include "DaemonOptions.h"


namespace poe {
namespace {

// Turns the daemon's argument words into one DaemonOptions value and builds the help and version
// texts.
constexpr int kDebugVerbosity = 3;
constexpr int kTraceVerbosity = 4;

} // namespace

DaemonOptions parseOptions(const std::vector<std::string>& words)
{
    DaemonOptions options;
    // Words are taken from left to right and unknown ones are ignored. Help and version return at
    // once, so later words have no effect while earlier ones stay: "--debug --help" gives Help
    // with verbosity 3. "--debug --trace" ends with verbosity 4 and debug still set.
    for (const std::string& word : words) {
        if (word == "--debug") {
            options.verbosity = kDebugVerbosity;
            options.debug = true;
        } else if (word == "--trace") {
            options.verbosity = kTraceVerbosity;
        } else if (word == "--help" || word == "?") {
            options.action = DaemonOptions::Action::Help;
            return options;
        } else if (word == "--version") {
            options.action = DaemonOptions::Action::Version;
            return options;
        }
    }
    return options;
}

std::string usageText()
{
    return std::string("tavro PoE Controller\n") + "Version: " + kDaemonVersion + "\n" + "Argument list:\n" +
           "\t--help / ? : Show this help\n" + "\t--debug : Print the current PoE Stats every 2 Seconds\n" +
           "\t--trace : Print all i2c commands\n";
}

std::string versionText()
{
    return std::string("tavro PoE Controller Version: ") + kDaemonVersion + "\n";
}

} // namespace poe
