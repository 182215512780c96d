// The JSON socket "/tmp/jsonSocket": a receiver thread accepts one connection at a time,
// checks the peer and reads one request; the main loop answers it in its next pass, and the
// reply closes the connection and re-arms the receiver.
#pragma once

#include "Json.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct ApplicationState;

// Settings of the socket; the defaults are the device's.
struct JsonSocketSettings {
    std::string path = "/tmp/jsonSocket";  // below the server path root
    std::string webGroup = "www-data";     // group of the web front end; it and root may connect
    int receiveTimeoutMs = 3000;           // a client must send its request within this time
    // Called after every accepted connection; the default sends SIGUSR1 to this process.
    std::function<void()> wake;
};

// The web front end's group: the running socket's, else the default one. Main thread.
std::string webGroup();

// Creates the socket (mode 0660, the web group's) and the receiver. Result: 0 or -1 (events
// 2131, 2133, 2154).
int initJsonSocket(JsonSocketSettings settings = {});
// Main loop: answers the pending request, if any. Result: 0 when one was answered, else -1.
int dispatchJsonRequest(ApplicationState& state);
// Sends the reply text (with its NUL), closes the connection, re-arms the receiver. Result: 0.
int sendJsonAnswer(const char* text, size_t length);
// Stops the receiver, removes the socket. Result: 0.
int closeJsonSocket();

// A request text split into its name and JSON text: the name ends at the first blank among
// the first 50 characters; the JSON text after it is dropped when empty or when the blank is
// the 50th character.
struct SplitRequest {
    std::string name;
    std::optional<std::string> jsonText;
};
SplitRequest splitRequest(std::string_view text);
// True when a received text is a whole request: a name without JSON text, or a JSON text
// that parses. document (optional): receives the parsed JSON text, so it is parsed only once.
bool requestComplete(std::string_view text, JsonPtr* document = nullptr);

// Reads one text from a stream socket into text: until a NUL (not kept), the peer's end, the
// monotonic deadline (ms), maxBytes, or until complete(text) holds. Result: true when a NUL ended it.
bool readUntilNul(int fd, long long deadlineMs, size_t maxBytes, std::string& text,
                  const std::function<bool(std::string_view)>& complete = {});
