// Fuzz entry for the stand-in's request handling: two bytes of message type, then the body.
#include "Daemon.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static standin::Daemon daemon(*standin::roleByName("nsm"), 4);
    if (size < 2)
        return 0;
    const uint16_t type = uint16_t(data[0] << 8 | data[1]);
    // Exact size, so a read past the body is caught.
    std::unique_ptr<uint8_t[]> body(new uint8_t[size - 2]);
    std::copy(data + 2, data + size, body.get());
    daemon.handle(type, body.get(), size - 2);
    return 0;
}
