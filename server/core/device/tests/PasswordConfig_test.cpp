// passwordConfig: plain passwords from the file or a request become "$2y$" hashes that PHP's
// password_verify accepts, stored at once as root, the web group, 0660; a refused value, and
// a configuration test over a scratch record, change nothing.
#include "DeviceFixture.h"

#include "ConfigFiles.h"
#include "ConfigTable.h"
#include "PasswordConfig.h"
#include "PasswordHash.h"

#include <unistd.h>

namespace {

// Drives the password object through its startup, its decode and encode called directly, a set
// request and a configuration test. Each test lays out or sends a users list, mostly built by
// usersFile, and then compares the file, read back through storedUsers, with the record in
// state.password. New hashes are handed to PHP, so the check does not rest on the code under test.
// SetUp must lower the hash cost and find the object's table row before a test can call
// startupPasswordConfig.
constexpr const char* kFile = "/data/etc/zulServer/config/passwordConfig.json";
constexpr const char* kRestoreFile = "/data/etc/zulServer/restoreTest/config/passwordConfig.json";
// Both are ready-made values in the stored form, 60 characters each. A test can therefore tell a
// value kept as it was from one that was hashed again.
constexpr const char* kHashA = "$2y$04$abcdefghijklmnopqrstuuAnwKoMqjCkK0ICkFTKqmAE9EdUuDKc.";
constexpr const char* kHashB = "$2y$04$abcdefghijklmnopqrstuuQ2CeYqlgD2xR6Gx0nU6Uf1bdW5f5Jy6";

// The first user is named admin whatever the caller gives; only its password varies. Packing and
// dumping through the JSON library escapes quotes and backslashes, so a password such as
// back\slash is still one valid JSON string.
std::string usersFile(const std::string& admin, const std::string& userName, const std::string& user)
{
    JsonPtr value(json_pack("{s:[{s:s,s:s},{s:s,s:s}]}", "users", "userName", "admin", "password", admin.c_str(),
                            "userName", userName.c_str(), "password", user.c_str()));
    return dumpJson(value.get());
}

class PasswordConfigTest : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        // Four is the lowest cost bcrypt accepts. Each step more doubles the work, and the loop
        // over many passwords makes two hashes a round.
        setPasswordHashCost(4);
        row = objectRowNamed("passwordConfig");
        // A negative row means the name is not in the table. A fatal failure in SetUp keeps the
        // test body from running with that row.
        ASSERT_GE(row, 0);
    }
    void TearDown() override
    {
        // The cost is not held in the fixture, so it would outlast this test and apply to later
        // ones in the same process.
        setPasswordHashCost(kDefaultHashCost);
        DeviceFixture::TearDown();
    }

    // PHP's own check of a hash, with the real command runner.
    bool phpVerifies(const std::string& password, const std::string& hash)
    {
        // The fixture's recording runner would not start PHP, so the real one is put in for this
        // one call and the recording one put back before returning. Password and hash travel as
        // separate arguments, which PHP sees as $argv[1] and $argv[2], and exit status 0 means
        // they match.
        tvswitch::setCommandRunner(nullptr);
        tvswitch::CommandResult result = tvswitch::commandRunner().run(
            {"php", "-r", "exit(password_verify($argv[1], $argv[2]) ? 0 : 1);", password, hash});
        tvswitch::setCommandRunner(&runner);
        return result.exitStatus == 0;
    }

    // The stored users as name -> password.
    std::vector<std::pair<std::string, std::string>> storedUsers(const char* path = kFile) const
    {
        std::vector<std::pair<std::string, std::string>> out;
        // Reads the disk, not the state. A missing or unreadable file gives a null value, the loop
        // then makes no pass, and the empty list fails the callers' size check.
        JsonPtr value(json_load_file(folder.path(path).c_str(), 0, nullptr));
        size_t i;
        json_t* entry;
        json_array_foreach(json_object_get(value.get(), "users"), i, entry)
            out.emplace_back(json_string_value(json_object_get(entry, "userName")),
                             json_string_value(json_object_get(entry, "password")));
        return out;
    }

    int row = -1;
};

