// Fuzz target: one request text as the socket receives it, through splitting and the engine.
#include "Application.h"
#include "ApplicationState.h"
#include "FuzzSetup.h"
#include "JsonSocket.h"
#include "RequestEngine.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (setUpServerFuzzing(), registerApplication(), true);
    (void)ready;
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    // As the receiver hands it over: with the document its completeness check parsed.
    JsonPtr document;
    requestComplete(text, &document);
    SplitRequest split = splitRequest(text);
    static ApplicationState state;
    resetReplyHeader();
    handleJsonObject(state, split.name, split.jsonText, kReplySocket, document.get());
    return 0;
}
