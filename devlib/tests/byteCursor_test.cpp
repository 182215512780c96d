// The byte cursors: integers in each order against literal bytes, overruns that touch nothing
// and keep the first error, seeks, and a frame built from both ends of one range.
#include "tvSwitch/ByteCursor.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <functional>
#include <string>
#include <vector>

namespace {

using tvswitch::ByteOrder;
using tvswitch::ByteReader;
using tvswitch::ByteWriter;
using Bytes = std::vector<uint8_t>;

const Bytes kWire = {0x01, 0x02, 0x03, 0x04, 0x85};

struct IntegerRow {
    size_t width;
    ByteOrder order;
    uint32_t value; // of the first width bytes of kWire
};

uint32_t hostValue(uint32_t big, uint32_t little)
{
    return std::endian::native == std::endian::big ? big : little;
}

const IntegerRow kIntegers[] = {
    {1, ByteOrder::Network, 0x01},
    {1, ByteOrder::Little, 0x01},
    {2, ByteOrder::Network, 0x0102},
    {2, ByteOrder::Little, 0x0201},
    {2, ByteOrder::Host, hostValue(0x0102, 0x0201)},
    {3, ByteOrder::Network, 0x010203},
    {3, ByteOrder::Little, 0x030201},
    {4, ByteOrder::Network, 0x01020304},
    {4, ByteOrder::Little, 0x04030201},
    {4, ByteOrder::Host, hostValue(0x01020304, 0x04030201)},
};

TEST(ByteCursor, IntegersInEveryOrderBothWays)
{
    for (const IntegerRow& row : kIntegers) {
        const std::string name = std::to_string(row.width) + " bytes, order " + std::to_string(int(row.order));
        ByteReader in(kWire.data(), kWire.size());
        EXPECT_EQ(in.uint(row.width, row.order), row.value) << name;
        EXPECT_EQ(in.used(), row.width) << name;
        EXPECT_EQ(in.left(), kWire.size() - row.width) << name;

        Bytes out(row.width + 1, 0xEE);
        ByteWriter w(out.data(), row.width);
        w.uint(row.value, row.width, row.order);
        EXPECT_TRUE(w.ok()) << name;
        EXPECT_EQ(Bytes(out.begin(), out.begin() + long(row.width)), Bytes(kWire.begin(), kWire.begin() + long(row.width))) << name;
        EXPECT_EQ(out.back(), 0xEE) << name;
        EXPECT_EQ(tvswitch::loadUint(kWire.data(), row.width, row.order), row.value) << name;
    }
    // A wider value keeps its low bytes; the top bit of a byte is no sign.
    uint8_t two[2];
    tvswitch::storeUint(two, 0xABCD1234, 2, ByteOrder::Network);
    EXPECT_EQ(two[0], 0x12);
    EXPECT_EQ(two[1], 0x34);
    ByteReader in(kWire.data() + 4, 1);
    EXPECT_EQ(in.u8(), 0x85);
}

struct OverrunRow {
    const char* name;
    std::function<void(ByteReader&)> reads; // the last one passes the end of kWire
    size_t used;                            // where the reader stopped
    size_t needed;                          // the size that would have sufficed
};

TEST(ByteCursor, ReaderKeepsItsFirstOverrun)
{
    const OverrunRow table[] = {
        {"u32 after u16", [](ByteReader& in) { in.u16(); in.u32(); }, 2, 6},
        {"u16 after u32 and u8", [](ByteReader& in) { in.u32(); in.u8(); in.u16(); }, 5, 7},
        {"bytes past the end", [](ByteReader& in) { uint8_t b[6]; in.bytes(b, 6); }, 0, 6},
        {"skip past the end", [](ByteReader& in) { in.skip(3); in.skip(3); }, 3, 6},
        {"seek past the end", [](ByteReader& in) { in.seek(6); }, 0, 6},
        {"need", [](ByteReader& in) { in.u8(); EXPECT_FALSE(in.need(5)); }, 1, 6},
    };
    for (const OverrunRow& row : table) {
        ByteReader in(kWire.data(), kWire.size());
        row.reads(in);
        EXPECT_FALSE(in.ok()) << row.name;
        EXPECT_EQ(in.used(), row.used) << row.name;
        EXPECT_EQ(in.needed(), row.needed) << row.name;
        EXPECT_EQ(in.left(), 0u) << row.name;

        // Later calls that would fit do nothing, and the first error stays.
        in.seek(0);
        EXPECT_EQ(in.u8(), 0) << row.name;
        uint8_t out[2] = {0xAA, 0xAA};
        in.bytes(out, 1);
        EXPECT_EQ(out[0], 0xAA) << row.name;
        EXPECT_EQ(in.used(), row.used) << row.name;
        EXPECT_EQ(in.needed(), row.needed) << row.name;
    }
}

TEST(ByteCursor, SeekMovesBothWaysWithinTheRange)
{
    ByteReader in(kWire.data(), kWire.size());
    in.seek(3);
    EXPECT_EQ(in.u16(), 0x0485);
    in.seek(1);
    EXPECT_EQ(in.u8(), 0x02);
    in.seek(kWire.size()); // the end itself is no overrun
    EXPECT_TRUE(in.ok());
    EXPECT_EQ(in.left(), 0u);
    EXPECT_TRUE(in.need(0));
}

TEST(ByteCursor, WriterNeverWritesPastItsRange)
{
    std::array<uint8_t, 8> buffer;
    buffer.fill(0xEE);
    ByteWriter w(buffer.data(), 5);
    w.u16(0x0102);
    w.u32(0x03040506); // one byte short: nothing of it is written
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.needed(), 6u);
    w.u8(7); // would fit, but the first error stays
    w.zeros(1);
    const uint8_t one = 9;
    w.bytes(&one, 1);
    EXPECT_EQ(w.used(), 2u);
    EXPECT_EQ(w.needed(), 6u);
    EXPECT_EQ(buffer, (std::array<uint8_t, 8>{1, 2, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
}

TEST(ByteCursor, FrameBuiltFromTheBackMeetsTheFront)
{
    std::array<uint8_t, 12> buffer{};
    ByteWriter w(buffer.data(), 10);
    w.u16(0xAAAA);
    uint8_t* tail = w.reserveBack(4);
    ASSERT_EQ(tail, buffer.data() + 6);
    ByteWriter(tail, 4).u32(0x01020304);
    uint8_t* before = w.reserveBack(2);
    EXPECT_EQ(before, buffer.data() + 4);
    EXPECT_EQ(w.reservedBack(), 6u);
    EXPECT_EQ(w.left(), 2u);

    // The front cannot run into what the back holds, nor the back past the front.
    EXPECT_EQ(w.reserveBack(3), nullptr);
    EXPECT_FALSE(w.ok());
    EXPECT_EQ(w.needed(), 11u);
    w.u16(0xBBBB);
    EXPECT_EQ(buffer, (std::array<uint8_t, 12>{0xAA, 0xAA, 0, 0, 0, 0, 1, 2, 3, 4, 0, 0}));
}

} // namespace
