// The chip scan: directory order, missing chips and refused line information skipped, the
// chip of the found line left open, every other chip closed again.
#include "tvSwitch/board/TestBoard.h"
#include "tvSwitch/gpioChipScan.h"

#include <gtest/gtest.h>

#include <set>

using namespace tvswitch;
using namespace tvswitch::board;

namespace {

// Counts open chips and refuses the line information of one offset.
class WatchingGpio final : public Gpio {
public:
    // Installs itself as the GPIO seam, and the destructor puts the inner one back. Declare it
    // after the board, so that it is destroyed first and the inner object is still there.
    explicit WatchingGpio(Gpio& inner) : inner(inner) { setGpio(this); }
    ~WatchingGpio() override { setGpio(&inner); }
    std::vector<std::string> chipEntries() override { return inner.chipEntries(); }
    int openChip(const std::string& path) override
    {
        int fd = inner.openChip(path);
        // Only successful opens are noted, so the set holds exactly the descriptors that still
        // have to be closed.
        if (fd >= 0)
            open.insert(fd);
        return fd;
    }
    int closeChip(int fd) override
    {
        open.erase(fd);
        return inner.closeChip(fd);
    }
    int chipInfo(int fd, gpiochip_info& i) override { return inner.chipInfo(fd, i); }
    int lineInfo(int fd, gpioline_info& i) override
    {
        // The refusal goes by offset alone and so hits every chip that has this offset. The
        // starting value of -1 refuses none.
        if (static_cast<int>(i.line_offset) == refusedOffset)
            return -1;
        return inner.lineInfo(fd, i);
    }
    int requestLines(int fd, gpiohandle_request& r) override { return inner.requestLines(fd, r); }
    int requestEvents(int fd, gpioevent_request& r) override { return inner.requestEvents(fd, r); }
    int getValues(int fd, gpiohandle_data& d) override { return inner.getValues(fd, d); }
    int setValues(int fd, const gpiohandle_data& d) override { return inner.setValues(fd, d); }
    int release(int fd) override { return inner.release(fd); }

    Gpio& inner;
    std::set<int> open;
    int refusedOffset = -1;
};

// Chip 1 is absent, and FAN exists on chips 2 and 3, so the tests can see both that a gap is
// passed over and which match is taken.
Profile scanProfile()
{
    Profile p;
    p.chipPresent = {true, false, true, true, true};
    p.lines = {{0, 4, "relay1", 0}, {2, 7, "FAN", 0}, {3, 9, "RSTOUT_POE", 0}, {3, 10, "FAN", 0}};
    return p;
}

TEST(GpioChipScan, FindsTheFirstChipWithTheLineAndClosesTheOthers)
{
    TestBoard board(scanProfile());
    WatchingGpio watch(board.simGpio());

    GpioChipLine line;
    ASSERT_TRUE(findGpioChipLine("RSTOUT_POE", line));
    EXPECT_EQ(line.chipPath, "/dev/gpiochip3");
    EXPECT_EQ(line.offset, 9u);
    // Chips 0 and 2 were opened on the way and must be closed again. The found chip stays open,
    // and closing it is up to the caller.
    EXPECT_EQ(watch.open, std::set<int>{line.chipFd});
    watch.closeChip(line.chipFd);

    // The first chip in directory order wins.
    ASSERT_TRUE(findGpioChipLine("FAN", line));
    EXPECT_EQ(line.chipPath, "/dev/gpiochip2");
    EXPECT_EQ(line.offset, 7u);
    watch.closeChip(line.chipFd);

    // A search that finds nothing, be it for an unknown, empty or overlong name, must leave no
    // chip open.
    for (const char* absent : {"NOPE", "", "a-name-longer-than-the-kernel-field-holds"})
        EXPECT_FALSE(findGpioChipLine(absent, line)) << absent;
    EXPECT_TRUE(watch.open.empty());
}

TEST(GpioChipScan, ALineWhoseInformationIsRefusedIsReportedAndSkipped)
{
    TestBoard board(scanProfile());
    WatchingGpio watch(board.simGpio());
    // Offset 7 is the FAN line of chip 2. With its information refused, the search has to go on to
    // the second FAN, offset 10 on chip 3.
    watch.refusedOffset = 7;

    std::vector<unsigned> refused;
    GpioChipLine line;
    ASSERT_TRUE(findGpioChipLine("FAN", line, [&](unsigned offset) { refused.push_back(offset); }));
    EXPECT_EQ(line.chipPath, "/dev/gpiochip3");
    EXPECT_EQ(line.offset, 10u);
    // Refused on every chip scanned: gpiochip0, gpiochip2, and gpiochip3 before offset 10.
    EXPECT_EQ(refused, (std::vector<unsigned>{7, 7, 7}));
    watch.closeChip(line.chipFd);
}

} // namespace
