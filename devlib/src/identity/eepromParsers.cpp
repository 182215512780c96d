// EEPROM block and boot-state text parsers: bytes in, record fields out, nothing else.
#include "tvSwitch/identityParsers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tvswitch::identity {
namespace {

// Boot variables use bytes 4 to 25 for the image selector, boot count, MAC, serial number and
// hardware type, and bytes 26 to 29 for the CRC.
constexpr size_t kBootVarsRecord = 30;
// Eight 32-bit fields occupy bytes 4 to 35; the CRC is in bytes 48 to 51.
constexpr size_t kEnvironmentVarsRecord = 52;
constexpr size_t kBootStateBytes = 511;
constexpr size_t kBootStateValue = 50;

// Assembling single bytes makes the result independent of the host's byte order and alignment; the
// serial number at offset 18 is not on a 4-byte boundary.
uint32_t le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The first copy of a record whose CRC (its last four bytes) covers the bytes before it.
const uint8_t* firstValidCopy(std::span<const uint8_t> block, size_t recordSize)
{
    size_t usable = std::min(block.size(), kEepromBlockSize);
    // Copies lie back to back, and a remainder shorter than one record is never examined. For
    // 30-byte records the offsets are 0, 30, 60 and so on.
    for (size_t off = 0; off + recordSize <= usable; off += recordSize) {
        const uint8_t* rec = block.data() + off;
        unsigned int covered = static_cast<unsigned int>(recordSize - 4);
        if (crc32(0, rec, covered) == le32(rec + covered))
            return rec;
    }
    return nullptr;
}

// Value after key up to the end of its line, at most kBootStateValue characters.
bool valueAfter(std::string_view text, std::string_view key, std::string& value)
{
    size_t at = text.find(key);
    if (at == std::string_view::npos)
        return false;
    std::string_view rest = text.substr(at + key.size());
    // With no newline, find returns npos and the minimum falls back to the length limit; substr
    // then clips to what is left.
    rest = rest.substr(0, std::min(rest.find('\n'), kBootStateValue));
    value.assign(rest);
    return true;
}

} // namespace

