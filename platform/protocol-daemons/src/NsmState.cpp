// NSM stand-in state: per interface ("eth0" to "eth<ports>") the settings the interface and
// flow-control requests set, and bridge "0" with its type, topology and port membership; the
// VLAN, IGMP snooping and QoS families go to their parts.
#include "NsmParts.h"

#include <array>
#include <map>
#include <ostream>

namespace standin {
namespace {

// The answer for an unknown bridge in the interface requests; the VLAN and QoS parts have codes of
// their own.
constexpr int32_t kBridgeNotFound = -602;

// The range includes the bridge requests 28 to 39, which therefore share the interface family and
// are split off later in handleInterface().
bool isInterfaceType(uint16_t type) { return type >= 4 && type <= 57; }
bool isFlowType(uint16_t type) { return type >= 475 && type <= 478; }
bool isVlanType(uint16_t type) { return type >= 60 && type <= 98; }
bool isQosType(uint16_t type) { return type >= 400 && type <= 472; }
bool isIgmpType(uint16_t type) { return type >= 481 && type <= 499; }
bool isBridgeType(uint16_t type) { return type >= 28 && type <= 39; }
// Bridge requests that name an interface as well. The others in the range, 32, 33, 35, 36 and 38,
// need only the bridge and go to handleBridge().
bool bridgeTakesPort(uint16_t type)
{
    return type == 28 || type == 29 || type == 30 || type == 31 || type == 34 || type == 37 || type == 39;
}

// Turns the stored speed text into the number that request 7 answers. The texts must match
// exactly, with a comma in "2,5G"; anything else gives 0, since request 6 stores its text
// unchecked.
uint32_t bandwidthOf(const std::string& speed)
{
    if (speed == "10M")
        return 10;
    if (speed == "100M")
        return 100;
    if (speed == "1G")
        return 1000;
    if (speed == "2,5G")
        return 2500;
    return 0;
}

struct Interface {
    bool up = false;
    uint32_t mtu = 1500;
    std::string speed = "1G";
    uint32_t autoneg = 1;
    uint32_t duplex = 1;
    uint32_t mcast = 0;
    uint32_t mdix = 0;
    uint32_t flowDirection = 0;
    uint32_t rxPause = 0;
    uint32_t txPause = 0;
    // Counts requests 9 and 10, including those that leave the interface in the state it already
    // had.
    uint32_t change = 0;
    std::array<uint8_t, 168> statistics{};
};

struct Bridge {
    uint32_t type = 0;
    uint32_t topology = 0;
    std::map<std::string, uint8_t> ports; // membership value per port
};

// family() names the field family of a type, and handle() passes the request to the part or method
// for the same ranges, so the two must stay in step. Interfaces and bridges live here; the three
// parts keep their own per-port state and share none of it with the interfaces.
class NsmState : public RoleState {
public:
    explicit NsmState(int ports) : vlan_(makeVlanPart(ports)), igmp_(makeIgmpPart(ports)), qos_(makeQosPart(ports))
    {
        // Counts from 0 through ports, so eth0 exists here although the VLAN and QoS parts accept
        // only eth1 and up.
        for (int i = 0; i <= ports; ++i) {
            Interface& port = interfaces_["eth" + std::to_string(i)];
            // Gives each port start values that can be told apart. For eth2, byte 3 of the
            // statistics is 2 * 16 + 3 = 35, with sums above 255 wrapping, and the pause values
            // are 6 and 10.
            for (size_t b = 0; b < port.statistics.size(); ++b)
                port.statistics[b] = uint8_t(i * 16 + b);
            port.rxPause = uint32_t(i * 3);
            port.txPause = uint32_t(i * 5);
        }
        // Naming the entry creates the one bridge; no request adds another.
        bridges_[kBridgeName];
    }

    // Returns nullptr for a type outside all the ranges.
    const Family* family(uint16_t type) const override
    {
        if (isInterfaceType(type))
            return &interfaceFamily();
        if (isVlanType(type))
            return &vlanFamily();
        if (isQosType(type))
            return &qosFamily();
        if (isIgmpType(type))
            return &igmpFamily();
        return isFlowType(type) ? &flowCtrlFamily() : nullptr;
    }

    Answer handle(uint16_t type, const Fields& f) override
    {
        if (isVlanType(type))
            return vlan_->handle(type, f);
        if (isQosType(type))
            return qos_->handle(type, f);
        if (isIgmpType(type))
            return igmp_->handle(type, f);
        // Whatever is not VLAN, QoS, IGMP or flow control ends up in handleInterface().
        return isFlowType(type) ? handleFlowControl(type, f) : handleInterface(type, f);
    }

    bool script(const std::vector<std::string>& words) override
    {
        // The parts are asked in turn, and the first that returns true ends the search.
        return vlan_->script(words) || igmp_->script(words) || qos_->script(words);
    }

    void dump(std::ostream& out) const override
    {
        // Map order is text order, so eth10 is printed before eth2, while the VLAN and QoS parts
        // list their ports by number.
        for (const auto& [name, p] : interfaces_)
            out << "if " << name << " up=" << p.up << " mtu=" << p.mtu << " speed=" << printable(p.speed)
                << " autoneg=" << p.autoneg << " duplex=" << p.duplex << " mcast=" << p.mcast << " mdix=" << p.mdix
                << " fc=" << p.flowDirection << " rx=" << p.rxPause << " tx=" << p.txPause << "\n";
        for (const auto& [name, b] : bridges_) {
            out << "bridge " << name << " type=" << b.type << " topology=" << b.topology << " ports=";
            for (const auto& [port, state] : b.ports)
                out << port << ":" << int(state) << ",";
            out << "\n";
        }
        vlan_->dump(out);
        igmp_->dump(out);
        qos_->dump(out);
    }

private:
    Answer handleInterface(uint16_t type, const Fields& f);
    Answer handleFlowControl(uint16_t type, const Fields& f);

