// Root of the server's fixed paths (empty on a device and in a sandbox) and the flush setting.
#include "ServerPaths.h"

namespace {
std::string pathRoot;
bool syncFiles = true;
}

std::string serverPath(std::string_view absolute)
{
    std::string path = pathRoot;
    path += absolute;
    return path;
}

void setServerPathRoot(std::string root)
{
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    pathRoot = std::move(root);
}

void setFileSync(bool sync)
{
    syncFiles = sync;
}

bool fileSync()
{
    return syncFiles;
}
