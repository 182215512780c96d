// Simulated MII access over the chip model, installed into libTvSwitchSim.
#include "tvChip/SimMii.h"
#include "tvChip/ChipModel.h"
#include "tvSwitch/sim/Installers.h"

#include <cerrno>

namespace tvchip {
namespace {

// Turns the switch library's MII calls into register accesses on the chip model. A caller's phyId
// is 32 above the chip's own address, so phyId 36 reaches address 4. One shared object serves the
// process: the static installer registers it, and simMiiAccess hands out the same one.
class SimMiiAccess final : public tvswitch::MiiAccess {
public:
    int open() override
    {
        int status = 0;
        int rc = takeFault("miiOpen", &status) ? EMFILE : 0;
        logCall("miiOpen", rc, "-");
        return rc;
    }
    void close() override { logCall("miiClose", 0, "-"); }
    int read(const char* interfaceName, int phyId, int reg, uint16_t* value) override
    {
        int status = 0;
        // The conditional binds last, so either operand of the || gives EIO, and an injected fault
        // skips the register read.
        int rc = takeFault("miiRead", &status) || regRead(phyId - 32, reg, value) != 0 ? EIO : 0;
        logCall("miiRead", rc, "if=%s smi=%d reg=%d value=0x%x", interfaceName, phyId - 32, reg, rc ? 0 : *value);
        return rc;
    }
    int write(const char* interfaceName, int phyId, int reg, uint16_t value) override
    {
        int status = 0;
        int rc = takeFault("miiWrite", &status) || regWrite(phyId - 32, reg, value) != 0 ? EIO : 0;
        logCall("miiWrite", rc, "if=%s smi=%d reg=%d value=0x%x", interfaceName, phyId - 32, reg, value);
        return rc;
    }
};

SimMiiAccess access;
tvswitch::sim::SimInstaller installer([] { tvswitch::setMiiAccess(&access); });

} // namespace

tvswitch::MiiAccess& simMiiAccess() { return access; }

} // namespace tvchip
