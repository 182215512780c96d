// Texts of the system time object. The server names were checked before they get here, so
// the edit only places them; it never builds an edit expression from them.
#include "SystemTimeText.h"

#include "Format.h"
#include "IpAddressText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

struct Zone {
    int offset100;
    const char* name;
};

constexpr Zone kZones[] = {
    {-1100, "Pacific/Pago_Pago"},
    {-1000, "Pacific/Honolulu"},
    {-950, "Pacific/Marquesas"},
    {-900, "America/Anchorage"},
    {-800, "America/Los_Angeles"},
    {-700, "America/Denver"},
    {-600, "America/Chicago"},
    {-500, "America/New_York"},
    {-400, "America/Halifax"},
    {-350, "America/St_Johns"},
    {-300, "America/Argentina/Buenos_Aires"},
    {-200, "America/Noronha"},
    {-100, "Atlantic/Azores"},
    {100, "Europe/Berlin"},
    {200, "Europe/Athens"},
    {300, "Europe/Moscow"},
    {350, "Asia/Tehran"},
    {400, "Asia/Dubai"},
    {450, "Asia/Kabul"},
    {500, "Indian/Maldives"},
    {550, "Asia/Kolkata"},
    {575, "Asia/Kathmandu"},
    {600, "Asia/Almaty"},
    {630, "Indian/Cocos"},
    {700, "Asia/Bangkok"},
    {800, "Asia/Hong_Kong"},
    {875, "Australia/Eucla"},
    {900, "Asia/Tokyo"},
    {950, "Australia/Adelaide"},
    {1000, "Australia/Sydney"},
    {1050, "Australia/Lord_Howe"},
    {1100, "Pacific/Norfolk"},
    {1200, "Pacific/Fiji"},
};

// Used for offset 0, which has no row of its own, and for an offset not in the table.
constexpr const char* kDefaultZone = "Europe/London";
constexpr size_t kServerMax = 15;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Labels of letters, digits and hyphens, not beginning or ending with a hyphen.
bool validHostName(std::string_view name)
{
    // Counts the characters since the last dot, so 0 means an empty label, as in a..b.
    size_t label = 0;
    char previous = '.';
    for (char c : name) {
        if (c == '.') {
            if (label == 0 || previous == '-')
                return false;
            label = 0;
        } else if (isLetter(c) || isDigit(c) || (c == '-' && label > 0)) {
            ++label;
        } else {
            return false;
        }
        previous = c;
    }
    // The last label has no dot behind it to trigger the test in the loop, so ntp. and ntp- are
    // caught here.
    return label > 0 && previous != '-';
}

// Replaces the first line that holds key, or adds the line at the end.
void setLine(std::string& text, std::string_view key, const std::string& line)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t length = (end == std::string::npos ? text.size() : end) - start;
        // The key may stand anywhere in the line. That finds commented settings, and it makes the
        // first line containing the key the one replaced.
        if (std::string_view(text).substr(start, length).find(key) != std::string_view::npos) {
            text.replace(start, length, line);
            return;
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    text += line + "\n";
}

} // namespace

const char* timezoneName(float offset)
{
    float scaled = offset * 100.0f;
    // Converting such a value to int32_t would be undefined, so it is sorted out before the cast.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 2147483648.0f)
        return kDefaultZone;
    // Cuts towards zero, then keeps 16 bits: 100.9 gives 100.
    auto key = static_cast<int16_t>(static_cast<int32_t>(scaled));
    for (const Zone& zone : kZones)
        if (zone.offset100 == key)
            return zone.name;
    return kDefaultZone;
}

std::string timezoneOffsetText(float offset)
{
    return formatText("%+-2.2f", static_cast<double>(offset));
}

bool readTimezoneOffset(const char* text, float& offset)
{
    float value = 0;
    // offset is left untouched on failure.
    if (text == nullptr || std::sscanf(text, "%f", &value) != 1 || !std::isfinite(value))
        return false;
    offset = value;
    return true;
}

bool validSntpServer(std::string_view name)
{
    if (name.empty())
        return true;
    if (name.size() > kServerMax)
        return false;
    // A name of digits and dots only must be a full address; otherwise 1.2.3 would pass as a host
    // name.
    bool numeric = true;
    for (char c : name)
        numeric = numeric && (isDigit(c) || c == '.');
    return numeric ? isDottedQuad(name) : validHostName(name);
}

int pollIntervalOf(int interval)
{
    // Limits to 16 to 2047: 5 becomes 16, 4000 becomes 2047.
    return interval < 16 ? 16 : (interval > 2047 ? 2047 : interval);
}

std::string editTimesyncdConf(std::string_view text, std::string_view first, std::string_view second, int interval)
{
    std::string result(text);
    // An empty second name leaves a blank at the end of the line.
    setLine(result, "NTP", "NTP=" + std::string(first) + " " + std::string(second));
    setLine(result, "PollIntervalMinSec", "PollIntervalMinSec=" + std::to_string(pollIntervalOf(interval)));
    return result;
}