TEST_F(PasswordConfigTest, PlainPasswordsInTheFileAreHashedAtStartup)
{
    folder.writeFile(kFile, usersFile("plain-admin", "operator", kHashB));
    ASSERT_EQ(startupPasswordConfig(state, row), 0);
    auto users = storedUsers();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].first, "admin");
    EXPECT_EQ(users[0].second.size(), 60u);
    EXPECT_TRUE(isPasswordHash(users[0].second));
    // Hashes are salted, so two runs over the same password differ. Equal texts show that the
    // password was hashed once and that one result went to both the record and the file.
    EXPECT_EQ(users[0].second, state.password.adminPassword);
    EXPECT_EQ(users[1], (std::pair<std::string, std::string>("operator", kHashB)));
    EXPECT_TRUE(phpVerifies("plain-admin", users[0].second));
    EXPECT_FALSE(phpVerifies("plain-admin ", users[0].second));
    EXPECT_EQ(folder.readFile(kFile).find("plain-admin"), std::string::npos);
    // Only root can give a file to another owner, so the full check is left out for other users.
    if (::geteuid() == 0) {
        EXPECT_EQ(ownership(kFile), "0:www-data:660");
    }

    // Hashes only: the file is not written again.
    folder.writeFile(kFile, usersFile(kHashA, "operator", kHashB));
    ::chmod(folder.path(kFile).c_str(), 0640);
    freePasswordConfig(state);
    ASSERT_EQ(startupPasswordConfig(state, row), 0);
    // Storing would set 0660, so the 0640 given by hand survives only if nothing was written.
    // Cutting at the last colon leaves the mode alone, ":640", whoever runs the test.
    EXPECT_EQ(ownership(kFile).substr(ownership(kFile).rfind(':')), ":640");
}

TEST_F(PasswordConfigTest, EveryCharacterReachesTheHashUnchanged)
{
    // Each text would change if it passed through a shell or careless quoting: $HOME would be
    // expanded, a back quote would start a command, and a trailing backslash would swallow the
    // closing quote.
    const std::string passwords[] = {
        "with \"double\" quotes", "back`quote`", "dollar $HOME $(id)", "back\\slash", "trailing\\",
        "ümlaut ß €", "'single' ; rm -rf /", " leading and trailing blanks ",
    };
    for (const std::string& password : passwords) {
        folder.writeFile(kFile, usersFile(password, "user", password + "2"));
        freePasswordConfig(state);
        ASSERT_EQ(startupPasswordConfig(state, row), 0) << password;
        auto users = storedUsers();
        ASSERT_EQ(users.size(), 2u);
        EXPECT_TRUE(phpVerifies(password, users[0].second)) << password;
        EXPECT_TRUE(phpVerifies(password + "2", users[1].second)) << password;
        EXPECT_FALSE(phpVerifies(password + "x", users[0].second)) << password;
    }
    // The checks by PHP went through the real runner, so an empty record here means that startup
    // made the hashes without running a command.
    EXPECT_TRUE(runner.calls().empty());
}

TEST_F(PasswordConfigTest, RefusedValuesChangeNothing)
{
    // The record is filled by hand with no startup, so no file exists, and the last check can show
    // that a refused decode wrote none.
    state.password.adminPassword = kHashA;
    state.password.userName = "user";
    state.password.userPassword = kHashB;
    struct Case {
        const char* text;
        int code;  // event in the private log, 0 for none
    } cases[] = {
        {R"({"other": []})", 0},
        {R"({"users": {}})", 13031},
        {R"({"users": [{"userName": "admin", "password": "a"}, {"userName": "b", "password": "b"},
                       {"userName": "c", "password": "c"}]})", 13110},
        {R"({"users": [{"userName": "admin", "password": "new"}, {"userName": "b"}]})", 13031},
        {R"({"users": [{"userName": "admin", "password": "new"}, {"userName": "b", "password": 5}]})", 13031},
        {R"({"users": [{"userName": "admin", "password": "new", "more": 1}]})", 13031},
        {R"({"users": [7]})", 13031},
    };
    for (const Case& c : cases) {
        // The log only grows from case to case, so each case looks at the text added after its own
        // start.
        std::string before = privateLog();
        EXPECT_EQ(decodePasswordConfig(state, parse(c.text).get()), -1) << c.text;
        std::string added = privateLog().substr(before.size());
        if (c.code != 0)
            EXPECT_NE(added.find("," + std::to_string(c.code) + ","), std::string::npos) << c.text;
        else
            EXPECT_EQ(added, "") << c.text;
        // Some cases carry a valid new admin password ahead of the broken part. The old hash
        // staying in place shows that nothing is taken before the whole list has passed.
        EXPECT_EQ(state.password.adminPassword, kHashA);
        EXPECT_EQ(state.password.userName, "user");
        EXPECT_EQ(state.password.userPassword, kHashB);
    }
    EXPECT_FALSE(folder.exists(kFile));
}

