// The request engine: turns one request (a name and an optional JSON text) into the object
// or command it names, runs its operations, stores a successful set and sends exactly one
// JsonReply. The JSON text is parsed once and the reply written out once. Serves the JSON
// socket and the one-shot command line. Main thread only.
#pragma once

#include "EventLog.h"

#include <jansson.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct ApplicationState;

inline constexpr int kReplyConsole = 0;  // printed on standard output with a newline
inline constexpr int kReplySocket = 1;   // sent with its NUL through sendJsonAnswer

// Answers one request. jsonText: the text after the name, or none; document: that text as the
// caller already parsed it (borrowed), or nullptr to have it parsed here. Result: 0 or -1.
int handleJsonObject(ApplicationState& state, std::string_view name, const std::optional<std::string>& jsonText,
                     int mode, json_t* document = nullptr);
// Builds and sends one reply for the error number and body (an object or array; anything else
// gives an empty object). header: a header the caller gives, which takes the place of a pending
// one; the pending header is consumed either way. Result: 0 or -1.
int sendJson(int errorNumber, const json_t* body, int mode, const std::optional<ReplyHeader>& header = std::nullopt);
// Why a reply text could not be built: the reply value was not made (no memory), or it was not
// written out.
enum class ReplyFailure { None, Value, Output };
// The quoted reply text for an error number, a body and an optional header; none on failure,
// with the reason in *failure when given.
std::optional<std::string> buildJsonReply(int errorNumber, const json_t* body,
                                          const std::optional<ReplyHeader>& header,
                                          ReplyFailure* failure = nullptr);

// Where replies go; the default prints (console) or calls sendJsonAnswer (socket). The text
// for the socket carries its terminating NUL. Tests capture replies here.
void setReplyOutput(std::function<void(int mode, const std::string& text)> output);

// Startup of every object in table order, free in reverse. Result: 0 or minus the failures.
int initProtocols(ApplicationState& state, bool verbose);
int freeProtocols(ApplicationState& state, bool verbose);
