// The device information record as the PoE controller reads it: libTvSwitch's deviceInfo,
// filled once at start before the configuration loads and only read afterwards.
#pragma once

#include "tvSwitch/deviceInfo.h"

namespace poe {

// Fills deviceInfo from the board (main thread, at start). Result: true when it was read.
bool loadDeviceRecord();
// For a caller that filled deviceInfo itself (tests): marks it filled or not.
void markDeviceRecordFilled(bool filled);
// deviceInfo once filled, else nullptr.
const DeviceInfoStruct* deviceRecord();
// The same, and when it is unfilled the line "Error reading deviceInfoInfoStruct!" on
// standard output.
const DeviceInfoStruct* deviceRecordOrSay();

} // namespace poe