TEST_F(PasswordConfigTest, NamesAndTheOlderFile)
{
    // The first five characters decide: "administrator" is the admin.
    folder.writeFile("/data/etc/zulServer/config/users.json",
                     R"({"users": [{"userName": "administrator", "password": "first"},
                                   {"userName": "guest", "password": ")" + std::string(kHashB) + R"("}]})");
    ASSERT_EQ(startupPasswordConfig(state, row), 0);
    EXPECT_FALSE(folder.exists("/data/etc/zulServer/config/users.json"));
    auto users = storedUsers();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].first, "admin");
    EXPECT_TRUE(phpVerifies("first", users[0].second));
    EXPECT_EQ(users[1].first, "guest");

    // No file: event 13010 and no factory copy.
    freePasswordConfig(state);
    ::unlink(folder.path(kFile).c_str());
    // A usable factory file is laid out on purpose, so that the missing config file afterwards is
    // a decision of startup and not a lack of a source.
    folder.writeFile("/data/etc/zulServer/factorySettings/passwordConfig.json", usersFile(kHashA, "u", kHashB));
    EXPECT_EQ(startupPasswordConfig(state, row), -1);
    EXPECT_NE(privateLog().find(",13010,\"Opening " + folder.path(kFile)), std::string::npos);
    EXPECT_FALSE(folder.exists(kFile));
}

TEST_F(PasswordConfigTest, SetThroughTheEngineStoresHashesOnly)
{
    folder.writeFile(kFile, usersFile(kHashA, "user", kHashB));
    ASSERT_EQ(startupPasswordConfig(state, row), 0);
    Reply reply = set("PasswordConfig", usersFile("new secret", "user", "other secret"));
    EXPECT_EQ(reply.number, 0) << reply.message;
    auto users = storedUsers();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_TRUE(phpVerifies("new secret", users[0].second));
    EXPECT_TRUE(phpVerifies("other secret", users[1].second));
    std::string body = dumpJson(reply.body.get());
    EXPECT_EQ(body.find("secret"), std::string::npos);
    // The reply carries the very hash that was stored, so a client gets back the new value without
    // the plain text.
    EXPECT_NE(body.find(users[0].second), std::string::npos);
    if (::geteuid() == 0) {
        EXPECT_EQ(ownership(kFile), "0:www-data:660");
    }
    EXPECT_EQ(privateLog().find("secret"), std::string::npos);

    // A hash that cannot be made leaves the plain text out of every reply and file.
    state.password.adminPassword = std::string("with\0nul", 8);
    // The length of 8 keeps the nul inside the string; without it the text would end at "with".
    // The null result leaves the file with the hash of the earlier request.
    EXPECT_EQ(encodePasswordConfig(state, 1), nullptr);
    EXPECT_TRUE(phpVerifies("new secret", storedUsers()[0].second));
}

TEST_F(PasswordConfigTest, ConfigurationTestHashesNothing)
{
    std::string working = usersFile(kHashA, "user", kHashB);
    folder.writeFile(kFile, working);
    ASSERT_EQ(startupPasswordConfig(state, row), 0);
    std::string plain = usersFile("restored plain", "user", kHashB);
    folder.writeFile(kRestoreFile, plain);
    testConfiguration(state, kFolderRestoreTest);
    // Both files must stay the same to the byte, including the plain password in the restore
    // folder, and the live record keeps its hash.
    EXPECT_EQ(folder.readFile(kFile), working);
    EXPECT_EQ(folder.readFile(kRestoreFile), plain);
    EXPECT_EQ(state.password.adminPassword, kHashA);
    EXPECT_FALSE(state.scratch);
}

} // namespace
