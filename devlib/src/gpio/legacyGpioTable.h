// The legacy sysfs GPIO numbers by CPU module, apart from the device information read so the
// table can be checked on its own.
#pragma once

#include "tvSwitch/gpio.h"

extern "C" {
// Fills record for a module and hardware type. Result: 0; -1 (record all zero) for an unknown module.
int legacyGpioInfoFor(int moduleType, int hwType, GpioInfoStruct* record);
}
