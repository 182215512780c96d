// Alarm outputs; the boot trap is sent once the trap receivers exist.
#include "AlarmOutputs.h"

void sendBootTrap(ApplicationState&) {}
