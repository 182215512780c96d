// Whole-file replacement by temporary file, fsync and rename, for every program's stored files.
#include "tvSwitch/replaceFile.h"

#include "tvSwitch/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tvswitch {
namespace {

// Swaps in whole new file content: it goes to a sibling path ending in .tmp, which gets its mode
// and group, is synced and closed, and is then renamed over the target. A failure up to the rename
// unlinks the temporary and leaves the target's content alone. The folder sync comes last, and its
// result does not change the outcome.
bool writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

bool syncFolderOf(const std::string& path)
{
    // "/a/b" gives "/a/"; a bare name gives "" because npos + 1 wraps to 0.
    std::string folder = path.substr(0, path.rfind('/') + 1);
    UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return false;
    ::fsync(fd.get());
    return true;
}

bool setFileAccess(int fd, mode_t mode, gid_t group)
{
    // The mode passed to open is narrowed by the umask, so it is set again here.
    if (::fchmod(fd, mode) != 0)
        return false;
    if (group != static_cast<gid_t>(-1))
        (void)::fchown(fd, static_cast<uid_t>(-1), group);
    return true;
}

bool replaceFile(const std::string& path, std::string_view content, mode_t mode, gid_t group)
{
    std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool written = setFileAccess(fd, mode, group) && writeAll(fd, content) && ::fsync(fd) == 0;
    if (::close(fd) != 0)
        written = false;
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolderOf(path);
    return true;
}

} // namespace tvswitch
