// Settings and state of a port guard.
#include "PortGuard.h"

namespace poe {

PortGuard::PortGuard(PoePort& port, const PortGuardSettings& settings)
    : port_(port),
      enabled_(settings.guardEnabled != 0),
      maxMisses_(settings.guardMaxMisses),
      startDelay_(settings.guardDelay),
      interval_(settings.guardInterval),
      offTime_(settings.guardOffTime),
      target_(settings.guardIpAddress.substr(0, kGuardTargetLength))
{
}

void PortGuard::Start()
{
    stop_ = false;
}

void PortGuard::Stop()
{
    stop_ = true;
}

void PortGuard::SetIpAddress(const std::string& target)
{
    std::lock_guard lock(lock_);
    target_ = target.substr(0, kGuardTargetLength);
}

std::string PortGuard::GetIpAddress() const
{
    std::lock_guard lock(lock_);
    return target_;
}

} // namespace poe
