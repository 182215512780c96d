// The CPU trailer codec both daemons share: the directed form per switch port and byte 2, and
// the ingress port a received trailer names (or none).
#include "tvSwitch/cpuTrailer.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tvswitch;

namespace {

// Expected bytes follow a 16-bit word with one bit per port under a fixed 0x80 in the first byte.
// Port 9 is 1 << 9 = 0x0200, so the first byte is 0x80 | 0x02 = 0x82 and the second 0x00. Port 15
// would fall on the fixed bit itself, so 14 is the highest port with a trailer.
TEST(CpuTrailer, DirectedSendsNameOnePort)
{
    struct Row {
        int port;
        uint8_t byte2;
        std::optional<CpuTrailer> want;
    };
    const Row rows[] = {
        {0, kTrailerByte2, CpuTrailer{0x80, 0x01, 0xE0, 0x00}},
        {3, kTrailerByte2, CpuTrailer{0x80, 0x08, 0xE0, 0x00}},
        {3, kTrailerByte2Bridge, CpuTrailer{0x80, 0x08, 0xF0, 0x00}},
        {7, kTrailerByte2, CpuTrailer{0x80, 0x80, 0xE0, 0x00}},
        {8, kTrailerByte2, CpuTrailer{0x81, 0x00, 0xE0, 0x00}},
        {9, kTrailerByte2, CpuTrailer{0x82, 0x00, 0xE0, 0x00}},
        {14, kTrailerByte2Bridge, CpuTrailer{0xC0, 0x00, 0xF0, 0x00}},
        {15, kTrailerByte2, std::nullopt},
        {-1, kTrailerByte2, std::nullopt},
    };
    for (const Row& r : rows)
        EXPECT_EQ(directedTrailer(r.port, r.byte2), r.want) << r.port;
    // The first address lies in the 01:80:C2:00:00:0x block reserved for bridges, the second is a
    // multicast address outside it; being multicast is not enough.
    const uint8_t lldp[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    const uint8_t dcp[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
    EXPECT_TRUE(isBridgeGroupAddress(lldp));
    EXPECT_FALSE(isBridgeGroupAddress(dcp));
}

TEST(CpuTrailer, ReceivedTrailersNameAnExistingPortOrNone)
{
    struct Row {
        std::vector<uint8_t> trailer;
        int highest;
        std::optional<int> want;
    };
    // The second and third bytes are read as a number, the third one high, and cut to highest + 1
    // bits before the range check. In the fourth row from the top, 0x0B survives the cut but is
    // above 10, so no port is named.
    const Row rows[] = {
        {{0x80, 0x04, 0x00, 0x00}, 10, 4},
        {{0x80, 0x00, 0x00, 0x00}, 10, 0},
        {{0x80, 0x0A, 0x00, 0x00}, 10, 10},
        {{0x80, 0x0B, 0x00, 0x00}, 10, std::nullopt},   // no port 11
        {{0x80, 0x0F, 0x00, 0x00}, 10, std::nullopt},
        {{0x00, 0x04, 0x00, 0x00}, 10, std::nullopt},   // bit 7 clear
        {{0x80, 0x04, 0x01, 0x00}, 10, std::nullopt},   // 260 within 11 bits
        {{0x80, 0x24, 0x00, 0x00}, 4, 4},               // masked to 5 bits: 36 reads 4
        {{0xFF, 0x03, 0xE0, 0xFF}, 7, 3},               // masked to the low 8 bits
        {{0x80, 0x04, 0x00, 0x00}, -1, std::nullopt},
    };
    // The int casts make a failing row print its bytes as numbers, since a uint8_t would stream as
    // a character.
    for (const Row& r : rows)
        EXPECT_EQ(trailerIngressPort(r.trailer.data(), r.highest), r.want)
            << int(r.trailer[0]) << " " << int(r.trailer[1]) << " " << int(r.trailer[2]) << " highest " << r.highest;
}

} // namespace
