// The real reboot hook: flush the file systems, then restart the machine.
#include "tvSwitch/seams/Reboot.h"
#include "Seam.h"

#include <sys/reboot.h>
#include <unistd.h>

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

constinit Seam<RebootHook, RealRebootHook> seam;

} // namespace

RebootHook& rebootHook() { return seam.get(); }

void setRebootHook(RebootHook* hook) { seam.install(hook); }

} // namespace tvswitch
