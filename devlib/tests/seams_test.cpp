// The real command runner and the fake seams behave as the programs rely on.
#include "tvSwitch/fakes/FakeClock.h"
#include "tvSwitch/fakes/RecordingCommandRunner.h"
#include "tvSwitch/seams/CommandRunner.h"

#include <gtest/gtest.h>

using namespace tvswitch;

// Drives the process-wide command runner and clock through their accessors, commandRunner() and
// clockSource(). The real runner's tests start actual child processes and compare status, output
// and the effect of the options. The other tests construct a fake as a local object, which is all
// they do to put it behind the accessor, and then check what it recorded, answered or counted. A
// fake therefore has to exist before the calls it is meant to receive.
TEST(RealCommandRunner, RunsArgumentVectorsWithoutAShell)
{
    struct Case {
        std::vector<std::string> argv;
        int status;
        std::string output;
    };
    // A program that cannot be started gives status 127 and no output, the number a shell uses for
    // the same case.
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
    CommandOptions merged;
    // The shell writes err after out, so the merged stream must keep that order.
    merged.mergeStandardError = true;
    EXPECT_EQ(commandRunner().run(argv, merged).output, "out\nerr\n");
}

TEST(RealCommandRunner, PipelineFeedsEachStageToTheNext)
{
    // printf gives the lines b and a, sort turns them into a and b, and tr makes the a an x.
    // Without the sort the result would be b, x, so the expected text proves the order of the
    // stages.
    CommandResult r = commandRunner().runPipeline({{"printf", "b\\na\\n"}, {"sort"}, {"tr", "a", "x"}});
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.output, "x\nb\n");
}

TEST(RecordingCommandRunner, RecordsAndAnswersFromItsScript)
{
    fakes::RecordingCommandRunner fake;
    // The queued result answers the first run. The second run finds the script used up and gets
    // status 0.
    fake.queueResult({1, "first"});
    EXPECT_EQ(commandRunner().run({"pkill", "udhcpc"}).output, "first");
    EXPECT_EQ(commandRunner().run({"true"}).exitStatus, 0);
    ASSERT_EQ(fake.calls().size(), 2u);
    // The first index picks the call, the second an argument vector within it; a plain run is
    // recorded as a call with one vector.
    EXPECT_EQ(fake.calls()[0][0], (std::vector<std::string>{"pkill", "udhcpc"}));
}

TEST(FakeClock, MovesOnlyWhenStepped)
{
    fakes::FakeClock fake(std::chrono::seconds(5));
    EXPECT_EQ(monotonicMs(), 5000);
    // Sleeping moves the fake clock itself: 5000 + 250 = 5250 ms. The later step of one second
    // makes 6250 ms, which reads as 6 whole seconds.
    clockSource().sleepFor(std::chrono::milliseconds(250));
    EXPECT_EQ(monotonicMs(), 5250);
    fake.advance(std::chrono::seconds(1));
    EXPECT_EQ(monotonicS(), 6);
}

TEST(RealCommandRunner, OptionsFeedInputKillAtTheTimeOutAndStartDetached)
{
    CommandOptions fed;
    fed.input = std::string(200000, 'x') + "\nend\n";  // more than a pipe holds
    CommandResult r = commandRunner().run({"tail", "-n", "1"}, fed);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.output, "end\n");
    // A program that stops reading early does not stop the server.
    r = commandRunner().run({"true"}, fed);
    // Writing to a pipe whose reader has gone raises SIGPIPE, which by default would end the
    // calling process.
    EXPECT_EQ(r.exitStatus, 0);

    CommandOptions bounded;
    bounded.timeout = std::chrono::milliseconds(200);
    // The background sleep inherits the output pipe. If the time-out killed just the shell,
    // reading to the end of the output would still wait up to 30 seconds for that sleep. What was
    // written before the kill is kept.
    r = commandRunner().run({"sh", "-c", "echo started; sleep 30 & sleep 30"}, bounded);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.exitStatus, -1);
    EXPECT_EQ(r.output, "started\n");
    r = commandRunner().run({"sh", "-c", "exit 4"}, bounded);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 4);

    CommandOptions detached;
    detached.detached = true;
    EXPECT_EQ(commandRunner().run({"sh", "-c", "exit 0"}, detached).exitStatus, 0);
    // Detached, a failed start gives -1, not the 127 of a run that is waited for.
    EXPECT_EQ(commandRunner().run({"/nonexistent/program"}, detached).exitStatus, -1);
}

TEST(RecordingCommandRunner, RecordsTheOptions)
{
    fakes::RecordingCommandRunner fake;
    CommandOptions mail;
    mail.input = "Subject: x\n";
    mail.detached = true;
    commandRunner().run({"ssmtp", "a@b.c"}, mail);
    commandRunner().run({"true"});
    ASSERT_EQ(fake.options().size(), 2u);
    EXPECT_EQ(fake.options()[0].input, "Subject: x\n");
    EXPECT_TRUE(fake.options()[0].detached);
    // A run without options is recorded too, with the defaults, so options()[i] belongs to the
    // i-th run.
    EXPECT_FALSE(fake.options()[1].input.has_value());
}
