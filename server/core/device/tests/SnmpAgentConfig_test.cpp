// The SNMP objects of both generations: numbering and removal, the checks of SNMPv3 users, what
// the agent's file and its persistent file get, all-or-nothing decodes, and the reload of the
// agent, with the recording command runner and fixed paths under a private folder.
#include "DeviceFixture.h"

#include "ConfigTable.h"
#include "SnmpListeners.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Sends set, get and remove requests for the SNMP objects through the engine and compares the
// results in several places: the lists in state.snmp.settings, the agent's file, its persistent
// file and the recorded reload commands. The two builders here each give one list element as JSON
// text, which a test joins into an array. SetUp lays out empty lists with both protocol switches
// on and starts the four objects, so a test begins without listeners. Within a test the requests
// build on each other, so their order matters.
std::string community(int number, const char* name, bool rw = false, bool active = true)
{
    return "{\"listenerNumber\": " + std::to_string(number) + ", \"username\": \"" + name
           + "\", \"version\": 0, \"readAccess\": true, \"readWriteAccess\": " + (rw ? "true" : "false")
           + ", \"entryActivated\": " + (active ? "true" : "false")
           + R"(, "secLevel": "none", "authProtocol": "none", "privProtocol": "none", "authKey": "none", "privKey": "none"})";
}

// Gives an active, read-only element of version 3; an accepted one appears as a rouser line in the
// agent's file. The texts are put in without escaping, so the caller must pass text that is
// already valid inside a JSON string.
std::string user(int number, const char* name, const char* level, const char* authProtocol, const char* authKey,
                 const char* privProtocol = "none", const char* privKey = "none")
{
    return "{\"listenerNumber\": " + std::to_string(number) + ", \"username\": \"" + name
           + R"(", "version": 3, "readAccess": true, "readWriteAccess": false, "entryActivated": true, "secLevel": ")"
           + level + "\", \"authProtocol\": \"" + authProtocol + "\", \"privProtocol\": \"" + privProtocol
           + "\", \"authKey\": \"" + authKey + "\", \"privKey\": \"" + privKey + "\"}";
}

std::string golden(const char* name)
{
    // Without the variable the path is taken from the working directory. A file that cannot be
    // opened gives an empty text, which then fails the comparison with the files just written.
    const char* source = std::getenv("TV_SOURCE_DIR");
    std::ifstream in(std::string(source ? source : ".") + "/server/core/device/tests/golden/" + name);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SnmpAgentConfigTest : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        for (const char* name : {"snmpConfig", "snmpGlobalConfig", "snmpListeners", "snmpListenerConfig"})
            folder.writeFile(std::string("/data/etc/zulServer/config/") + name + ".json", stored(name));
        // All four files were written in the loop before, so no startup meets a missing one. Each
        // startup is found through the object's own table row and gets that row as its argument.
        for (const char* name : {"snmpConfig", "snmpGlobalConfig", "snmpListeners", "snmpListenerConfig"})
            ASSERT_EQ(configObjects()[static_cast<size_t>(objectRowNamed(name))].startup(state, objectRowNamed(name)), 0)
                << name;
    }

    static std::string stored(const std::string& name)
    {
        // Both switches start on, so communities and SNMPv3 users alike reach the agent's files
        // unless a test turns one off.
        if (name == "snmpConfig")
            return R"({"snmpVersion": 2, "snmpMaxIndex": 0})";
        if (name == "snmpGlobalConfig")
            return R"({"snmpV1V2c": true, "snmpV3": true, "snmpMaxIndex": 0})";
        return "[]";
    }

    std::string agentFile() const { return folder.readFile(kSnmpAgentFile); }
    std::string persistentFile() const { return folder.readFile(kSnmpPersistentFile); }

    std::vector<int> numbers() const
    {
        std::vector<int> out;
        for (const SnmpListener& l : state.snmp.settings.users)
            out.push_back(l.listenerNumber);
        return out;
    }

    // The names in list order.
    std::string names() const
    {
        std::string out;
        for (const SnmpListener& l : state.snmp.settings.users)
            out += (out.empty() ? "" : ",") + l.username;
        return out;
    }

    int headerCode(const Reply& reply) const { return reply.success ? 0 : reply.number; }
};