// Nothing is written to out unless some copy has a matching CRC.
bool parseBootVars(std::span<const uint8_t> block, EepromData& out)
{
    const uint8_t* rec = firstValidCopy(block, kBootVarsRecord);
    if (!rec)
        return false;
    // The selector swaps the pair: 0 gives images 3 and 5, 1 gives 5 and 3. Any other value leaves
    // both fields as they were.
    switch (le32(rec + 4)) {
    case 0: out.bootImage = 3; out.altBootImage = 5; break;
    case 1: out.bootImage = 5; out.altBootImage = 3; break;
    default: break;
    }
    out.bootCount = static_cast<int>(le32(rec + 8));
    const uint8_t* mac = rec + 12;
    std::snprintf(out.macAddress, sizeof out.macAddress, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    // The 32 bits are read as signed, so 0xFFFFFFFF is printed as "-1".
    std::snprintf(out.serialNumber, sizeof out.serialNumber, "%li",
                  static_cast<long>(static_cast<int32_t>(le32(rec + 18))));
    out.hwType = static_cast<int>(le32(rec + 22));
    return true;
}

bool parseEnvironmentVars(std::span<const uint8_t> block, EepromData& out)
{
    const uint8_t* rec = firstValidCopy(block, kEnvironmentVarsRecord);
    if (!rec)
        return false;
    // The order here is the order of the words in the record: foType at byte 4, pwr1SupplyType at
    // byte 8, up to serialPortSupported at byte 32. Reordering this list would assign values to
    // the wrong fields.
    unsigned int* fields[] = {&out.foType,  &out.pwr1SupplyType, &out.pwr2SupplyType, &out.ioType,
                              &out.relayType, &out.sdSupported,  &out.dipSupported,   &out.serialPortSupported};
    for (size_t i = 0; i < std::size(fields); ++i)
        *fields[i] = le32(rec + 4 + 4 * i);
    return true;
}

// Fields are stored as they are found, so a missing key leaves the earlier ones written: without
// "serial=", macAddress is already set.
BootStateResult parseBootStateText(std::span<const uint8_t> bytes, EepromData& out)
{
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kBootStateBytes));
    // Cutting at the first NUL keeps keys that might stand behind the end of the text from being
    // matched.
    text = text.substr(0, text.find('\0'));

    std::string value;
    if (!valueAfter(text, "ethaddr=", value))
        return BootStateResult::noEthaddr;
    std::snprintf(out.macAddress, sizeof out.macAddress, "%s", value.c_str());
    if (!valueAfter(text, "serial=", value))
        return BootStateResult::noSerial;
    std::snprintf(out.serialNumber, sizeof out.serialNumber, "%s", value.c_str());

    struct Number {
        std::string_view key;
        BootStateResult missing;
        void (*store)(EepromData&, long);
    };
    // The order decides which missing key is reported when several are absent. The lambdas capture
    // nothing, so they convert to plain function pointers and the table can be constexpr.
    static constexpr Number kNumbers[] = {
        {"hwtype=", BootStateResult::noHwtype, [](EepromData& e, long v) { e.hwType = static_cast<int>(v); }},
        {"fotype=", BootStateResult::noFotype, [](EepromData& e, long v) { e.foType = static_cast<unsigned>(v); }},
        {"reserved0=", BootStateResult::noReserved0, [](EepromData& e, long v) { e.hwVersion = static_cast<int>(v); }},
    };
    for (const Number& n : kNumbers) {
        if (!valueAfter(text, n.key, value))
            return n.missing;
        // Conversion stops at the first character that is not a digit, and a value without digits
        // is stored as 0.
        n.store(out, std::strtol(value.c_str(), nullptr, 10));
    }
    return BootStateResult::ok;
}

const char* bootStateError(BootStateResult result)
{
    switch (result) {
    case BootStateResult::ok: return "";
    case BootStateResult::noEthaddr: return "Error reading ethaddr from EEPROM!";
    case BootStateResult::noSerial: return "Error reading serial from EEPROM!";
    default: return "Error reading hwtype from EEPROM!";
    }
}

// Skips white space, then takes an optional sign and digits; what follows is ignored. A text of "
// 42" plus a newline gives 42, while "-5", "abc" and empty input all give 0, meaning no usable
// pid.
int parsePid(std::span<const uint8_t> bytes)
{
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min<size_t>(bytes.size(), 50));
    text = text.substr(0, text.find('\0'));
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Testing after each digit keeps value far below the long long limit however many digits
        // follow; 2147483648 is already refused.
        if (value > 0x7fffffff)
            return 0;
    }
    // A pid of 0 or below would signal a process group or every process.
    return negative ? 0 : static_cast<int>(value);
}

bool HwStringScanner::feed(std::span<const uint8_t> chunk)
{
    // Once found, the result sticks: later chunks are ignored and the offset stays.
    if (offset_ >= 0)
        return true;
    std::string joined(reinterpret_cast<const char*>(carry_), carried_);
    joined.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    size_t at = joined.find(kNeedle);
    if (at != std::string::npos) {
        // joined begins carried_ bytes before this chunk. With 1024 bytes consumed, 10 carried and
        // a match at index 4, the offset is 1018.
        offset_ = consumed_ - static_cast<long long>(carried_) + static_cast<long long>(at);
        return true;
    }
    consumed_ += static_cast<long long>(chunk.size());
    // The tail is taken from joined, not from chunk, so even chunks shorter than the carry buffer
    // add up to a match.
    carried_ = std::min(joined.size(), sizeof carry_);
    std::memcpy(carry_, joined.data() + joined.size() - carried_, carried_);
    return false;
}

} // namespace tvswitch::identity
