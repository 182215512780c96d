// The option words in order: the later of --debug and --trace sets the verbosity, only
// --debug sets the debug flag, and nothing after --help, "?" or --version is looked at.
#include "DaemonOptions.h"

#include <gtest/gtest.h>

namespace poe {
namespace {

using Action = DaemonOptions::Action;

TEST(DaemonOptions, WordsInOrder)
{
    struct Case {
        std::vector<std::string> words;
        Action action;
        int verbosity;
        bool debug;
    };
    const Case cases[] = {
        {{}, Action::Run, 2, false},
        {{"--trace", "--debug"}, Action::Run, 3, true},
        {{"--debug", "--trace"}, Action::Run, 4, true},
        {{"--trace"}, Action::Run, 4, false},
        {{"--debug"}, Action::Run, 3, true},
        {{"foo", "-d", "--DEBUG", "debug"}, Action::Run, 2, false},
        {{"?"}, Action::Help, 2, false},
        {{"--help", "--debug"}, Action::Help, 2, false},
        {{"--trace", "--help", "--version"}, Action::Help, 4, false},
        {{"--version", "--help"}, Action::Version, 2, false},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& w : c.words)
            words += w + " ";
        DaemonOptions o = parseOptions(c.words);
        EXPECT_EQ(o.action, c.action) << words;
        EXPECT_EQ(o.verbosity, c.verbosity) << words;
        EXPECT_EQ(o.debug, c.debug) << words;
    }
}

} // namespace
} // namespace poe
