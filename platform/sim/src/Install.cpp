// Entry point libTvSwitch calls after loading the simulated platform library.
#include "tvSwitch/seams/Platform.h"
#include "tvSwitch/sim/Installers.h"

extern "C" void tvSwitchPlatformInstall() { tvswitch::sim::runInstallers(); }
