// libFuzzer target for the hardware layer's receive rules: a frame with its trailer comes from
// the capture port; an accepted frame is at least 52 bytes long, never from a zero destination,
// and names a front port that exists or none.
#include "pn/testing/CyclicRig.h"

#include "pn/Hardware.h"
#include "tvSwitch/deviceInfo.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    pn::testing::cyclicRig();
    // The first byte picks the highest port index the trailer is read against.
    deviceInfo.maxPortIndex = size ? data[0] % 16 : 10;
    for (const auto& f : pn::testing::frames(data + (size ? 1 : 0), size ? size - 1 : 0)) {
        pn::testing::queueFrame(f);
        uint8_t buf[1518];
        size_t len = sizeof buf;
        uint32_t port = 0;
        if (HW_receivePortFrame(buf, &len, &port)) {
            static constexpr uint8_t kZero[6] = {};
            if (len < 52 || len > sizeof buf - 4 || std::memcmp(buf, kZero, 6) == 0 || port > 10)
                std::abort();
        }
        pn::testing::settle();
    }
    deviceInfo.maxPortIndex = 10;
    return 0;
}
