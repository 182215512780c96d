// The outside watchdog signal, the debug-file size limit and hooks, and the two
// "configured by" flag files.
#include "tvSwitch/identityParsers.h"
#include "tvSwitch/services.h"
#include "tvSwitch/trustedFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace {

// Signals the process named in a pid file, moves an oversized debug file aside, and keeps two flag
// files telling which side configured the device last. Each flag setter creates its own flag and
// removes the other, and the getters test for existence. The web setter does nothing until
// enableConfiguredByWebinterface() has run in the same process; the Profinet setter has no such
// gate. The debug print functions discard their arguments.
constexpr const char* kWatchdogPidFile = "/tmp/tvSwitchWatchdogHandlerPid";
constexpr const char* kWebFlag = "/data/etc/zulServer/configuredByWebinterface";
constexpr const char* kProfinetFlag = "/data/etc/zulServer/configuredByProfinet";
constexpr off_t kDebugFileLimit = 1000000;

std::atomic<int> watchdogPid{0};
std::atomic<int> webSetterEnabled{0};

// The file's existence is the whole message, so nothing is written, and a flag already present
// keeps its contents. Failure to create it is not reported.
void createFlag(const char* path)
{
    int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0400);
    if (fd >= 0)
        ::close(fd);
}

int reportFlag(const char* path, const char* function)
{
    int present = ::access(path, F_OK) == 0 ? 1 : 0;
    tvSwitch_journal_print(6, "%s(): %d\n", function, present);
    return present;
}

} // namespace

extern "C" int tvSwitchSignalToWatchdog()
{
    tvswitch::UniqueFd fd;
    // Only root's own file counts: a planted pid would let root signal any process.
    if (tvswitch::openTrustedRootFile(kWatchdogPidFile, fd) == tvswitch::TrustedOpen::ok) {
        std::string text = tvswitch::readUpTo(fd.get(), 50);
        watchdogPid = tvswitch::identity::parsePid({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    }
    // When the file could not be opened this time, the pid from an earlier call still serves. 0
    // means none is known, and kill() with 0 would signal the caller's own process group.
    int pid = watchdogPid;
    if (pid == 0)
        return -1;
    ::kill(pid, SIGUSR1);
    return 0;
}

extern "C" int tvSwitchLimitDebugPrintfFilesize(const char* path)
{
    struct stat st {};
    if (!path || ::stat(path, &st) != 0)
        return -1;
    // Exactly 1000000 bytes still stays; 1000001 is moved.
    if (st.st_size <= kDebugFileLimit)
        return 0;
    // Holds the path, "_bak" and the ending zero: a path of 250 characters makes 254 and fits, one
    // of 251 makes 255 and is refused.
    char backup[255];
    // A cut backup name could be another file: leave things as they are.
    if (std::snprintf(backup, sizeof backup, "%s_bak", path) >= static_cast<int>(sizeof backup))
        return -1;
    std::remove(backup);
    std::rename(path, backup);
    return 0;
}

extern "C" int tvSwitchDebugPrintfTimed(const char*, const char*, ...) { return 0; }
extern "C" int tvSwitchDebugPrintf(const char*, ...) { return 0; }

extern "C" int getConfiguredByWebinterface() { return reportFlag(kWebFlag, "getConfiguredByWebinterface"); }

extern "C" int getConfiguredByProfinet()
{
    errno = 0;
    return reportFlag(kProfinetFlag, "getConfiguredByProfinet");
}

extern "C" void enableConfiguredByWebinterface()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    webSetterEnabled.store(1);
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

extern "C" void setConfiguredByWebinterface()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    int enabled = webSetterEnabled.load();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (!enabled)
        return;
    createFlag(kWebFlag);
    ::unlink(kProfinetFlag);
    tvSwitch_journal_print(6, "setConfiguredByWebinterface()\n");
}

extern "C" void setConfiguredByProfinet()
{
    // Created before the other flag is removed, so a stop between the two steps leaves both flags
    // rather than neither.
    createFlag(kProfinetFlag);
    ::unlink(kWebFlag);
    tvSwitch_journal_print(6, "setConfiguredByProfinet()\n");
}
