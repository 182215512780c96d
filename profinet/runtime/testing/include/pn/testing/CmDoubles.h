// Recording doubles of the CM functions the object model calls, for suites that run without the
// context-management and RPC components.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

struct Arep;

namespace pn::testing {

struct CmDoubleLog {
    std::mutex lock;
    std::vector<Arep*> setIdle;
    std::vector<std::pair<Arep*, uint32_t>> dropped;    // AR, sender component
    void clear();
};

CmDoubleLog& cmDoubles();

} // namespace pn::testing