TEST_F(SnmpAgentConfigTest, NumbersAreDenseAndRemovalRenumbers)
{
    ASSERT_EQ(set("SnmpListenerConfig", "[" + community(1, "a") + "," + community(2, "b") + "," + community(3, "c") + "]").number, 0);
    // A new element takes the next number, whatever it gave.
    ASSERT_EQ(set("SnmpListenerConfig", "[" + community(7, "d") + "]").number, 0);
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(state.snmp.settings.userMaxIndex, 4);
    // An existing number is updated in place.
    ASSERT_EQ(set("SnmpListenerConfig", "[" + community(2, "B", true) + "]").number, 0);
    EXPECT_EQ(names(), "a,B,c,d");
    EXPECT_EQ(state.snmp.settings.userMaxIndex, 2);
    // The update of element 2 alone left the value at 2 although the list holds four. It is set
    // back to 4 here, so that taking away two elements ends at 2 again.
    state.snmp.settings.userMaxIndex = 4;

    // Both numbers refer to the list as it was sent: 1 and 3 of a,B,c,d are a and c. Were 3 looked
    // up after a had gone and the rest had moved up, it would hit d and leave B,c.
    Reply removed = request("removeSnmpListenerConfig", "[1, 3]");
    EXPECT_TRUE(removed.success) << removed.message;
    EXPECT_EQ(names(), "B,d");
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2}));
    EXPECT_EQ(state.snmp.settings.userMaxIndex, 2);
    EXPECT_EQ(agentFile(), "rwcommunity B default -V systemonly\nrocommunity d default -V systemonly\n");
    // The stored list has to follow the removal too; otherwise the removed listener would return
    // at the next startup.
    EXPECT_NE(folder.readFile("/data/etc/zulServer/config/snmpListenerConfig.json").find("\"B\""), std::string::npos);
    EXPECT_EQ(folder.readFile("/data/etc/zulServer/config/snmpListenerConfig.json").find("\"a\""), std::string::npos);

    // Not found: the key, and the file is still rewritten.
    ::unlink(folder.path(kSnmpAgentFile).c_str());
    Reply missing = request("removeSnmpListenerConfig", "[5]");
    EXPECT_FALSE(missing.success);
    EXPECT_EQ(missing.number, 23163);
    EXPECT_EQ(missing.message, "KEY_SNMP_LISTENER_NOT_AVAILABLE");
    EXPECT_EQ(agentFile(), "rwcommunity B default -V systemonly\nrocommunity d default -V systemonly\n");

    // The same number twice: the second pass finds nothing below it.
    EXPECT_EQ(request("removeSnmpListenerConfig", "[2, 2]").number, 23163);
    // The request is answered with an error, yet its first 2 did remove d. A failed removal
    // therefore does not mean that the list is unchanged.
    EXPECT_EQ(names(), "B");
    // These bodies are refused before any element goes: an empty list, a number given as text, a
    // negative number, and an object in place of the list.
    for (const char* body : {"[]", "[\"1\"]", "[-1]", "{}"}) {
        Reply refused = request("removeSnmpListenerConfig", body);
        EXPECT_FALSE(refused.success) << body;
        EXPECT_EQ(names(), "B") << body;
    }

    // The first generation has the same rules.
    ASSERT_EQ(set("SnmpListeners", R"([{"listenerNumber": 9, "password": "x", "readAccess": true,
        "readWriteAccess": false, "entryActivated": true}, {"listenerNumber": 9, "password": "y",
        "readAccess": true, "readWriteAccess": true, "entryActivated": true}])").number, 0);
    // Both elements gave 9, but neither matched an existing number, so they became 1 and 2 and not
    // one element updated twice.
    ASSERT_EQ(state.snmp.settings.listeners.size(), 2u);
    EXPECT_TRUE(request("removeSnmpListeners", "[1]").success);
    ASSERT_EQ(state.snmp.settings.listeners.size(), 1u);
    // The first generation's password is kept in the username member and serves as the community
    // name. With element 1 gone, y moves up to number 1.
    EXPECT_EQ(state.snmp.settings.listeners[0].username, "y");
    EXPECT_EQ(state.snmp.settings.listeners[0].listenerNumber, 1);
    // B of the second generation's list is absent: after a change to the first generation, the
    // agent's file is written from that generation's list alone.
    EXPECT_EQ(agentFile(), "rwcommunity y default -V systemonly\n");
}

