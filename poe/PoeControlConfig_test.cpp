// PoeControlConfig: the defaults, a table of files as the daemon may find them (what loads,
// what fails and with which lines, what the sections before a failure leave), saving and
// loading back, and a save that cannot complete keeping the old file and the old values.
#include "PoeControlConfig.h"

#include "DeviceRecord.h"
#include "testing/Fixture.h"
#include "tvSwitch/productSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace poe {
namespace {

using testing::outputOf;

// Returns the file's whole text. A file that cannot be opened gives an empty string, not an error,
// so a comparison of two reads means something once a save has succeeded, as the save test asserts
// first.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each test gets its own folder and so its own config file, but the device record is shared by the
// whole process. The constructor fills it with the recognisable ids 7 and 9.
class ConfigTest : public ::testing::Test {
protected:
    ConfigTest()
    {
        deviceInfo.familyOid = 7;
        deviceInfo.deviceOid = 9;
        markDeviceRecordFilled(true);
    }
    // Takes the mark back so that a later test does not inherit a filled record; the two ids
    // themselves stay in it.
    ~ConfigTest() override { markDeviceRecordFilled(false); }

    // Works in memory and writes no file. Each call returns a fresh object, so changing one copy
    // does not touch the next.
    PoeControlConfig defaults()
    {
        PoeControlConfig config(path(), logger);
        config.LoadDefaults();
        return config;
    }
    std::string path() const { return folder / "Poe-Config.json"; }
    // The defaults' file with one change made to the document.
    void writeEdited(const std::function<void(json_t*)>& edit)
    {
        // Starting from the encoded defaults means that a case differs from a file known to load
        // by its edit alone.
        json_error_t error;
        json_t* document = json_loads(defaults().Encode().c_str(), 0, &error);
        // An ASSERT macro returns from the function it stands in, which has to be void. It ends
        // this helper, not the test that called it.
        ASSERT_NE(document, nullptr);
        edit(document);
        ASSERT_EQ(json_dump_file(document, path().c_str(), JSON_INDENT(4) | JSON_PRESERVE_ORDER), 0);
        // Frees the document together with the values the edit handed over through Jansson's
        // "_new" functions, so an edit must not free them itself.
        json_decref(document);
    }

