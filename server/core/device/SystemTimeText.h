// Texts of the system time object: the time-zone table by UTC offset, the offset's JSON
// text, the SNTP server names it accepts and the edit of timesyncd's configuration file.
// Pure functions. Any thread.
#pragma once

#include <string>
#include <string_view>

// The zone passed to timedatectl for an offset in hours: the offset times 100 in single
// precision, truncated, as a 16-bit number, selects a row; every other value (0 included,
// and offsets that are not finite) gives "Europe/London".
const char* timezoneName(float offset);
// "%+-2.2f": sign always, two decimals (+1.00, -3.50).
std::string timezoneOffsetText(float offset);
// The offset's text as "%f" reads it. Result: false when it does not read or is not finite.
bool readTimezoneOffset(const char* text, float& offset);
// Empty, a dotted IPv4 address or a host name (letters, digits, hyphens and dots), at most
// 15 characters: nothing that could add a line or a word to the file.
bool validSntpServer(std::string_view name);
// The poll interval written, limited to 16..2047 s.
int pollIntervalOf(int interval);
// The file with its first line holding "NTP" replaced by "NTP=<first> <second>" and its first
// line holding "PollIntervalMinSec" by "PollIntervalMinSec=<interval limited>"; a missing line
// is added at the end. Other lines stay as they are.
std::string editTimesyncdConf(std::string_view text, std::string_view first, std::string_view second, int interval);
