// Request names to request numbers over the program's tables: the prefix rule with its case
// change and the command table searched before bare object names.
#include "ConfigTable.h"

#include "Application.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

namespace {

// Checks the registered tables and the mapping from request names to numbers, with no server
// running. The fixture registers the program's tables first, since the lookups would otherwise
// search empty spans. The cases then go through getFunctionNumber, which tries get and set names
// against the objects, other names against the commands, and what is left against the objects
// again.
class ConfigTableTest : public ::testing::Test {
protected:
    void SetUp() override { registerApplication(); }
};

TEST_F(ConfigTableTest, TablesHoldEveryRow)
{
    EXPECT_STREQ(configObjects()[0].name, "sdCardConfig");
    EXPECT_STREQ(configObjects()[46].name, "macFilterConfig");
    EXPECT_STREQ(commands()[0].name, "portStatisticsResetAllCounters");
    EXPECT_STREQ(commands()[19].name, "dhcpUpdate");
    for (const auto& row : configObjects()) {
        // The operations are called through these pointers without a null check, as runGetSlot
        // does with get, so a row with an empty slot would crash on its first request.
        EXPECT_TRUE(row.startup && row.set && row.get && row.decode && row.encode && row.free) << row.name;
        // A length of 0 would give an empty prefix, which is found at position 0 of any name.
        EXPECT_GT(row.matchLength, 0);
    }
    for (const auto& command : commands())
        EXPECT_TRUE(command.handler) << command.name;
}

TEST_F(ConfigTableTest, NamesReachTheirRows)
{
    // The bare unknown names among the cases write event 2027, so the log needs a folder of its
    // own.
    TestFolder folder;
    folder.makeFolder("/tmp");
    struct Case {
        const char* name;
        int number;
    };
    // Some pairs pin the search order: "deviceInformation" gives 66 because the dhcpUpdate command
    // matches on its first letter before bare objects are tried, while "getDeviceInformation"
    // gives row 8. "gettopologyConfig" fails because the "t" of "get" is found first.
    const Case cases[] = {
        {"getBas", 3},
        {"getBasicSettings", 3},
        {"getbasicSettings", 3},
        {"setBasicSettings", 3},
        {"gettopologyConfig", -1},
        {"getTopologyConfig", 33},
        {"getSystemTimeConfig", 34},
        {"getSystemInformation", 7},
        {"getD", 8},
        {"getDeviceInformation", 8},
        {"getX", -1},
        {"getProgress", 1},
        {"setProgress", 1},
        {"dhcpUpdate", 66},
        {"deviceInformation", 66},
        {"maintenanceReboot", 55},
        {"getMaintenanceReboot", 38},
        {"maintenanceReset", 54},
        {"getMaintenanceReset", 35},
        {"maintenanceRestore", 53},
        {"getMaintenanceRestore", 39},
        {"logEntry", 62},
        {"logEn", 62},
        {"portStatisticsResetAllCounters", 47},
        {"basicSettings", 3},
        {"snmpListenerConfigX", 25},
        {"removeSnmpListenerConfig", 60},
        {"getSnmpListenerConfig", 25},
        {"getSnmpListeners", 24},
        {"", -1},
        {"xyz", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getFunctionNumber(c.name), c.number) << c.name;
}

TEST_F(ConfigTableTest, OnlyABareUnknownNameIsLogged)
{
    TestFolder folder;
    folder.makeFolder("/tmp");
    // An unknown name with get leaves no log file at all, so the entry found afterwards must come
    // from the bare name.
    EXPECT_EQ(getFunctionNumber("getX"), -1);
    EXPECT_FALSE(folder.exists("/tmp/logs/logfile_private.csv"));
    EXPECT_EQ(getFunctionNumber("nothing"), -1);
    EXPECT_NE(folder.readFile("/tmp/logs/logfile_private.csv").find(",2027,\"Function-name unknown!\""),
              std::string::npos);
}

} // namespace
