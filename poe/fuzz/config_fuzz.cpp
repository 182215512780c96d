// Fuzz target of the "Poe-Config.json" loader: any text either fails to load or loads into a
// configuration whose saved form loads back to the same configuration.
#include "DeviceRecord.h"
#include "PoeControlConfig.h"

#include <jansson.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Verbosity 0 writes nothing; its folder need not exist.
FileLogger& quietLogger()
{
    static FileLogger logger("/nonexistent/", "PoeFuzz", 1, 100'000, 0);
    return logger;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    poe::markDeviceRecordFilled(true);
    json_error_t error;
    json_t* document = json_loadb(reinterpret_cast<const char*>(data), size, 0, &error);
    if (!document)
        return 0;
    poe::PoeControlConfig config("/nonexistent/Poe-Config.json", quietLogger());
    if (config.Decode(document)) {
        std::string text = config.Encode();
        if (text.empty())
            std::abort();
        json_t* again = json_loads(text.c_str(), 0, &error);
        poe::PoeControlConfig reloaded("/nonexistent/Poe-Config.json", quietLogger());
        if (!again || !reloaded.Decode(again) || reloaded.Encode() != text)
            std::abort();
        json_decref(again);
    }
    json_decref(document);
    return 0;
}
