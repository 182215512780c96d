// Tps23880 on the register-map bus and a private board's reset and fan lines; the bus log
// (transfers and line changes with their fake-clock times) is the oracle: construction and
// Initialize with and without a firmware download, power requests within the budget, and
// the control turn's judgement of classified ports.
#include "Tps23880.h"

#include "testing/Fixture.h"

#include <gtest/gtest.h>

#include <random>

namespace poe {
namespace {

using namespace std::chrono_literals;
using testing::BusEvent;
using testing::kNode0;
using testing::kNode1;
using testing::outputOf;
using Registers = testing::FakeI2cBus::Registers;

// Where a test marks the channels with a device attached (a register the chip does not have).
constexpr uint8_t kAttached = 0xFE;

// Power follows the buttons of register 0x19 on channels with a device attached: on bits
// enable and power them, off bits clear them. Enough of a chip for the budget; the board
// model is the full one.
void powerFollowsButtons(int, uint8_t reg, uint8_t value, Registers& r)
{
    if (reg != 0x19)
        return;
    // On bits count only for channels marked in kAttached, so switching on a port with nothing
    // attached leaves it unpowered, as the first turn of TurnTest relies on.
    uint8_t on = value & 0x0F & r[kAttached];
    // Off bits are applied last and win over on bits for the same channel. With 0x10 at 0x33, a
    // write of 0x30 clears channels 0 and 1 and leaves 0x00; a write of 0x0C with channels 2 and 3
    // attached then gives 0xCC.
    uint8_t enabled = static_cast<uint8_t>(((r[0x10] & 0x0F) | on) & ~(value >> 4));
    // Power good (upper nibble) follows power enabled (lower nibble) at once, with no start-up
    // delay.
    r[0x10] = static_cast<uint8_t>(enabled | enabled << 4);
}

// A fixed seed makes the bytes the same in every run. The two images use different seeds, so
// sending them in the wrong order does not match the expected download.
std::vector<uint8_t> randomImage(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> image(size);
    for (uint8_t& b : image)
        b = static_cast<uint8_t>(random());
    return image;
}

// Common ground for the controller tests. Both nodes answer with revision 2, the value Initialize
// accepts without a download; a test that wants a download sets 0x41 to 1 on node 0 before it
// calls Initialize.
class ControllerTest : public testing::BoardFixture {
protected:
    ControllerTest()
    {
        for (int node : {kNode0, kNode1}) {
            bus.set(node, 0x41, 2);
            // A raw value of 100 reads as 100 * 0.652 - 20 = 45.2 degrees.
            bus.set(node, 0x2C, 100);
        }
    }
    PoeControlConfig config()
    {
        PoeControlConfig c(folder / "Poe-Config.json", logger);
        c.LoadDefaults();
        return c;
    }
    // The default here is no images, unlike the controller's own default of the built-in ones, so
    // a download happens only with images the test passes in. What the constructor prints is kept
    // in lastOutput.
    std::unique_ptr<Tps23880> make(const PoeControlConfig& c, FirmwareImages images = {})
    {
        std::unique_ptr<Tps23880> controller;
        lastOutput = outputOf([&] { controller = std::make_unique<Tps23880>(logger, c, images); });
        // This is set only after construction, so the constructor itself runs without the test's
        // temperature file.
        controller->systemTemperatureFile = temperatureFile();
        return controller;
    }
    std::unique_ptr<Tps23880> make() { return make(config()); }

