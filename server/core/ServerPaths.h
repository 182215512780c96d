// Fixed paths of the configuration server. Production code names the system's absolute
// paths; unit tests move all of them under a private folder with setServerPathRoot.
#pragma once

#include <string>
#include <string_view>

// The absolute path as the server uses it: the root set by a test, then the path.
std::string serverPath(std::string_view absolute);
// Empty restores the real paths. Set before any thread of the server starts.
void setServerPathRoot(std::string root);
