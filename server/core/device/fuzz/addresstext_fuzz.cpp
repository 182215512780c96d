// Fuzz target: the address and time texts a request or the kernel hands the device objects:
// the IP normaliser and dotted-quad test, one route-table line, the SNTP server check and the
// time-zone offset. Each result is checked against what the functions promise.
#include "IpAddressText.h"
#include "SystemTimeText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string normal;
    if (normalizeIpAddress(text, normal) == 0) {
        if (normal.size() > 15 || normal.find_first_not_of("0123456789.") != std::string::npos)
            std::abort();
        if (auto bytes = dottedQuadBytes(normal); bytes && !isDottedQuad(normal))
            std::abort();
    }
    if (auto gateway = defaultGatewayOf(text); gateway && *gateway == 0)
        std::abort();
    if (validSntpServer(text) && text.find_first_of(" \t\r\n=#") != std::string::npos)
        std::abort();
    float offset = 0;
    std::string terminated = text.substr(0, text.find('\0'));
    if (readTimezoneOffset(terminated.c_str(), offset))
        timezoneName(offset);
    return 0;
}
