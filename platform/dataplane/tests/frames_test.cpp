// Trailer decoding from eth0 and encoding towards it, over a table of frames.
#include "tvDataplane/Frames.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tvdp;

namespace {

// The tail overwrites the last bytes and does not lengthen the frame: length 64 with a four-byte
// tail puts the trailer at 60 to 63. With a tag (priority 3, VID 5) the type moves from offset 12
// to 16.
std::vector<uint8_t> frame(uint16_t type, size_t length, std::vector<uint8_t> tail = {}, bool tagged = false)
{
    std::vector<uint8_t> f(length, 0x55);
    for (int i = 0; i < 6; ++i)
        f[static_cast<size_t>(i)] = 0x01;
    size_t at = 12;
    if (tagged) {
        f[12] = 0x81, f[13] = 0x00, f[14] = 0x60, f[15] = 0x05;
        at = 16;
    }
    f[at] = static_cast<uint8_t>(type >> 8);
    f[at + 1] = static_cast<uint8_t>(type);
    std::copy(tail.begin(), tail.end(), f.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return f;
}

// reason is compared only when kind is drop, vector and length only when it is not. The unused
// fields still need a value, hence Drop::runt in rows that pass.
struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    CpuKind kind;
    uint32_t vector;
    size_t length;
    Drop reason;
};

TEST(Frames, FromCpuTable)
{
    // The port vector is the low bits of trailer byte 0 shifted up by 8, joined with byte 1: 0x84,
    // 0x01 gives 0x400 | 0x001 = 0x401. Expected lengths are 4 less than the input where a trailer
    // is removed, and unchanged for IPv4, ARP and RMU frames, whose last bytes are not read as a
    // trailer.
    const std::vector<Case> cases = {
        {"port 3, byte 2 0xF0", frame(0x88CC, 64, {0x80, 0x08, 0xF0, 0x00}), CpuKind::directed, 0x008, 60, Drop::runt},
        {"port 3, byte 2 0xE0", frame(0x88E3, 64, {0x80, 0x08, 0xE0, 0x00}), CpuKind::directed, 0x008, 60, Drop::runt},
        {"port 9 from byte 0", frame(0x8892, 104, {0x82, 0x00, 0xF0, 0x00}), CpuKind::directed, 0x200, 100, Drop::runt},
        {"ports 0 and 10", frame(0x88CC, 64, {0x84, 0x01, 0xE0, 0x00}), CpuKind::directed, 0x401, 60, Drop::runt},
        {"behind a tag", frame(0x88CC, 68, {0x80, 0x02, 0xE0, 0x00}, true), CpuKind::directed, 0x002, 64, Drop::runt},
        {"four zero bytes", frame(0x88CC, 64, {0, 0, 0, 0}), CpuKind::ingressCpu, 0, 60, Drop::runt},
        {"bit 7 clear", frame(0x88CC, 64, {0x00, 0x01, 0xE0, 0x00}), CpuKind::drop, 0, 60, Drop::badTrailer},
        {"byte 2 low bits", frame(0x88CC, 64, {0x80, 0x01, 0xE1, 0x00}), CpuKind::drop, 0, 60, Drop::badTrailer},
        {"byte 2 top bits missing", frame(0x88CC, 64, {0x80, 0x01, 0x60, 0x00}), CpuKind::drop, 0, 60, Drop::badTrailer},
        {"byte 3 set", frame(0x88CC, 64, {0x80, 0x01, 0xE0, 0x01}), CpuKind::drop, 0, 60, Drop::badTrailer},
        {"IPv4 passes whole", frame(0x0800, 60, {0x80, 0x01, 0xE0, 0x00}), CpuKind::ingressCpu, 0, 60, Drop::runt},
        {"tagged ARP passes whole", frame(0x0806, 64, {}, true), CpuKind::ingressCpu, 0, 64, Drop::runt},
        {"RMU whatever its end", frame(0xED5A, 64, {0xFF, 0xFF, 0xFF, 0xFF}), CpuKind::rmuRequest, 0, 64, Drop::runt},
        {"runt of 1", std::vector<uint8_t>(1, 0x80), CpuKind::drop, 0, 0, Drop::runt},
        {"runt of 13", std::vector<uint8_t>(13, 0x80), CpuKind::drop, 0, 0, Drop::runt},
        {"LLDP without room for a trailer", frame(0x88CC, 16), CpuKind::drop, 0, 0, Drop::runt},
        {"tag cut short", frame(0x8100, 15), CpuKind::ingressCpu, 0, 15, Drop::runt},
    };
    for (const Case& c : cases) {
        CpuFrame f = decodeFromCpu(c.bytes);
        EXPECT_EQ(f.kind, c.kind) << c.what;
        if (f.kind == CpuKind::drop) {
            EXPECT_EQ(f.reason, c.reason) << c.what;
            continue;
        }
        EXPECT_EQ(f.portVector, c.vector) << c.what;
        EXPECT_EQ(f.length, c.length) << c.what;
    }
}

TEST(Frames, ToCpuPadsThenTrails)
{
    std::vector<uint8_t> out(2000);
    std::vector<uint8_t> small = frame(0x88B5, 42);
    // The 42 bytes are padded with zeros to 60 before the trailer goes on, giving 64. Padding
    // after it would move the trailer away from the frame's end.
    ASSERT_EQ(encodeToCpu(small, 5, out), 64u);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), out.begin()));
    for (size_t i = 42; i < 60; ++i)
        EXPECT_EQ(out[i], 0) << i;
    EXPECT_EQ((std::vector<uint8_t>{out[60], out[61], out[62], out[63]}), (std::vector<uint8_t>{0x80, 5, 0, 0}));

    std::vector<uint8_t> full = frame(0x88B5, 1514);
    ASSERT_EQ(encodeToCpu(full, 10, out), 1518u);
    EXPECT_EQ(out[1515], 10);
    // The result needs 1514 + 4 = 1518 bytes, so a buffer one byte short gives 0 and not a cut
    // frame.
    EXPECT_EQ(encodeToCpu(full, 1, std::span<uint8_t>(out.data(), 1517)), 0u);
}

TEST(Frames, TagsInAndOut)
{
    std::vector<uint8_t> plain = frame(0x0800, 60);
    // 0x6005 is priority 3 in the top three bits (3 << 13 = 0x6000) plus VID 5.
    std::vector<uint8_t> tagged = withTag(plain, 0x8100, 0x6005);
    ASSERT_EQ(tagged.size(), 64u);
    VlanTag t = readTag(tagged);
    EXPECT_TRUE(t.present);
    EXPECT_EQ(t.vid(), 5);
    EXPECT_EQ(t.tci >> 13, 3);
    EXPECT_EQ(withoutTag(tagged), plain);
    EXPECT_FALSE(readTag(plain).present);
    EXPECT_EQ(innerEtherType(tagged), 0x0800);
}

} // namespace
