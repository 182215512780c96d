// The daemon's loop pass against the board model's TPS23880 and the PoE segment: the status
// it publishes, the settings pass (ports, guards, the saved file) before the control turn, the
// change flag, and a segment that cannot be opened. Runs inside a sandbox: the segment has the
// system's fixed name.
#include "PoeDaemon.h"
#include "Tps23880.h"
#include "testing/Fixture.h"
#include "RawPoeSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <gtest/gtest.h>
#include <jansson.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace poe {
namespace {

using namespace std::chrono_literals;
using tvswitch::board::PoeLogEntry;
using tvswitch::board::PoeLogKind;

// Opening the segment needs this lock file; the last test puts a directory in its place to make
// the opening fail.
constexpr const char* kCreationLock = "/dev/shm/zulPoeInterface.lock";

class DaemonPass : public testing::ModelFixture {
protected:
    DaemonPass() : ModelFixture(15)
    {
        // The segment's name is shared by the whole system and outlives a process. Records or a
        // raised flag left by an earlier run would change the first pass, hence the removal before
        // and after each test.
        shm_unlink(kPoeShmName);
        // Marks the configuration as loaded, so applySettings works from it and does not look for
        // a file that does not exist yet.
        config.LoadDefaults();
    }
    ~DaemonPass() override { shm_unlink(kPoeShmName); }

    // The controller, initialised, and the daemon over it; the segment opened by the start.
    void startDaemon()
    {
        controller = std::make_unique<Tps23880>(quiet, config);
        // Has to be set before start(), which initialises the controller and takes the first
        // measurements.
        controller->systemTemperatureFile = temperatureFile();
        daemon = std::make_unique<PoeDaemon>(quiet, config, *controller, segment, false);
        daemon->start();
    }
    // A pass after the pause the controller asked for.
    void pass()
    {
        // Moves the model's clock instead of sleeping. The first pass adds no time because pause
        // is still 0; later ones add the 200 or 5000 ms the previous pass asked for, and that
        // decides whether a refresh is due.
        clock.advance(std::chrono::milliseconds(pause));
        pause = daemon->runPass();
    }
    // The result is borrowed from the document held in saved. The next call frees that document,
    // so finish with one port before asking for another.
    json_t* savedPort(size_t index)
    {
        saved.reset(json_load_file((folder / "Poe-Config.json").c_str(), 0, nullptr));
        return json_array_get(json_object_get(saved.get(), "ports"), index);
    }
    // Gives 0 for a missing key or a non-integer, so it suits expectations other than 0.
    static long long integer(json_t* object, const char* key) { return json_integer_value(json_object_get(object, key)); }

    struct JsonFree {
        void operator()(json_t* j) const { json_decref(j); }
    };