    // The chip accepts the download when the data bytes are exactly these images.
    void acceptDownloadOf(std::vector<uint8_t> expected)
    {
        // The hook owns its copies of the expected bytes and of the bytes received so far, which
        // is why the lambda is mutable. Installing it again starts with an empty buffer.
        bus.onWrite = [expected, received = std::vector<uint8_t>()](int, uint8_t reg, uint8_t value,
                                                                     Registers& r) mutable {
            // 0x01 on the control register starts the count afresh, so a second download is
            // compared on its own bytes.
            if (reg == 0x60 && value == 0x01)
                received.clear();
            if (reg == 0x61)
                received.push_back(value);
            // Revision 2 appears only when the closing 0x18 arrives after exactly the expected
            // bytes. A missing, extra or changed byte leaves 0x41 as the test set it.
            if (reg == 0x60 && value == 0x18 && received == expected)
                r[0x41] = 2;
        };
    }
    // Picks one line's changes out of the shared bus log, in log order and with their times, so
    // that pulses can be measured.
    std::vector<BusEvent> gpioEvents(const std::string& line)
    {
        std::vector<BusEvent> events;
        for (const BusEvent& e : bus.log())
            if (e.kind == BusEvent::Gpio && e.line == line)
                events.push_back(e);
        return events;
    }

