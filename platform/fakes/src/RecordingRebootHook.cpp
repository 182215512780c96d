/*
 * Sets itself as the reboot hook when install is true, and clears it on destruction.
 */
#include "tvSwitch/fakes/RecordingRebootHook.h"

namespace tvswitch::fakes {

RecordingRebootHook::RecordingRebootHook(bool install) : installed_(install)
{
    if (installed_)
        setRebootHook(this);
}

RecordingRebootHook::~RecordingRebootHook()
{
    if (installed_)
        setRebootHook(nullptr);
}

} // namespace tvswitch::fakes
