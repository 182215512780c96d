// The controller inside sandboxes of types 1 (hardware version 0) and 15 (version 2), on the
// real clock, with the board driven from outside by the control tool: an attached device
// gets power, bus faults are survived, heat sheds on version 2 only, and "FAN" follows.
#include "tvSwitch/sandbox/Sandbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace tvswitch::sandbox;

namespace {

const std::string kBuild = TV_TEST_BUILD_DIR;
const std::string kProbe = kBuild + "/tests/poe_board_probe";
const std::string kTool = kBuild + "/bin/tvBoardCtl";

std::string run(Sandbox& sb, const std::vector<std::string>& argv)
{
    Result r = sb.run(argv);
    EXPECT_TRUE(r.ok()) << argv[1] << ": " << r.err;
    return r.out;
}

// Waits until the probe prints, after offset, a line containing every part; the offset moves
// past that line. Result: whether it came within the timeout.
bool waitFor(Process& probe, size_t& offset, const std::vector<std::string>& parts,
             std::chrono::seconds timeout = std::chrono::seconds(90))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && probe.running()) {
        std::string out = probe.out();
        for (size_t start = offset, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = out.substr(start, end - start);
            bool all = true;
            for (const std::string& part : parts)
                all = all && line.find(part) != std::string::npos;
            if (all) {
                offset = end + 1;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class PoeScenario : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Types, PoeScenario, ::testing::Values(1, 15));

TEST_P(PoeScenario, ADeviceGetsPowerFaultsAreSurvivedAndHeatIsHandled)
{
    Options options;
    options.name = "poe";
    options.hardwareType = GetParam();
    Sandbox sb(options);
    Process probe = sb.spawn({kProbe});
    size_t at = 0;
    ASSERT_TRUE(waitFor(probe, at, {GetParam() == 15 ? "hw 2 record 1" : "hw 0 record 1"})) << probe.out() << probe.err();
    ASSERT_TRUE(waitFor(probe, at, {"initialized 1"})) << probe.out() << probe.err();

    // Port 4 of the chip is the controller's last port (physical port 1, priority Low).
    run(sb, {kTool, "poe", "attach", "4", "4"});
    run(sb, {kTool, "poe", "load", "4", "400"});
    ASSERT_TRUE(waitFor(probe, at, {"powered=0001", "status=0,0,0,2"})) << probe.out();

    run(sb, {kTool, "poe", "fail", "1", "30"});
    ASSERT_TRUE(waitFor(probe, at, {"turn"})) << probe.out();
    ASSERT_TRUE(waitFor(probe, at, {"powered=0001"})) << probe.out();
    EXPECT_TRUE(probe.running());

    run(sb, {kTool, "temp", "80"});
    if (GetParam() == 15) {
        EXPECT_TRUE(waitFor(probe, at, {"powered=0000", "fan=1", "allowed=0"})) << probe.out();
        EXPECT_NE(probe.out().find("Disabling port 4 due to temperature limits"), std::string::npos);
    } else {
        EXPECT_TRUE(waitFor(probe, at, {"powered=0001", "fan=1", "allowed=0"})) << probe.out();
        EXPECT_EQ(probe.out().find("Disabling port"), std::string::npos);
    }
    EXPECT_EQ(run(sb, {kTool, "get", "FAN"}), "1\n");

    run(sb, {kTool, "temp", "30"});
    EXPECT_TRUE(waitFor(probe, at, {"fan=0"})) << probe.out();
    EXPECT_EQ(run(sb, {kTool, "get", "FAN"}), "0\n");
}

} // namespace