    std::string lastOutput;
    // The images have the real sizes but random content; the hook of acceptDownloadOf compares
    // bytes and does not interpret them.
    std::vector<uint8_t> image1 = randomImage(kFirmwareImage1Size, 1);
    std::vector<uint8_t> image2 = randomImage(kFirmwareImage2Size, 2);
};

std::vector<uint8_t> concat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    std::vector<uint8_t> all(a);
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

TEST_F(ControllerTest, ConstructionMakesTheNodesPortsAndRunsTheFanTest)
{
    long long start = tvswitch::monotonicMs();
    auto controller = make();
    ASSERT_EQ(controller->nodes.size(), 2u);
    ASSERT_EQ(controller->ports.size(), 4u);
    // Physical ports are numbered against the controller's order: index 0 is physical port 4 and
    // index 3 is physical port 1.
    const uint8_t physical[] = {4, 3, 2, 1};
    for (size_t i = 0; i < 4; ++i) {
        PoePort& port = *controller->ports[i];
        // Two ports share a node and each takes two channels. Index 3, for example, is on node 3 /
        // 2 = 1 and starts at channel (3 % 2) * 2 = 2.
        EXPECT_EQ(port.device, controller->nodes[i / 2].get());
        EXPECT_EQ(port.firstChannel, (i % 2) * 2);
        EXPECT_EQ(port.physicalPort, physical[i]);
        // Priorities fall from 3 on port 0 to 0 on port 3, so with the default settings the last
        // port ranks lowest in the budget.
        EXPECT_EQ(port.priority, 3 - i);
        EXPECT_EQ(port.enabled, 1);
        EXPECT_EQ(port.powerLimit, 60u);
        EXPECT_EQ(port.reenableTemperature, 70.0);
        ASSERT_TRUE(port.guard);
        EXPECT_EQ(port.guard->GetState(), kGuardIdle);
    }
    EXPECT_TRUE(controller->nodes[0]->IsConnected());
    EXPECT_EQ(controller->powerBudget, 120);
    // The constructor has already read the temperature once; the fixture's raw 100 gives 45.2.
    EXPECT_DOUBLE_EQ(controller->chipTemperature, 100 * 0.652 - 20.0);
    // The reset line is driven low by its request; the fan runs five seconds.
    EXPECT_EQ(board.model().getLine("RSTOUT_POE"), 0);
    std::vector<BusEvent> fan = gpioEvents("FAN");
    ASSERT_EQ(fan.size(), 2u);
    EXPECT_EQ(fan[0].value, 1);
    // The start time was taken before construction, so equality also shows that no timed pause
    // comes before the fan is switched on.
    EXPECT_EQ(fan[0].ms, start);
    EXPECT_EQ(fan[1].value, 0);
    EXPECT_EQ(fan[1].ms, start + 5000);
    EXPECT_NE(lastOutput.find("Activating Fan for 5 seconds..."), std::string::npos);
    EXPECT_NE(lastOutput.find("GPIO RSTOUT_POE opened on line 3 | ioctl = 0"), std::string::npos) << lastOutput;
}

TEST_F(ControllerTest, InitializeWithRevisionTwo)
{
    auto controller = make();
    // Drops the constructor's transfers and fan changes, so the exact lists below hold only what
    // Initialize does.
    bus.clearLog();
    long long start = tvswitch::monotonicMs();
    bool initialized = false;
    std::string out = outputOf([&] { initialized = controller->Initialize(); });
    EXPECT_TRUE(initialized);
    EXPECT_NE(out.find("Firmware Version: 0x02"), std::string::npos) << out;
    EXPECT_EQ(out.find("Updating Firmware..."), std::string::npos);

    std::vector<BusEvent> reset = gpioEvents("RSTOUT_POE");
    // Exactly one pulse: low at once, although construction already left the line low, then high
    // after 100 ms.
    ASSERT_EQ(reset.size(), 2u);
    EXPECT_EQ(reset[0].value, 0);
    EXPECT_EQ(reset[0].ms, start);
    EXPECT_EQ(reset[1].value, 1);
    EXPECT_EQ(reset[1].ms, start + 100);
    EXPECT_EQ(board.model().getLine("RSTOUT_POE"), 1);

    for (int node : {kNode0, kNode1}) {
        SCOPED_TRACE(node);
        std::vector<std::pair<int, int>> writes;
        std::vector<uint8_t> reads;
        for (const BusEvent& e : bus.log()) {
            if (e.address != node)
                continue;
            if (e.kind == BusEvent::Write)
                writes.emplace_back(e.reg, e.value);
            if (e.kind == BusEvent::Read)
                reads.push_back(e.reg);
        }
        // The order is part of the check. 0xF0 on 0x19 switches all four channels off before the
        // mode register is cleared, and 0xDD on 0x29 puts 5 into both 3-bit port fields. The
        // closing 0xFF on 0x18 restarts detection and classification on all channels, because no
        // channel reports power good.
        std::vector<std::pair<int, int>> expected = {{0x01, 0xFF}, {0x19, 0xF0}, {0x12, 0x00}, {0x13, 0x0F},
                                                     {0x29, 0xDD}, {0x14, 0xFF}, {0x50, 0x00}, {0x18, 0xFF}};
        EXPECT_EQ(writes, expected);
        // The interrupt register comes first, then the five event registers that NodeEvents holds
        // as nibbles. The power status 0x10 comes last, since the restart needs it to leave out
        // channels with power good.
        std::vector<uint8_t> expectedReads = {0x00, 0x03, 0x05, 0x07, 0x09, 0x0B, 0x10};
        // The revision is read on the chip's first node only, and before any node set-up, hence
        // the place at the front.
        if (node == kNode0)
            expectedReads.insert(expectedReads.begin(), 0x41);
        EXPECT_EQ(reads, expectedReads);
    }
    EXPECT_TRUE(bus.writes(kNode0, 0x60).empty());
}

TEST_F(ControllerTest, RevisionOneDownloadsBothImages)
{
    bus.set(kNode0, 0x41, 1);
    acceptDownloadOf(concat(image1, image2));
    auto controller = make(config(), {image1, image2});
    bus.clearLog();
    bool initialized = false;
    std::string out = outputOf([&] { initialized = controller->Initialize(); });
    EXPECT_TRUE(initialized);
    EXPECT_NE(out.find("Updating Firmware..."), std::string::npos) << out;
    EXPECT_NE(out.find("Updated TPS Firmware to 0x02"), std::string::npos) << out;
    EXPECT_EQ(controller->GetFirmwareVersion(), 2);
    // The data register gets both images back to back, image 1 first, with nothing added between
    // them.
    EXPECT_EQ(bus.writes(kNode0, 0x61), concat(image1, image2));
    EXPECT_EQ(bus.writes(kNode0, 0x60), (std::vector<uint8_t>{0x01, 0xC4, 0xC5, 0xC0, 0x18}));
    // The low and high address registers are written twice, for two images, and both times they
    // give 0x8000.
    EXPECT_EQ(bus.writes(kNode0, 0x62), (std::vector<uint8_t>{0x00, 0x00}));
    EXPECT_EQ(bus.writes(kNode0, 0x63), (std::vector<uint8_t>{0x80, 0x80}));
    // One chip: the download goes to its first node only.
    EXPECT_TRUE(bus.writes(kNode1, 0x61).empty());
}

TEST_F(ControllerTest, ADownloadThatDoesNotTakeFailsInitialize)
{
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> corrupt;
        int failWriteAt;            // -1: none
        const char* line;
    } cases[] = {
        {"a corrupt byte", [](std::vector<uint8_t>& image) { image[1000] ^= 0x01; }, -1, "Updated TPS Firmware to 0x01"},
        {"a failed write", {}, 0x61, "download to chip 1 stopped at a failed write"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from revision 1, with a new hook and so an empty receive buffer.
        bus.set(kNode0, 0x41, 1);
        acceptDownloadOf(concat(image1, image2));
        // The hook expects the good image while the controller sends this copy, so one flipped bit
        // in byte 1000 is enough to keep the revision at 1.
        std::vector<uint8_t> sent = image2;
        // The failed-write case has no corruption function, and calling an empty std::function
        // would throw.
        if (c.corrupt)
            c.corrupt(sent);
        auto controller = make(config(), {image1, sent});
        // Armed after construction and for the data register alone, so the failure hits the
        // download and not an earlier transfer.
        if (c.failWriteAt >= 0)
            bus.failNext(kNode0, 1, c.failWriteAt);
        // Starts as true so that the expectation below can only hold if Initialize really returned
        // false.
        bool initialized = true;
        std::string out = outputOf([&] { initialized = controller->Initialize(); });
        EXPECT_FALSE(initialized);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(bus.get(kNode0, 0x41), 1);
        bus.clearLog();
    }
}

TEST_F(ControllerTest, NoDownloadWithoutImagesOrWithAnUnreadableRevision)
{
    bus.set(kNode0, 0x41, 1);
    auto controller = make();
    std::string out = outputOf([&] { EXPECT_FALSE(controller->Initialize()); });
    EXPECT_NE(out.find("UpdateFirmware() - no firmware images in this build"), std::string::npos) << out;
    EXPECT_TRUE(bus.writes(kNode0, 0x60).empty());

    // The chip now has the right revision, but the one read of it fails. An unreadable revision
    // must end Initialize and not be taken for an old one, even with images at hand.
    bus.set(kNode0, 0x41, 2);
    auto withImages = make(config(), {image1, image2});
    bus.clearLog();
    bus.failNext(kNode0, 1, 0x41);
    out = outputOf([&] { EXPECT_FALSE(withImages->Initialize()); });
    EXPECT_NE(out.find("firmware revision unreadable, no firmware update"), std::string::npos) << out;
    EXPECT_TRUE(bus.writes(kNode0, 0x60).empty());
    // 0x01 is the first register of the node set-up, so no write to it means that set-up was not
    // begun either.
    EXPECT_TRUE(bus.writes(kNode0, 0x01).empty());
}

// An initialised controller on a bus where button writes change the power status, so a grant or a
// release can be seen in register 0x10. setPort builds the starting situation and request makes
// one power request with a fresh log.
class BudgetTest : public ControllerTest {
protected:
    BudgetTest()
    {
        // Installed before Initialize, so that its write of 0xF0 to 0x19 already acts on the power
        // status.
        bus.onWrite = powerFollowsButtons;
        controller = make();
        outputOf([&] { controller->Initialize(); });
    }
    // Attaches a device of that class to the port, powered or not, and sets its priority.
    void setPort(size_t index, uint32_t priority, uint32_t requestedClass, bool powered)
    {
        PoePort& port = *controller->ports[index];
        port.priority = priority;
        port.requestedClass = requestedClass;
        // Ports 0 and 1 are on node 0, ports 2 and 3 on node 1; an odd port has channels 2 and 3
        // (0x0C), an even one channels 0 and 1 (0x03).
        int node = index < 2 ? kNode0 : kNode1;
        uint8_t bits = index % 2 ? 0x0C : 0x03;
        // Attached bits are only added, so the node's other port keeps its device and a device
        // stays attached for the rest of the test.
        bus.set(node, kAttached, bus.get(node, kAttached) | bits);
        uint8_t status = bus.get(node, 0x10);
        // Sets or clears enabled and power good together and leaves the node's other port alone.
        // Powering port 1 adds 0x0C | 0xC0 = 0xCC.
        status = powered ? (status | bits | bits << 4) : (status & ~(bits | bits << 4));
        bus.set(node, 0x10, status);
    }
    bool powered(size_t index) { return controller->ports[index]->IsPowered(); }
    bool request(size_t index, std::string& out)
    {
        bool granted = false;
        bus.clearLog();
        out = outputOf([&] { granted = controller->RequestPower(index); });
        return granted;
    }

