// The boot-state text of ARMv7 boards: the tool's output, cached in "/tmp/device.eeprom" so
// later reads see the same text. The tool runs as an argument vector, the cache is written
// to an exclusively created 0600 file and renamed into place, and reused only when root owns
// it alone; tries are bounded.
#include "tvSwitch/identityReaders.h"
#include "tvSwitch/seams/CommandRunner.h"
#include "tvSwitch/services.h"
#include "tvSwitch/trustedFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tvswitch::identity {
namespace {

constexpr int kBootStateAttempts = 3;
constexpr size_t kBootStateRead = 512;

// A private temporary file (created exclusively, mode 0600) renamed over the cache name, so a
// reader in another process never sees a half-written cache.
bool writeCache(const std::string& text)
{
    std::string temporary = std::string(kBootStateCache) + ".XXXXXX";
    UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd)
        return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == text.size() && ::fsync(fd.get()) == 0 && ::rename(temporary.c_str(), kBootStateCache) == 0;
    if (!ok)
        ::unlink(temporary.c_str());
    return ok;
}

} // namespace

int readBootState(std::string& text)
{
    for (int attempt = 0; attempt < kBootStateAttempts; ++attempt) {
        UniqueFd fd;
        switch (openTrustedRootFile(kBootStateCache, fd)) {
        case TrustedOpen::ok:
            text = readUpTo(fd.get(), kBootStateRead);
            return 0;
        case TrustedOpen::untrusted:
        case TrustedOpen::failed:
            // Someone else's file: drop it and make our own.
            tvSwitch_journal_print(1, "readBootState(): ignoring untrusted %s\n", kBootStateCache);
            ::unlink(kBootStateCache);
            break;
        case TrustedOpen::missing:
            break;
        }
        CommandResult run = commandRunner().run({"barebox-state", "-d"});
        if (run.exitStatus != 0) {
            tvSwitch_journal_print(1, "system call failed in %s: Line %d\\n", "findAndReadEepromDirectly", __LINE__);
            continue;
        }
        if (!writeCache(run.output))
            continue;
        text = run.output.substr(0, kBootStateRead);
        return 0;
    }
    return -1;
}

} // namespace tvswitch::identity
