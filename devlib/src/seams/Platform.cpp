// Loads the simulated platform library named by the board file, once per process.
#include "tvSwitch/seams/Platform.h"

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <mutex>

namespace tvswitch {

// Looks up key=value lines in the simulated board file and uses the platform entry to load a
// library and run its install function. The first line whose text before the first '=' equals the
// key wins, so platform=/a=b gives /a=b; a missing file or key gives the fallback. loadPlatform()
// does its work once and afterwards returns the remembered outcome, failures included.
std::string simulatedBoardValue(const std::string& key, const std::string& fallback)
{
    std::ifstream in(kSimulatedBoardFile);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos && line.compare(0, eq, key) == 0 && eq == key.size())
            return line.substr(eq + 1);
    }
    return fallback;
}

bool loadPlatform()
{
    static std::once_flag once;
    static bool simulated = false;
    std::call_once(once, [] {
        std::string library = simulatedBoardValue("platform");
        if (library.empty())
            return;
        void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!handle) {
            std::fprintf(stderr, "loadPlatform(): %s\n", dlerror());
            return;
        }
        auto install = reinterpret_cast<void (*)()>(dlsym(handle, "tvSwitchPlatformInstall"));
        if (!install) {
            std::fprintf(stderr, "loadPlatform(): %s has no tvSwitchPlatformInstall\n", library.c_str());
            return;
        }
        // Still inside call_once: reaching loadPlatform() again from here, for example through
        // Seam::get(), would deadlock. Seam::install() does not call it.
        install();
        simulated = true;
    });
    return simulated;
}

} // namespace tvswitch
