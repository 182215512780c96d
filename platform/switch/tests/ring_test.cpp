// Three simulated switches in a ring (port 1 of each joined to port 2 of the next): LLDP
// crosses a ring link to the neighbour's eth0, and a cut link interrupts both of its ends.
#include "tvSwitch/switch/SimSwitch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

using namespace tvswitch::simswitch;

namespace {

// Checks a three-switch ring from outside: a script passes LLDP over one link, then that link is
// cut and restored while counters, chip registers and the interrupt line are read. waitFor bridges
// the delay until a change shows in the counters file, polling up to 200 times at 25 ms, five
// seconds. It wants the exact value, and a counter absent from the file does not match. Old
// interrupt causes are cleared before the cut, so those read afterwards stem from it.
bool waitFor(SimSwitch& sw, const std::string& counter, uint64_t value)
{
    for (int i = 0; i < 200; ++i) {
        auto s = sw.stats();
        if (s.count(counter) && s[counter] == value)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

TEST(Ring, LldpCrossesAndCutLinksInterruptBothEnds)
{
    Ring ring(3, 1, 2);
    SimSwitch& one = ring[0];
    SimSwitch& two = ring[1];
    std::string out;
    int rc = host({"/usr/bin/python3", TV_RING_SCRIPT, "--from", one.netns(), "--to", two.netns(), "--out",
                   std::to_string(one.switchPort(ring.portA())), "--in", std::to_string(two.switchPort(ring.portB()))},
                  &out);
    EXPECT_EQ(rc, 0) << out << "switch 1: " << one.drops() << "\nswitch 2: " << two.drops();

    // Links coming up raised causes too: read them away first.
    for (int i = 0; i < ring.size(); ++i) {
        ASSERT_TRUE(waitFor(ring[i], "link.p1", 1) && waitFor(ring[i], "link.p2", 1));
        // This read goes through the driver and takes the causes away; the line after it checks
        // that none is left.
        ASSERT_TRUE(ring[i].sandbox().run({TV_BUILD_DIR "/tests/switch_probe", "regs", "28/0"}).ok());
        EXPECT_EQ(ring[i].chipRegister(28, 0), 0);
    }
    ASSERT_TRUE(ring.cut(0));
    EXPECT_TRUE(waitFor(one, "link.p1", 0));
    EXPECT_TRUE(waitFor(two, "link.p2", 0));
    // The bit number is the switch port, so port 3 would read 8. Equality also rules out causes
    // from other ports.
    EXPECT_EQ(one.chipRegister(28, 0), 1 << one.switchPort(1));
    EXPECT_EQ(two.chipRegister(28, 0), 1 << two.switchPort(2));
    EXPECT_TRUE(one.chipRegister(27, 0) & 0x80);
    EXPECT_TRUE(two.chipRegister(27, 0) & 0x80);
    for (SimSwitch* sw : {&one, &two}) {
        auto lines = sw->sandbox().run({TV_BUILD_DIR "/bin/tvBoardCtl", "lines"});
        bool low = false;
        std::istringstream in(lines.out);
        // Compares the last ten characters, the length of the name, and takes a separate 0 in that
        // line as the low level.
        for (std::string line; std::getline(in, line);)
            if (line.size() > 10 && line.substr(line.size() - 10) == "IRQ_SWITCH")
                low = line.find(" 0 ") != std::string::npos;
        EXPECT_TRUE(low) << lines.out;
    }
    EXPECT_TRUE(waitFor(ring[2], "link.p1", 1)) << "the other links stay up";

    ASSERT_TRUE(ring.restore(0));
    EXPECT_TRUE(waitFor(one, "link.p1", 1));
    EXPECT_TRUE(waitFor(two, "link.p2", 1));
}

} // namespace
