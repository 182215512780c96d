// NSM stand-in: the VLAN table (ids and names, VLAN 1 "default" at start) and per front port the
// mode, access VLAN, PVID and trunk VLANs; entries of 248 bytes for the reads of one VLAN and
// of a range, the range in replies of at most 16 entries.
#include "NsmParts.h"

#include <tvSwitch/ByteCursor.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <set>

namespace standin {
namespace {

// These codes are answered by the VLAN requests only.
constexpr int32_t kInvalidVlanId = -941;
constexpr int32_t kInvalidMode = -984;
constexpr int32_t kVlanNotFound = -983;
constexpr int32_t kBridgeNotFound = -986;

constexpr uint32_t kBridge = 0, kName = 1, kVid = 2, kMode = 5, kPort = 7, kBridgeBlock = 11, kEntry = 13, kList = 25;
constexpr size_t kEntrySize = 248;
// Layout of an entry: the name from byte 0, the id at byte 52, then member slots from byte 64.
// Eleven slots of 16 bytes end at 64 + 176 = 240, exactly where the member count sits, so a
// twelfth would overwrite the count.
constexpr size_t kEntryVid = 52, kEntryMembers = 64, kMemberSize = 16, kMaxMembers = 11, kEntryCount = 240;
constexpr size_t kEntriesPerReply = 16;

struct VlanPort {
    uint32_t mode = 1; // 1 untagged member only, 2 tagged member
    // The access VLAN counts in mode 1, the PVID and trunk set in mode 2. All are kept side by
    // side, so changing the mode loses none of them.
    uint16_t access = 1;
    uint16_t pvid = 1;
    std::set<uint16_t> trunk;
};

// Must run on the full 32-bit number before it is narrowed to 16 bits: 65537 would otherwise turn
// into VLAN 1.
bool validId(uint32_t id) { return id >= 1 && id <= 4094; }

// The table of VLANs and the port settings are kept apart. Membership is not stored with a VLAN:
// entryOf() works it out from all ports whenever an entry is read, so a port change shows in the
// next read.
class VlanPart : public NsmPart {
public:
    explicit VlanPart(int ports) : ports_(size_t(ports) + 1) { vlans_[1] = "default"; }

    Answer handle(uint16_t type, const Fields& f) override
    {
        // Types 65 to 81 name a port, and an unknown port is refused before their other fields are
        // looked at.
        if (type >= 65 && type <= 81)
            return handlePort(type, f);
        switch (type) {
        case 62:
        case 63:
        case 64: return handleTable(type, f);
        case 82:
            if (f.text(kBridge) != kBridgeName)
                return status(kBridgeNotFound);
            return data(type, Builder{vlanFamily()}.text(kBridge, kBridgeName).bytes(kBridgeBlock, nullptr, 0));
        case 83: {
            // The checks run from bridge to id range to existence, and the first that fails
            // decides the code.
            if (f.text(kBridge) != kBridgeName)
                return status(kBridgeNotFound);
            const uint32_t id = f.number(kVid);
            if (!validId(id))
                return status(kInvalidVlanId);
            auto it = vlans_.find(uint16_t(id));
            if (it == vlans_.end())
                return status(kVlanNotFound);
            const std::vector<uint8_t> entry = entryOf(it->first, it->second);
            return data(type, Builder{vlanFamily()}.text(kBridge, kBridgeName).number(kVid, id).bytes(kEntry, entry.data(),
                                                                                                    entry.size()));
        }
        case 84: return listRange(f);
        default: return status(0);
        }
    }

    void dump(std::ostream& out) const override
    {
        for (const auto& [id, name] : vlans_)
            out << "vlan " << id << " name=" << printable(name) << "\n";
        for (size_t i = 1; i < ports_.size(); ++i) {
            const VlanPort& p = ports_[i];
            out << "vlanport eth" << i << " mode=" << p.mode << " access=" << p.access << " pvid=" << p.pvid << " trunk=";
            for (uint16_t id : p.trunk)
                out << id << ",";
            out << "\n";
        }
    }

private:
    // Request 62 creates a VLAN, 63 deletes it and 64 renames it; the last two need it to exist.
    Answer handleTable(uint16_t type, const Fields& f)
    {
        const uint32_t id = f.number(kVid);
        if (!validId(id))
            return status(kInvalidVlanId);
        auto it = vlans_.find(uint16_t(id));
        if (type == 62) {
            // Creating a VLAN that exists succeeds and keeps its name.
            if (it == vlans_.end()) {
                char name[16];
                // Four digits with leading zeros: id 42 becomes "VLAN0042". Valid ids have at most
                // four digits, so the buffer of 16 is ample.
                std::snprintf(name, sizeof name, "VLAN%04u", unsigned(id));
                vlans_[uint16_t(id)] = name;
            }
            return status(0);
        }
        if (it == vlans_.end())
            return status(kVlanNotFound);
        if (type == 63)
            vlans_.erase(it);
        else
            it->second = f.text(kName);
        return status(0);
    }

