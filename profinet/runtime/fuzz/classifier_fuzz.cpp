// libFuzzer target for the receive path: each record is a frame with its trailer, received by the
// classifier from the capture port and, when it is cyclic, accepted or dropped by CPM against one
// running consumer. No message may be lost: the pool is whole after every input.
#include "pn/testing/CyclicRig.h"

#include "pn/Classifier.h"
#include "pn/testing/AppFake.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Drep* drep = pn::testing::cyclicRig();
    // The first byte picks the enable flags and the first port's link.
    auto& app = pn::testing::appFake();
    app.enableFlags = size ? data[0] & 3 : 3;
    app.link[0] = size && (data[0] & 4) ? 2 : 1;
    StackMessage* held = nullptr;
    for (const auto& f : pn::testing::frames(data + (size ? 1 : 0), size ? size - 1 : 0)) {
        pn::testing::queueFrame(f);
        LMPM_ClassifyFrame(drep, &held);
        pn::testing::settle();
    }
    if (held)
        MSG_Free(&held);
    if (MSG_FreeCount() != kMsgPoolBuffers)
        std::abort();
    return 0;
}
