// CMRDR_SetIdle and CM_DropPendingCall as the components will do them, recording each call.
#include "pn/testing/CmDoubles.h"

#include "pn/Arep.h"
#include "pn/CmServices.h"

namespace pn::testing {

// Replaces two connection management calls with versions that append their arguments to one shared
// log, under its lock, and then make a single change to the Arep.
void CmDoubleLog::clear()
{
    std::lock_guard<std::mutex> g(lock);
    setIdle.clear();
    dropped.clear();
}

CmDoubleLog& cmDoubles()
{
    static CmDoubleLog log;
    return log;
}

} // namespace pn::testing

int CMRDR_SetIdle(Arep* arep)
{
    auto& log = pn::testing::cmDoubles();
    std::lock_guard<std::mutex> g(log.lock);
    log.setIdle.push_back(arep);
    // A null arep is logged like any other; only the state change is skipped.
    if (arep)
        arep->cmrdrState = 1;
    return -1;
}

int CM_DropPendingCall(Arep* arep, uint32_t senderComponent)
{
    auto& log = pn::testing::cmDoubles();
    std::lock_guard<std::mutex> g(log.lock);
    log.dropped.emplace_back(arep, senderComponent);
    if (arep)
        arep->serverCallBuffer = nullptr;
    return 1;
}
