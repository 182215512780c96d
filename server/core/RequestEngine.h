// The request engine: turns one request (a name and an optional JSON text) into the object
// or command it names, runs its operations, stores a successful set and sends exactly one
// JsonReply. Serves the JSON socket and the one-shot command line. Main thread only.
#pragma once

#include "EventLog.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct ApplicationState;

inline constexpr int kReplyConsole = 0;  // printed on standard output with a newline
inline constexpr int kReplySocket = 1;   // sent with its NUL through sendJsonAnswer

// Answers one request. jsonText: the text after the name, or none. Result: 0 or -1.
int handleJsonObject(ApplicationState& state, std::string_view name, const std::optional<std::string>& jsonText,
                     int mode);
// Builds and sends one reply for the error number and body text. Result: 0 or -1.
int sendJson(int errorNumber, std::string_view body, int mode);
// Why a reply text could not be built: the reply value was not made (a body that does not
// parse, no memory), or it was not written out.
enum class ReplyFailure { None, Value, Output };
// The quoted reply text for an error number, a body text and an optional pending header;
// none on failure, with the reason in *failure when given.
std::optional<std::string> buildJsonReply(int errorNumber, std::string_view body,
                                          const std::optional<ReplyHeader>& header,
                                          ReplyFailure* failure = nullptr);

// Where replies go; the default prints (console) or calls sendJsonAnswer (socket). The text
// for the socket carries its terminating NUL. Tests capture replies here.
void setReplyOutput(std::function<void(int mode, const std::string& text)> output);

// Startup of every object in table order, free in reverse. Result: 0 or minus the failures.
int initProtocols(ApplicationState& state, bool verbose);
int freeProtocols(ApplicationState& state, bool verbose);
