// Settings and state of a port guard.
#include "PortGuard.h"

#include <algorithm>

namespace poe {

std::string guardTarget(const std::string& text)
{
    size_t length = std::min(text.size(), kGuardTargetLength);
    if (length < text.size())
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    return text.substr(0, length);
}

PortGuard::PortGuard(PoePort& port, const PortGuardSettings& settings)
    : port_(port),
      enabled_(settings.guardEnabled != 0),
      maxMisses_(settings.guardMaxMisses),
      startDelay_(settings.guardDelay),
      interval_(settings.guardInterval),
      offTime_(settings.guardOffTime),
      target_(guardTarget(settings.guardIpAddress))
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
    target_ = guardTarget(target);
}

std::string PortGuard::GetIpAddress() const
{
    std::lock_guard lock(lock_);
    return target_;
}

} // namespace poe