TEST_F(SnmpAgentConfigTest, RefusedListsChangeNothing)
{
    ASSERT_EQ(set("SnmpListenerConfig", "[" + community(1, "keep") + "]").number, 0);
    std::string before = agentFile();
    std::string many = "[";
    // One element more than the 255 that the end of this test shows to be accepted.
    for (int i = 1; i <= 256; ++i)
        many += (i > 1 ? "," : "") + community(i, ("c" + std::to_string(i)).c_str());
    many += "]";
    struct Case {
        std::string body;
        int number;  // reply error or key code
        const char* key;
    } cases[] = {
        {"[" + community(2, "with blank") + "]", 125, ""},
        {"[" + community(2, "line\\nbreak") + "]", 125, ""},
        {"[" + community(2, "tab\\there") + "]", 125, ""},
        {"[" + community(2, "") + "]", 125, ""},
        {many, 125, ""},
        {"[" + user(2, "u", "authPriv", "SHA", "12345678", "AES", "1234567") + "]", 23262, "KEY_ERROR_PRIVKEY_TO_SHORT"},
        {"[" + user(2, "u", "authPriv", "SHA", "12345678", "3DES", "12345678") + "]", 23264, "KEY_ERROR_WRONG_PRIVPROTOCOL"},
        {"[" + user(2, "u", "authPriv", "SHA", "1234567", "AES", "12345678") + "]", 23261, "KEY_ERROR_AUTHKEY_TO_SHORT"},
        {"[" + user(2, "u", "authNoPriv", "SHA256", "12345678") + "]", 23263, "KEY_ERROR_WRONG_AUTHPROTOCOL"},
        {"[" + user(2, "u", "priv", "SHA", "12345678") + "]", 23260, "KEY_ERROR_WRONG_SECLEVEL"},
        {"[" + user(2, "u", "authNoPriv", "SHA", "pass phrase") + "]", 125, ""},
        // Elements before a refused one are not kept either.
        {"[" + community(2, "first") + "," + user(3, "u", "authPriv", "MD5", "12345678", "DES", "short") + "]", 23262,
         "KEY_ERROR_PRIVKEY_TO_SHORT"},
    };
    for (const Case& c : cases) {
        Reply reply = set("SnmpListenerConfig", c.body);
        // Malformed elements give the general 125, while a failed check of an SNMPv3 user gives
        // its own key code. Key lengths are tried on both sides of the limit: with an
        // authentication key of eight characters and a privacy key of seven, the refusal is about
        // the privacy key. The body is cut to 120 characters because one case holds 256 elements.
        EXPECT_EQ(reply.number, c.number) << c.body.substr(0, 120);
        EXPECT_EQ(reply.message, c.key[0] ? c.key : "Error") << c.body.substr(0, 120);
        // The last case puts a valid community ahead of a refused user, so a decode that added
        // elements as it went would leave "first" in the list.
        EXPECT_EQ(names(), "keep") << c.body.substr(0, 120);
        EXPECT_EQ(agentFile(), before);
    }
    EXPECT_EQ(state.snmp.settings.userMaxIndex, 1);

    // 255 elements are taken.
    std::string most = "[";
    // Number 1 already exists as "keep" and is updated, and 2 to 255 are appended, which gives 255
    // elements and not 256.
    for (int i = 1; i <= 255; ++i)
        most += (i > 1 ? "," : "") + community(i, ("c" + std::to_string(i)).c_str());
    EXPECT_EQ(set("SnmpListenerConfig", most + "]").number, 0);
    EXPECT_EQ(state.snmp.settings.users.size(), 255u);
    EXPECT_EQ(state.snmp.settings.userMaxIndex, 255);
}

