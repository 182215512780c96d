// Selection of the simulated platform. A simulated board writes its board file; when the file
// names a platform library, libTvSwitch loads it once and the library installs its seams.
// No real board has the file, so a real device always runs on the real implementations.
// Threads: any; the first call loads the library once, later callers wait for it.
#pragma once

#include <string>

namespace tvswitch {

// The board file of the simulated board ("key=value" lines).
inline constexpr const char* kSimulatedBoardFile = "/run/tvSwitchSim/board";

// Loads the platform library named by "platform=" in the board file, once per process.
// Every seam accessor calls it before answering. Result: true when a simulated platform is active.
bool loadPlatform();

// A value of the board file, or the fallback when the file or key is absent.
std::string simulatedBoardValue(const std::string& key, const std::string& fallback = {});

} // namespace tvswitch

// The entry point a platform library exports; it installs its seams with the set* calls.
extern "C" void tvSwitchPlatformInstall();
