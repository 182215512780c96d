// Address texts of the IP configuration: the normaliser of request addresses and the reader
// of the kernel's route table. Pure functions over text, except readDefaultGateway, which
// reads "/proc/net/route". Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Rewrites a dotted address without leading zeros (010.001.000.005 gives 10.1.0.5, an empty
// group gives 0: 192.168..1 gives 192.168.0.1), at most 15 characters. Nothing else is checked.
// Result: 0, or -1 for a text longer than 15 characters or one with a character other than a
// digit or '.' (out unchanged).
int normalizeIpAddress(std::string_view text, std::string& out);
// Exactly four groups of decimal digits, each 0..255, without leading zeros.
bool isDottedQuad(std::string_view text);
// The four bytes of a dotted quad, first byte first; none when the text is not one.
std::optional<std::array<uint8_t, 4>> dottedQuadBytes(std::string_view text);
// One line of "/proc/net/route" after its heading: interface, then destination and gateway
// in hex. Result: the gateway (the address's bytes in memory order, as the kernel prints them)
// when the destination is 0 and the gateway is not, else none.
std::optional<uint32_t> defaultGatewayOf(std::string_view line);
// The address in memory order as dotted text.
std::string dottedText(uint32_t address);
// The first default route's gateway in "/proc/net/route" (whatever its interface), or
// "0.0.0.0" when there is none or the file cannot be read.
std::string readDefaultGateway();