    std::map<std::string, Interface> interfaces_;
    std::map<std::string, Bridge> bridges_;
    std::unique_ptr<NsmPart> vlan_, igmp_, qos_;
};

// Requests that name only the bridge.
Answer handleBridge(Bridge& bridge, uint16_t type, const Fields& f)
{
    switch (type) {
    // Either request replaces both values, type from field 18 and topology from field 17.
    case 33:
    case 35:
        bridge.type = f.number(18);
        bridge.topology = f.number(17);
        return status(0);
    case 36:
        return data(type, Builder{interfaceFamily()}.text(12, f.text(12)).number(17, bridge.topology).number(18, bridge.type));
    default: return status(0);
    }
}

Answer NsmState::handleInterface(uint16_t type, const Fields& f)
{
    // Answered before any lookup, so it succeeds without a known interface name.
    if (type == 50)
        return status(0);
    // Set only for bridge requests. Cases 34 and 37 below use it without a check, which holds
    // because both types are in isBridgeType() and in bridgeTakesPort(). A type moved out of
    // either list would break that.
    Bridge* bridge = nullptr;
    if (isBridgeType(type)) {
        // The bridge is checked before the interface, so a request with both unknown gets
        // kBridgeNotFound.
        auto it = bridges_.find(f.text(12));
        if (it == bridges_.end())
            return status(kBridgeNotFound);
        bridge = &it->second;
        if (!bridgeTakesPort(type))
            return handleBridge(*bridge, type, f);
    }
    const std::string name = f.text(0);
    auto it = interfaces_.find(name);
    if (it == interfaces_.end())
        return status(kIfNotExist);
    Interface& port = it->second;
    Builder reply{interfaceFamily()};
    // Interface replies open with the interface name; the cases add their fields behind it.
    reply.text(0, name);
    switch (type) {
    case 4: port.mtu = f.number(1); return status(0);
    case 5: return data(type, reply.number(1, port.mtu));
    case 6: port.speed = f.text(2); return status(0);
    // Answers the speed as a number in field 5, not as the text that was set: "1G" reads as 1000.
    case 7: return data(type, reply.number(5, bandwidthOf(port.speed)));
    case 9: port.up = true; ++port.change; return status(0);
    case 10: port.up = false; ++port.change; return status(0);
    case 11: port.autoneg = f.number(4); return status(0);
    case 12: return data(type, reply.number(4, port.autoneg));
    case 14: return data(type, reply);
    case 15: port.duplex = f.number(6); return status(0);
    case 16: return data(type, reply.number(6, port.duplex));
    case 18:
        return data(type, reply.number(1, port.mtu)
                              .text(2, port.speed)
                              .number(3, port.up)
                              .number(4, port.autoneg)
                              .number(6, port.duplex)
                              .number(7, port.mcast)
                              .number(11, port.mdix));
    case 19: port.mcast = 1; return status(0);
    case 20: return data(type, reply.number(7, port.mcast));
    case 21: port.mcast = 0; return status(0);
    case 22: return data(type, reply.number(9, port.change));
    case 23: return data(type, reply.bytes(10, port.statistics.data(), port.statistics.size()));
    // Zeroes the statistics block only; the change counter and the pause values keep their
    // numbers.
    case 24: port.statistics.fill(0); return status(0);
    case 25: port.mdix = f.number(11); return status(0);
    case 26: return data(type, reply.number(11, port.mdix));
    case 27: return data(type, reply.bytes(15, nullptr, 0));
    case 34: bridge->ports[name] = uint8_t(f.number(22)); return status(0);
    case 37: {
        // Builds its own reply because the bridge name has to precede the interface name. A port
        // that was never added reads as membership 0, and the lookup does not add it.
        auto member = bridge->ports.find(name);
        return data(type, Builder{interfaceFamily()}
                              .text(12, f.text(12))
                              .text(0, name)
                              .number(22, member == bridge->ports.end() ? 0 : member->second));
    }
    case 47: return data(type, reply.number(3, port.up));
    default: return status(0);
    }
}

// Reached for types 475 to 478 only. Field 1 is the flow direction in this family, whereas it is
// the MTU in the interface family.
Answer NsmState::handleFlowControl(uint16_t type, const Fields& f)
{
    const std::string name = f.text(0);
    auto it = interfaces_.find(name);
    if (it == interfaces_.end())
        return status(kIfNotExist);
    Interface& port = it->second;
    Builder reply{flowCtrlFamily()};
    reply.text(0, name);
    switch (type) {
    case 475: port.flowDirection = f.number(1); return status(0);
    // Resets the direction; the pause values stay, as no request changes them.
    case 476: port.flowDirection = 0; return status(0);
    case 477: return data(type, reply.number(1, port.flowDirection).number(3, port.rxPause).number(4, port.txPause));
    // Only 478 is left here, and it answers the direction without the pause values.
    default: return data(type, reply.number(1, port.flowDirection));
    }
}

} // namespace

std::unique_ptr<RoleState> makeNsmState(int ports)
{
    return std::make_unique<NsmState>(ports);
}

} // namespace standin
