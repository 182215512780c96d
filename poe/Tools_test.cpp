// Outside tools as oracles: jq reads the saved configuration file (keys, order, types,
// indent, the device's OIDs) and scapy's Internet checksum under /usr/bin/python3 checks
// icmpChecksum over odd and even lengths.
#include "DeviceRecord.h"
#include "PoeControlConfig.h"
#include "PoeUtils.h"
#include "testing/Fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace poe {
namespace {

// The standard output of a command; the arguments are our own fixed texts and temp paths.
std::string run(const std::string& command)
{
    std::string out;
    // A command that cannot start or fails gives empty or short text, which the callers'
    // comparisons then catch; the exit status is not looked at.
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

class SavedFileTest : public ::testing::Test {
protected:
    // Fills the process-wide device record, from which the saved snmp section gets its OIDs 17 and
    // 23. The destructor takes the filled mark back so that later tests do not see it.
    SavedFileTest()
    {
        deviceInfo.familyOid = 17;
        deviceInfo.deviceOid = 23;
        markDeviceRecordFilled(true);
    }
    ~SavedFileTest() override { markDeviceRecordFilled(false); }

    // The filter is put between single quotes for the shell, so it must not contain one itself.
    std::string jq(const std::string& filter) { return run("jq -r '" + filter + "' " + path()); }
    std::string path() const { return folder / "Poe-Config.json"; }

    // Comes before logger, whose path is built from it.
    testing::TempFolder folder;
    FileLogger logger{folder.path() + "/", "PoeTest", 1, 100'000, 0};
};

TEST_F(SavedFileTest, JqReadsTheKeysTypesAndValuesInOrder)
{
    PoeControlConfig config(path(), logger);
    config.LoadDefaults();
    // Only the third port departs from the defaults, so ports[0] below still shows default values.
    config.ports[2].guard.guardIpAddress = "192.0.2.1";
    config.ports[2].guard.guardEnabled = 1;
    ASSERT_TRUE(config.Save(config));

    EXPECT_EQ(jq("keys_unsorted | join(\",\")"), "system,chips,timing,temperatures,snmp,ports\n");
    // The compact output keeps strings quoted and numbers bare, so this compares types as well as
    // values.
    EXPECT_EQ(run("jq -c .system " + path()), "{\"minTempPowerLimit\":120,\"maxTempPowerLimit\":80}\n");
    EXPECT_EQ(jq(".chips[0] | keys_unsorted | join(\",\")"), "gpioName,i2c,nodes\n");
    EXPECT_EQ(run("jq -c .chips " + path()),
              "[{\"gpioName\":\"RSTOUT_POE\",\"i2c\":\"/dev/i2c-0\",\"nodes\":[{\"address\":\"0x3e\",\"ports\":2},"
              "{\"address\":\"0x3f\",\"ports\":2}]}]\n");
    EXPECT_EQ(run("jq -c .timing " + path()),
              "{\"tempCheckCycle\":{\"value\":5,\"unit\":\"seconds\"},\"powerDownCycle\":{\"value\":1,\"unit\":"
              "\"minutes\"}}\n");
    EXPECT_EQ(jq(".temperatures | keys_unsorted | join(\",\")"), "fanStart,fanStop,critical,criticalMin,criticalMax,chip\n");
    EXPECT_EQ(jq("[.temperatures[]] | map(tostring) | join(\",\")"), "50,35,70,67.5,78.5,120\n");
    EXPECT_EQ(run("jq -c .snmp " + path()), "{\"vendorOid\":32473,\"familyOid\":17,\"deviceOid\":23}\n");
    EXPECT_EQ(jq(".ports[0] | keys_unsorted | join(\",\")"),
              "isEnabled,physicalPort,priority,powerLimit,guardEnabled,guardIpAddress,guardMaxMisses,guardDelay,"
              "guardInterval,guardOffTime\n");
    // The flags are set as 1 in memory but have to reach the file as JSON booleans.
    EXPECT_EQ(jq("[.ports[0][] | type] | join(\",\")"),
              "boolean,number,number,number,boolean,string,number,number,number,number\n");
    EXPECT_EQ(jq("[.ports[] | .physicalPort] | map(tostring) | join(\",\")"), "4,3,2,1\n");
    EXPECT_EQ(jq(".ports[2].guardIpAddress"), "192.0.2.1\n");
    EXPECT_EQ(jq(".ports[2].guardEnabled"), "true\n");

    // jq cannot tell 50 from 50.0: the reals and the indent of 4 are read from the text.
    std::ifstream in(path());
    std::stringstream text;
    text << in.rdbuf();
    std::string file = text.str();
    // rfind with position 0 matches at the very start or not at all.
    EXPECT_EQ(file.rfind("{\n    \"system\": {\n        \"minTempPowerLimit\": 120,", 0), 0u) << file;
    EXPECT_NE(file.find("\"fanStart\": 50.0,"), std::string::npos) << file;
    EXPECT_NE(file.find("\"criticalMin\": 67.5,"), std::string::npos) << file;
}

TEST(IcmpChecksum, MatchesScapysInternetChecksum)
{
    // A fixed seed gives the same packets on every run, so a failure can be repeated.
    std::mt19937 random(1071);
    // Covers the empty buffer, a single byte, and odd lengths next to even ones, since the
    // checksum adds 16-bit words and has to pad an odd last byte.
    const size_t lengths[] = {0, 1, 2, 3, 8, 63, 64, 65, 1499, 1500};
    testing::TempFolder folder;
    std::string input = folder / "packets.hex";
    std::vector<uint16_t> ours;
    {
        std::ofstream out(input);
        for (size_t length : lengths) {
            std::vector<uint8_t> bytes(length);
            for (uint8_t& b : bytes)
                b = static_cast<uint8_t>(random());
            // For length 63 the last byte stands alone and counts as the word 0xFF00; a sum that
            // took it as 0x00FF would differ.
            if (length > 4)
                bytes[length - 1] = 0xFF;      // an odd last byte that counts as a high byte
            for (uint8_t b : bytes) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", b);
                out << hex;
            }
            // One line for each packet, also for length 0, keeps the lines in step with ours.
            out << "\n";
            ours.push_back(icmpChecksum(bytes.data(), bytes.size()));
        }
    }
    // The inner block has closed the packet file by now, so everything is on disk before python
    // reads it.
    std::string script = "import sys\nfrom scapy.utils import checksum\n"
                         "for line in open(sys.argv[1]):\n    print(checksum(bytes.fromhex(line.strip())))\n";
    std::string scriptPath = folder / "sum.py";
    // The temporary stream closes at the end of this statement, before the script is run.
    std::ofstream(scriptPath) << script;
    std::istringstream theirs(run("/usr/bin/python3 " + scriptPath + " " + input));
    for (size_t i = 0; i < ours.size(); ++i) {
        unsigned expected = 0;
        // Stops at the first missing sum, as a failed read would leave nothing valid to compare
        // for the later lengths.
        ASSERT_TRUE(theirs >> expected) << "python gave no sum for length " << lengths[i];
        EXPECT_EQ(ours[i], expected) << "length " << lengths[i];
    }
}

} // namespace
} // namespace poe
