// A started guard's thread on the real clock: it ends when its owner goes, also while it
// still waits for the daemon to release the guards.
#include "Ping.h"
#include "PoePort.h"
#include "PortGuard.h"

#include <gtest/gtest.h>

#include <memory>

namespace poe {
namespace {

TEST(GuardThread, EndsWhenItsOwnerGoesBeforeTheRelease)
{
    PoePort port(nullptr);
    struct Answering final : Pinger {
        int64_t Ping(const std::string&) override { return 1; }
    } pinger;
    auto guard = std::make_unique<PortGuard>(port, PortGuardSettings{1, "192.0.2.1", 1, 0, 0, 0});
    guard->Start(pinger);
    guard.reset();
    SUCCEED();
}

} // namespace
} // namespace poe
