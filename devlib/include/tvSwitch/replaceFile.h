// Replacing a stored file whole: the new content goes to "<path>.tmp", is flushed to disk and
// renamed over the old file, then the folder entry is flushed, so a reader or a power cut
// finds the old file or the new one, never a part of either.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tvswitch {

// Writes content as path with exactly this mode (no umask) and group (-1: the writer's), both
// set on the temporary before the rename, so the name never shows the content with wider
// rights. Result: true when path holds the content; false when anything failed, the old file
// untouched and the temporary removed.
[[nodiscard]] bool replaceFile(const std::string& path, std::string_view content, mode_t mode = 0644,
                               gid_t group = static_cast<gid_t>(-1));

// Sets the mode exactly and, unless -1, the group of an open file. A group the caller may not
// give (no root, a user namespace without it, a file system without owners) is left as it is:
// the mode still keeps others out. Result: false when the mode cannot be set.
bool setFileAccess(int fd, mode_t mode, gid_t group);

// Flushes the folder holding path, so a rename into it survives a power cut.
// Result: false when the folder cannot be opened.
bool syncFolderOf(const std::string& path);

} // namespace tvswitch
