// Fuzz target: an EEPROM file image through both block parsers.
#include "tvSwitch/identityParsers.h"

#include <cstdlib>
#include <cstring>

using namespace tvswitch::identity;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::span<const uint8_t> all(data, size);
    EepromData e{};
    // The whole input as one block, then the two blocks at their file offsets.
    (void)parseBootVars(all, e);
    (void)parseEnvironmentVars(all, e);
    if (size > kBootVarsOffset)
        (void)parseBootVars(all.subspan(kBootVarsOffset), e);
    if (size > kEnvironmentVarsOffset)
        (void)parseEnvironmentVars(all.subspan(kEnvironmentVarsOffset), e);
    if (!std::memchr(e.macAddress, 0, sizeof e.macAddress) || !std::memchr(e.serialNumber, 0, sizeof e.serialNumber))
        std::abort();
    return 0;
}
