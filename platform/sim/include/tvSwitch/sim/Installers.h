// Registration of simulated seams. A stand-in defines one static SimInstaller whose function
// installs its seams (setRebootHook, ...); tvSwitchPlatformInstall runs them all once.
#pragma once

namespace tvswitch::sim {

struct SimInstaller {
    explicit SimInstaller(void (*install)());
};

// Runs every registered installer, in registration order.
void runInstallers();

// The folder of the simulated board's records ("/run/tvSwitchSim").
inline constexpr const char* kSimRunDir = "/run/tvSwitchSim";

} // namespace tvswitch::sim
