// Restart of the device through the reboot seam (the simulated board records the request).
#include "Restart.h"

#include "tvSwitch/seams/Reboot.h"

int maintenanceConfigRestartDevice(ApplicationState&)
{
    return tvswitch::rebootHook().reboot();
}
