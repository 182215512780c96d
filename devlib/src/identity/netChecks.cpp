// MAC text parser and the IPv4 address/gateway/mask check the IP settings rely on.
#include "tvSwitch/deviceInfo.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

bool contiguous(uint32_t mask)
{
    // No 1 may follow a 0 when scanning from the most significant bit.
    uint32_t inverted = ~mask;
    return (inverted & (inverted + 1)) == 0;
}

// Host part neither 0 nor all ones.
bool usableHost(uint32_t value, uint32_t mask)
{
    // Masks of 31 and 32 bits leave no usable host, so every address fails with them.
    uint32_t host = value & ~mask;
    return host != 0 && host != ~mask;
}

} // namespace

extern "C" int string_to_ethaddr(const char* text, unsigned char* bytes)
{
    // The exact length makes the fixed positions below valid to read.
    if (!text || std::strlen(text) != 17) {
        if (bytes)
            std::memset(bytes, 0, 6);
        return -1;
    }
    for (int pos : {2, 5, 8, 11, 14})
        if (text[pos] != ':')
            return -1;
    if (!bytes)
        return -1;
    for (int i = 0; i < 6; ++i) {
        char group[3] = {text[3 * i], text[3 * i + 1], '\0'};
        bytes[i] = static_cast<unsigned char>(std::strtoul(group, nullptr, 16));
    }
    return 0;
}

// Results: 0 accepted, 1 address, 2 mask, 3 gateway, 4 different networks. A zero address or
// gateway means not set and skips its checks.
extern "C" int tvSwitchTestIpConfigurationUnsignedLong(unsigned long address, unsigned long gateway,
                                                       unsigned long mask, int hostOrder)
{
    auto ip = static_cast<uint32_t>(address);
    auto gw = static_cast<uint32_t>(gateway);
    auto m = static_cast<uint32_t>(mask);
    if (hostOrder == 0) {
        ip = ntohl(ip);
        gw = ntohl(gw);
        m = ntohl(m);
    }
    if (ip != 0) {
        if (!contiguous(m))
            return 2;
        if (!usableHost(ip, m))
            return 1;
    }
    if (gw == 0)
        return 0;
    if (!contiguous(m))
        return 2;
    if (!usableHost(gw, m))
        return 3;
    if (ip == 0)
        return 0;
    return ((ip ^ gw) & m) != 0 ? 4 : 0;
}

extern "C" int tvSwitchTestIpConfigurationString(const char* address, const char* gateway, const char* mask)
{
    // inet_network returns host order, hence the 1 below, and reports bad text as all ones, the
    // same value used for null.
    auto parse = [](const char* text) -> unsigned long {
        return text ? static_cast<uint32_t>(inet_network(text)) : 0xFFFFFFFFu;
    };
    return tvSwitchTestIpConfigurationUnsignedLong(parse(address), parse(gateway), parse(mask), 1);
}