    FileLogger quiet{folder.path() + "/", "PoeDaemon", 1, 100'000'000, 2};
    PoeControlConfig config{folder / "Poe-Config.json", quiet};
    PoeShm segment{quiet};
    std::unique_ptr<Tps23880> controller;
    // Declared after the controller, segment and configuration it refers to, so it is destroyed
    // before them.
    std::unique_ptr<PoeDaemon> daemon;
    uint64_t pause = 0;
    std::unique_ptr<json_t, JsonFree> saved;
};

TEST_F(DaemonPass, StatusOfSixPortsFillsFourRecords)
{
    PoeChipControl sixPorts(quiet, config);
    for (uint8_t i = 0; i < 6; ++i) {
        auto port = std::make_unique<PoePort>(nullptr);
        // Physical numbers 11 to 16 cannot be mistaken for indexes.
        port->physicalPort = static_cast<uint8_t>(11 + i);
        // The target is 32 characters long, one more than the 31 expected in the record.
        port->guard = std::make_unique<PortGuard>(*port, PortGuardSettings{1, std::string(32, 'a'), 4, 0, 0, 0});
        sixPorts.ports.push_back(std::move(port));
    }
    sixPorts.ports[1]->voltage = 48000;
    sixPorts.ports[1]->current = 600;
    // start() is not called here and publishStatus does not open the segment itself.
    ASSERT_EQ(segment.openPoeShm(), 1);
    PoeDaemon six(quiet, config, sixPorts, segment, false);
    ASSERT_EQ(six.publishStatus(), 1);
    // A second view of the same shared memory, showing what the configuration server would read.
    PoeInterface* raw = mapRawPoeSegment();
    EXPECT_EQ(raw->portCount, 4);
    EXPECT_EQ(raw->budgetMw, 120000u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(raw->ports[i].physicalPort, 11 + i);
    EXPECT_EQ(raw->ports[1].powerMw, 28800u);
    EXPECT_EQ(raw->ports[1].voltageMv, 48000u);
    EXPECT_EQ(raw->ports[1].currentMa, 600u);
    EXPECT_EQ(std::string(raw->ports[0].guardTarget), std::string(31, 'a'));
    EXPECT_EQ(raw->ports[0].guardMaxMisses, 4);
    // The guard's thread was not started, so it is still idle.
    EXPECT_EQ(raw->ports[0].guardState, kGuardIdle);

    // Settings waiting: nothing is written.
    raw->changeFlag = 1;
    // A write would now show a power of 0. The 28800 from the first publish proves that the
    // waiting flag held it back.
    sixPorts.ports[1]->current = 0;
    EXPECT_EQ(six.publishStatus(), 0);
    EXPECT_EQ(raw->ports[1].powerMw, 28800u);
}

TEST_F(DaemonPass, SettingsReachPortsGuardsAndFileBeforeTheControlTurn)
{
    startDaemon();
    ASSERT_EQ(board.poe().attach(1, 4), 0);     // controller port 0, physical port 4
    board.poe().setLoad(1, 500, 54000);
    // Powering up may take more than one pass; the loop stops as soon as the port has power, and
    // the assertion after it catches a port that did not get any.
    for (int i = 0; i < 3 && !controller->ports[0]->IsPowered(); ++i)
        pass();
    ASSERT_TRUE(controller->ports[0]->IsPowered());
    PoeInterface* raw = mapRawPoeSegment();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->ports[0].powered, 1);
    EXPECT_EQ(raw->portCount, 4);

    // What the server's raw writer leaves: port 0 off, priority 7 on port 1, guard fields, a
    // target without its terminator on port 2.
    {
        // Held while the fields are written so that a half-written record cannot be taken. The
        // block ends before pass(), which needs the segment in this same thread.
        tvswitch::SharedMutexGuard hold(&raw->mutex);
        raw->ports[0].enabled = 0;
        // Above the highest accepted priority, so the port and the file should end up different.
        raw->ports[1].priority = 7;
        raw->ports[1].guardEnabled = 1;
        std::strcpy(raw->ports[1].guardTarget, "192.0.2.5");
        raw->ports[1].guardMaxMisses = 3;
        raw->ports[1].guardPingInterval = 2;
        raw->ports[1].guardOffTime = 4;
        raw->ports[1].guardStartDelay = 6;
        // Fills the array to its last byte, the case recordTarget bounds with strnlen.
        std::memset(raw->ports[2].guardTarget, 'x', sizeof raw->ports[2].guardTarget);
        // Fields not written above still hold the daemon's last published status, so taking them
        // over changes nothing.
        raw->changeFlag = 1;
    }
    const uint32_t priorityBefore = controller->ports[1]->priority;
    // Leaves just this pass's bus traffic to search, so an earlier write cannot satisfy the check.
    board.poe().clearLog();
    pass();

    // The control turn of the same pass switched port 0 off.
    bool offWritten = false;
    // One matching write anywhere in the log is enough; its place among the others does not
    // matter.
    for (const PoeLogEntry& e : board.poe().log())
        offWritten = offWritten || (e.node == 0 && e.kind == PoeLogKind::Write && e.reg == 0x19 && e.value == 0x30);
    EXPECT_TRUE(offWritten);
    EXPECT_FALSE(controller->ports[0]->IsPowered());
    EXPECT_EQ(controller->ports[0]->status, kStatusDisabled);
    EXPECT_EQ(controller->ports[1]->priority, priorityBefore) << "priorities above 3 are not taken";
    const PortGuard& guard = *controller->ports[1]->guard;
    EXPECT_TRUE(guard.IsEnabled());
    EXPECT_EQ(guard.GetIpAddress(), "192.0.2.5");
    EXPECT_EQ(guard.GetMaxMisses(), 3);
    EXPECT_EQ(guard.GetInterval(), 2);
    EXPECT_EQ(guard.GetOffTime(), 4);
    EXPECT_EQ(guard.GetStartDelay(), 6);
    EXPECT_EQ(controller->ports[2]->guard->GetIpAddress(), std::string(31, 'x'));

    // The file: the record's priority unchanged, the target cut.
    json_t* port0 = savedPort(0);
    ASSERT_NE(port0, nullptr);
    // The file holds a JSON boolean although the record and the port use 0 and 1; loading refuses
    // a number here.
    EXPECT_TRUE(json_is_false(json_object_get(port0, "isEnabled")));
    json_t* port1 = savedPort(1);
    EXPECT_EQ(integer(port1, "priority"), 7);
    EXPECT_TRUE(json_is_true(json_object_get(port1, "guardEnabled")));
    EXPECT_STREQ(json_string_value(json_object_get(port1, "guardIpAddress")), "192.0.2.5");
    EXPECT_EQ(integer(port1, "guardMaxMisses"), 3);
    EXPECT_EQ(integer(port1, "guardInterval"), 2);
    EXPECT_EQ(integer(port1, "guardOffTime"), 4);
    EXPECT_EQ(integer(port1, "guardDelay"), 6);
    // This call frees the document port1 points into, so the checks on port1 have to come before
    // it.
    EXPECT_STREQ(json_string_value(json_object_get(savedPort(2), "guardIpAddress")), std::string(31, 'x').c_str());
    EXPECT_EQ(config.ports[1].priority, 7u) << "the saved file is the current configuration";

    // The flag is down and the same pass published the echo.
    EXPECT_EQ(raw->changeFlag, 0);
    EXPECT_EQ(raw->ports[0].enabled, 0);
    EXPECT_EQ(raw->ports[0].powered, 0);
    // The echo shows the priority the port really uses, not the 7 that was asked for.
    EXPECT_EQ(raw->ports[1].priority, priorityBefore);
    EXPECT_EQ(raw->ports[1].guardMaxMisses, 3);
}

TEST_F(DaemonPass, ASegmentThatCannotBeOpenedIsRetriedEachPass)
{
    // An earlier test may have left the lock file, and mkdir fails when the name exists.
    unlink(kCreationLock);
    // A directory cannot be opened for writing as a file, not even by root, so the failure does
    // not depend on who runs the test.
    ASSERT_EQ(mkdir(kCreationLock, 0700), 0);
    startDaemon();
    ASSERT_FALSE(segment.isOpen());
    // Drops the traffic of the start, so what follows comes from the pass alone.
    board.poe().clearLog();
    pass();
    EXPECT_FALSE(board.poe().log().empty()) << "the control turn runs without the segment";
    EXPECT_FALSE(segment.isOpen());
    std::string lines;
    {
        std::ifstream in(folder / "PoeDaemon1.log");
        lines.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(lines.find("PoE SHM could not be created"), std::string::npos) << lines;

    // Has to be removed for the retry to succeed; left in place, it would also block the tests
    // that run afterwards.
    ASSERT_EQ(rmdir(kCreationLock), 0);
    // Opens the segment at the beginning of the pass and publishes at its end. Publishing is tied
    // to the refresh, so more than 2000 ms must have gone by since the last one.
    pass();
    EXPECT_TRUE(segment.isOpen());
    PoeInterface* raw = mapRawPoeSegment();
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->portCount, 4) << "the first pass with the segment publishes";
}

} // namespace
} // namespace poe