    // Must stay above the logger, whose initialiser asks for folder.path(): members are built in
    // declaration order and destroyed in reverse.
    testing::TempFolder folder;
    FileLogger logger{folder.path() + "/", "PoeTest", 1, 100'000'000, 4};
};

// Walks down nested objects. The result is borrowed from the document and must not be released.
// json_object_get gives null for a missing key and for a null or non-object input, so a wrong key
// anywhere in the path ends as null.
json_t* at(json_t* document, std::initializer_list<const char*> keys)
{
    for (const char* key : keys)
        document = json_object_get(document, key);
    return document;
}

TEST_F(ConfigTest, DefaultsFillEveryField)
{
    PoeControlConfig config(path(), logger);
    // Construction alone neither reads the file nor fills in defaults.
    EXPECT_FALSE(config.loaded);
    EXPECT_TRUE(config.chips.empty());
    config.LoadDefaults();
    EXPECT_TRUE(config.loaded);
    EXPECT_EQ(config.minTempPowerLimit, 120);
    EXPECT_EQ(config.maxTempPowerLimit, 80);
    // The vendor id comes from the product settings, the other two from the device record the
    // fixture filled.
    EXPECT_EQ(config.vendorOid, static_cast<uint32_t>(tvswitch::productSettings::enterpriseOid));
    EXPECT_EQ(config.familyOid, 7u);
    EXPECT_EQ(config.deviceOid, 9u);
    EXPECT_EQ(config.fanStart, 50.0);
    EXPECT_EQ(config.fanStop, 35.0);
    EXPECT_EQ(config.critical, 70.0);
    EXPECT_EQ(config.criticalMin, 67.5);
    EXPECT_EQ(config.criticalMax, 78.5);
    EXPECT_EQ(config.chip, 120.0);
    // Cycles are held in milliseconds whatever their unit says; the unit is kept beside them for
    // the file. So 5000 with "seconds" is 5 seconds, and 60000 with "minutes" is one minute.
    EXPECT_EQ(config.tempCheckCycle, 5000u);
    EXPECT_EQ(config.tempCheckCycleUnit, "seconds");
    EXPECT_EQ(config.powerDownCycle, 60000u);
    EXPECT_EQ(config.powerDownCycleUnit, "minutes");
    ASSERT_EQ(config.chips.size(), 1u);
    // Two nodes with two ports each give the four ports expected below. Loading holds the port
    // list against this sum.
    EXPECT_EQ(config.chips[0], (ChipConfig{"/dev/i2c-0", "RSTOUT_POE", {{0x3E, 2}, {0x3F, 2}}}));
    ASSERT_EQ(config.ports.size(), 4u);
    // Physical numbers run against the index: entry 0 is physical port 4 with priority 3, entry 3
    // is physical port 1 with priority 0.
    const uint8_t physical[] = {4, 3, 2, 1};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(config.ports[i].physicalPort, physical[i]);
        EXPECT_EQ(config.ports[i].priority, 3 - i);
        EXPECT_EQ(config.ports[i].isEnabled, 1);
        EXPECT_EQ(config.ports[i].powerLimit, 60);
        EXPECT_EQ(config.ports[i].guard, PortGuardSettings{});
    }
    EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(ConfigTest, TheSavedDefaultsLoadBackUnchanged)
{
    // This object was neither loaded nor given defaults: Save takes the settings from its
    // argument, not from the object it is called on.
    PoeControlConfig saver(path(), logger);
    ASSERT_TRUE(saver.Save(defaults()));
    PoeControlConfig loader(path(), logger);
    ASSERT_TRUE(loader.Load());
    PoeControlConfig expected = defaults();
    // Comparing the encoded texts covers each value that reaches the file without listing the
    // fields again.
    EXPECT_EQ(loader.Encode(), expected.Encode());
    // A second load replaces, it does not append.
    ASSERT_TRUE(loader.Load());
    EXPECT_EQ(loader.chips.size(), 1u);
    EXPECT_EQ(loader.ports.size(), 4u);
}

TEST_F(ConfigTest, FilesAsTheDaemonMayFindThem)
{
    // One edit of the defaults and its outcome. The loads value is expected of both Load's result
    // and the loaded member. Each entry of lines has to occur somewhere in the output; their order
    // and additional output are not checked.
    struct Case {
        const char* name;
        std::function<void(json_t*)> edit;
        bool loads;
        std::vector<std::string> lines;     // expected in the log
        std::function<void(const PoeControlConfig&)> check;
    };
    // Jansson keeps integers and reals as different types. The loader accepts 50.0 but refuses 50,
    // so changing the type alone makes this section fail.
    auto setTemperature = [](json_t* d) { json_object_set_new(at(d, {"temperatures"}), "fanStart", json_integer(50)); };
    auto setCycle = [](const char* member, json_int_t value, const char* unit) {
        // Captures by value because the parameters are gone when the edit runs. The captured
        // pointers stay valid because the table passes string literals.
        return [=](json_t* d) {
            json_t* cycle = at(d, {"timing", member});
            json_object_set_new(cycle, "value", json_integer(value));
            json_object_set_new(cycle, "unit", json_string(unit));
        };
    };
    // Edits the first node of the first chip, which the log calls node 1 of chip 1: chips and
    // nodes are counted from 1 there, port entries from 0.
    auto setAddress = [](const char* text) {
        return [=](json_t* d) {
            json_t* node = json_array_get(json_object_get(json_array_get(at(d, {"chips"}), 0), "nodes"), 0);
            json_object_set_new(node, "address", json_string(text));
        };
    };
    // The value is created while the table is built, and its single reference passes to the
    // document when the edit runs. Such an edit may therefore run once; a second run would use a
    // value already freed with the first document.
    auto setPort = [](const char* key, json_t* value) {
        return [=](json_t* d) { json_object_set_new(json_array_get(at(d, {"ports"}), 0), key, value); };
    };
    const Case cases[] = {
        {"integer temperatures", setTemperature, false,
         {"Could not get temperature values!", "Could not load temperature limits from config"},
         [](const PoeControlConfig& c) {
             // The sections before the failing one stay.
             EXPECT_EQ(c.chips.size(), 1u);
             // Chips and timing are read before the temperatures and ports after them. The empty
             // port list shows that loading stops at the section that fails.
             EXPECT_EQ(c.powerDownCycle, 60000u);
             EXPECT_TRUE(c.ports.empty());
         }},
        {"unit foo counts as ms", setCycle("tempCheckCycle", 5, "foo"), true, {},
         [](const PoeControlConfig& c) {
             // An unknown unit leaves the number unscaled; with "seconds" the same 5 would become
             // 5000.
             EXPECT_EQ(c.tempCheckCycle, 5u);
             EXPECT_EQ(c.tempCheckCycleUnit, "foo");
             // The unknown unit is written back as it was read. The 12 spaces are three levels of
             // 4: the document, timing and the cycle. Changing the indent in Encode breaks this
             // match.
             EXPECT_NE(c.Encode().find("\"value\": 5,\n            \"unit\": \"foo\""), std::string::npos) << c.Encode();
         }},
        {"mseconds", setCycle("powerDownCycle", 1500, "mseconds"), true, {},
         [](const PoeControlConfig& c) { EXPECT_EQ(c.powerDownCycle, 1500u); }},
        {"value 0", setCycle("powerDownCycle", 0, "minutes"), false, {"Could not load timings from config"}, {}},
        {"negative value", setCycle("tempCheckCycle", -5, "seconds"), false, {"Could not load timings from config"}, {}},
        {"value as text", [](json_t* d) { json_object_set_new(at(d, {"timing", "tempCheckCycle"}), "value", json_string("5")); },
         false, {"Could not load timings from config"}, {}},
        {"address 3e", setAddress("3e"), true, {}, [](const PoeControlConfig& c) { EXPECT_EQ(c.chips[0].nodes[0].address, 0x3Eu); }},
        {"address 0x3E", setAddress("0x3E"), true, {}, [](const PoeControlConfig& c) { EXPECT_EQ(c.chips[0].nodes[0].address, 0x3Eu); }},
        {"address xyz", setAddress("xyz"), false, {"Could not load node 1 from chip 1", "Could not load chips from config"}, {}},
        {"address 0x", setAddress("0x"), false, {"Could not load node 1 from chip 1"}, {}},
        {"address beyond 7 bits", setAddress("0x13e"), false, {"Could not load node 1 from chip 1"}, {}},
        {"a 3-port node",
         [](json_t* d) {
             // Index 1 is the second node, reported as node 2.
             json_t* node = json_array_get(json_object_get(json_array_get(at(d, {"chips"}), 0), "nodes"), 1);
             json_object_set_new(node, "ports", json_integer(3));
         },
         false, {"Node 2 of chip 1 drives 3 ports; a node drives 2", "Could not load chips from config"}, {}},
        {"one port entry too many",
         [](json_t* d) { json_array_append(at(d, {"ports"}), json_array_get(at(d, {"ports"}), 0)); }, false,
         {"Config lists 5 ports, its nodes drive 4", "Could not load port info from config"}, {}},
        {"a port entry that is no object", [](json_t* d) { json_array_set_new(at(d, {"ports"}), 2, json_integer(1)); },
         false, {"Could not get index 2 of ports", "Could not load port info from config"}, {}},
        {"isEnabled as a number", setPort("isEnabled", json_integer(1)), false,
         {"Could not get information from port index 0"}, {}},
        {"guardMaxMisses 300", setPort("guardMaxMisses", json_integer(300)), true, {},
         [](const PoeControlConfig& c) {
             // The value is kept in eight bits: 300 - 256 = 44. The load still succeeds, and the
             // next save would write 44.
             EXPECT_EQ(c.ports[0].guard.guardMaxMisses, 44);
             EXPECT_NE(c.Encode().find("\"guardMaxMisses\": 44"), std::string::npos);
         }},
        {"a long guard target", setPort("guardIpAddress", json_string(std::string(40, 'h').c_str())), true, {},
         [](const PoeControlConfig& c) { EXPECT_EQ(c.ports[0].guard.guardIpAddress, std::string(31, 'h')); }},
        {"a long non-ASCII guard target",
         [&](json_t* d) {
             // Builds 20 single-byte letters and 8 two-byte characters, 36 bytes in all, so that
             // the 31-byte limit falls inside a character.
             std::string target(20, 'h');
             for (int i = 0; i < 8; ++i)
                 target += "\xC3\xA4";
             setPort("guardIpAddress", json_string(target.c_str()))(d);
         },
         true, {},
         [](const PoeControlConfig& c) {
             // After the 20 letters 11 bytes are left, which is five whole characters and half of
             // a sixth. The half is dropped: 20 + 10 = 30.
             EXPECT_EQ(c.ports[0].guard.guardIpAddress.size(), 30u);
             // Jansson refuses strings that are not valid UTF-8, so a character cut in half would
             // spoil the encoding.
             EXPECT_FALSE(c.Encode().empty());
         }},
        {"priority 7 kept", setPort("priority", json_integer(7)), true, {},
         [](const PoeControlConfig& c) { EXPECT_EQ(c.ports[0].priority, 7u); }},
        {"no system section", [](json_t* d) { json_object_del(d, "system"); }, false,
         {"Could not get temperature values!", "Could not load system settings from config"}, {}},
        {"chips not an array", [](json_t* d) { json_object_set_new(d, "chips", json_object()); }, false,
         {"Could not load chips from config"}, {}},
        {"a chip without nodes",
         [](json_t* d) { json_object_del(json_array_get(at(d, {"chips"}), 0), "nodes"); }, false,
         {"Could not get information for chip 1"}, {}},
        {"no snmp section, read from the device",
         [](json_t* d) { json_object_set_new(d, "snmp", json_pack("{s:i,s:i,s:i}", "vendorOid", 1, "familyOid", 2, "deviceOid", 3)); },
         true, {}, [](const PoeControlConfig& c) { EXPECT_EQ(c.familyOid, 7u); }},
    };
    for (const Case& c : cases) {
        // All cases share the expectations below; the trace puts the case's name into a failure
        // message.
        SCOPED_TRACE(c.name);
        // Overwrites the file from the defaults, so edits do not add up from case to case.
        writeEdited(c.edit);
        // A new object per case, so values left by an earlier load cannot satisfy a check.
        PoeControlConfig config(path(), logger);
        bool loaded = false;
        std::string out = outputOf([&] { loaded = config.Load(); });
        EXPECT_EQ(loaded, c.loads);
        EXPECT_EQ(config.loaded, c.loads);
        for (const std::string& line : c.lines)
            EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
        // Cases without a check hold an empty std::function, and calling that would throw.
        if (c.check)
            c.check(config);
    }
}

TEST_F(ConfigTest, AMissingOrBrokenFileDoesNotLoad)
{
    PoeControlConfig config(path(), logger);
    // Filling the object first lets the failing load show that it also clears: loaded drops to
    // false and the ports go.
    config.LoadDefaults();
    std::string out = outputOf([&] { EXPECT_FALSE(config.Load()); });
    EXPECT_NE(out.find("Could not load config file " + path() + "."), std::string::npos) << out;
    EXPECT_FALSE(config.loaded);
    EXPECT_TRUE(config.ports.empty());
    // In turn: no text, an object left open, valid JSON whose root is an array, and an object
    // whose section has the wrong type.
    for (const char* text : {"", "{", "[1, 2]", "{\"system\": 1}"}) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before Load reads it.
        std::ofstream(path(), std::ios::trunc) << text;
        EXPECT_FALSE(config.Load()) << text;
    }
}