    Answer handlePort(uint16_t type, const Fields& f)
    {
        const std::string name = f.text(kPort);
        const int number = frontPortNumber(name, int(ports_.size()) - 1);
        if (number == 0)
            return status(kIfNotExist);
        VlanPort& port = ports_[size_t(number)];
        Builder reply{vlanFamily()};
        // Read for every type, but only the setters 71, 75 and 79 check and use it.
        const uint32_t id = f.number(kVid);
        switch (type) {
        case 65:
            if (f.number(kMode) != 1 && f.number(kMode) != 2)
                return status(kInvalidMode);
            port.mode = f.number(kMode);
            return status(0);
        case 66: return data(type, reply.number(kMode, port.mode).text(kPort, name));
        case 71:
        case 75:
        case 79: {
            if (!validId(id))
                return status(kInvalidVlanId);
            // A port can only be pointed at a VLAN that is in the table at that moment. The id is
            // stored whatever the port's mode is.
            if (!vlans_.count(uint16_t(id)))
                return status(kVlanNotFound);
            if (type == 71)
                port.access = uint16_t(id);
            else if (type == 75)
                port.pvid = uint16_t(id);
            else
                port.trunk.insert(uint16_t(id));
            return status(0);
        }
        case 72: return data(type, reply.number(kVid, port.access).text(kPort, name));
        case 81: return data(type, reply.number(kVid, port.pvid).text(kPort, name));
        default: return status(0); // 76, 77, 78, 80: recorded only
        }
    }

    // Members in port order: an untagged port of its access VLAN, a tagged port of its trunk
    // VLANs and, untagged, of its PVID; at most 11 fit.
    std::vector<uint8_t> entryOf(uint16_t id, const std::string& name) const
    {
        std::vector<uint8_t> entry(kEntrySize, 0);
        // At most 50 bytes of the name are copied, so bytes 50 and 51 stay zero and end the name
        // ahead of the id.
        std::copy_n(name.begin(), std::min<size_t>(name.size(), 50), entry.begin());
        // Low byte first: id 300 is stored as 0x2C, 0x01.
        storeLittle(entry, kEntryVid, id, 2);
        size_t members = 0;
        for (size_t i = 1; i < ports_.size() && members < kMaxMembers; ++i) {
            const VlanPort& p = ports_[i];
            // The trunk set is asked before the PVID. A mode 2 port with trunk 10 and 20 and PVID
            // 10 is "t" in VLAN 10; with PVID 30 it is "u" in VLAN 30. No tag means the port is
            // not a member.
            const char* tag = p.mode == 1 ? (p.access == id ? "u" : nullptr)
                              : p.trunk.count(id) ? "t"
                              : p.pvid == id ? "u"
                                             : nullptr;
            if (!tag)
                continue;
            // A member reads like "eth3(u)". At most 15 of the 16 bytes are filled, so each slot
            // ends in a zero.
            const std::string text = "eth" + std::to_string(i) + "(" + tag + ")";
            std::copy_n(text.begin(), std::min(text.size(), kMemberSize - 1),
                        entry.begin() + std::ptrdiff_t(kEntryMembers + kMemberSize * members));
            ++members;
        }
        entry[kEntryCount] = uint8_t(members);
        return entry;
    }

    // The request's list header: continuation, first id, last id, count.
    Answer listRange(const Fields& f)
    {
        // The first and last id sit at bytes 4 and 8, so at least 12 bytes are needed; the count
        // behind them is not read.
        const std::vector<uint8_t>* head = f.raw(kList);
        if (!head || head->size() < 12)
            return status(kInvalidVlanId);
        const uint32_t first = uint32_t(tvswitch::loadUint(head->data() + 4, 4, tvswitch::ByteOrder::Network));
        const uint32_t last = uint32_t(tvswitch::loadUint(head->data() + 8, 4, tvswitch::ByteOrder::Network));
        std::vector<std::vector<uint8_t>> entries;
        // Capped, not cut to 16 bits: 65546 would otherwise wrap to 10 and list VLANs that were
        // not asked for. As table ids end at 4094, the cap finds nothing.
        const uint16_t from = uint16_t(std::min<uint32_t>(first, 0xFFFF));
        // The map is sorted by id, so the walk starts at the first id not below from and stops
        // past last. A range with first above last gives an empty list.
        for (auto it = vlans_.lower_bound(from); it != vlans_.end() && it->first <= last; ++it)
            entries.push_back(entryOf(it->first, it->second));
        // With 40 VLANs in the range this makes three replies of 16, 16 and 8 entries. The first
        // and last id are repeated in the head of each.
        return listAnswer(84, vlanFamily(), kList, entries, kEntriesPerReply, {first, last});
    }

    std::vector<VlanPort> ports_; // index = port number; 0 unused
    std::map<uint16_t, std::string> vlans_;
};

} // namespace

std::unique_ptr<NsmPart> makeVlanPart(int ports)
{
    return std::make_unique<VlanPart>(ports);
}

} // namespace standin
