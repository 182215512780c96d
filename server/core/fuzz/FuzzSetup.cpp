// Private tmpfs path root (a flush there costs nothing), a quiet console and bounded event logs
// for fuzz runs; the folder is removed at exit. Without a tmpfs the system's temporary folder
// serves.
#include "FuzzSetup.h"

#include "EventLog.h"
#include "RequestEngine.h"
#include "ServerPaths.h"
#include "tvSwitch/seams/CommandRunner.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr off_t kLogKeep = 64 * 1024;
constexpr const char* kLogFiles[] = {"/tmp/logs/logfile_private.csv", "/tmp/logs/logfile.csv",
                                     "/tmp/logs/logfile_timing.csv"};

std::string root;

// Every program "succeeds" without running; nothing is kept, however many inputs run.
class SilentRunner final : public tvswitch::CommandRunner {
public:
    using tvswitch::CommandRunner::run;
    tvswitch::CommandResult run(const std::vector<std::string>&, const tvswitch::CommandOptions&) override
    {
        return {0, {}};
    }
    tvswitch::CommandResult runPipeline(const std::vector<std::vector<std::string>>&) override { return {0, {}}; }
};

void removeRoot()
{
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

std::filesystem::path memoryFolder()
{
    struct statfs info {};
    if (::statfs("/dev/shm", &info) == 0 && info.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

} // namespace

void setUpServerFuzzing()
{
    if (!root.empty())
        return;
    std::string pattern = (memoryFolder() / "zulfuzz.XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data()))
        root = made;
    std::filesystem::create_directories(root + "/tmp/logs");
    setServerPathRoot(root);
    std::atexit(removeRoot);
    if (!std::freopen("/dev/null", "w", stdout))
        std::perror("stdout");
    setReplyOutput([](int, const std::string&) {});
    setSyslogOutput([](unsigned, const std::string&) {});
    // Never destroyed: setter and syslogd workers may still run at exit.
    static SilentRunner* runner = new SilentRunner;
    tvswitch::setCommandRunner(runner);
}

void beginFuzzInput()
{
    for (const char* file : kLogFiles) {
        std::string path = serverPath(file);
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && status.st_size > kLogKeep)
            ::unlink(path.c_str());
    }
}
