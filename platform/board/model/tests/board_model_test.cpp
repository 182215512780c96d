// The board model as the programs meet it through the GPIO and i2c seams: profiles, requests
// and the "used" flag across processes, edge records on a pollable descriptor, the SFP
// multiplexer and the copper PHY's two-byte registers.
#include "tvSwitch/board/TestBoard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

using namespace tvswitch;
using namespace tvswitch::board;

namespace {

int openChip(int n) { return gpio().openChip("/dev/gpiochip" + std::to_string(n)); }

// Checks the call itself as well, so a failing query is reported even if the caller's comparison
// happens to match the zeroed structure.
gpioline_info infoOf(int chipFd, unsigned offset)
{
    gpioline_info info{};
    info.line_offset = offset;
    EXPECT_EQ(gpio().lineInfo(chipFd, info), 0);
    return info;
}

// Runs f in a child process and returns its exit status.
template <typename F> int inChild(F&& f)
{
    pid_t pid = fork();
    // _exit skips the static destructors and exit handlers inherited from the parent, so the child
    // neither tears down the test's board nor prints a second gtest summary. Failed expectations
    // in the child would not reach the parent's result, so callers pass the outcome as the exit
    // status.
    if (pid == 0)
        _exit(f());
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status; -1 sets it apart from the values f can
    // return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns the event descriptor, or -1 with errno as the seam left it, so a test can check the
// reason for a refusal.
int requestEvents(int chipFd, unsigned offset, uint32_t edges)
{
    gpioevent_request r{};
    r.lineoffset = offset;
    r.handleflags = GPIOHANDLE_REQUEST_INPUT;
    r.eventflags = edges;
    std::strcpy(r.consumer_label, "test");
    return gpio().requestEvents(chipFd, r) == 0 ? r.fd : -1;
}

} // namespace

TEST(BoardProfiles, EveryTypeHasUniqueLinesCagesWiredAndTheSwitchInterrupt)
{
    struct Case {
        int hwType;
        std::vector<const char*> names;   // lines the programs look up on this board
    };
    const Case cases[] = {
        {1, {"Power1", "Power2", "DIP1", "DIP9", "RST_Taster", "Fehler 1", "Fehler 2"}},
        {5, {"Power1", "Power2", "DIP5", "RST_Taster", "Fehler 1", "Fehler 2"}},
        {12, {"IRQ_POE", "RSTOUT#_PHY", "RSTOUT#_SWITCH", "TK", "IRQ_PHY2", "IRQ_PHY6"}},
        {13, {"power1", "power2", "relay1", "reset_button"}},
        {14, {"relay1", "reset_button", "detect_sfp9", "detect_sfp10", "sfp9_read_gpio", "sfp10_read_gpio"}},
        {15, {"power1", "relay1", "reset_button", "detect_sfp7", "detect_sfp8", "sfp7_read_gpio", "sfp8_read_gpio"}},
    };
    for (const Case& c : cases) {
        Profile p = profileFor(c.hwType);
        std::set<std::pair<int, int>> places;
        std::set<std::string> names;
        for (const LineRow& row : p.lines) {
            // insert reports false in second for an element already present, so a repeated chip
            // and offset, or a repeated name below, fails on the row that repeats it.
            EXPECT_TRUE(places.insert({row.chip, row.offset}).second) << c.hwType << " " << row.name;
            EXPECT_TRUE(names.insert(row.name).second) << c.hwType << " " << row.name;
            EXPECT_LT(row.chip, kChips);
            EXPECT_LT(row.offset, kLinesPerChip);
        }
        EXPECT_TRUE(names.count("IRQ_SWITCH")) << c.hwType;
        for (const char* output : {"RSTOUT_POE", "FAN"}) {
            // The row itself is needed here, not just its name, because its resting level is
            // checked too. The assertion stops the test before a missing row could be
            // dereferenced.
            auto row = std::find_if(p.lines.begin(), p.lines.end(), [&](const LineRow& r) { return std::strcmp(r.name, output) == 0; });
            ASSERT_NE(row, p.lines.end()) << c.hwType << " lacks " << output;
            EXPECT_EQ(row->level, 0) << c.hwType << " " << output;   // outputs rest low
        }
        for (const char* n : c.names)
            EXPECT_TRUE(names.count(n)) << c.hwType << " lacks " << n;
        // Each cage needs its select line and its detect line under names built from the cage
        // number: cage 7 needs "sfp7_read_gpio" and "detect_sfp7".
        for (int cage : p.cages) {
            EXPECT_TRUE(names.count("sfp" + std::to_string(cage) + "_read_gpio")) << cage;
            EXPECT_TRUE(names.count("detect_sfp" + std::to_string(cage))) << cage;
        }
    }
}

TEST(SimGpio, ChipsAndLinesAnswerAsTheKernelDoes)
{
    Profile p;
    // Chip 1 is left out on purpose: the list of chips must show the gap, and opening that chip
    // must fail as for a missing device file.
    p.chipPresent = {true, false, true, true, true};
    p.lines = {{3, 7, "reset_button", 1}, {0, 2, "relay1", 0}};
    TestBoard board(p);

    EXPECT_EQ(gpio().chipEntries(), (std::vector<std::string>{"gpiochip0", "gpiochip2", "gpiochip3", "gpiochip4"}));
    errno = 0;
    EXPECT_EQ(openChip(1), -1);
    EXPECT_EQ(errno, ENOENT);
    // The path would resolve to a chip that is present, yet it is refused: the seam does not
    // resolve paths as a file system would.
    EXPECT_EQ(gpio().openChip("/dev/gpiochip3/../gpiochip0"), -1);

    int chip = openChip(3);
    ASSERT_GE(chip, 0);
    gpiochip_info ci{};
    ASSERT_EQ(gpio().chipInfo(chip, ci), 0);
    EXPECT_STREQ(ci.name, "gpiochip3");
    EXPECT_EQ(ci.lines, 32u);
    EXPECT_STREQ(infoOf(chip, 7).name, "reset_button");
    // Offset 6 has no row in the profile. The query still succeeds, with an empty name.
    EXPECT_STREQ(infoOf(chip, 6).name, "");
    gpioline_info bad{};
    // With 32 lines the valid offsets are 0 to 31, so this is the first one past the end.
    bad.line_offset = 32;
    EXPECT_EQ(gpio().lineInfo(chip, bad), -1);
    EXPECT_EQ(gpio().closeChip(chip), 0);
}

TEST(SimGpio, RequestsHoldLinesForEveryProcessUntilReleasedOrTheHolderDies)
{
    Profile p;
    p.lines = {{0, 2, "relay1", 0}, {0, 3, "power1", 1}};
    TestBoard board(p);
    int chip = openChip(0);

    gpiohandle_request out{};
    out.lineoffsets[0] = 2;
    out.lines = 1;
    out.flags = GPIOHANDLE_REQUEST_OUTPUT;
    out.default_values[0] = 1;
    std::strcpy(out.consumer_label, "relay");
    ASSERT_EQ(gpio().requestLines(chip, out), 0);
    EXPECT_EQ(board.model().getLine("relay1"), 1);   // the request drives its default
    gpioline_info info = infoOf(chip, 2);
    // Masking with the two flags leaves any others out of the comparison. GPIOLINE_FLAG_KERNEL is
    // the "used" mark that the next checks rely on.
    EXPECT_EQ(info.flags & (GPIOLINE_FLAG_KERNEL | GPIOLINE_FLAG_IS_OUT), GPIOLINE_FLAG_KERNEL | GPIOLINE_FLAG_IS_OUT);
    EXPECT_STREQ(info.consumer, "relay");

    // Another process sees the line used and cannot take it.
    EXPECT_EQ(inChild([&] {
                  // The child opens a chip descriptor of its own and requests with a copy, so the
                  // parent's out.fd stays valid for the steps that follow.
                  int c = openChip(0);
                  gpioline_info i{};
                  i.line_offset = 2;
                  gpio().lineInfo(c, i);
                  gpiohandle_request again = out;
                  int rc = gpio().requestLines(c, again);
                  return (i.flags & GPIOLINE_FLAG_KERNEL) && rc == -1 && errno == EBUSY ? 0 : 1;
              }),
              0);

    gpiohandle_data d{};
    d.values[0] = 0;
    EXPECT_EQ(gpio().setValues(out.fd, d), 0);
    EXPECT_EQ(board.model().getLine("relay1"), 0);
    EXPECT_EQ(gpio().release(out.fd), 0);
    // The exact comparison shows that the "used" flag is gone while the direction set by the
    // request remains.
    EXPECT_EQ(infoOf(chip, 2).flags, static_cast<uint32_t>(GPIOLINE_FLAG_IS_OUT));   // free, still an output
    EXPECT_EQ(board.model().getLine("relay1"), 0);   // the level stays after release

    // Inputs: values from outside, active-low inverts, setting is refused.
    gpiohandle_request in{};
    in.lineoffsets[0] = 3;
    in.lines = 1;
    // With active-low the value read is the inverse of the line: power1 starts at 1 and reads 0,
    // then is driven to 0 and reads 1.
    in.flags = GPIOHANDLE_REQUEST_INPUT | GPIOHANDLE_REQUEST_ACTIVE_LOW;
    ASSERT_EQ(gpio().requestLines(chip, in), 0);
    ASSERT_EQ(gpio().getValues(in.fd, d), 0);
    EXPECT_EQ(d.values[0], 0);
    board.model().setLine("power1", 0);
    ASSERT_EQ(gpio().getValues(in.fd, d), 0);
    EXPECT_EQ(d.values[0], 1);
    EXPECT_EQ(gpio().setValues(in.fd, d), -1);
    EXPECT_EQ(errno, EPERM);
    gpio().release(in.fd);

    // A holder that dies without releasing frees the line.
    EXPECT_EQ(inChild([&] {
                  // The child takes the line and exits while still holding it. Its success is
                  // checked first, as otherwise a free line afterwards would prove nothing.
                  gpiohandle_request r = out;
                  return gpio().requestLines(openChip(0), r) == 0 ? 0 : 1;
              }),
              0);
    EXPECT_EQ(infoOf(chip, 2).flags & GPIOLINE_FLAG_KERNEL, 0u);
    gpiohandle_request twice = out;
    // The same offset appears twice in one request, so the second entry collides with the first.
    // The request fails as a whole and must give back what it had already taken.
    twice.lines = 2;
    twice.lineoffsets[1] = 2;
    EXPECT_EQ(gpio().requestLines(chip, twice), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(infoOf(chip, 2).flags & GPIOLINE_FLAG_KERNEL, 0u);   // a refused request holds nothing
    gpiohandle_request unnamed = out;
    // Offset 9 has no row in this profile. Such a line can be queried but not requested.
    unnamed.lineoffsets[0] = 9;
    EXPECT_EQ(gpio().requestLines(chip, unnamed), -1);
    gpio().closeChip(chip);
}

TEST(SimGpio, EdgesArriveAsSixteenByteRecordsFromAnyProcess)
{
    Profile p;
    p.lines = {{4, 5, "IRQ_SWITCH", 1}};
    TestBoard board(p);
    int chip = openChip(4);
    int both = requestEvents(chip, 5, GPIOEVENT_REQUEST_BOTH_EDGES);
    ASSERT_GE(both, 0);
    EXPECT_EQ(requestEvents(chip, 5, GPIOEVENT_REQUEST_FALLING_EDGE), -1);   // one request per line
    EXPECT_EQ(errno, EBUSY);
    // Non-blocking mode makes readGpioEvent return 0 when no record is waiting; without it the
    // empty reads in this test would block.
    fcntl(both, F_SETFL, O_NONBLOCK);
    gpioevent_data e{};
    EXPECT_EQ(readGpioEvent(both, e), 0);
    pollfd pfd{both, POLLIN | POLLPRI, 0};
    // poll reports a hang-up even when it was not asked for, so a result of 0 rules that out as
    // well as pending data.
    EXPECT_EQ(poll(&pfd, 1, 0), 0);   // nothing pending, and no hang-up either

    // Another process pulls the line low and releases it again.
    EXPECT_EQ(inChild([&] {
                  // The child opens the segment by name with a BoardModel of its own, as an
                  // unrelated program would, instead of using the inherited one.
                  std::unique_ptr<BoardModel> m(BoardModel::open(board.segment(), Profile{}, board.eventDir()));
                  return m && m->setLine("IRQ_SWITCH", 0) == 0 && m->setLine("IRQ_SWITCH", 1) == 0 ? 0 : 1;
              }),
              0);
    ASSERT_EQ(poll(&pfd, 1, 1000), 1);
    // The two records must come out in the order the edges happened, falling before rising.
    ASSERT_EQ(readGpioEvent(both, e), 1);
    EXPECT_EQ(e.id, static_cast<uint32_t>(GPIOEVENT_EVENT_FALLING_EDGE));
    EXPECT_GT(e.timestamp, 0u);
    ASSERT_EQ(readGpioEvent(both, e), 1);
    EXPECT_EQ(e.id, static_cast<uint32_t>(GPIOEVENT_EVENT_RISING_EDGE));
    EXPECT_EQ(readGpioEvent(both, e), 0);
    gpiohandle_data d{};
    // An event descriptor also answers value queries. The line was released last, so it reads 1.
    ASSERT_EQ(gpio().getValues(both, d), 0);
    EXPECT_EQ(d.values[0], 1);
    gpio().release(both);

    // A falling-edge request hears only falling edges.
    int falling = requestEvents(chip, 5, GPIOEVENT_REQUEST_FALLING_EDGE);
    ASSERT_GE(falling, 0);
    fcntl(falling, F_SETFL, O_NONBLOCK);
    // Both edges are produced, but a single record may arrive. The empty read further down shows
    // that the rising edge was not queued.
    board.model().setLine("IRQ_SWITCH", 0);
    board.model().setLine("IRQ_SWITCH", 1);
    ASSERT_EQ(readGpioEvent(falling, e), 1);
    EXPECT_EQ(e.id, static_cast<uint32_t>(GPIOEVENT_EVENT_FALLING_EDGE));
    EXPECT_EQ(readGpioEvent(falling, e), 0);
    // Closed behind the seam's back: the next edge finds no reader and frees the line.
    close(falling);
    // The line is high at this point, so driving it low makes a falling edge, the kind this
    // request listens for. The failed delivery is what clears the flags checked next.
    board.model().setLine("IRQ_SWITCH", 0);
    EXPECT_EQ(infoOf(chip, 5).flags, 0u);
    gpio().closeChip(chip);
}

TEST(SimI2c, TheMultiplexerRoutesOneCageAndAbsentDevicesDoNotAnswer)
{
    // Board type 15 has the cages 7 and 8 that this test fills.
    TestBoard board(profileFor(15));
    EXPECT_EQ(i2c().openBus("/dev/i2c-2"), -1);   // no device on that bus
    int bus = i2c().openBus(kSfpBus);
    ASSERT_GE(bus, 0);
    EXPECT_EQ(i2c().setAddress(bus, 0x50), 0);   // selecting never fails
    EXPECT_EQ(i2c().setAddress(bus, 0x80), -1);
    // The address was accepted, but no select line is high yet, so the transfer finds no cage.
    EXPECT_EQ(i2c().readByteData(bus, 40), -1);  // nothing routed
    EXPECT_EQ(errno, ENXIO);

    // Register 40 holds the first character of the part name, so the different initials F and C
    // tell which cage answered. The trailing 7 of "FIBRE-7" sits at 40 + 6 = 46, and 47 is the
    // first padding byte.
    ASSERT_EQ(board.model().insertSfp(7, makeSfpImage("FIBRE-7", 13, 10, 0, false)), 0);
    ASSERT_EQ(board.model().insertSfp(8, makeSfpImage("COPPER-8", 13, 0, 0, true)), 0);
    EXPECT_EQ(board.model().insertSfp(9, SfpImage{}), -1);
    // The detect line is low while a module is in the cage and returns to 1 once it is removed.
    EXPECT_EQ(board.model().getLine("detect_sfp7"), 0);

    board.model().setLine("sfp8_read_gpio", 1);
    EXPECT_EQ(i2c().readByteData(bus, 40), 'C');
    // Cage 8 is deselected before cage 7 is selected, so one select line is high at a time and the
    // result does not depend on how a double selection is settled.
    board.model().setLine("sfp8_read_gpio", 0);
    board.model().setLine("sfp7_read_gpio", 1);
    EXPECT_EQ(i2c().readByteData(bus, 40), 'F');
    EXPECT_EQ(i2c().readByteData(bus, 46), '7');
    EXPECT_EQ(i2c().readByteData(bus, 47), ' ');   // space-padded, as modules do
    i2c().setAddress(bus, 0x56);
    EXPECT_EQ(i2c().readByteData(bus, 20), -1);    // fibre module: no PHY
    uint8_t byte = 20;
    EXPECT_EQ(i2c().writeBytes(bus, &byte, 1), -1);   // the cages take register transfers only
    EXPECT_EQ(errno, ENOSYS);

    board.model().removeSfp(7);
    EXPECT_EQ(board.model().getLine("detect_sfp7"), 1);
    i2c().setAddress(bus, 0x50);
    // Cage 7 is still selected here. The read fails because the cage is empty, not because nothing
    // is routed.
    EXPECT_EQ(i2c().readByteData(bus, 40), -1);
    EXPECT_EQ(i2c().closeBus(bus), 0);
}

TEST(SimI2c, PhyRegistersMoveAsTwoBytesHighFirstAndAreLogged)
{
    TestBoard board(profileFor(15));
    board.model().insertSfp(8, makeSfpImage("COPPER-8", 13, 0, 0, true));
    board.model().setLine("sfp8_read_gpio", 1);
    int bus = i2c().openBus(kSfpBus);
    i2c().setAddress(bus, 0x56);
    EXPECT_EQ(i2c().readByteData(bus, 20), 0x0C);
    EXPECT_EQ(i2c().readByteData(bus, 20), 0x60);
    EXPECT_EQ(i2c().readByteData(bus, 20), 0x0C);   // a third read starts the next word
    // The third read left the low byte due. Selecting the address again drops that half-finished
    // word.
    i2c().setAddress(bus, 0x56);
    EXPECT_EQ(i2c().writeByteData(bus, 20, 0x07), 0);
    // Reading through the model leaves the byte position alone, so this check does not disturb the
    // write in progress and adds nothing to the log.
    EXPECT_EQ(board.model().getPhyRegister(8, 20), 0x0C60);   // not taken before the low byte
    EXPECT_EQ(i2c().writeByteData(bus, 20, 0x60), 0);
    EXPECT_EQ(board.model().getPhyRegister(8, 20), 0x0760);
    // The two bytes form 0x8000. Bit 15 is masked off on storing, which leaves 0.
    i2c().writeByteData(bus, 0, 0x80);
    i2c().writeByteData(bus, 0, 0x00);
    EXPECT_EQ(board.model().getPhyRegister(8, 0), 0);   // reset bit clears itself
    // Register 32 lies past the last one. It is refused before anything is logged, which the count
    // below depends on.
    EXPECT_EQ(i2c().readByteData(bus, 32), -1);

    auto log = board.model().phyLog(8);
    // Three reads and two writes of two bytes each make 3 + 4 = 7 entries. Index 3 is the first
    // write, right after the reads.
    ASSERT_EQ(log.size(), 7u);
    EXPECT_EQ(log[3].write, 1);
    EXPECT_EQ(log[3].reg, 20);
    EXPECT_EQ(log[3].byte, 0x07);
    EXPECT_TRUE(board.model().phyLog(7).empty());
    i2c().closeBus(bus);
}

TEST(SimI2c, FurtherDevicesJoinOnABusOfTheirOwn)
{
    // Answers with the register number plus one, and fails on register 0xFF and on value 0xEE so
    // that both error paths can be reached. It is declared before the board and so destroyed after
    // it, which keeps the registered pointer valid.
    struct Echo final : SimI2cDevice {
        int readByteData(uint8_t reg) override { return reg == 0xFF ? -1 : reg + 1; }
        int writeByteData(uint8_t, uint8_t value) override { return value == 0xEE ? -1 : 0; }
    } echo;
    TestBoard board(profileFor(13));
    EXPECT_EQ(i2c().openBus("/dev/i2c-2"), -1);
    // Registering the device is what makes the bus exist: the same path was refused just above and
    // opens just below.
    board.simI2c().addDevice("/dev/i2c-2", 0x20, &echo);
    int bus = i2c().openBus("/dev/i2c-2");
    ASSERT_GE(bus, 0);
    i2c().setAddress(bus, 0x20);
    EXPECT_EQ(i2c().readByteData(bus, 4), 5);
    EXPECT_EQ(i2c().readByteData(bus, 0xFF), -1);
    EXPECT_EQ(i2c().writeByteData(bus, 1, 0xEE), -1);
    EXPECT_EQ(i2c().writeByteData(bus, 1, 2), 0);
    // Plain transfers by default: select with one byte, read it, or set with two.
    uint8_t select = 4, set[2] = {1, 0xEE}, bytes[2] = {};
    // Echo overrides neither plain transfer, so these calls run the defaults of SimI2cDevice. Both
    // bytes come back as 5 because reading does not move on from register 4.
    EXPECT_EQ(i2c().writeBytes(bus, &select, 1), 1);
    EXPECT_EQ(i2c().readBytes(bus, bytes, 2), 2);
    EXPECT_EQ(bytes[0], 5);
    EXPECT_EQ(bytes[1], 5);
    // The value 0xEE makes the device refuse the write, and the bus reports that as ENXIO, as if
    // nobody had answered.
    EXPECT_EQ(i2c().writeBytes(bus, set, 2), -1);
    EXPECT_EQ(errno, ENXIO);
    set[1] = 2;
    // A successful plain write returns the number of bytes taken, here the register and its value.
    EXPECT_EQ(i2c().writeBytes(bus, set, 2), 2);
    i2c().setAddress(bus, 0x50);   // the SFP multiplexer is on the other bus
    EXPECT_EQ(i2c().readByteData(bus, 0), -1);
    i2c().closeBus(bus);
}
