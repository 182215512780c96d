// Replacing a stored file whole: the new content goes to "<path>.tmp", is flushed to disk and
// renamed over the old file, then the folder entry is flushed, so a reader or a power cut
// finds the old file or the new one, never a part of either.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tvswitch {

// Writes content as path (created with mode, less the umask). Result: true when path holds
// the content; false when anything failed, the old file untouched and the temporary removed.
[[nodiscard]] bool replaceFile(const std::string& path, std::string_view content, mode_t mode = 0644);

// Flushes the folder holding path, so a rename into it survives a power cut.
// Result: false when the folder cannot be opened.
bool syncFolderOf(const std::string& path);

} // namespace tvswitch
