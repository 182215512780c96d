// The simulated board's reboot: appends a line to /run/tvSwitchSim/reboots and fails,
// so callers take their failed-restart path.
#include "tvSwitch/seams/Reboot.h"
#include "tvSwitch/sim/Installers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace tvswitch::sim {
namespace {

class SimRebootHook final : public RebootHook {
public:
    int reboot() override
    {
        std::string path = std::string(kSimRunDir) + "/reboots";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char line[64];
            int n = std::snprintf(line, sizeof line, "reboot pid=%d\n", static_cast<int>(getpid()));
            if (write(fd, line, static_cast<size_t>(n)) < 0) {
                // The record is best effort; the restart fails either way.
            }
            close(fd);
        }
        return -1;
    }
};

SimRebootHook hook;
SimInstaller installer([] { setRebootHook(&hook); });

} // namespace
} // namespace tvswitch::sim
