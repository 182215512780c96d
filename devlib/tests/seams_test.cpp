// The real command runner and the fake seams behave as the programs rely on.
#include "tvSwitch/fakes/FakeClock.h"
#include "tvSwitch/fakes/RecordingCommandRunner.h"
#include "tvSwitch/seams/CommandRunner.h"

#include <gtest/gtest.h>

using namespace tvswitch;

TEST(RealCommandRunner, RunsArgumentVectorsWithoutAShell)
{
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {{"echo", "a;b", "$(id)"}, 0, "a;b $(id)\n"},      // no shell: metacharacters stay text
        {{"sh", "-c", "exit 3"}, 3, ""},
        {{"/nonexistent/program"}, 127, ""},
    };
    for (const auto& c : cases) {
        CommandResult r = commandRunner().run(c.argv);
        EXPECT_EQ(r.exitStatus, c.status) << c.argv[0];
        EXPECT_EQ(r.output, c.output) << c.argv[0];
    }
}

TEST(RealCommandRunner, StandardErrorJoinsTheOutputOnlyWhenAsked)
{
    const std::vector<std::string> argv{"sh", "-c", "echo out; echo err >&2"};
    EXPECT_EQ(commandRunner().run(argv).output, "out\n");
    EXPECT_EQ(commandRunner().run(argv, CommandOptions{.mergeStandardError = true}).output, "out\nerr\n");
}

TEST(RealCommandRunner, PipelineFeedsEachStageToTheNext)
{
    CommandResult r = commandRunner().runPipeline({{"printf", "b\\na\\n"}, {"sort"}, {"tr", "a", "x"}});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.output, "x\nb\n");
}

TEST(RecordingCommandRunner, RecordsAndAnswersFromItsScript)
{
    fakes::RecordingCommandRunner fake;
    fake.queueResult({1, "first"});
    EXPECT_EQ(commandRunner().run({"pkill", "udhcpc"}).output, "first");
    EXPECT_EQ(commandRunner().run({"true"}).exitStatus, 0);
    ASSERT_EQ(fake.calls().size(), 2u);
    EXPECT_EQ(fake.calls()[0][0], (std::vector<std::string>{"pkill", "udhcpc"}));
}

TEST(FakeClock, MovesOnlyWhenStepped)
{
    fakes::FakeClock fake(std::chrono::seconds(5));
    EXPECT_EQ(monotonicMs(), 5000);
    clockSource().sleepFor(std::chrono::milliseconds(250));
    EXPECT_EQ(monotonicMs(), 5250);
    fake.advance(std::chrono::seconds(1));
    EXPECT_EQ(monotonicS(), 6);
}
