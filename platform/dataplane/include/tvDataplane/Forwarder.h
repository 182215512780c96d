// Forwarding by the chip model: learning per database, ageing, port states, 802.1Q VLANs,
// management entries and flooding. It decides where a frame goes; the data plane moves bytes.
// One thread drives one Forwarder; the chip segment it reads is shared with the drivers.
#pragma once

#include "tvChip/ChipModel.h"
#include "tvDataplane/Frames.h"

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

namespace tvdp {

// Port states of register 4 bits 0..1.
enum PortState : uint32_t { kDisabled = 0, kBlocking = 1, kLearning = 2, kForwarding = 3 };

inline bool isStaticEntry(uint8_t state) { return state == 7 || state == 14 || state == 15; }
inline bool isManagementEntry(uint8_t state) { return state == 14 || state == 15; }

class Forwarder {
public:
    struct Egress {
        int port;
        std::vector<uint8_t> frame;
    };
    using Drops = std::array<uint64_t, kDropKinds>;

    // presentPorts: bit n when switch port n exists (front ports and the CPU port).
    Forwarder(tvchip::ChipState* chip, int cpuPort, uint32_t presentPorts);

    int cpuPort() const { return cpuPort_; }
    bool present(int port) const { return port >= 0 && port < tvchip::kChipPorts && (present_ >> port & 1); }
    void setLink(int port, bool up);
    bool link(int port) const;

    // A frame entering switch port `port`, its tag (if any) in place. Result: the copies to send.
    std::vector<Egress> ingress(int port, std::span<const uint8_t> frame, int64_t nowMs);
    // A directed send from the CPU to the ports of `vector`, whatever their state.
    std::vector<Egress> directed(uint32_t vector, std::span<const uint8_t> frame);
    // Removes dynamic entries not seen for the ageing time. Call about once a second.
    void age(int64_t nowMs);
    // Ageing time: global register 10 bits 4..11 in 15 s steps; 0 is the chip's 300 s.
    int64_t ageTimeMs() const;

    void countDrop(Drop d, uint64_t n = 1) { drops_[static_cast<size_t>(d)] += n; }
    const Drops& drops() const { return drops_; }
    uint64_t forwarded() const { return forwarded_; }

private:
    using Key = std::pair<uint16_t, std::array<uint8_t, 6>>;
    uint16_t portReg(int port, int reg) const;
    uint32_t portState(int port) const;
    void learn(int port, uint16_t fid, const uint8_t* mac, int64_t nowMs);

    tvchip::ChipState* chip_;
    int cpuPort_;
    uint32_t present_;
    uint32_t linkUp_ = 0;
    std::map<Key, int64_t> seen_;
    Drops drops_{};
    uint64_t forwarded_ = 0;
};

} // namespace tvdp
