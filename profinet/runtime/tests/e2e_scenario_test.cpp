// End to end in a simulated switch (hardware type 13): the harness starts the stack inside, a far
// sandbox plays the controller and the neighbour on the front ports, and e2e_scenario.py drives
// both with scapy, tshark and lldpd over the harness's control socket.
#include "tvSwitch/switch/SimSwitch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

using namespace tvswitch;
using namespace tvswitch::simswitch;

namespace {

TEST(PnEndToEnd, StackInASimulatedSwitch)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the simulated switch needs root";
    SwitchOptions o;
    o.name = "pne2e";
    o.hardwareType = 13;
    o.services = {sandbox::Service::Notify};
    SimSwitch sw(o);
    sandbox::Options fo;
    fo.name = "pnfar";
    fo.simulatedPlatform = false;
    sandbox::Sandbox far(fo);
    for (const PortInfo& p : sw.ports())
        sw.link(p.front, far.netns(), portName(p.front));
    sw.start();

    const std::string control = "/run/tvSandbox/pn-harness.sock";
    const std::string hostControl = sw.sandbox().statePath() + "/pn-harness.sock";
    auto harness = sw.sandbox().spawn({PN_HARNESS, "--control", control},
                                      {{"TV_REALTIME", "0"}, {"WATCHDOG_USEC", "2000000"}});
    struct stat st{};
    for (int i = 0; i < 200 && stat(hostControl.c_str(), &st) != 0 && harness.running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(stat(hostControl.c_str(), &st), 0) << harness.out() << harness.err();

    std::string out;
    const int rc = host({"/usr/bin/python3", PN_E2E_SCRIPT, "--control", hostControl, "--netns", sw.netns(), "--far",
                         far.netns(), "--far-sandbox", far.name(), "--sandbox", sw.sandbox().name(), "--notify", sw.sandbox().recordsFile("notify"),
                         "--harness-pid", std::to_string(harness.pid())},
                        &out);
    EXPECT_EQ(rc, 0) << out << "\nharness:\n" << harness.out() << harness.err();
    std::printf("%s", out.c_str());
    const auto end = harness.wait(std::chrono::seconds(30));
    EXPECT_EQ(end.exitCode, 0) << end.out << end.err;
}

} // namespace
