// Frame codecs of the data plane: the CPU-port trailer both ways, the EtherTypes that carry
// one, and 802.1Q tags. Pure functions over byte spans, bounds-checked; no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tvdp {

inline constexpr size_t kTrailerLength = 4;
inline constexpr size_t kHeaderLength = 14;
inline constexpr size_t kMinFrame = 60;           // without FCS
inline constexpr size_t kTagLength = 4;
inline constexpr size_t kMaxFrame = 1522 + kTrailerLength;
inline constexpr uint16_t kEtherTypeRmu = 0xED5A;
inline constexpr uint16_t kTpid8021Q = 0x8100;

// Reasons a frame is dropped; the data plane counts each.
enum class Drop : int {
    runt,            // too short for its kind
    badTrailer,      // a trailer-carrying frame whose last bytes fit no form
    noSuchPort,      // a directed-send bit naming no port (counted per bit)
    linkDown,        // directed to or entering a port without link
    portState,       // ingress or egress state keeps it
    vlan,            // 802.1Q rules keep it
    rmuBad,          // an RMU request the chip cannot parse
    rmuInjected,     // a request dropped by fault injection
    sendFailed,
    oversize,        // longer than any frame the ports' MTU allows
    count_
};
inline constexpr int kDropKinds = static_cast<int>(Drop::count_);
const char* dropName(Drop d);

inline uint16_t be16(std::span<const uint8_t> f, size_t at)
{
    return static_cast<uint16_t>(f[at] << 8 | f[at + 1]);
}

// EtherType behind an optional VLAN tag; 0 when the frame is too short to say.
uint16_t innerEtherType(std::span<const uint8_t> frame);
// True for the EtherTypes the daemons send raw with a trailer (PROFINET, LLDP, MRP, RMU).
bool carriesTrailer(uint16_t etherType);
bool isVlanTpid(uint16_t tpid);

// What a frame from the CPU link asks the switch to do.
enum class CpuKind { rmuRequest, directed, ingressCpu, drop };
struct CpuFrame {
    CpuKind kind = CpuKind::drop;
    uint32_t portVector = 0;      // directed: bit n = switch port n
    size_t length = 0;            // frame bytes to pass on (trailer stripped where it had one)
    Drop reason = Drop::runt;     // for drop
};
// Classifies one frame from eth0 (VLAN tag, if any, already back in place).
CpuFrame decodeFromCpu(std::span<const uint8_t> frame);

// Appends the to-CPU form of a frame: padded to 60 bytes, then 0x80, port, 0, 0.
// Result: the length written into out, or 0 when out is too small.
size_t encodeToCpu(std::span<const uint8_t> frame, int ingressPort, std::span<uint8_t> out);

// 802.1Q tag at bytes 12..15.
struct VlanTag {
    bool present = false;
    uint16_t tpid = 0;
    uint16_t tci = 0;
    uint16_t vid() const { return tci & 0x0FFF; }
};
VlanTag readTag(std::span<const uint8_t> frame);
// Frame with a tag inserted after the addresses (out must hold length + 4).
std::vector<uint8_t> withTag(std::span<const uint8_t> frame, uint16_t tpid, uint16_t tci);
// Frame without its tag (unchanged when untagged).
std::vector<uint8_t> withoutTag(std::span<const uint8_t> frame);

} // namespace tvdp
