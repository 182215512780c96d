// Readers of the identity sources at their fixed paths, used by getDeviceInfoStruct.
// Any thread or process: the cache is only ever replaced whole, by a rename.
#pragma once

#include <string>

namespace tvswitch::identity {

inline constexpr const char* kBootStateCache = "/tmp/device.eeprom";
inline constexpr const char* kBootPartition = "/dev/mmcblk0p2";

// The boot-state tool's text (at most 512 bytes) from the trusted cache or a fresh run.
// Result: 0, or -1 when a few tries gave none.
int readBootState(std::string& text);

} // namespace tvswitch::identity
