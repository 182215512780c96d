// A reboot hook that counts requests and fails them, as the simulated board does.
#pragma once

#include "tvSwitch/seams/Reboot.h"

#include <atomic>

namespace tvswitch::fakes {

class RecordingRebootHook final : public RebootHook {
public:
    explicit RecordingRebootHook(bool install = true);
    ~RecordingRebootHook() override;
    int reboot() override { ++requests_; return -1; }
    int requests() const { return requests_; }

private:
    std::atomic<int> requests_{0};
    bool installed_;
};

} // namespace tvswitch::fakes
