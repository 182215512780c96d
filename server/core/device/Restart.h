// Restart of the device at the end of the stop sequence.
#pragma once

struct ApplicationState;

// Restarts the device. Result: returns only when the restart failed, with -1.
int maintenanceConfigRestartDevice(ApplicationState& state);
