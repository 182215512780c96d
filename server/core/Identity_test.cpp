// Which boards count as having an SFP cage: the one rule that decides whether the SFP
// settings are copied, tested and mirrored.
#include "Identity.h"

#include "tvSwitch/deviceInfo.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct CageCase {
    const char* what;
    std::vector<int> types; // port types from index 0; the rest are "none"
    int cpuPort;
    int maxPortIndex;
    int expected;
};

TEST(Identity, SfpCageRule)
{
    const CageCase cases[] = {
        {"copper only", {0, 0, 0, 0, 6}, 4, 4, 0},
        {"cage in the middle", {0, 9, 0, 0, 6}, 4, 4, 1},
        {"only cage at the highest index", {6, 0, 0, 0, 9}, 0, 4, 1},
        {"cage beyond the highest index", {6, 0, 0, 0, 0, 9}, 0, 4, 0},
        {"cage type on the CPU port", {0, 0, 9, 0}, 2, 3, 0},
        {"other fibre types", {6, 4, 5, 2, 3}, 0, 4, 0},
    };
    for (const auto& c : cases) {
        DeviceInfoStruct info{};
        for (int& t : info.portType)
            t = -1;
        for (size_t p = 0; p < c.types.size(); ++p)
            info.portType[p] = c.types[p];
        info.cpuPort = c.cpuPort;
        info.maxPortIndex = static_cast<uint8_t>(c.maxPortIndex);
        EXPECT_EQ(hasSfpCage(info), c.expected) << c.what;
    }
}

} // namespace