    std::unique_ptr<Tps23880> controller;
};

TEST_F(BudgetTest, ALowerPriorityPortIsReleasedForAHigherOne)
{
    // 110 W used plus 30 W asked is 140 W, over the 120 W budget. Releasing port 0 leaves 80 W,
    // and 80 + 30 = 110 W fits. Port 3 has the requester's own priority and stays on.
    setPort(0, kPriorityLow, 4, true);      // 30 W
    setPort(1, kPriorityHigh, 4, false);    // the requester, 30 W
    setPort(2, kPriorityCrit, 8, true);     // 40 W
    setPort(3, kPriorityHigh, 8, true);     // 40 W: 110 W used
    std::string out;
    EXPECT_TRUE(request(1, out));
    EXPECT_NE(out.find("Port 0 marked for deactivation. Released power:  30 W | Total Used:  80 W"), std::string::npos)
        << out;
    EXPECT_FALSE(powered(0));
    EXPECT_TRUE(powered(1));
    EXPECT_TRUE(powered(2));
    EXPECT_TRUE(powered(3));
    // The mark lives only as long as the request; one left behind would spoil the next budget
    // calculation.
    EXPECT_EQ(controller->ports[0]->markedForRelease, 0);
    // Port 0 goes off first; the requester comes on after a 5 ms step over each of the four ports.
    std::vector<BusEvent> buttons;
    long long modeWritten = -1;
    for (const BusEvent& e : bus.log()) {
        if (e.kind == BusEvent::Write && e.reg == 0x19)
            buttons.push_back(e);
        // With one button write seen, this is a mode write between port 0 going off and the
        // requester coming on. The last of them is the start of the 20 ms measured below.
        if (e.kind == BusEvent::Write && e.reg == 0x12 && buttons.size() == 1)
            modeWritten = e.ms;
    }
    ASSERT_EQ(buttons.size(), 2u);
    // 0x30 holds the off bits of channels 0 and 1 (port 0), 0x0C the on bits of channels 2 and 3
    // (port 1).
    EXPECT_EQ(buttons[0].value, 0x30);
    EXPECT_EQ(buttons[1].value, 0x0C);
    EXPECT_EQ(buttons[1].ms - modeWritten, 20);
}

TEST_F(BudgetTest, FurtherReleasesGoOnFromThePortFoundLast)
{
    // 90 W used plus 90 W asked is 180 W. Without port 0 it is still 150 W; without port 2 as well
    // it is 30 + 90 = 120 W, which fits because reaching the budget exactly is allowed. The Medium
    // port between the two Low ones is passed over.
    setPort(0, kPriorityLow, 4, true);      // 30 W
    setPort(1, kPriorityMedium, 4, true);   // 30 W
    setPort(2, kPriorityLow, 4, true);      // 30 W
    setPort(3, kPriorityCrit, 11, false);   // the requester, 90 W
    // Class 11 needs 90 W. With the default limit of 60 W the request would be refused before the
    // budget is looked at.
    controller->ports[3]->powerLimit = 90;
    std::string out;
    EXPECT_TRUE(request(3, out));
    EXPECT_NE(out.find("Port 0 marked for deactivation. Released power:  30 W | Total Used:  60 W"), std::string::npos)
        << out;
    // Released power is a running sum over both ports, 30 + 30 W, not the share of port 2.
    EXPECT_NE(out.find("Port 2 marked for deactivation. Released power:  60 W | Total Used:  30 W"), std::string::npos)
        << out;
    EXPECT_FALSE(powered(0));
    EXPECT_TRUE(powered(1));
    EXPECT_FALSE(powered(2));
    EXPECT_TRUE(powered(3));
}

TEST_F(BudgetTest, DenialsChangeNothing)
{
    struct Case {
        const char* name;
        std::function<void()> setUp;
        bool readsPowerStatus;      // whether the budget was looked at
        const char* marked;         // a line that must appear, or nullptr
    } cases[] = {
        {"only High and Crit powered",
         [&] {
             // 90 + 60 W are in use, and neither port ranks below the High requester, so there is
             // nothing to mark.
             setPort(0, kPriorityHigh, 11, true);
             setPort(2, kPriorityCrit, 9, true);
             setPort(1, kPriorityHigh, 4, false);
         },
         true, nullptr},
        {"not enough to release",
         [&] {
             // 4 + 90 + 4 = 98 W are in use. Releasing port 0 leaves 94 W, and 94 + 30 = 124 W is
             // still too much. Port 0 has been marked by then, yet it must stay powered and lose
             // its mark.
             setPort(0, kPriorityLow, 1, true);
             setPort(2, kPriorityCrit, 13, true);
             setPort(3, kPriorityCrit, 1, true);
             setPort(1, kPriorityHigh, 4, false);
         },
         true, "Port 0 marked for deactivation. Released power:   4 W | Total Used:  94 W"},
        {"a class above the port's limit",
         [&] {
             setPort(1, kPriorityCrit, 9, false);
             // Class 9 counts as 60 W, above the 30 W set here, so the port's own limit decides
             // before the budget does.
             controller->ports[1]->powerLimit = 30;
         },
         false, nullptr},
        {"hotter than the port's re-enable temperature",
         [&] {
             setPort(1, kPriorityCrit, 4, false);
             controller->ports[1]->reenableTemperature = 29.0;
         },
         false, nullptr},
        {"power-up not allowed",
         [&] {
             setPort(1, kPriorityCrit, 4, false);
             controller->powerUpAllowed = 0;
         },
         false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one controller, so what an earlier case changed in power, class, limit
        // or temperature is put back first.
        for (size_t i = 0; i < 4; ++i) {
            setPort(i, kPriorityLow, 0, false);
            controller->ports[i]->powerLimit = 60;
            controller->ports[i]->reenableTemperature = 70.0;
        }
        controller->powerUpAllowed = 1;
        c.setUp();
        bool before[4];
        for (size_t i = 0; i < 4; ++i)
            before[i] = powered(i);
        std::string out;
        EXPECT_FALSE(request(1, out));
        bool looked = false;
        bool wrote = false;
        // The log is searched before powered() is called below, so a status read made by that call
        // cannot pass for one made by the request.
        for (const BusEvent& e : bus.log()) {
            looked = looked || (e.kind == BusEvent::Read && e.reg == 0x10);
            wrote = wrote || e.kind == BusEvent::Write;
        }
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(powered(i), before[i]) << i;
            EXPECT_EQ(controller->ports[i]->markedForRelease, 0) << i;
        }
        EXPECT_EQ(looked, c.readsPowerStatus);
        EXPECT_FALSE(wrote);
        if (c.marked)
            EXPECT_NE(out.find(c.marked), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("marked for deactivation"), std::string::npos) << out;
    }
}

// Adds the control turn to the budget set-up. A test describes the chip's events with classified,
// lets time pass and runs Process through turn, then looks at the port status, the registers and
// the log of that one turn.
class TurnTest : public BudgetTest {
protected:
    // The first turn puts every enabled port into automatic mode, before any device is attached.
    TurnTest() { turn(); }
    // Node 0 reports a classification interrupt and the given classified channels.
    void classified(int node, uint8_t channels)
    {
        // Bit 4 is classification complete; without it the channel bits in 0x05 are not acted on.
        bus.set(node, 0x00, 0x10);
        // The classified channels are the upper nibble of 0x05, so channel 2 (0x04) is stored as
        // 0x40.
        bus.set(node, 0x05, static_cast<uint8_t>(channels << 4));
    }
    std::string turn(std::chrono::milliseconds wait = 200ms)
    {
        // The default of 200 ms keeps a few turns in a row well under the five-second detection
        // restart, whose writes would otherwise show up in the log.
        clock.advance(wait);
        bus.clearLog();
        return outputOf([&] { controller->Process(); });
    }
};

TEST_F(TurnTest, ClassesAreJudgedOnClassifiedChannels)
{
    // Overcurrent lowers only the upper field of 0x29, that of port 1: 0xDD to 0xCD is 5 to 4,
    // 0xC4 to 0xB4 is 4 to 3, and 0xB4 to 0x84 is 3 to 0. Bit 7 and the lower nibble stay. Class
    // 12 instead rewrites the whole register to 0xDD.
    struct Case {
        const char* name;
        uint32_t requestedClass;
        uint8_t register29Before;
        uint32_t status;
        uint8_t register29After;
        const char* line;
    } cases[] = {
        {"overcurrent on the second port", 7, 0xDD, kStatusOvercurrent, 0xCD, "Port 1 inactive"},
        {"overcurrent steps 4 to 3", 7, 0xC4, kStatusOvercurrent, 0xB4, "Port 1 inactive"},
        {"overcurrent steps 3 to 0", 7, 0xB4, kStatusOvercurrent, 0x84, "Port 1 inactive"},
        {"unknown", 0, 0xDD, kStatusUnknown, 0xDD, "Port 1 inactive"},
        {"mismatch", 15, 0xDD, kStatusDetecting, 0xDD, "Port 1 inactive"},
        {"class 4+ type 1 restores 0x29", 12, 0x11, kStatusPowered, 0xDD, "PWREN |  3 |     Class 4+ - Type1"},
        {"class 4", 4, 0xDD, kStatusPowered, 0xDD, "PWREN |  3 |              Class 4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts with the port unpowered, so the class 4 case is not helped by the
        // power granted to class 12 just before.
        setPort(1, kPriorityMedium, c.requestedClass, false);
        bus.set(kNode0, 0x29, c.register29Before);
        classified(kNode0, 0x04);     // channel 2: the node's second port
        std::string out = turn();
        EXPECT_EQ(controller->ports[1]->status, c.status);
        EXPECT_EQ(bus.get(kNode0, 0x29), c.register29After);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
}

TEST_F(TurnTest, WithoutTheInterruptBitEnabledPortsDetect)
{
    setPort(0, kPriorityLow, 4, false);
    // A status other than detecting, so the change made by the turn can be seen.
    controller->ports[0]->status = kStatusPowerDenied;
    bus.set(kNode0, 0x00, 0x00);
    // All four channels claim to be classified, but the interrupt register lacks bit 4, so the
    // class 4 device on port 0 must not be powered.
    bus.set(kNode0, 0x05, 0xF0);
    turn();
    EXPECT_EQ(controller->ports[0]->status, kStatusDetecting);
    EXPECT_EQ(controller->ports[1]->status, kStatusDetecting);
    EXPECT_FALSE(powered(0));
}

TEST_F(TurnTest, ADeniedRequestShowsTheUsedPower)
{
    // 90 + 60 = 150 W are in use, more than the 120 W budget, and the Low requester has no port
    // below it to release. The PWFAIL line shows this used power and the physical port 3.
    setPort(0, kPriorityCrit, 11, true);
    setPort(2, kPriorityCrit, 9, true);
    setPort(1, kPriorityLow, 4, false);
    classified(kNode0, 0x04);
    std::string out = turn();
    EXPECT_EQ(controller->ports[1]->status, kStatusPowerDenied);
    EXPECT_NE(out.find("PWFAIL |  3 |              Class 4 | 150 W"), std::string::npos) << out;
}

TEST_F(TurnTest, DisablingSwitchesOffOnceAndAGuardCycleIsLeftAlone)
{
    turn();     // the ports were switched on once, by the first turn
    // switchedOnPorts remembers the first switch-on, so later turns do not press the button again.
    EXPECT_TRUE(bus.writes(kNode0, 0x19).empty());
    controller->ports[0]->enabled = 0;
    turn();
    EXPECT_EQ(bus.writes(kNode0, 0x19), std::vector<uint8_t>{0x30});
    EXPECT_EQ(controller->ports[0]->status, kStatusDisabled);
    turn();
    EXPECT_TRUE(bus.writes(kNode0, 0x19).empty());
    EXPECT_EQ(controller->ports[0]->status, kStatusDisabled);

    // The port has a classified device that would fit the budget, so only the guard's state keeps
    // the turn from powering it.
    controller->ports[1]->guard->SetState(kGuardDeviceRebooting);
    classified(kNode0, 0x04);
    setPort(1, kPriorityHigh, 4, false);
    turn();
    EXPECT_EQ(controller->ports[1]->status, kStatusGuardRestart);
    EXPECT_TRUE(bus.writes(kNode0, 0x19).empty());
}

TEST_F(TurnTest, DetectionRestartsEveryFiveSecondsOnChannelsWithoutPowerGood)
{
    // Channels 0 and 1 report power good and are left out of the restart: the mask is 0xC for
    // detection and 0xC again for classification, 0xCC together. Node 1 has none and gets 0xFF.
    bus.set(kNode0, 0x10, 0x30);
    bus.set(kNode1, 0x10, 0x00);
    // Only 1.2 s have passed since Initialize restarted detection, so no restart is due yet.
    std::string out = turn(1000ms);
    EXPECT_TRUE(bus.writes(kNode0, 0x18).empty());
    out = turn(5000ms);
    EXPECT_EQ(bus.writes(kNode0, 0x18), std::vector<uint8_t>{0xCC});
    EXPECT_EQ(bus.writes(kNode1, 0x18), std::vector<uint8_t>{0xFF});
    // An unreadable power status restarts nothing on that node.
    bus.failNext(kNode0, 1, 0x10);
    // The period counts from the restart seen just above. Node 0 is skipped because a restart
    // without knowing its power status could hit a powered channel; node 1 goes on as usual.
    turn(5001ms);
    EXPECT_TRUE(bus.writes(kNode0, 0x18).empty());
    EXPECT_EQ(bus.writes(kNode1, 0x18), std::vector<uint8_t>{0xFF});
}

TEST_F(TurnTest, NoNodeIsVisitedWhilePowerUpIsForbidden)
{
    setSystemTemperature(80.0);
    // Only Process runs here, so the turn itself must read the temperature and forbid power-up.
    turn(6000ms);
    EXPECT_EQ(controller->powerUpAllowed, 0);
    // Reading the interrupt register is the first step of a node's visit, so its absence on both
    // nodes shows that neither was visited.
    for (const BusEvent& e : bus.log())
        EXPECT_FALSE(e.kind == BusEvent::Read && e.reg == 0x00) << "interrupt read while power-up is forbidden";
}

} // namespace
} // namespace poe
