// Trust check for root's files in shared folders; see trustedFile.h.
#include "tvSwitch/trustedFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace tvswitch {

// Opens a file only if it is a regular one, owned by root and not writable by group or others, and
// reads a bounded amount. The checks use fstat on the open descriptor, so they describe the file
// that is read even if the path changes meanwhile. O_NOFOLLOW turns a final symlink into ELOOP,
// and O_NONBLOCK keeps a FIFO from stalling the open.
TrustedOpen openTrustedRootFile(const char* path, UniqueFd& fd)
{
    fd = UniqueFd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT)
            return TrustedOpen::missing;
        return errno == ELOOP ? TrustedOpen::untrusted : TrustedOpen::failed;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        fd.reset();
        return TrustedOpen::failed;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fd.reset();
        return TrustedOpen::untrusted;
    }
    return TrustedOpen::ok;
}

std::string readUpTo(int fd, size_t limit)
{
    std::string out(limit, '\0');
    size_t got = 0;
    while (got < limit) {
        // A read may deliver less than asked, so the loop goes on until the limit, end of file or
        // an error; bytes already received are kept.
        ssize_t n = ::read(fd, out.data() + got, limit - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

} // namespace tvswitch
