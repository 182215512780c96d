// Private path root and a quiet console for fuzz runs; the folder is removed at exit.
#include "FuzzSetup.h"

#include "EventLog.h"
#include "RequestEngine.h"
#include "ServerPaths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
std::string root;
void removeRoot()
{
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
}

void setUpServerFuzzing()
{
    if (!root.empty())
        return;
    std::string pattern = (std::filesystem::temp_directory_path() / "zulfuzz.XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data()))
        root = made;
    std::filesystem::create_directories(root + "/tmp");
    setServerPathRoot(root);
    std::atexit(removeRoot);
    if (!std::freopen("/dev/null", "w", stdout))
        std::perror("stdout");
    setReplyOutput([](int, const std::string&) {});
    setSyslogOutput([](unsigned, const std::string&) {});
}
