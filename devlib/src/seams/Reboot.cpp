// The real reboot hook: flush the file systems, then restart the machine.
#include "tvSwitch/seams/Reboot.h"
#include "tvSwitch/seams/Platform.h"

#include <sys/reboot.h>
#include <unistd.h>

#include <atomic>

namespace tvswitch {
namespace {

class RealRebootHook final : public RebootHook {
public:
    int reboot() override
    {
        sync();
        return ::reboot(RB_AUTOBOOT) == 0 ? 0 : -1;
    }
};

RealRebootHook realHook;
std::atomic<RebootHook*> installed{nullptr};

} // namespace

RebootHook& rebootHook()
{
    loadPlatform();
    RebootHook* h = installed.load();
    return h ? *h : realHook;
}

void setRebootHook(RebootHook* hook) { installed.store(hook); }

} // namespace tvswitch
