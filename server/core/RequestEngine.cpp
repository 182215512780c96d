// Request engine. The JSON text is parsed once (by the receiver or here) and the reply is built
// from JSON values and written out once, so no message text can break it; a body that is
// neither an object nor an array is sent as an empty object.
#include "RequestEngine.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "ConfigTable.h"
#include "Format.h"
#include "Json.h"
#include "JsonSocket.h"
#include "Progress.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Answers named get, set and command requests from a table of configuration objects and a table of
// commands. handleJsonObject() looks the name up, refuses it while a maintenance job shows
// progress, and passes it to the matching handler. The handlers work on the application state and
// answer through sendJson(), which joins error number, header and body into one text. Error
// numbers carry the row: 100 + row for a refused set, 200 + row for a failed get or encode, 353 +
// number for a command. initProtocols() and freeProtocols() walk the configuration table at start
// and end.
constexpr const char* kGreen = "\33[32m";
constexpr const char* kRed = "\33[31m";
constexpr const char* kPlain = "\33[0m";
constexpr const char* kEngine = "handleJsonObject()";

std::function<void(int, const std::string&)> replyOutput;

// An installed output takes over for both modes. Without one, the socket gets exactly text.size()
// bytes, including the NUL that sendJson() adds to a finished reply.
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
    // Starting the object afresh drops what a failed step left in it. Both results are ignored,
    // since the callers report failure either way.
    object.free(state);
    object.startup(state, row);
}

// The request's JSON text as a document: the caller's, else parsed here; none when the text
// does not parse.
JsonPtr documentOf(const std::optional<std::string>& jsonText, json_t* parsed)
{
    // The extra reference is for the returned JsonPtr to release; the caller keeps its own.
    if (parsed)
        return JsonPtr(json_incref(parsed));
    return JsonPtr(jsonText ? json_loads(jsonText->c_str(), 0, nullptr) : nullptr);
}

// A header the engine gives its own reply: logged on the reply-header channel like every
// header, and handed to the reply directly.
ReplyHeader engineHeader(int code, const char* key)
{
    writeEventLog(3, kLogReplyHeader, code, key, kEngine);
    return {code, 3, key};
}

int handleCommand(ApplicationState& state, int number, const std::optional<std::string>& jsonText, int mode,
                  json_t* parsed)
{
    const Command& command = commands()[static_cast<size_t>(number - kFirstCommand)];
    // Null when the request had no text or one that does not parse; the handler gets it as it is.
    JsonPtr argument = documentOf(jsonText, parsed);
    JsonPtr result(command.handler(argument.get(), state));
    if (!result) {
        sendJson(353 + number, nullptr, mode);
        return -1;
    }
    return sendJson(0, result.get(), mode);
}

int handleGet(ApplicationState& state, int row, const std::optional<std::string>& jsonText, int mode)
{
    const ConfigObject& object = configObjects()[static_cast<size_t>(row)];
    if (jsonText) {
        sendJson(1, nullptr, mode);
        failure(2021, formatText("Wrong number of parameters for function %s!", object.name));
        return -1;
    }
    int code = 0;
    std::string message;
    JsonPtr value;
    // The chain stops at the first failing step: encode runs only after a successful get, and its
    // result is stored inside the condition so that the next branch can check its type.
    if (object.get(state, row) != 0) {
        code = 2015;
        message = formatText("getfunction %s returns error!", object.name);
    } else if (value.reset(object.encode(state, 1)); !value) {
        code = 2017;
        message = formatText("encodefunction %s returns error!", object.name);
    } else if (!json_is_object(value.get()) && !json_is_array(value.get())) {
        // Only objects and arrays are written out as a body.
        code = 2019;
        message = formatText("json_dumps() of %s returns error!", object.name);
    }
    if (code != 0) {
        sendJson(200 + row, nullptr, mode);
        failure(code, message);
        reload(object, state, row);
        return -1;
    }
    return sendJson(0, value.get(), mode);
}

