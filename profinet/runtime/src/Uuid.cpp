// UUID generation, comparison, byte order and text form. Generation reads the wall clock so that
// UUIDs made after a restart differ from those made before it.
#include "pn/Uuid.h"

#include "pn/LogBook.h"
#include "tvSwitch/ByteCursor.h"
#include "tvSwitch/seams/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

// Makes UUIDs from the wall clock and a process-wide counter, and converts them between the
// in-memory struct, 16 wire bytes and the 36-character text form. The struct holds its multi-byte
// fields as integers, and each conversion works field by field on them. The counter is the one
// piece of mutable shared state; it is atomic, so concurrent creators draw different counts.
std::atomic<uint32_t> uuidCounter{0};
constexpr size_t kWireSize = 16;

uint32_t wallMs()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(tvswitch::clockSource().wall().time_since_epoch());
    // Keeps the low 32 bits of the milliseconds, so the value wraps after 2^32 ms, about 49.7
    // days.
    return static_cast<uint32_t>(ms.count());
}

uint32_t swap32(uint32_t v) { return __builtin_bswap32(v); }
uint16_t swap16(uint16_t v) { return __builtin_bswap16(v); }

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads n hex digits at text; false on a non-digit.
bool hexField(const char* text, int n, uint32_t* out)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        int d = hexValue(text[i]);
        if (d < 0)
            return false;
        // Each digit shifts the value by four bits: "1f" gives 1, then 1 * 16 + 15 = 31. Eight
        // digits fill the 32 bits, so a larger n would lose the leading ones.
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
}

} // namespace

void UUID_Create(Uuid* uuid, const uint8_t mac[6])
{
    uint32_t t1 = wallMs();
    const uint32_t t2 = wallMs();
    // Keeps UUIDs from the same millisecond apart: at clock value 1000, counts 1 and 2 give 1001
    // and 1002.
    t1 += ++uuidCounter;
    uuid->timeLow = t1;
    uuid->timeMid = static_cast<uint16_t>(t2);
    // For t2 = 0xABCD1234, timeMid takes 0x1234 and v becomes 0x1BCD: the top nibble gives way to
    // version 1.
    uint16_t v = static_cast<uint16_t>(((t2 >> 16) & 0x0FFF) | 0x1000);
    uuid->clockSeqHiAndReserved = 0x80;
    uuid->clockSeqLow = 0;
    if (mac)
        std::memcpy(uuid->node, mac, 6);
    else
        std::memset(uuid->node, 0, 6);
    uuid->timeHiAndVersion = static_cast<uint16_t>((v & 0xF000) | ((v & 0x000F) << 8) | ((v >> 8) & 0x00F0) | (v & 0x000F));
}

int UUID_IsNil(const Uuid* uuid)
{
    static const Uuid nil{};
    return UUID_Equal(uuid, &nil);
}

// Compares raw memory, so both sides must be in the same byte order.
int UUID_Equal(const Uuid* a, const Uuid* b) { return std::memcmp(a, b, sizeof(Uuid)) == 0 ? 1 : 0; }

void UUID_ToLittleEndian(Uuid* out, const Uuid* in) { *out = *in; }

void UUID_ToBigEndian(Uuid* out, const Uuid* in)
{
    // Works on a local copy and stores it last, so out and in may be the same object. A timeLow of
    // 0x0A0B0C0D becomes 0x0D0C0B0A; the single-byte fields need no swap.
    Uuid r = *in;
    r.timeLow = swap32(in->timeLow);
    r.timeMid = swap16(in->timeMid);
    r.timeHiAndVersion = swap16(in->timeHiAndVersion);
    *out = r;
}

void UUID_FromWire(Uuid* out, const uint8_t* wire)
{
    // The order of the reads fixes the layout (timeLow at 0, timeMid at 4, timeHiAndVersion at 6,
    // the clock bytes at 8 and 9, node at 10) and must match UUID_ToWire.
    tvswitch::ByteReader in(wire, kWireSize);
    out->timeLow = in.u32();
    out->timeMid = in.u16();
    out->timeHiAndVersion = in.u16();
    out->clockSeqHiAndReserved = in.u8();
    out->clockSeqLow = in.u8();
    in.bytes(out->node, 6);
}

void UUID_ToWire(uint8_t* wire, const Uuid* in)
{
    tvswitch::ByteWriter out(wire, kWireSize);
    out.u32(in->timeLow);
    out.u16(in->timeMid);
    out.u16(in->timeHiAndVersion);
    out.u8(in->clockSeqHiAndReserved);
    out.u8(in->clockSeqLow);
    out.bytes(in->node, 6);
}

void UUID_ToString(const Uuid* u, char* text)
{
    std::snprintf(text, kUuidTextLength + 1, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(u->timeLow), u->timeMid, u->timeHiAndVersion, u->clockSeqHiAndReserved,
                  u->clockSeqLow, u->node[0], u->node[1], u->node[2], u->node[3], u->node[4], u->node[5]);
}

int UUID_FromString(const char* text, Uuid* uuid)
{
    // Null or empty text is valid input and yields the nil UUID with result 1.
    if (!text || !*text) {
        std::memset(uuid, 0, sizeof *uuid);
        return 1;
    }
    // The length test comes first, so the dash positions are read only in text known to be long
    // enough.
    if (strnlen(text, kUuidTextLength + 1) != kUuidTextLength || text[8] != '-' || text[13] != '-' ||
        text[18] != '-' || text[23] != '-') {
        TRACE_Line(475);
        return 0;
    }
    // Digit by digit: a scanf conversion would also take signs, blanks and "0x".
    uint32_t timeLow, timeMid, timeHi, seqHi, seqLow, node[6];
    bool ok = hexField(text, 8, &timeLow) && hexField(text + 9, 4, &timeMid) && hexField(text + 14, 4, &timeHi) &&
              hexField(text + 19, 2, &seqHi) && hexField(text + 21, 2, &seqLow);
    for (int i = 0; ok && i < 6; ++i)
        ok = hexField(text + 24 + 2 * i, 2, &node[i]);
    if (!ok) {
        TRACE_Line(488);
        return 0;
    }
    // Written only after every field has parsed, so a rejected text leaves the caller's UUID as it
    // was.
    uuid->timeLow = timeLow;
    uuid->timeMid = static_cast<uint16_t>(timeMid);
    uuid->timeHiAndVersion = static_cast<uint16_t>(timeHi);
    uuid->clockSeqHiAndReserved = static_cast<uint8_t>(seqHi);
    uuid->clockSeqLow = static_cast<uint8_t>(seqLow);
    for (int i = 0; i < 6; ++i)
        uuid->node[i] = static_cast<uint8_t>(node[i]);
    return 1;
}

void UUID_MakeObjectUuid(const Uuid* templ, Uuid* out, uint16_t instance, uint16_t deviceId, uint16_t vendorId)
{
    if (templ)
        *out = *templ;
    else
        std::memset(out, 0, sizeof *out);
    // From here on the clock bytes and the whole node are overwritten, so the template contributes
    // only its three time fields.
    out->clockSeqHiAndReserved = 0x82;
    out->clockSeqLow = 0x71;
    const uint16_t words[3] = {instance, deviceId, vendorId};
    for (int i = 0; i < 3; ++i) {
        // High byte first whatever the host order: instance 1, device 0x0203 and vendor 0x0405
        // give node 00 01 02 03 04 05.
        out->node[2 * i] = static_cast<uint8_t>(words[i] >> 8);
        out->node[2 * i + 1] = static_cast<uint8_t>(words[i]);
    }
}
