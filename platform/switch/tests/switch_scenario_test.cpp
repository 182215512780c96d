// One simulated switch (hardware type 13: ports 8 to 10 are front ports too) with every
// front port joined to a far sandbox; switch_scenario.py drives each group of cases from
// the host with scapy and tshark. Groups: trailer, forwarding, link, bad input, RMU, burst.
#include "tvSwitch/switch/SimSwitch.h"

#include <gtest/gtest.h>

#include <string>

using namespace tvswitch;
using namespace tvswitch::simswitch;

namespace {

class SwitchScenario : public ::testing::TestWithParam<const char*> {};

TEST_P(SwitchScenario, Group)
{
    SwitchOptions o;
    o.name = std::string("sc") + GetParam();
    o.hardwareType = 13;
    SimSwitch sw(o);
    sandbox::Options fo;
    fo.name = "far";
    fo.simulatedPlatform = false;
    sandbox::Sandbox far(fo);
    std::string ports;
    for (const PortInfo& p : sw.ports()) {
        sw.link(p.front, far.netns(), portName(p.front));
        if (!ports.empty())
            ports += ',';
        ports += std::to_string(p.switchPort);
        ports += ':';
        ports += std::to_string(p.front);
    }
    sw.start();
    std::string out;
    int rc = host({"/usr/bin/python3", TV_SCENARIO_SCRIPT, GetParam(), "--sandbox", sw.sandbox().name(), "--netns",
                   sw.netns(), "--far", far.netns(), "--stats", sw.statsPath(), "--cpu", std::to_string(sw.cpuPort()),
                   "--ports", ports, "--plane", std::to_string(sw.planePid()), "--type", "13"},
                  &out);
    EXPECT_EQ(rc, 0) << out;
    std::printf("%s", out.c_str());
}

INSTANTIATE_TEST_SUITE_P(Groups, SwitchScenario, ::testing::Values("trailer", "forwarding", "link", "badinput", "rmu", "burst"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