int handleSet(ApplicationState& state, int row, const std::optional<std::string>& jsonText, int mode, json_t* parsed)
{
    const ConfigObject& object = configObjects()[static_cast<size_t>(row)];
    if (!jsonText) {
        sendJson(1, nullptr, mode);
        failure(2020, "Wrong number of parameters!");
        return -1;
    }
    JsonPtr document;
    // On the console this literal text means a file in the working directory, not JSON.
    if (mode == kReplyConsole && *jsonText == "settings.json") {
        document.reset(json_load_file("settings.json", 0, nullptr));
        if (!document) {
            printConsole(7, "file not found or no valid JSON-Object in file!");
            sendJson(2, nullptr, mode);
            reload(object, state, row);
            return -1;
        }
    } else {
        document = documentOf(jsonText, parsed);
        if (!document) {
            sendJson(2, nullptr, mode);
            failure(2022, "Error in json_loads()!");
            return -1;
        }
    }
    // Takes the inner part of a text that has a body member, as the engine's own replies do, else
    // the whole document. The pointer is borrowed, so document must live until set has returned.
    json_t* body = json_is_object(document.get()) ? json_object_get(document.get(), "body") : nullptr;
    if (object.set(body ? body : document.get(), state, row) == 0) {
        JsonPtr stored(object.encode(state, 0));
        if (!stored) {
            sendJson(200 + row, nullptr, mode);
            failure(2017, formatText("encodefunction %s returns error!", object.name));
            reload(object, state, row);
            return -1;
        }
        // The set has already succeeded when saving fails. The client still gets the new values,
        // but under error 2199 with success false, and the result is 0 once the reply is out.
        std::optional<ReplyHeader> header;
        if (saveConfigurationToJsonFile(state, stored.get(), row, kFolderConfig) != 0)
            header = engineHeader(2199, "KEY_ERROR_WRITING_CONFIG");
        return sendJson(0, stored.get(), mode, header);
    }
    // After a refused set, a get and an encode show whether the object still works. If both do,
    // nothing is reloaded and row 3 answers 103; if one fails, it answers 203 and the object is
    // started again.
    if (object.get(state, row) != 0) {
        sendJson(200 + row, nullptr, mode);
        failure(2015, formatText("getfunction %s returns error!", object.name));
        reload(object, state, row);
        return -1;
    }
    if (JsonPtr current(object.encode(state, 1)); !current) {
        sendJson(200 + row, nullptr, mode);
        failure(2017, formatText("encodefunction %s returns error!", object.name));
        reload(object, state, row);
        return -1;
    }
    sendJson(100 + row, nullptr, mode);
    failure(2016, formatText("setfunction %s returns error!", object.name));
    return -1;
}

// The refusal's header by the running job's kind; none for a kind without one.
std::optional<ReplyHeader> refusalHeader(const ApplicationState& state)
{
    switch (state.maintenance.operationType) {
    case 1:
        return engineHeader(2252, "KEY_NO_REQUEST_ALLOWED_UPDATE_IN_PROGRESS");
    case 2:
    case 3:
        return engineHeader(2254, "KEY_NO_REQUEST_ALLOWED_RESTORE_IN_PROGRESS");
    case 0:
    case 4:
    case 5:
        return engineHeader(2253, "KEY_NO_REQUEST_ALLOWED_BACKUP_IN_PROGRESS");
    default:
        // sendJson() then uses a pending header if there is one, else the plain error 14.
        return std::nullopt;
    }
}

} // namespace

void setReplyOutput(std::function<void(int, const std::string&)> output)
{
    replyOutput = std::move(output);
}

