// Request engine. The reply header is built from JSON values, so no message text can break
// the reply; the body keeps the brace rule of the reply format.
#include "RequestEngine.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "ConfigTable.h"
#include "Format.h"
#include "JsonSocket.h"
#include "Progress.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kGreen = "\33[32m";
constexpr const char* kRed = "\33[31m";
constexpr const char* kPlain = "\33[0m";
constexpr const char* kEngine = "handleJsonObject()";

std::function<void(int, const std::string&)> replyOutput;

void deliver(int mode, const std::string& text)
{
    if (replyOutput) {
        replyOutput(mode, text);
    } else if (mode == kReplySocket) {
        sendJsonAnswer(text.data(), text.size());
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

void failure(int code, const std::string& message)
{
    writeEventLog(3, kLogPrivate, code, message, kEngine);
}

void reload(const ConfigObject& object, ApplicationState& state, int row)
{
    object.free(state);
    object.startup(state, row);
}

// Writes the value out as a reply body; "" when it cannot be written.
std::string bodyText(const json_t* value)
{
    return dumpJson(value);
}

int handleCommand(ApplicationState& state, int number, const std::optional<std::string>& jsonText, int mode)
{
    const Command& command = commands[static_cast<size_t>(number - kFirstCommand)];
    JsonPtr argument;
    if (jsonText)
        argument.reset(json_loads(jsonText->c_str(), 0, nullptr));
    JsonPtr result(command.handler(argument.get(), state));
    if (!result) {
        sendJson(353 + number, "", mode);
        return -1;
    }
    return sendJson(0, bodyText(result.get()), mode);
}

int handleGet(ApplicationState& state, int row, const std::optional<std::string>& jsonText, int mode)
{
    const ConfigObject& object = configObjects[static_cast<size_t>(row)];
    if (jsonText) {
        sendJson(1, "", mode);
        failure(2021, formatText("Wrong number of parameters for function %s!", object.name));
        return -1;
    }
    int code = 0;
    std::string message;
    std::string body;
    if (object.get(state, row) != 0) {
        code = 2015;
        message = formatText("getfunction %s returns error!", object.name);
    } else if (JsonPtr value(object.encode(state, 1)); !value) {
        code = 2017;
        message = formatText("encodefunction %s returns error!", object.name);
    } else if (body = bodyText(value.get()); body.empty()) {
        code = 2019;
        message = formatText("json_dumps() of %s returns error!", object.name);
    }
    if (code != 0) {
        sendJson(200 + row, "", mode);
        failure(code, message);
        reload(object, state, row);
        return -1;
    }
    return sendJson(0, body, mode);
}

int handleSet(ApplicationState& state, int row, const std::optional<std::string>& jsonText, int mode)
{
    const ConfigObject& object = configObjects[static_cast<size_t>(row)];
    if (!jsonText) {
        sendJson(1, "", mode);
        failure(2020, "Wrong number of parameters!");
        return -1;
    }
    JsonPtr document;
    if (mode == kReplyConsole && *jsonText == "settings.json") {
        document.reset(json_load_file("settings.json", 0, nullptr));
        if (!document) {
            printConsole(7, "file not found or no valid JSON-Object in file!");
            sendJson(2, "", mode);
            reload(object, state, row);
            return -1;
        }
    } else {
        document.reset(json_loads(jsonText->c_str(), 0, nullptr));
        if (!document) {
            sendJson(2, "", mode);
            failure(2022, "Error in json_loads()!");
            return -1;
        }
    }
    json_t* body = json_is_object(document.get()) ? json_object_get(document.get(), "body") : nullptr;
    if (object.set(body ? body : document.get(), state, row) == 0) {
        JsonPtr stored(object.encode(state, 0));
        if (!stored) {
            sendJson(200 + row, "", mode);
            failure(2017, formatText("encodefunction %s returns error!", object.name));
            reload(object, state, row);
            return -1;
        }
        if (saveConfigurationToJsonFile(state, stored.get(), row, kFolderConfig) != 0)
            writeEventLog(3, kLogReplyHeader, 2199, "KEY_ERROR_WRITING_CONFIG", kEngine);
        return sendJson(0, bodyText(stored.get()), mode);
    }
    if (object.get(state, row) != 0) {
        sendJson(200 + row, "", mode);
        failure(2015, formatText("getfunction %s returns error!", object.name));
        reload(object, state, row);
        return -1;
    }
    if (JsonPtr current(object.encode(state, 1)); !current) {
        sendJson(200 + row, "", mode);
        failure(2017, formatText("encodefunction %s returns error!", object.name));
        reload(object, state, row);
        return -1;
    }
    sendJson(100 + row, "", mode);
    failure(2016, formatText("setfunction %s returns error!", object.name));
    return -1;
}

void refuseWhileBusy(const ApplicationState& state)
{
    switch (state.maintenance.operationType) {
    case 1:
        writeEventLog(3, kLogReplyHeader, 2252, "KEY_NO_REQUEST_ALLOWED_UPDATE_IN_PROGRESS", kEngine);
        break;
    case 2:
    case 3:
        writeEventLog(3, kLogReplyHeader, 2254, "KEY_NO_REQUEST_ALLOWED_RESTORE_IN_PROGRESS", kEngine);
        break;
    case 0:
    case 4:
    case 5:
        writeEventLog(3, kLogReplyHeader, 2253, "KEY_NO_REQUEST_ALLOWED_BACKUP_IN_PROGRESS", kEngine);
        break;
    default:
        break;
    }
}

} // namespace

void setReplyOutput(std::function<void(int, const std::string&)> output)
{
    replyOutput = std::move(output);
}

std::optional<std::string> buildJsonReply(int errorNumber, std::string_view body,
                                          const std::optional<ReplyHeader>& header, ReplyFailure* failure)
{
    ReplyFailure ignored;
    ReplyFailure& why = failure ? *failure : ignored;
    why = ReplyFailure::Value;
    std::string bodyText(body);
    if (bodyText.empty() || (bodyText[0] != '{' && bodyText[0] != '['))
        bodyText = "{" + bodyText + "}";
    JsonPtr bodyValue(json_loads(bodyText.c_str(), 0, nullptr));
    if (!bodyValue)
        return std::nullopt;
    bool success = errorNumber == 0;
    int level = success ? 0 : 1;
    std::string message = success ? "Success" : "Error";
    if (header) {
        success = header->level >= 5 && header->level <= 7;
        level = header->level;
        errorNumber = header->code;
        message = header->message;
    }
    JsonPtr reply(json_pack("{s:{s:b, s:i, s:i, s:s%}, s:O}", "header", "success", success, "errorLevel", level,
                            "errorNumber", errorNumber, "errorMessage", message.data(), message.size(), "body",
                            bodyValue.get()));
    if (!reply)
        return std::nullopt;
    why = ReplyFailure::Output;
    char* text = json_dumps(reply.get(), JSON_INDENT(5) | JSON_COMPACT | JSON_ENSURE_ASCII | JSON_PRESERVE_ORDER);
    if (text == nullptr)
        return std::nullopt;
    why = ReplyFailure::None;
    std::string quoted = "'";
    quoted += text;
    quoted += "'";
    std::free(text);
    return quoted;
}

int sendJson(int errorNumber, std::string_view body, int mode)
{
    auto header = takeReplyHeader();
    ReplyFailure failure = ReplyFailure::None;
    auto reply = buildJsonReply(errorNumber, body, header, &failure);
    if (!reply && failure == ReplyFailure::Output) {
        deliver(mode, "sendJson(): Internal error: Json-output not complete or errornous");
        writeEventLog(3, kLogPrivate, 2009, "Json-output corrupted!", "sendJson()-output JSON");
        return -1;
    }
    if (!reply) {
        deliver(mode, mode == kReplySocket ? "sendJson(): Error in json_loads" : "sendJson(): Can't create JSON!");
        writeEventLog(3, kLogPrivate, 2008, "Error creating JSON-Object!", "sendJson()-stringToJson");
        return -1;
    }
    if (mode == kReplySocket)
        reply->push_back('\0');
    deliver(mode, *reply);
    return 0;
}

int handleJsonObject(ApplicationState& state, std::string_view name, const std::optional<std::string>& jsonText,
                     int mode)
{
    int number = getFunctionNumber(name);
    if (number != kProgressRow && getProgressPercent() != 0) {
        refuseWhileBusy(state);
        return sendJson(14, "", mode);
    }
    if (number < 0) {
        if (jsonText)
            failure(2013, formatText("Command line parameter unknown! %.*s (%zu bytes of JSON text)",
                                     static_cast<int>(name.size()), name.data(), jsonText->size()));
        sendJson(13, "", mode);
        return -1;
    }
    if (number >= kFirstCommand)
        return handleCommand(state, number, jsonText, mode);
    if (name.substr(0, 3) == "get")
        return handleGet(state, number, jsonText, mode);
    if (name.substr(0, 3) == "set")
        return handleSet(state, number, jsonText, mode);
    sendJson(13, "", mode);
    return -1;
}

int initProtocols(ApplicationState& state, bool verbose)
{
    int failures = 0;
    for (int row = 0; row < kObjectRows; ++row) {
        const ConfigObject& object = configObjects[static_cast<size_t>(row)];
        if (verbose)
            printConsole(7, "Starting function: %s... ", object.name);
        if (object.startup(state, row) != 0) {
            writeEventLog(3, kLogPublic, 2025, formatText("Error starting up protocol %s", object.name),
                          "initProtocols()");
            if (verbose)
                printConsole(7, " %serror%s\n", kRed, kPlain);
            ++failures;
        } else if (verbose) {
            printConsole(7, " %sokay%s\n", kGreen, kPlain);
        }
    }
    return -failures;
}

int freeProtocols(ApplicationState& state, bool verbose)
{
    int failures = 0;
    for (int row = kObjectRows - 1; row >= 0; --row) {
        const ConfigObject& object = configObjects[static_cast<size_t>(row)];
        if (object.free(state) != 0) {
            writeEventLog(3, kLogPrivate, 2026, formatText("Error cleaning up protocol %s", object.name),
                          "freeProtocols()");
            if (verbose)
                printConsole(7, "Cleaning up: %s... %serror%s\n", object.name, kRed, kPlain);
            ++failures;
        } else if (verbose) {
            printConsole(7, "Cleaning up: %s... %sokay%s\n", object.name, kGreen, kPlain);
        }
    }
    return -failures;
}
