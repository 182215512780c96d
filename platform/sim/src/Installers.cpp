/*
 * Collects the functions passed to SimInstaller constructors in a function-local static list,
 * which therefore exists before the first registration.
 */
#include "tvSwitch/sim/Installers.h"

#include <vector>

namespace tvswitch::sim {
namespace {

std::vector<void (*)()>& installers()
{
    static std::vector<void (*)()> list;
    return list;
}

} // namespace

SimInstaller::SimInstaller(void (*install)()) { installers().push_back(install); }

void runInstallers()
{
    for (auto install : installers())
        install();
}

} // namespace tvswitch::sim