// The reason in why is set ahead of the step it belongs to, so an early return leaves the right
// one: Value while the JSON is put together, Output while it is written as text.
std::optional<std::string> buildJsonReply(int errorNumber, const json_t* body,
                                          const std::optional<ReplyHeader>& header, ReplyFailure* failure)
{
    ReplyFailure ignored;
    ReplyFailure& why = failure ? *failure : ignored;
    why = ReplyFailure::Value;
    JsonPtr empty;
    if (!json_is_object(body) && !json_is_array(body)) {
        empty.reset(json_object());
        if (!empty)
            return std::nullopt;
        body = empty.get();
    }
    bool success = errorNumber == 0;
    int level = success ? 0 : 1;
    std::string message = success ? "Success" : "Error";
    // A header overrides the error number completely: level 6 gives success true even for error
    // 14, level 3 gives false even for 0.
    if (header) {
        success = header->level >= 5 && header->level <= 7;
        level = header->level;
        errorNumber = header->code;
        message = header->message;
    }
    // s% takes the message with its length, and O adds a reference to body, so the caller's
    // reference stays its own. A message that is not valid UTF-8 makes the packing fail.
    JsonPtr reply(json_pack("{s:{s:b, s:i, s:i, s:s%}, s:O}", "header", "success", success, "errorLevel", level,
                            "errorNumber", errorNumber, "errorMessage", message.data(), message.size(), "body",
                            const_cast<json_t*>(body)));
    if (!reply)
        return std::nullopt;
    why = ReplyFailure::Output;
    char* text = json_dumps(reply.get(), JSON_INDENT(5) | JSON_COMPACT | JSON_ENSURE_ASCII | JSON_PRESERVE_ORDER);
    if (text == nullptr)
        return std::nullopt;
    why = ReplyFailure::None;
    // The JSON goes out between single quotes. Apostrophes inside are not escaped, so a reader may
    // strip just the first and last characters.
    std::string quoted = "'";
    quoted += text;
    quoted += "'";
    std::free(text);
    return quoted;
}

int sendJson(int errorNumber, const json_t* body, int mode, const std::optional<ReplyHeader>& header)
{
    // Taken out even when the caller brings its own header; otherwise the pending one would turn
    // up on a later reply.
    std::optional<ReplyHeader> pending = takeReplyHeader();
    ReplyFailure failure = ReplyFailure::None;
    auto reply = buildJsonReply(errorNumber, body, header ? header : pending, &failure);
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
                     int mode, json_t* document)
{
    int number = getFunctionNumber(name);
    // The progress row must pass, because reading the record is what completes a job and brings
    // the percentage back to 0. For other requests, a lock that stays taken through three tries
    // gives 0, and the request goes ahead.
    if (number != kProgressRow && getProgressPercent() != 0)
        return sendJson(14, nullptr, mode, refusalHeader(state));
    if (number < 0) {
        if (jsonText)
            failure(2013, formatText("Command line parameter unknown! %.*s (%zu bytes of JSON text)",
                                     static_cast<int>(name.size()), name.data(), jsonText->size()));
        sendJson(13, nullptr, mode);
        return -1;
    }
    // Commands are sorted out before the name is looked at: their numbers index another table,
    // whatever prefix the name has.
    if (number >= kFirstCommand)
        return handleCommand(state, number, jsonText, mode, document);
    if (name.substr(0, 3) == "get")
        return handleGet(state, number, jsonText, mode);
    if (name.substr(0, 3) == "set")
        return handleSet(state, number, jsonText, mode, document);
    sendJson(13, nullptr, mode);
    return -1;
}

int initProtocols(ApplicationState& state, bool verbose)
{
    int failures = 0;
    std::span<const ConfigObject> rows = configObjects();
    for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
        const ConfigObject& object = rows[static_cast<size_t>(row)];
        if (verbose)
            printConsole(7, "Starting function: %s... ", object.name);
        // A failed row does not stop the rest; two failures give the result -2.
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
    std::span<const ConfigObject> rows = configObjects();
    // Backwards, so that a row is cleaned up before those started ahead of it.
    for (int row = static_cast<int>(rows.size()) - 1; row >= 0; --row) {
        const ConfigObject& object = rows[static_cast<size_t>(row)];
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
