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
#include "tvSwitch/seams/CommandRunner.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The show commands dump the whole chip through the driver stand-in and read no input.
bool isDump(std::string_view name)
{
    int number = getFunctionNumber(name);
    return number >= kFirstCommand
           && std::string_view(commands()[static_cast<size_t>(number - kFirstCommand)].name).starts_with("show");
}

// Objects that act outside the process act on nothing here: no program runs (no SIGHUP reaches
// a real snmpd), no system bus is called for the web server, and hashes are cheap.
class NoPrograms final : public tvswitch::CommandRunner {
public:
    using CommandRunner::run;
    tvswitch::CommandResult run(const std::vector<std::string>&, const tvswitch::CommandOptions&) override
    {
        return {0, {}};
    }
    tvswitch::CommandResult runPipeline(const std::vector<std::vector<std::string>>&) override { return {0, {}}; }
};

void quietOutsideWorld()
{
    static NoPrograms none;
    tvswitch::setCommandRunner(&none);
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
