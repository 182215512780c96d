// Root of the server's fixed paths; empty on a device and in a sandbox.
#include "ServerPaths.h"

namespace {
std::string pathRoot;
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
