// Shared fixture of the device objects' unit tests: the program's tables, fixed paths under a
// private folder, replies captured in the process, the recording command runner and a fake
// clock, and readers for the private log and a file's owner, group and mode.
#pragma once

#include "Application.h"
#include "ApplicationState.h"
#include "EventLog.h"
#include "Json.h"
#include "RequestEngine.h"
#include "TestFolder.h"

#include "tvSwitch/fakes/FakeClock.h"
#include "tvSwitch/fakes/RecordingCommandRunner.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

class DeviceFixture : public ::testing::Test {
protected:
    struct Reply {
        bool success = false;
        int number = -1;
        std::string message;
        JsonPtr body;
    };

    void SetUp() override
    {
        registerApplication();
        folder.makeFolder("/tmp/logs");
        resetReplyHeader();
        setReplyOutput([this](int, const std::string& text) { replies.push_back(text); });
    }

    void TearDown() override { setReplyOutput({}); }

    // One request through the engine and its parsed reply.
    Reply request(const std::string& name, std::optional<std::string> json = std::nullopt)
    {
        replies.clear();
        handleJsonObject(state, name, json, kReplyConsole);
        Reply reply;
        EXPECT_EQ(replies.size(), 1u) << name;
        if (replies.size() != 1)
            return reply;
        const std::string& text = replies.back();
        JsonPtr value(json_loads(text.substr(1, text.size() - 2).c_str(), 0, nullptr));
        EXPECT_TRUE(value) << text;
        json_t* header = json_object_get(value.get(), "header");
        reply.success = json_is_true(json_object_get(header, "success"));
        reply.number = static_cast<int>(json_integer_value(json_object_get(header, "errorNumber")));
        const char* message = json_string_value(json_object_get(header, "errorMessage"));
        reply.message = message ? message : "";
        reply.body.reset(json_incref(json_object_get(value.get(), "body")));
        return reply;
    }

    // A set request with the body given as JSON text.
    Reply set(const std::string& object, const std::string& body)
    {
        return request("set" + object, "{\"body\": " + body + "}");
    }

    static JsonPtr parse(const std::string& text)
    {
        JsonPtr value(json_loads(text.c_str(), 0, nullptr));
        EXPECT_TRUE(value) << text;
        return value;
    }

    std::string privateLog() const
    {
        return folder.exists("/tmp/logs/logfile_private.csv") ? folder.readFile("/tmp/logs/logfile_private.csv") : "";
    }

    // "uid:group:mode" of a file below the root, e.g. "0:www-data:660".
    std::string ownership(const std::string& absolute) const
    {
        struct stat status {};
        if (::stat(folder.path(absolute).c_str(), &status) != 0)
            return "missing";
        const group* g = ::getgrgid(status.st_gid);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", status.st_mode & 07777);
        return std::to_string(status.st_uid) + ":" + (g ? g->gr_name : std::to_string(status.st_gid)) + ":" + mode;
    }

    TestFolder folder;
    tvswitch::fakes::RecordingCommandRunner runner;
    tvswitch::fakes::FakeClock clock;
    ApplicationState state;
    std::vector<std::string> replies;
};
