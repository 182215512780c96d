// testBit at and past the word's edges; readSensorValue over the file contents a sensor, a
// removed sensor or a broken fixture can leave.
#include "tvSwitch/bits.h"
#include "tvSwitch/sensorFile.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(TestBit, ReadsBitsAndClampsTheBitNumber)
{
    static_assert(tvswitch::testBit(0x10, 4) == 1);
    struct Case {
        uint32_t value;
        int n;
        int bit;
    } cases[] = {
        {0x1, 0, 1},         {0x2, 0, 0},        {0x2, 1, 1},           {0x80000000u, 31, 1},
        {0x80000000u, 32, 1}, {0x80000000u, 40, 1}, {0x7FFFFFFFu, 32, 0}, {0x7FFFFFFFu, 1000, 0},
        {0x1, -1, 1},        {0x2, -5, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tvswitch::testBit(c.value, c.n), c.bit) << std::hex << c.value << " bit " << std::dec << c.n;
}

TEST(SensorFile, TheFirstLineThatBeginsWithAnIntegerCounts)
{
    char dir[] = "/tmp/devlibReadingsTest-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/temp1_input";
    struct Case {
        const char* content;
        std::optional<long> value;
    } cases[] = {
        {"45500\n", 45500},
        {"45500", 45500},
        {"  -12000\n", -12000},
        {"", std::nullopt},
        {"\n", std::nullopt},
        {"abc\n38000\n", 38000},
        {"x\ny\n", std::nullopt},
        {"41000 degrees\n", 41000},
        // A line longer than 49 characters is read in pieces; its tail counts as a line.
        {".................................................12\n", 12},
    };
    for (const Case& c : cases) {
        std::ofstream(path, std::ios::trunc) << c.content;
        EXPECT_EQ(tvswitch::readSensorValue(path), c.value) << '"' << c.content << '"';
    }
    std::filesystem::remove_all(dir);
    EXPECT_EQ(tvswitch::readSensorValue(path), std::nullopt);
}

} // namespace
