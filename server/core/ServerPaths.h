// Fixed paths of the configuration server and how its files reach the medium. Production code
// names the system's absolute paths and flushes every replaced file; unit tests move all paths
// under a private folder with setServerPathRoot, and fuzz targets on a tmpfs turn flushing off.
#pragma once

#include <string>
#include <string_view>

// The absolute path as the server uses it: the root set by a test, then the path.
std::string serverPath(std::string_view absolute);
// Empty restores the real paths. Set before any thread of the server starts.
void setServerPathRoot(std::string root);

// Whether a replaced configuration file is flushed (fsync of the file and its folder) before and
// after its rename; on by default. Set before any thread of the server starts.
void setFileSync(bool sync);
bool fileSync();
