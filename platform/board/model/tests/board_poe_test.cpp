// The simulated PoE controller as a controller's code meets it through the i2c seam: the reset
// line, plain and SMBus transfers, classification before power, measurements, the SRAM download
// against the build's images, injected faults and the register log with clock-seam times.
#include "tvSwitch/board/PoeModel.h"
#include "tvSwitch/board/TestBoard.h"
#include "tvSwitch/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

using namespace tvswitch;
using namespace tvswitch::board;
using namespace tvswitch::board::poereg;
using namespace std::chrono_literals;

namespace {

// One node as a controller's bus device drives it: plain 2-byte writes, 1-byte select and read.
class Node {
public:
    explicit Node(uint8_t address) : fd_(i2c().openBus(kPoeBus))
    {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(i2c().setAddress(fd_, address), 0);
    }
    ~Node() { i2c().closeBus(fd_); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Result: the value, or -1 when either transfer failed.
    int read(uint8_t reg)
    {
        uint8_t value = 0;
        if (i2c().writeBytes(fd_, &reg, 1) != 1)
            return -1;
        return i2c().readBytes(fd_, &value, 1) == 1 ? value : -1;
    }
    bool write(uint8_t reg, uint8_t value)
    {
        uint8_t bytes[2] = {reg, value};
        return i2c().writeBytes(fd_, bytes, 2) == 2;
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// The controller's conversions of the measurement registers, for one channel.
uint32_t milliamps(Node& n, int channel)
{
    uint32_t raw = (n.read(kMeasurements + 4 * channel) | n.read(kMeasurements + 4 * channel + 1) << 8) & 0x3FFF;
    return raw * 70190 / 1000000;
}
uint32_t millivolts(Node& n, int channel)
{
    uint32_t raw = (n.read(kMeasurements + 4 * channel + 2) | n.read(kMeasurements + 4 * channel + 3) << 8) & 0x3FFF;
    return raw * 3662 / 1000;
}

std::vector<uint8_t> image(const char* name)
{
    std::ifstream in(std::string(TV_POE_SIM_IMAGES_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A board whose chip is out of reset from the start: no reset line in the profile.
Profile running() { return Profile{}; }

} // namespace

TEST(PoeModel, NodesAnswerOnlyWhileTheResetLineIsHighAndItsRisingEdgeRestoresPowerOnValues)
{
    fakes::FakeClock clock;
    TestBoard board(profileFor(1));
    EXPECT_EQ(board.model().getLine(kPoeResetLine), 0);
    EXPECT_EQ(board.model().getLine(kFanLine), 0);
    Node node(0x3E);
    EXPECT_EQ(node.read(kTemperature), -1);   // held in reset: no answer
    EXPECT_EQ(errno, ENXIO);
    EXPECT_FALSE(node.write(kPortPower, 0xDD));

    board.model().setLine(kPoeResetLine, 1);
    EXPECT_EQ(node.read(kRevision), 2);
    EXPECT_EQ(node.read(kTemperature), 92);   // 40 degrees at rest
    ASSERT_TRUE(node.write(kPortPower, 0xDD));
    ASSERT_TRUE(node.write(kMode, 0x0F));
    board.poe().attach(1, 4);
    ASSERT_TRUE(node.write(kPower, 0x03));
    EXPECT_EQ(node.read(kPowerStatus), 0x33);
    board.poe().setResetRevision(1);
    board.poe().setTemperature(60.0);
    EXPECT_EQ(node.read(kRevision), 2);       // the setting waits for the next reset

    clock.advance(100ms);
    board.model().setLine(kPoeResetLine, 0);
    EXPECT_EQ(board.poe().peek(0, kPowerStatus), 0);   // reset drops the power at once
    clock.advance(100ms);
    board.model().setLine(kPoeResetLine, 1);
    EXPECT_EQ(node.read(kPortPower), 0);
    EXPECT_EQ(node.read(kMode), 0);
    EXPECT_EQ(node.read(kInterrupt), 0);
    EXPECT_EQ(node.read(kRevision), 1);
    EXPECT_EQ(node.read(kTemperature), 123);  // the die kept its temperature
    EXPECT_EQ(node.read(kDiscovery), 0x04);   // the device is still there, not classified

    std::vector<PoeLogEntry> log = board.poe().log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].kind, PoeLogKind::Select);
    EXPECT_FALSE(log[0].ok);
    size_t edges = 0;
    for (const PoeLogEntry& e : log) {
        if (e.kind != PoeLogKind::Reset)
            continue;
        EXPECT_EQ(e.node, kPoeChipNode);
        EXPECT_EQ(e.value, edges == 1 ? 0 : 1);   // up, down, up
        ++edges;
    }
    EXPECT_EQ(edges, 3u);
}

TEST(PoeModel, TransfersReachTheAddressedNodeAndStoredRegistersKeepWhatWasWritten)
{
    TestBoard board(running());
    Node first(0x3E), second(0x3F);
    for (uint8_t reg : {kInterruptMask, kDisconnectEnable, kDetectClassEnable, kPortPower, kSetting50}) {
        EXPECT_TRUE(first.write(reg, 0xA5)) << int(reg);
        EXPECT_EQ(first.read(reg), 0xA5) << int(reg);
        EXPECT_EQ(second.read(reg), 0) << int(reg);
    }
    // Read-only and pushbutton registers keep nothing.
    for (uint8_t reg : {kRevision, kPower, kRestart, kInterrupt, kDownloadControl}) {
        int before = first.read(reg);
        EXPECT_TRUE(first.write(reg, 0x5A)) << int(reg);
        EXPECT_EQ(first.read(reg), before) << int(reg);
    }

    // SMBus transfers and plain ones see the same registers.
    EXPECT_EQ(i2c().readByteData(first.fd(), kPortPower), 0xA5);
    EXPECT_EQ(i2c().writeByteData(second.fd(), kPortPower, 0x11), 0);
    EXPECT_EQ(second.read(kPortPower), 0x11);

    // Only 1- and 2-byte writes and 1-byte reads are transfers of this chip.
    uint8_t three[3] = {kPortPower, 1, 2}, two[2] = {};
    EXPECT_EQ(i2c().writeBytes(first.fd(), three, 3), -1);
    EXPECT_EQ(i2c().readBytes(first.fd(), two, 2), -1);
    EXPECT_EQ(first.read(kPortPower), 0xA5);

    Node nobody(0x40);
    EXPECT_EQ(nobody.read(0), -1);
    EXPECT_EQ(errno, ENXIO);
}

TEST(PoeModel, ADeviceIsClassifiedOnceItsModeIsOnAndPoweredOnlyByALaterOnBit)
{
    TestBoard board(running());
    Node node(0x3E);
    PoeModel poe = board.poe();
    ASSERT_EQ(poe.attach(2, 4), 0);   // node 0, channels 2 and 3
    EXPECT_EQ(node.read(kDiscovery + 2), 0x04);   // valid signature, no class yet
    EXPECT_EQ(node.read(kDiscovery + 3), 0x04);
    EXPECT_EQ(node.read(kResistance + 2), 128);   // 25000 ohm
    EXPECT_EQ(node.read(kResistance + 3), 128);
    EXPECT_EQ(node.read(kInterrupt), 0);

    // An on-bit before classification powers nothing.
    node.write(kPower, 0x0C);
    EXPECT_EQ(node.read(kPowerStatus), 0);

    node.write(kMode, 0xF0);
    EXPECT_EQ(node.read(kDiscovery + 2), 0x44);
    EXPECT_EQ(node.read(kDiscovery + 3), 0x44);
    EXPECT_EQ(node.read(kInterrupt), 0x10);
    EXPECT_EQ(node.read(kClassEvents), 0xC0);       // the even address only looks
    EXPECT_EQ(node.read(kClassEvents + 1), 0xC0);   // the odd one clears
    EXPECT_EQ(node.read(kClassEvents + 1), 0);
    EXPECT_EQ(node.read(kInterrupt), 0x10);         // held until reset
    EXPECT_EQ(node.read(kPowerStatus), 0);

    node.write(kPower, 0x0C);
    EXPECT_EQ(node.read(kPowerStatus), 0xCC);
    EXPECT_EQ(node.read(kAssignedClass + 2) >> 4, 4);
    EXPECT_EQ(node.read(kAssignedClass + 3) >> 4, 4);
    EXPECT_EQ(milliamps(node, 2) + milliamps(node, 3), 0u);   // no load yet
    EXPECT_NEAR(millivolts(node, 2), 54000, 4);

    // The load splits over both channels and reads back whole through the truncating conversion.
    for (uint32_t ma : {420u, 421u, 1u, kPoeMaxPortMa}) {
        ASSERT_EQ(poe.setLoad(2, ma, 48000), 0);
        EXPECT_EQ(milliamps(node, 2) + milliamps(node, 3), ma);
        EXPECT_NEAR(millivolts(node, 3), 48000, 4);
    }
    EXPECT_EQ(milliamps(node, 0), 0u);   // the node's other port draws nothing

    node.write(kPower, 0xC0);
    EXPECT_EQ(node.read(kPowerStatus), 0);
    EXPECT_EQ(milliamps(node, 2), 0u);
    EXPECT_EQ(node.read(kAssignedClass + 2), 0);
    node.write(kPower, 0x0C);   // still classified: on again
    EXPECT_EQ(node.read(kPowerStatus), 0xCC);

    // Mode off forgets the classification; on again classifies anew.
    node.write(kMode, 0x00);
    EXPECT_EQ(node.read(kPowerStatus), 0);
    EXPECT_EQ(node.read(kDiscovery + 2), 0x04);
    node.write(kPower, 0x0C);
    EXPECT_EQ(node.read(kPowerStatus), 0);
    node.write(kMode, 0xF0);
    EXPECT_EQ(node.read(kClassEvents + 1), 0xC0);
    node.write(kPower, 0x0C);
    EXPECT_EQ(node.read(kPowerStatus), 0xCC);

    poe.detach(2);
    EXPECT_EQ(node.read(kPowerStatus), 0);
    EXPECT_EQ(node.read(kDiscovery + 2), 0);
    EXPECT_EQ(node.read(kResistance + 3), 0);
    EXPECT_EQ(poe.setLoad(2, 100), -1);   // nothing there to draw it
}

TEST(PoeModel, OnlyAValidSignatureIsClassifiedAndResistanceReadsInSteps)
{
    struct Case {
        uint32_t ohm;
        uint8_t detection;
        uint8_t steps;
    };
    const Case cases[] = {
        {500, 1, 3}, {18999, 3, 97}, {19000, 4, 97}, {26500, 4, 136}, {26501, 5, 136}, {60000, 5, 255},
    };
    TestBoard board(running());
    Node node(0x3F);
    node.write(kMode, 0x0F);   // port 3: node 1, channels 0 and 1, already in automatic mode
    for (const Case& c : cases) {
        ASSERT_EQ(board.poe().attach(3, 3, c.ohm), 0);
        bool valid = c.detection == 4;
        EXPECT_EQ(node.read(kDiscovery), c.detection | (valid ? 0x30 : 0)) << c.ohm;
        EXPECT_EQ(node.read(kResistance + 1), c.steps) << c.ohm;
        EXPECT_EQ(node.read(kClassEvents + 1), valid ? 0x30 : 0) << c.ohm;
        node.write(kPower, 0x03);
        EXPECT_EQ(node.read(kPowerStatus), valid ? 0x33 : 0) << c.ohm;
    }
}

TEST(PoeModel, RestartReclassifiesUnpoweredChannelsAndAnOvercurrentClassNeverGetsPower)
{
    TestBoard board(running());
    Node node(0x3E);
    node.write(kMode, 0xFF);
    board.poe().attach(1, 7);
    board.poe().attach(2, 4);
    EXPECT_EQ(node.read(kDiscovery), 0x74);
    EXPECT_EQ(node.read(kClassEvents + 1), 0xF0);
    node.write(kPower, 0x0F);
    EXPECT_EQ(node.read(kPowerStatus), 0xCC);   // port 2 only

    node.write(kRestart, 0xFF);
    EXPECT_EQ(node.read(kClassEvents + 1), 0x30);   // the powered channels are left alone
    node.write(kRestart, 0x0F);                     // detection alone classifies nothing
    EXPECT_EQ(node.read(kClassEvents + 1), 0);
}

TEST(PoeModel, ADownloadReachesRevisionTwoOnlyWhenBothImagesArriveByteExact)
{
    const std::vector<uint8_t> first = image("sram-1.bin"), second = image("sram-2.bin");
    ASSERT_EQ(first.size(), 2048u);
    ASSERT_EQ(second.size(), 16384u);
    struct Case {
        const char* name;
        int corruptImage;         // 0/1: flip one byte of that image, -1 none
        size_t secondLength;
        bool endFirst;            // the end-of-first-image command is sent
        uint8_t addressHigh;
        bool good;
    };
    const Case cases[] = {
        {"as written", -1, 16384, true, 0x80, true},
        {"first image corrupt", 0, 16384, true, 0x80, false},
        {"second image corrupt", 1, 16384, true, 0x80, false},
        {"second image short", -1, 16383, true, 0x80, false},
        {"steps out of order", -1, 16384, false, 0x80, false},
        {"wrong start address", -1, 16384, true, 0x00, false},
    };
    for (const Case& c : cases) {
        TestBoard board(profileFor(1));
        board.poe().setResetRevision(1);
        board.model().setLine(kPoeResetLine, 1);
        Node node(0x3E);
        ASSERT_EQ(node.read(kRevision), 1) << c.name;
        auto send = [&](const std::vector<uint8_t>& bytes, size_t length, bool corrupt) {
            for (size_t i = 0; i < length; ++i)
                node.write(kDownloadData, static_cast<uint8_t>(bytes[i] ^ (corrupt && i == 1000 ? 0x01 : 0)));
        };
        node.write(kDownloadControl, 0x01);
        node.write(kDownloadAddressLow, 0x00);
        node.write(kDownloadAddressHigh, c.addressHigh);
        node.write(kDownloadControl, 0xC4);
        send(first, first.size(), c.corruptImage == 0);
        if (c.endFirst)
            node.write(kDownloadControl, 0xC5);
        node.write(kDownloadAddressLow, 0x00);
        node.write(kDownloadAddressHigh, 0x80);
        node.write(kDownloadControl, 0xC0);
        send(second, c.secondLength, c.corruptImage == 1);
        node.write(kDownloadControl, 0x18);
        EXPECT_EQ(node.read(kRevision), c.good ? 2 : 1) << c.name;
        Node other(0x3F);
        EXPECT_EQ(other.read(kRevision), c.good ? 2 : 1) << c.name;   // one chip behind both nodes
        EXPECT_EQ(board.poe().inspect([](const PoeChip& chip) { return chip.download.lastGood; }), c.good) << c.name;

        // Each image's data bytes are one log entry, so the log still holds the turns around it.
        std::vector<uint32_t> runs;
        for (const PoeLogEntry& e : board.poe().log()) {
            if (e.reg == kDownloadData)
                runs.push_back(e.count);
        }
        if (c.corruptImage < 0) {
            EXPECT_EQ(runs, (std::vector<uint32_t>{2048, static_cast<uint32_t>(c.secondLength)})) << c.name;
        }
    }
}

TEST(PoeModel, InjectedFaultsFailTheNextTransfersOfANodeOrOneRegisterAndChangeNothing)
{
    TestBoard board(running());
    Node node(0x3E), other(0x3F);
    PoeModel poe = board.poe();
    node.write(kMode, 0x0F);
    poe.attach(1, 4);

    ASSERT_EQ(poe.failNext(0, 2), 0);
    EXPECT_EQ(other.read(kRevision), 2);           // the other node answers
    EXPECT_FALSE(node.write(kPortPower, 0xDD));    // 1st
    EXPECT_EQ(node.read(kClassEvents + 1), -1);    // 2nd: the select fails
    EXPECT_EQ(node.read(kPortPower), 0);           // the failed write kept nothing
    EXPECT_EQ(node.read(kClassEvents + 1), 0x30);  // the failed read cleared nothing

    ASSERT_EQ(poe.failNext(0, 2, kMode), 0);
    EXPECT_EQ(node.read(kRevision), 2);
    EXPECT_EQ(node.read(kMode), -1);               // select fails
    EXPECT_FALSE(node.write(kMode, 0x00));
    EXPECT_EQ(node.read(kMode), 0x0F);
    EXPECT_EQ(poe.inspect([](const PoeChip& c) { return c.nodes[0].failCount; }), 0);

    // A failing read after a select that went through.
    uint8_t reg = kRevision, value = 0;
    EXPECT_EQ(i2c().writeBytes(node.fd(), &reg, 1), 1);
    poe.failNext(0, 1, kRevision);
    EXPECT_EQ(i2c().readBytes(node.fd(), &value, 1), -1);
    EXPECT_EQ(i2c().readBytes(node.fd(), &value, 1), 1);
    EXPECT_EQ(value, 2);

    EXPECT_EQ(poe.failNext(2, 1), -1);
    EXPECT_EQ(poe.failNext(0, -1), -1);
    EXPECT_EQ(poe.failNext(0, 1, 256), -1);
}

TEST(PoeModel, TheLogRecordsEveryTransferWithClockSeamTimesAndKeepsTheLatest)
{
    fakes::FakeClock clock(std::chrono::seconds(1000));
    TestBoard board(running());
    Node node(0x3F);
    PoeModel poe = board.poe();
    node.write(kMode, 0x0F);
    clock.advance(30ms);
    poe.failNext(1, 1);
    node.read(kRevision);
    node.read(kRevision);

    std::vector<PoeLogEntry> log = poe.log();
    ASSERT_EQ(log.size(), 4u);
    struct Want {
        int64_t ms;
        PoeLogKind kind;
        uint8_t reg, value, ok;
    };
    const Want want[] = {
        {1000000, PoeLogKind::Write, kMode, 0x0F, 1},
        {1000030, PoeLogKind::Select, kRevision, 0, 0},
        {1000030, PoeLogKind::Select, kRevision, 0, 1},
        {1000030, PoeLogKind::Read, kRevision, 2, 1},
    };
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].ms, want[i].ms) << i;
        EXPECT_EQ(log[i].node, 1) << i;
        EXPECT_EQ(log[i].kind, want[i].kind) << i;
        EXPECT_EQ(log[i].reg, want[i].reg) << i;
        EXPECT_EQ(log[i].value, want[i].value) << i;
        EXPECT_EQ(log[i].ok, want[i].ok) << i;
        EXPECT_EQ(log[i].count, 1u) << i;
    }

