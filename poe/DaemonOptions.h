// The daemon's command line: each word is compared in order with the option words; words
// that match none are ignored, and nothing after "--help", "?" or "--version" is looked at.
// Pure; any thread.
#pragma once

#include <string>
#include <vector>

namespace poe {

inline constexpr const char* kDaemonVersion = "1.0.0-04.12.2019";
// The logger's verbosity without options: file lines only.
inline constexpr int kDefaultVerbosity = 2;

struct DaemonOptions {
    enum class Action { Run, Help, Version };
    Action action = Action::Run;
    int verbosity = kDefaultVerbosity;
    bool debug = false;     // the loop's per-port console lines
};

DaemonOptions parseOptions(const std::vector<std::string>& words);
// The texts printed for "--help" and "--version".
std::string usageText();
std::string versionText();

} // namespace poe
