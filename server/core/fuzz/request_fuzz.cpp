// Fuzz target: one request text as the socket receives it, through splitting, the receiver's
// completeness check and the engine.
#include "AccessConfig.h"
#include "Application.h"
#include "ApplicationState.h"
#include "ConfigTable.h"
#include "FuzzSetup.h"
#include "JsonSocket.h"
#include "PasswordHash.h"
#include "RequestEngine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// The show commands dump the whole chip through the driver stand-in and read no input.
bool isDump(std::string_view name)
{
    int number = getFunctionNumber(name);
    return number >= kFirstCommand
           && std::string_view(commands()[static_cast<size_t>(number - kFirstCommand)].name).starts_with("show");
}

// The web server's unit is called on no system bus, and hashes are cheap (FuzzSetup already
// answers every program without running it).
void quietOutsideWorld()
{
    webServerActions().setUnit = [](int) { return -1; };
    webServerActions().unitState = [] { return -1; };
    setPasswordHashCost(4);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (setUpServerFuzzing(), registerApplication(), quietOutsideWorld(), true);
    (void)ready;
    beginFuzzInput();
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    // As the receiver hands it over: with the document its completeness check parsed.
    JsonPtr document;
    requestComplete(text, &document);
    SplitRequest split = splitRequest(text);
    if (isDump(split.name))
        return 0;
    static ApplicationState state;
    resetReplyHeader();
    handleJsonObject(state, split.name, split.jsonText, kReplySocket, document.get());
    return 0;
}