    poe.clearLog();
    EXPECT_TRUE(poe.log().empty());
    for (int i = 0; i < kPoeLogSize + 10; ++i)
        node.write(kPortPower, static_cast<uint8_t>(i));
    log = poe.log();
    ASSERT_EQ(log.size(), static_cast<size_t>(kPoeLogSize));
    EXPECT_EQ(log.front().value, 10);
    EXPECT_EQ(log.back().value, static_cast<uint8_t>(kPoeLogSize + 9));
}

TEST(PoeModel, OutsideSettingsAreCheckedBeforeAnythingChanges)
{
    TestBoard board(running());
    PoeModel poe = board.poe();
    Node node(0x3E);
    struct Temperature {
        double celsius;
        int raw;   // -1: refused
    };
    const Temperature temperatures[] = {{-20.0, 0}, {110.4, 200}, {72.875, 142}, {146.26, 255}, {-20.1, -1}, {147.0, -1}};
    for (const Temperature& t : temperatures) {
        EXPECT_EQ(poe.setTemperature(t.celsius), t.raw < 0 ? -1 : 0) << t.celsius;
        if (t.raw >= 0) {
            EXPECT_EQ(node.read(kTemperature), t.raw) << t.celsius;
            EXPECT_NEAR(PoeModel::celsius(static_cast<uint8_t>(t.raw)), t.celsius, 0.33) << t.celsius;
        }
    }
    EXPECT_EQ(node.read(kTemperature), 255);

    EXPECT_EQ(poe.attach(0, 4), -1);
    EXPECT_EQ(poe.attach(5, 4), -1);
    EXPECT_EQ(poe.attach(1, 16), -1);
    EXPECT_EQ(poe.detach(5), -1);
    ASSERT_EQ(poe.attach(1, 4), 0);
    EXPECT_EQ(poe.setLoad(1, kPoeMaxPortMa + 1), -1);
    EXPECT_EQ(poe.setLoad(1, 100, kPoeMaxMv + 1), -1);
    EXPECT_EQ(poe.setResetRevision(256), -1);
    EXPECT_EQ(poe.peek(2, 0), -1);
    EXPECT_EQ(poe.poke(0, 256, 1), -1);
    EXPECT_EQ(poe.inspect([](const PoeChip& c) { return c.devices[0].loadMa; }), 0u);

    // Forcing a register, as a test of a controller's edge cases does.
    ASSERT_EQ(poe.poke(1, kPowerStatus, 0x30), 0);
    Node other(0x3F);
    EXPECT_EQ(other.read(kPowerStatus), 0x30);
    EXPECT_EQ(poe.peek(1, kPowerStatus), 0x30);
}

TEST(PoeModel, DigestTextsParseOnlyWhole)
{
    std::array<PoeImageDigest, kPoeImages> d{};
    EXPECT_TRUE(parsePoeDigests("2048:d9fac278,16384:AE27819B", d));
    EXPECT_EQ(d[0].size, 2048u);
    EXPECT_EQ(d[0].crc32, 0xd9fac278u);
    EXPECT_EQ(d[1].size, 16384u);
    EXPECT_EQ(d[1].crc32, 0xae27819bu);
    for (const char* bad : {"", "2048:d9fac278", "2048:d9fac278,", "2048:d9fac278,16384:ae27819b,", "0:1,1:1",
                            "2048:,16384:1", "-1:1,1:1", "2048:d9fac278x,16384:1", "2048:1 ,16384:1", "2048:100000000,1:1"}) {
        std::array<PoeImageDigest, kPoeImages> kept = d;
        EXPECT_FALSE(parsePoeDigests(bad, kept)) << bad;
        EXPECT_EQ(kept[0].crc32, d[0].crc32) << bad;
    }
    // The build's own images are what every profile expects.
    EXPECT_EQ(profileFor(15).poeImages[1].size, 16384u);
    EXPECT_EQ(Profile{}.poeImages[0].size, 2048u);
}
