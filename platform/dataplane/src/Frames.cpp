// CPU-port trailer and tag codecs. A trailer is read only from frames whose EtherType is one
// the daemons send raw; everything else from eth0 is the kernel's and passes whole.
#include "tvDataplane/Frames.h"

#include <algorithm>
#include <array>

namespace tvdp {

namespace {
// Indexed by the value of Drop, so the order here must follow the enumerators. A new kind needs
// its name at the same position.
constexpr std::array<const char*, kDropKinds> kDropNames = {
    "runt", "badTrailer", "noSuchPort", "linkDown", "portState", "vlan", "rmuBad", "rmuInjected", "sendFailed", "oversize"};
constexpr std::array<uint16_t, 4> kTrailerTypes = {0x8892, 0x88CC, 0x88E3, kEtherTypeRmu};
} // namespace

const char* dropName(Drop d) { return kDropNames[static_cast<size_t>(d)]; }

bool isVlanTpid(uint16_t tpid) { return tpid == 0x8100 || tpid == 0x88A8 || tpid == 0x9100; }

// Looks behind one tag only: a double-tagged frame yields the inner TPID. Frames too short to hold
// the type yield 0.
uint16_t innerEtherType(std::span<const uint8_t> frame)
{
    if (frame.size() < kHeaderLength)
        return 0;
    uint16_t type = be16(frame, 12);
    if (!isVlanTpid(type))
        return type;
    return frame.size() < kHeaderLength + kTagLength ? 0 : be16(frame, 16);
}

bool carriesTrailer(uint16_t etherType)
{
    return std::find(kTrailerTypes.begin(), kTrailerTypes.end(), etherType) != kTrailerTypes.end();
}

CpuFrame decodeFromCpu(std::span<const uint8_t> frame)
{
    CpuFrame out;
    if (frame.size() < kHeaderLength)
        return out;
    // The library's RMU requests end in 0xFF bytes, not a trailer.
    if (be16(frame, 12) == kEtherTypeRmu) {
        out.kind = CpuKind::rmuRequest;
        out.length = frame.size();
        return out;
    }
    // The type behind a tag decides, so a tagged daemon frame has its trailer read as well.
    if (!carriesTrailer(innerEtherType(frame))) {
        out.kind = CpuKind::ingressCpu;
        out.length = frame.size();
        return out;
    }
    if (frame.size() < kHeaderLength + kTrailerLength)
        return out;
    size_t at = frame.size() - kTrailerLength;
    uint8_t t0 = frame[at], t1 = frame[at + 1], t2 = frame[at + 2], t3 = frame[at + 3];
    // The length leaves out the trailer from here on, even when the trailer turns out to be bad.
    out.length = at;
    // An all-zero trailer asks for no port, so the frame enters the switch at the CPU port like
    // the kernel's own.
    if ((t0 | t1 | t2 | t3) == 0) {
        out.kind = CpuKind::ingressCpu;
        return out;
    }
    // Byte 2: the top three bits, plus 0x10 for a bridge-group frame.
    if ((t0 & 0x80) && (t2 & 0xEF) == 0xE0 && t3 == 0) {
        // The low seven bits of byte 0 are ports 8..14 and byte 1 is ports 0..7. 80 06 E0 00 names
        // ports 1 and 2; 81 00 F0 00 names port 8 for a bridge-group frame.
        out.kind = CpuKind::directed;
        out.portVector = t1 | static_cast<uint32_t>(t0 & 0x7F) << 8;
        return out;
    }
    out.reason = Drop::badTrailer;
    return out;
}

// Short frames are filled with zeros first, since the trailer has to be the last four bytes. A
// 42-byte frame grows to 60 and the result is 64. If out cannot hold that, the result is 0 and
// nothing is written.
size_t encodeToCpu(std::span<const uint8_t> frame, int ingressPort, std::span<uint8_t> out)
{
    size_t body = std::max(frame.size(), kMinFrame);
    if (out.size() < body + kTrailerLength)
        return 0;
    std::copy(frame.begin(), frame.end(), out.begin());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(frame.size()), out.begin() + static_cast<std::ptrdiff_t>(body), 0);
    out[body] = 0x80;
    out[body + 1] = static_cast<uint8_t>(ingressPort);
    out[body + 2] = 0;
    out[body + 3] = 0;
    return body + kTrailerLength;
}

VlanTag readTag(std::span<const uint8_t> frame)
{
    VlanTag t;
    if (frame.size() < kHeaderLength + kTagLength || !isVlanTpid(be16(frame, 12)))
        return t;
    t.present = true;
    t.tpid = be16(frame, 12);
    t.tci = be16(frame, 14);
    return t;
}

// The tag goes in right after the two addresses, so a tag already there becomes the inner one. A
// frame too short for both addresses comes back unchanged.
std::vector<uint8_t> withTag(std::span<const uint8_t> frame, uint16_t tpid, uint16_t tci)
{
    std::vector<uint8_t> out;
    if (frame.size() < 12)
        return {frame.begin(), frame.end()};
    out.reserve(frame.size() + kTagLength);
    out.insert(out.end(), frame.begin(), frame.begin() + 12);
    out.push_back(static_cast<uint8_t>(tpid >> 8));
    out.push_back(static_cast<uint8_t>(tpid));
    out.push_back(static_cast<uint8_t>(tci >> 8));
    out.push_back(static_cast<uint8_t>(tci));
    out.insert(out.end(), frame.begin() + 12, frame.end());
    return out;
}

// Removes the outer tag only. readTag has already checked the length, so skipping to byte 16 stays
// inside the frame.
std::vector<uint8_t> withoutTag(std::span<const uint8_t> frame)
{
    if (!readTag(frame).present)
        return {frame.begin(), frame.end()};
    std::vector<uint8_t> out(frame.begin(), frame.begin() + 12);
    out.insert(out.end(), frame.begin() + 16, frame.end());
    return out;
}

} // namespace tvdp
