// The simulated board's MII access: register ioctls become chip-model register accesses,
// logged as "miiRead" and "miiWrite" (SMI address = phy id - 32).
#pragma once

#include "tvSwitch/seams/Mii.h"

namespace tvchip {

// The one simulated MII access; the simulated platform installs it, unit tests may too.
tvswitch::MiiAccess& simMiiAccess();

} // namespace tvchip
