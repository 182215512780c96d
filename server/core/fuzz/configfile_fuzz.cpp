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
    return 0;
}
