// Fuzz entry for the stand-ins' request handling, every role: one byte choosing the role, two
// bytes of message type, then the body. State carries over from input to input.
#include "Daemon.h"

#include <array>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::array<standin::Daemon, 6> daemons = {
        standin::Daemon(*standin::roleByName("nsm"), 4),  standin::Daemon(*standin::roleByName("mstp"), 4),
        standin::Daemon(*standin::roleByName("802.1x"), 4), standin::Daemon(*standin::roleByName("mrp"), 4),
        standin::Daemon(*standin::roleByName("lacp"), 4), standin::Daemon(*standin::roleByName("rmon"), 4),
    };
    if (size < 3)
        return 0;
    standin::Daemon& daemon = daemons[data[0] % daemons.size()];
    const uint16_t type = uint16_t(data[1] << 8 | data[2]);
    // Exact size, so a read past the body is caught.
    std::unique_ptr<uint8_t[]> body(new uint8_t[size - 3]);
    std::copy(data + 3, data + size, body.get());
    daemon.handle(type, body.get(), size - 3);
    return 0;
}
