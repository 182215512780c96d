// The device application as the stack sees it, for suites and the harness until the application
// lands: enable flags, port getters, link and AR state settable, and the IO data hooks exactly as
// the application gives them. Settable words are atomics: tests and the harness's control channel
// change them while stack threads read.
#pragma once

#include "pn/AppServices.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pn::testing {

inline constexpr int kAppPorts = 10;

struct AppFake {
    std::atomic<uint8_t> enableFlags{kEnablePnBit | kEnableLldpBit};
    std::atomic<int> portCount{4};
    std::atomic<int> portType[kAppPorts];           // 1 copper (default), 2 fibre, 0 none
    std::atomic<int> autoneg[kAppPorts];            // 1 on (default), 2 off
    std::atomic<int> mauType[kAppPorts];            // default 16 (100BASE-TX full duplex)
    std::atomic<int> link[kAppPorts];               // 1 up (default), 2 down
    std::atomic<uint32_t> arState{1};
    std::atomic<int> ioLockResult{1};               // what PND_CB_IODataLock answers
    std::atomic<uint32_t> lockCalls{0};
    std::atomic<uint32_t> unlockCalls{0};

    std::mutex lock;
    std::vector<std::vector<uint8_t>> controllerMacs;   // API_ZULControllerMacSet calls

    // Back to the defaults above.
    void reset();
};

AppFake& appFake();

} // namespace pn::testing
