// libFuzzer target for MRP_Api_T_receiveFrame: a manager on ports 0/1 and a client on
// ports 2/3 (VLAN 5), fed a sequence of records: [port][reported VLAN][length][frame],
// or [0xFF][ms] for a tick. Each input starts from a fresh engine.
#include "EngineFixture.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EngineFixture f;
    f.stack->trace.sink = [](int, const char*) {};
    f.platform.linkState[0] = f.platform.linkState[1] = f.platform.linkState[2] = 1;
    f.startEnabled();
    f.createManager(testUuid(1), 0, 1, 0, MrpManagerParams{.reactOnLinkChange = uint8_t(size & 1)});
    f.createClient(testUuid(2), 2, 3, 5);
    size_t at = 0;
    while (at + 2 <= size) {
        uint8_t port = data[at];
        if (port == 0xFF) {
            MRP_Api_T_tick(*f.stack, data[at + 1]);
            at += 2;
            continue;
        }
        if (at + 3 > size)
            break;
        uint16_t vlan = data[at + 1];
        size_t length = data[at + 2];
        at += 3;
        if (length > size - at)
            length = size - at;
        // An exact copy, so a read beyond the frame is caught.
        std::vector<uint8_t> frame(data + at, data + at + length);
        MRP_Api_T_receiveFrame(*f.stack, uint16_t(port & 0x0F), vlan, frame.empty() ? nullptr : frame.data(),
                               uint16_t(length));
        at += length;
        f.platform.clear();
    }
    return 0;
}
