// Opening files in shared, world-writable folders (/tmp) that root acts on: never through a
// symlink, and only a regular file owned by root that group and others cannot write.
// Any thread; no state.
#pragma once

#include "tvSwitch/UniqueFd.h"

#include <cstddef>
#include <string>

namespace tvswitch {

enum class TrustedOpen { ok, missing, untrusted, failed };

// Opens path read-only with O_NOFOLLOW (and O_NONBLOCK, so a planted FIFO cannot block).
// Result: ok with fd set; missing when there is no such entry; untrusted for a symlink, a
// non-regular file, a foreign owner or group/other write permission; failed otherwise.
TrustedOpen openTrustedRootFile(const char* path, UniqueFd& fd);

// Reads up to limit bytes from the start of fd. Result: the bytes read (short on error).
std::string readUpTo(int fd, size_t limit);

} // namespace tvswitch