TEST_F(SnmpAgentConfigTest, WhatTheAgentsFilesGet)
{
    // One element for each outcome: a community with write access, one without, an inactive one
    // that must reach neither file, a user without keys, and a user with both.
    const std::string list = "[" + community(1, "rw", true) + "," + community(2, "ro") + "," + community(3, "off", true, false)
                             + "," + user(4, "plain", "noAuthNoPriv", "none", "none") + ","
                             + user(5, "secret", "authPriv", "SHA", "auth-phrase", "AES", "priv-phrase") + "]";
    ASSERT_EQ(set("SnmpListenerConfig", list).number, 0);
    EXPECT_EQ(agentFile(), "rwcommunity rw default -V systemonly\nrocommunity ro default -V systemonly\n"
                           "rouser plain noAuthNoPriv\nrouser secret authPriv\n");
    // Keys go only into the persistent file; the agent's file names the user and the level. A user
    // with neither protocol gets a line with the name alone, and the blank before each line end is
    // part of the expected text.
    EXPECT_EQ(persistentFile(), "createUser plain \ncreateUser secret SHA auth-phrase AES priv-phrase \n");

    // Turning off the older versions drops the community lines and leaves the users. The opposite
    // setting below keeps the communities and must also empty the persistent file, or the users'
    // keys would stay behind.
    ASSERT_EQ(set("SnmpGlobalConfig", R"({"snmpV1V2c": false, "snmpV3": true, "snmpMaxIndex": 5})").number, 0);
    EXPECT_EQ(agentFile(), "rouser plain noAuthNoPriv\nrouser secret authPriv\n");
    // Written again, not appended to.
    EXPECT_EQ(persistentFile(), "createUser plain \ncreateUser secret SHA auth-phrase AES priv-phrase \n");
    ASSERT_EQ(set("SnmpGlobalConfig", R"({"snmpV1V2c": true, "snmpV3": false, "snmpMaxIndex": 5})").number, 0);
    EXPECT_EQ(agentFile(), "rwcommunity rw default -V systemonly\nrocommunity ro default -V systemonly\n");
    EXPECT_EQ(persistentFile(), "");
    // Only the modes are compared, because the owner depends on who runs the test. The files that
    // hold keys as text are open to their owner alone, while the agent's file is open to its group
    // as well.
    EXPECT_EQ(ownership(kSnmpAgentFile).substr(ownership(kSnmpAgentFile).rfind(':')), ":660");
    EXPECT_EQ(ownership(kSnmpPersistentFile).substr(ownership(kSnmpPersistentFile).rfind(':')), ":600");
    EXPECT_EQ(ownership("/data/etc/snmp").substr(ownership("/data/etc/snmp").rfind(':')), ":700");
    EXPECT_EQ(ownership("/data/etc/zulServer/config/snmpListenerConfig.json").substr(
                  ownership("/data/etc/zulServer/config/snmpListenerConfig.json").rfind(':')),
              ":600");

    // Every configure reloads the agent with one argument vector; its output makes only a console line.
    runner.queueResult({1, "pkill: killing pid 7 failed: Operation not permitted\n"});
    // The queued result has exit status 1, yet the set succeeds: a reload that fails does not undo
    // or refuse the new settings.
    EXPECT_EQ(set("SnmpGlobalConfig", R"({"snmpV1V2c": true, "snmpV3": true, "snmpMaxIndex": 5})").number, 0);
    auto calls = runner.calls();
    auto options = runner.options();
    ASSERT_FALSE(calls.empty());
    // The record goes back to the startups in SetUp, so this covers each reload so far. Each must
    // be a single command without a pipeline, with its error output merged, since that is where
    // pkill puts its complaints.
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i], (std::vector<std::vector<std::string>>{{"pkill", "-SIGHUP", "snmpd"}}));
        EXPECT_TRUE(options[i].mergeStandardError);
    }
    EXPECT_EQ(privateLog().find("phrase"), std::string::npos);
}

