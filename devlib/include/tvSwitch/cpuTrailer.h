// The 4-byte trailer between the CPU and the switch chip, as both daemons and the data plane
// read it: on send it directs a frame out of one switch port (or, all zero, leaves it to the
// switch's own tables); on receive it names the ingress port. Pure code, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tvswitch {

inline constexpr size_t kCpuTrailerSize = 4;
inline constexpr uint8_t kTrailerDirected = 0x80;     // byte 0 bit 7: a directed send / a valid trailer
inline constexpr uint8_t kTrailerByte2 = 0xE0;        // byte 2 of a PROFINET send
inline constexpr uint8_t kTrailerByte2Bridge = 0xF0;  // byte 2 for 01:80:C2 destinations (and every MRP send)
inline constexpr int kTrailerHighestPort = 14;        // byte 0 carries ports 8 + 0..6

using CpuTrailer = std::array<uint8_t, kCpuTrailerSize>;

// The trailer for the CPU port: the switch forwards by its tables.
inline constexpr CpuTrailer kCpuPortTrailer{0, 0, 0, 0};

// 01:80:C2:xx:xx:xx, the IEEE bridge-group addresses (LLDP among them).
constexpr bool isBridgeGroupAddress(const uint8_t* destination)
{
    return destination[0] == 0x01 && destination[1] == 0x80 && destination[2] == 0xC2;
}

// Out of switch port p: ports 0..7 in byte 1, 8..14 in byte 0's low bits. Result: none for
// a port outside 0..14.
constexpr std::optional<CpuTrailer> directedTrailer(int switchPort, uint8_t byte2)
{
    if (switchPort < 0 || switchPort > kTrailerHighestPort)
        return std::nullopt;
    if (switchPort < 8)
        return CpuTrailer{kTrailerDirected, uint8_t(1u << switchPort), byte2, 0};
    return CpuTrailer{uint8_t(kTrailerDirected | (1u << (switchPort - 8))), 0, byte2, 0};
}

// The ingress switch port of a received trailer: the little-endian word's bits from 8 up,
// masked to (highest + 1) bits. Result: none when byte 0 bit 7 is clear or the port is above
// highestPortIndex (the switch never names such a port).
constexpr std::optional<int> trailerIngressPort(const uint8_t* trailer, int highestPortIndex)
{
    if (!(trailer[0] & kTrailerDirected) || highestPortIndex < 0 || highestPortIndex > 23)
        return std::nullopt;
    const uint32_t word = uint32_t(trailer[0]) | uint32_t(trailer[1]) << 8 | uint32_t(trailer[2]) << 16 |
                          uint32_t(trailer[3]) << 24;
    const uint32_t port = (word >> 8) & ((1u << (highestPortIndex + 1)) - 1);
    if (port > uint32_t(highestPortIndex))
        return std::nullopt;
    return int(port);
}

} // namespace tvswitch
