// Restarting the device. Real: sync, then reboot(2). The simulated board records the request
// and returns -1, as a failed restart would. Any thread.
#pragma once

namespace tvswitch {

class RebootHook {
public:
    virtual ~RebootHook() = default;
    // Result: does not return on success; -1 when the restart failed.
    virtual int reboot() = 0;
};

RebootHook& rebootHook();
// nullptr restores the real hook.
void setRebootHook(RebootHook* hook);

} // namespace tvswitch
