// Private path root and a quiet console for fuzz runs; the folder is removed at exit.
#include "FuzzSetup.h"

#include "EventLog.h"
#include "RequestEngine.h"
#include "ServerPaths.h"
#include "tvSwitch/seams/CommandRunner.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {
std::string root;

// Every program "succeeds" without running; nothing is kept, however many inputs run.
class SilentRunner final : public tvswitch::CommandRunner {
public:
    tvswitch::CommandResult run(const std::vector<std::string>&) override { return {0, {}}; }
    tvswitch::CommandResult runPipeline(const std::vector<std::vector<std::string>>&) override { return {0, {}}; }
};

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
    // Never destroyed: setter and syslogd workers may still run at exit.
    tvswitch::setCommandRunner(new SilentRunner);
}