TEST_F(SnmpAgentConfigTest, ExampleGivesTheGoldenFiles)
{
    // The agent's stored users go; its other persistent lines stay.
    folder.writeFile(kSnmpPersistentFile, "engineBoots 3\nusmUser 1 3 0x80001f88 0x6f6c64 0x6f6c64 NULL .1.3.6.1.6.3.10.1.1.3 "
                                          "0x1234 .1.3.6.1.6.3.10.1.2.2 0x5678 \"\"\noldEngineID 0x80001f88801d5d2b3e2f2f4e6500000000\n");
    // The user has authentication but no privacy, so the last two arguments of the builder keep
    // their default of none.
    ASSERT_EQ(set("SnmpListenerConfig", "[" + community(1, "private", true) + "," + community(2, "public") + ","
                                            + user(3, "operator", "authNoPriv", "SHA", "pass-phrase-1") + "]")
                  .number,
              0);
    EXPECT_EQ(agentFile(), golden("snmpd.conf"));
    EXPECT_EQ(persistentFile(), golden("persistent-snmpd.conf"));
    // The copy gets the same text as the persistent file, and no temporary file may be left beside
    // the scratch file once the set is done.
    EXPECT_EQ(folder.readFile(kSnmpPersistentCopy), golden("persistent-snmpd.conf"));
    EXPECT_FALSE(folder.exists(kSnmpScratchFile + std::string(".tmp")));
}

TEST_F(SnmpAgentConfigTest, FirstGenerationWritesCommunitiesOnly)
{
    // Only the first of the three is both active and readable. The second is active without any
    // access and the third has access but is inactive, so neither gets a line.
    ASSERT_EQ(set("SnmpListeners", R"([{"listenerNumber": 1, "password": "ro", "readAccess": true,
        "readWriteAccess": false, "entryActivated": true}, {"listenerNumber": 2, "password": "none",
        "readAccess": false, "readWriteAccess": false, "entryActivated": true}, {"listenerNumber": 3,
        "password": "off", "readAccess": true, "readWriteAccess": true, "entryActivated": false}])").number, 0);
    EXPECT_EQ(agentFile(), "rocommunity ro default -V systemonly\n");
    EXPECT_EQ(state.snmp.settings.snmpMaxIndex, 3);
    Reply get = request("getSnmpListeners");
    ASSERT_TRUE(get.success);
    // The reply lists all three, including those the agent does not get: what is stored and what
    // is active are kept apart.
    EXPECT_EQ(json_array_size(get.body.get()), 3u);
    EXPECT_STREQ(json_string_value(json_object_get(json_array_get(get.body.get(), 0), "password")), "ro");
    // A number given as text is refused, and the version stays at the 2 it was started with.
    EXPECT_EQ(set("SnmpConfig", R"({"snmpVersion": "2"})").number, 122);
    EXPECT_EQ(state.snmp.settings.snmpVersion, 2);
}

TEST_F(SnmpAgentConfigTest, AFolderThatCannotBeMadeFailsTheSet)
{
    ASSERT_EQ(set("SnmpListenerConfig", "[" + community(1, "keep") + "]").number, 0);
    // An ordinary file in the folder's place makes the creation fail for root as well, whom a mere
    // lack of permission would not stop.
    std::filesystem::remove_all(folder.path("/data/etc/snmp"));
    folder.writeFile("/data/etc/snmp", "a file in the folder's place");
    Reply reply = set("SnmpListenerConfig", "[" + community(2, "new") + "]");
    EXPECT_EQ(reply.number, 125);
    // The element passed its checks and failed only while the agent was being configured, so the
    // list in memory has to go back to what it was before the request.
    EXPECT_EQ(names(), "keep");
    // The private log has to hold both events: the general one for the failed configuration and a
    // second one beside it.
    EXPECT_NE(privateLog().find(",23043,\"Error configuring Protocol!\""), std::string::npos);
    EXPECT_NE(privateLog().find(",23004,"), std::string::npos);
}

} // namespace
