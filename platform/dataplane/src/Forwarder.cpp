// The forwarding decision over the chip model's registers and tables. Register 4 holds the
// port state (bits 0..1) and egress flooding (bit 2 unknown unicast, bit 3 unknown multicast),
// register 8 bits 4..5 the 802.1Q mode, register 7 bits 0..11 the default VID.
#include "tvDataplane/Forwarder.h"

#include <cstring>
#include <optional>

namespace tvdp {

namespace {

constexpr int kControlReg = 4;
constexpr int kDefaultVidReg = 7;
constexpr int kControl2Reg = 8;
constexpr int kAgeReg = 10;
constexpr uint32_t kFloodUnicast = 1u << 2;
constexpr uint32_t kFloodMulticast = 1u << 3;
// Values of memberTagP in a VLAN table entry. A frame with no entry goes out as kUnmodified too.
enum MemberTag : uint32_t { kUnmodified = 0, kUntagged = 1, kTagged = 2, kNotMember = 3 };

std::array<uint8_t, 6> macOf(const uint8_t* p)
{
    std::array<uint8_t, 6> m;
    std::memcpy(m.data(), p, 6);
    return m;
}

} // namespace

Forwarder::Forwarder(tvchip::ChipState* chip, int cpuPort, uint32_t presentPorts)
    : chip_(chip), cpuPort_(cpuPort), present_(presentPorts)
{
    // The CPU port counts as up from the start. Each other port stays down, and so drops its
    // traffic, until setLink reports it.
    linkUp_ = 1u << cpuPort_;
}

void Forwarder::setLink(int port, bool up)
{
    if (port < 0 || port >= tvchip::kChipPorts)
        return;
    linkUp_ = up ? (linkUp_ | 1u << port) : (linkUp_ & ~(1u << port));
}

bool Forwarder::link(int port) const { return port >= 0 && port < tvchip::kChipPorts && (linkUp_ >> port & 1); }

// The register block is found through the port's SMI address, not the port number itself. The load
// takes no chip lock, so one value is read whole, but two calls may see the registers before and
// after a change.
uint16_t Forwarder::portReg(int port, int reg) const
{
    return __atomic_load_n(&chip_->regs[tvchip::portSmiAddress(*chip_, port)][reg], __ATOMIC_RELAXED);
}

uint32_t Forwarder::portState(int port) const { return portReg(port, kControlReg) & 0x3; }

// Bits 4..11 of the global register count steps of 15 seconds. 0x0140 gives 20 steps, or 300000
// ms, which is also the result when the field is 0.
int64_t Forwarder::ageTimeMs() const
{
    uint16_t v = __atomic_load_n(&chip_->regs[tvchip::kGlobalDevice][kAgeReg], __ATOMIC_RELAXED);
    int64_t steps = (v >> 4) & 0xFF;
    return steps == 0 ? 300000 : steps * 15000;
}

// Sources with the group bit set are not learned, and static entries are never replaced by
// traffic. A station that shows up on another port gets an entry holding only the new port.
void Forwarder::learn(int port, uint16_t fid, const uint8_t* mac, int64_t nowMs)
{
    if (mac[0] & 1)
        return;
    MsdAtuEntry e{};
    bool found = tvchip::fdbFind(mac, fid, &e);
    if (found && isStaticEntry(e.entryState))
        return;
    // The time is stored before the unchanged-entry return below, because age() relies on it: a
    // station that keeps sending from one port must still be refreshed.
    seen_[{fid, macOf(mac)}] = nowMs;
    if (found && e.portVec == (1u << port))
        return;
    MsdAtuEntry n{};
    std::memcpy(n.macAddr, mac, 6);
    n.fid = fid;
    n.portVec = 1u << port;
    n.entryState = 1;
    tvchip::fdbAdd(n);
}

// Checks run in a fixed order: length, link, port state, VLAN, learning, destination lookup, then
// a filter for each egress port. A drop before the egress loop counts once for the frame; inside
// the loop it counts once per port refused.
std::vector<Forwarder::Egress> Forwarder::ingress(int port, std::span<const uint8_t> frame, int64_t nowMs)
{
    std::vector<Egress> out;
    if (frame.size() < kHeaderLength) {
        countDrop(Drop::runt);
        return out;
    }
    if (!link(port)) {
        countDrop(Drop::linkDown);
        return out;
    }
    uint32_t state = portState(port);
    if (state == kDisabled) {
        countDrop(Drop::portState);
        return out;
    }

    // VLAN membership and database.
    VlanTag tag = readTag(frame);
    uint32_t qMode = (portReg(port, kControl2Reg) >> 4) & 0x3;
    // A tag with VID 0 carries only a priority, so the port's default VID applies as for an
    // untagged frame. A default of 0 becomes 1.
    uint16_t vid = tag.present && tag.vid() != 0 ? tag.vid() : static_cast<uint16_t>(portReg(port, kDefaultVidReg) & 0xFFF);
    if (vid == 0)
        vid = 1;
    uint16_t fid = 0;
    // The entry is copied while the lock is held, so the rest of the method can use it after the
    // lock is gone. It stays empty in mode 0 and for an unlisted VID, and the frame then uses
    // database 0.
    std::optional<MsdVtuEntry> vlan;
    if (qMode != 0) {
        tvchip::ChipLock lock(chip_);
        for (uint32_t i = 0; i < chip_->vtuCount && i < static_cast<uint32_t>(tvchip::kVtuCapacity); ++i)
            if (chip_->vtu[i].vid == vid)
                vlan = chip_->vtu[i];
    }
    // Modes 2 and 3 refuse an unlisted VID, while mode 1 lets it through. The mode 3 test below
    // may use the entry without checking because of this return.
    if (qMode >= 2 && !vlan) {
        countDrop(Drop::vlan);
        return out;
    }
    if (qMode == 3 && vlan->memberTagP[port] == kNotMember) {
        countDrop(Drop::vlan);
        return out;
    }
    if (vlan)
        fid = vlan->fid;

    const uint8_t* dst = frame.data();
    const uint8_t* src = frame.data() + 6;
    // Learning comes before the port state drop, so a port in the learning state fills the address
    // table although its ordinary frames go no further.
    if (state == kLearning || state == kForwarding)
        learn(port, fid, src, nowMs);

    MsdAtuEntry hit{};
    bool known = tvchip::fdbFind(dst, fid, &hit);
    // A management entry lets the frame pass ports that are not forwarding, both here and at
    // egress. A disabled port still stops it.
    bool management = known && isManagementEntry(hit.entryState);
    if (state != kForwarding && !management) {
        countDrop(Drop::portState);
        return out;
    }

    uint32_t vector = 0;
    if (known) {
        vector = hit.portVec;
    } else {
        // Broadcast has the group bit set as well, so it follows the multicast flood bit. Each
        // egress port decides for itself through its own register.
        uint32_t floodBit = (dst[0] & 1) ? kFloodMulticast : kFloodUnicast;
        for (int p = 0; p < tvchip::kChipPorts; ++p)
            if (portReg(p, kControlReg) & floodBit)
                vector |= 1u << p;
    }
    // A frame never returns to its ingress port. With vector 0b1111, present ports 0b0111 and
    // ingress port 0, 0b0110 remains.
    vector &= present_ & ~(1u << port);
    if (vlan) {
        for (int p = 0; p < tvchip::kChipPorts; ++p)
            if (vlan->memberTagP[p] == kNotMember)
                vector &= ~(1u << p);
    }

    for (int p = 0; p < tvchip::kChipPorts; ++p) {
        if (!(vector >> p & 1))
            continue;
        uint32_t egressState = portState(p);
        if (egressState == kDisabled || (egressState != kForwarding && !management)) {
            countDrop(Drop::portState);
            continue;
        }
        if (!link(p)) {
            countDrop(Drop::linkDown);
            continue;
        }
        Egress e{p, {}};
        // A tag is added only when the frame has none, and it carries the VID with priority 0. A
        // frame that arrives tagged keeps its tag for a tagged member.
        uint32_t mode = vlan ? vlan->memberTagP[p] : kUnmodified;
        if (mode == kUntagged)
            e.frame = withoutTag(frame);
        else if (mode == kTagged && !tag.present)
            e.frame = withTag(frame, kTpid8021Q, vid);
        else
            e.frame.assign(frame.begin(), frame.end());
        out.push_back(std::move(e));
        ++forwarded_;
    }
    return out;
}

// The sender names the egress ports, so VLANs, port states and the address table play no part.
// Vector 0x0006 sends one copy each to ports 1 and 2. All 32 bits are walked so that a bit for an
// absent port is counted as a drop.
std::vector<Forwarder::Egress> Forwarder::directed(uint32_t vector, std::span<const uint8_t> frame)
{
    std::vector<Egress> out;
    for (int p = 0; p < 32; ++p) {
        if (!(vector >> p & 1))
            continue;
        if (!present(p) || p == cpuPort_) {
            countDrop(Drop::noSuchPort);
            continue;
        }
        if (!link(p)) {
            countDrop(Drop::linkDown);
            continue;
        }
        out.push_back({p, {frame.begin(), frame.end()}});
        ++forwarded_;
    }
    return out;
}

// Keys are gathered under the lock and the deletions follow after its release. An entry with no
// recorded time starts its age now instead of expiring at once.
void Forwarder::age(int64_t nowMs)
{
    std::vector<Key> dynamic;
    {
        tvchip::ChipLock lock(chip_);
        for (uint32_t i = 0; i < chip_->fdbCount; ++i)
            if (!isStaticEntry(chip_->fdb[i].entryState))
                dynamic.push_back({chip_->fdb[i].fid, macOf(chip_->fdb[i].macAddr)});
    }
    std::map<Key, int64_t> kept;
    int64_t limit = ageTimeMs();
    for (const Key& k : dynamic) {
        auto it = seen_.find(k);
        int64_t last = it == seen_.end() ? nowMs : it->second;
        // With a limit of 300000 ms, a station last seen at 100000 goes when the time reaches
        // 400000.
        if (nowMs - last >= limit)
            tvchip::fdbDelete(k.second.data(), k.first);
        else
            kept[k] = last;
    }
    // Only keys still in the table are carried over, so times of entries removed elsewhere do not
    // pile up.
    seen_ = std::move(kept);
}

} // namespace tvdp
