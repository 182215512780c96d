// Fuzz target: boot-state tool output through its text parser.
#include "tvSwitch/identityParsers.h"

#include <cstdlib>
#include <cstring>

using namespace tvswitch::identity;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    EepromData e{};
    BootStateResult r = parseBootStateText({data, size}, e);
    // The record starts zeroed, so a field without a NUL means the parser filled it to its last
    // byte.
    if (!std::memchr(e.macAddress, 0, sizeof e.macAddress) || !std::memchr(e.serialNumber, 0, sizeof e.serialNumber))
        std::abort();
    (void)bootStateError(r);
    (void)parsePid({data, size});
    // Two halves exercise the bytes carried between chunks; an input of 1 byte gives an empty
    // first chunk.
    HwStringScanner s;
    (void)s.feed({data, size / 2});
    (void)s.feed({data + size / 2, size - size / 2});
    return 0;
}
