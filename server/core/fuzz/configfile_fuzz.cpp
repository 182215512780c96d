// Fuzz target: a stored configuration file (first byte picks the row), loaded and decoded
// into a scratch state as a configuration test does.
#include "Application.h"
#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "ConfigTable.h"
#include "FuzzSetup.h"
#include "Json.h"
#include "ServerPaths.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (setUpServerFuzzing(), registerApplication(), true);
    (void)ready;
    beginFuzzInput();
    if (size == 0)
        return 0;
    int row = data[0] % kObjectRows;
    std::filesystem::create_directories(configFolderPath(kFolderRestoreTest));
    std::string path = configFilePath(kFolderRestoreTest, row);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data + 1),
                                                                   static_cast<std::streamsize>(size - 1));
    ApplicationState scratch;
    testConfigurationFile(&scratch, kFolderRestoreTest, row);
    // The configuration test leaves the event lists untested: their decoder is reached here.
    std::string_view name = configObjects()[static_cast<size_t>(row)].name;
    if (name == "eventTrigger" || name == "eventReceiver") {
        JsonPtr document(json_loadb(reinterpret_cast<const char*>(data + 1), size - 1, 0, nullptr));
        if (document) {
            configObjects()[static_cast<size_t>(row)].decode(scratch, document.get());
            JsonPtr encoded(configObjects()[static_cast<size_t>(row)].encode(scratch, 0));
        }
    }
    return 0;
}
