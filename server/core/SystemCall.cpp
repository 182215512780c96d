// sysCall: the command runner with standard error merged, and the first line of what it said.
#include "SystemCall.h"

#include "EventLog.h"
#include "tvSwitch/seams/CommandRunner.h"

namespace {

constexpr size_t kOutputShown = 254;
constexpr int kNotStarted = 127;

std::string joined(const std::vector<std::string>& argv)
{
    std::string text;
    for (const std::string& word : argv)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

} // namespace

int sysCall(const std::vector<std::string>& argv, const char* caller)
{
    tvswitch::CommandOptions options;
    options.mergeStandardError = true;
    tvswitch::CommandResult result = tvswitch::commandRunner().run(argv, options);
    // Keeps the first line, cut to 254 characters; without a newline the whole output counts as
    // that line.
    std::string output = result.output.substr(0, result.output.find('\n')).substr(0, kOutputShown);
    // A program that could not start may say nothing, so it gets a text of its own and counts as a
    // failure. Other silent results are successes: pkill ending with 1 and no output returns 0.
    if (output.empty() && (result.exitStatus == -1 || result.exitStatus == kNotStarted))
        output = "(not started)";
    if (output.empty())
        return 0;
    printConsole(7, "System call failed in %s\nCommand: %s\nOutput: %s\n", caller, joined(argv).c_str(), output.c_str());
    return -1;
}
