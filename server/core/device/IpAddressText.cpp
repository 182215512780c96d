// Address texts of the IP configuration. The route reader accepts only the table's own form
// (hex words of at most 8 digits), so a line it does not know is skipped, never guessed at.
#include "IpAddressText.h"

#include "ServerPaths.h"

#include <arpa/inet.h>

#include <array>
#include <fstream>

namespace {

constexpr size_t kAddressMax = 15;
constexpr size_t kRouteLineMax = 255;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The next blank-separated word of line from at, or an empty view at the end.
std::string_view nextWord(std::string_view line, size_t& at)
{
    while (at < line.size() && isBlank(line[at]))
        ++at;
    size_t start = at;
    while (at < line.size() && !isBlank(line[at]))
        ++at;
    // at now stands behind the word, so the next call reads the next column. At the end of the
    // line start equals line.size(), which substr answers with an empty view.
    return line.substr(start, at - start);
}

std::optional<uint32_t> hexWord(std::string_view word)
{
    // Eight hex digits fill exactly 32 bits, so the shift below loses nothing.
    if (word.empty() || word.size() > 8)
        return std::nullopt;
    uint32_t value = 0;
    for (char c : word) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

} // namespace

int normalizeIpAddress(std::string_view text, std::string& out)
{
    if (text.size() > kAddressMax)
        return -1;
    std::string result;
    bool leading = true;  // still before the group's first non-zero digit
    for (char c : text) {
        if (c == '.') {
            // No non-zero digit was kept in this group, so "000" and an empty group both need
            // their one 0 here.
            if (leading)
                result += '0';
            result += '.';
            leading = true;
        } else if (c >= '0' && c <= '9') {
            if (leading && c == '0')
                continue;
            leading = false;
            result += c;
        } else {
            return -1;
        }
    }
    if (leading)
        result += '0';
    // Filling empty groups can lengthen the text: 15 dots grow to 31 characters before the cut.
    // out is written only here, after the last refusal.
    out = result.substr(0, kAddressMax);
    return 0;
}

std::optional<std::array<uint8_t, 4>> dottedQuadBytes(std::string_view text)
{
    std::array<uint8_t, 4> bytes{};
    size_t group = 0;
    size_t at = 0;
    while (true) {
        size_t start = at;
        unsigned value = 0;
        // Stops after three digits, so value stays at most 999; the fourth digit of "1234" then
        // fails the check for a dot or the end.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3)
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        size_t digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        bytes[group++] = static_cast<uint8_t>(value);
        // Returning at the fourth group also keeps group inside the array.
        if (group == 4)
            return at == text.size() ? std::optional(bytes) : std::nullopt;
        if (at >= text.size() || text[at] != '.')
            return std::nullopt;
        ++at;
    }
}

bool isDottedQuad(std::string_view text)
{
    return dottedQuadBytes(text).has_value();
}

std::optional<uint32_t> defaultGatewayOf(std::string_view line)
{
    size_t at = 0;
    // The interface name is only skipped; an empty word means a blank line.
    if (nextWord(line, at).empty())
        return std::nullopt;
    auto destination = hexWord(nextWord(line, at));
    auto gateway = hexWord(nextWord(line, at));
    if (!destination || !gateway || *destination != 0 || *gateway == 0)
        return std::nullopt;
    return gateway;
}

std::string dottedText(uint32_t address)
{
    in_addr value{};
    // No byte swap: on a little-endian machine 0101A8C0 lies in memory as C0 A8 01 01, which
    // prints as 192.168.1.1.
    value.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

std::string readDefaultGateway()
{
    std::ifstream table(serverPath("/proc/net/route"));
    std::string line;
    // Drops the heading, so a route on the first line is never considered.
    if (!std::getline(table, line))
        return "0.0.0.0";
    while (std::getline(table, line)) {
        if (line.size() > kRouteLineMax)
            continue;
        if (auto gateway = defaultGatewayOf(line))
            return dottedText(*gateway);
    }
    return "0.0.0.0";
}