TEST_F(ConfigTest, SaveTakesTheNewSettingsOnlyWhenTheFileIsWritten)
{
    PoeControlConfig current = defaults();
    // Saving an object into itself is allowed. It also creates the file that the failed saves
    // below must leave alone.
    ASSERT_TRUE(current.Save(current));
    std::string before = readFile(path());

    PoeControlConfig changed = defaults();
    // The changes touch a port, its guard and a temperature, so settings taken over in part would
    // show.
    changed.ports[1].isEnabled = 0;
    changed.ports[1].guard.guardIpAddress = "192.0.2.7";
    changed.critical = 66.5;

    // A directory where the temporary file goes: the write cannot start, even for root.
    std::filesystem::create_directory(path() + ".tmp");
    std::string out = outputOf([&] { EXPECT_FALSE(current.Save(changed)); });
    EXPECT_NE(out.find("Could not save config to file!"), std::string::npos) << out;
    EXPECT_EQ(readFile(path()), before);
    // The object takes the new values after the file is written, so a failed save leaves it
    // agreeing with the old file.
    EXPECT_EQ(current.ports[1].isEnabled, 1);
    EXPECT_EQ(current.critical, 70.0);
    // The directory has to go, or it would block the saves that follow as well.
    std::filesystem::remove(path() + ".tmp");

    // A folder without write permission (root is not held back by it).
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
        EXPECT_FALSE(current.Save(changed));
        // Write permission must be back before the last save, which needs to create files in this
        // folder.
        ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
        EXPECT_EQ(readFile(path()), before);
    }

    // The same call succeeds once the obstacles are gone, so the failed attempts left nothing
    // behind that blocks a retry.
    ASSERT_TRUE(current.Save(changed));
    EXPECT_EQ(current.ports[1].isEnabled, 0);
    EXPECT_EQ(current.ports[1].guard.guardIpAddress, "192.0.2.7");
    EXPECT_EQ(current.critical, 66.5);
    EXPECT_TRUE(current.loaded);
    PoeControlConfig reloaded(path(), logger);
    ASSERT_TRUE(reloaded.Load());
    EXPECT_EQ(reloaded.Encode(), changed.Encode());
}

TEST_F(ConfigTest, AnUnreadDeviceRecordKeepsTheOids)
{
    // Undoes the mark the fixture's constructor set.
    markDeviceRecordFilled(false);
    PoeControlConfig config(path(), logger);
    // The values 1, 2 and 3 differ from the record's 7 and 9, so an overwrite would be noticed.
    config.vendorOid = 1;
    config.familyOid = 2;
    config.deviceOid = 3;
    ::testing::internal::CaptureStdout();
    config.SetSnmpFromDevice();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error reading deviceInfoInfoStruct!\n");
    // The vendor id stays too, although it does not come from the device record: an unread record
    // stops the whole step.
    EXPECT_EQ(config.vendorOid, 1u);
    EXPECT_EQ(config.familyOid, 2u);
    EXPECT_EQ(config.deviceOid, 3u);
}

} // namespace
} // namespace poe
