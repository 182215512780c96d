// MSTP stand-in state: bridge "0" with the reset defaults, its front ports, and instances 1..63
// with their VLAN bitmaps, member ports and per-port values. Reads answer with the request's
// names and the value; the detail blocks carry their values little-endian at fixed offsets.
#include "RoleState.h"

#include <tvSwitch/ByteCursor.h>

#include <array>
#include <bit>
#include <map>
#include <ostream>
#include <set>

namespace standin {
namespace {

using tvswitch::ByteOrder;
using tvswitch::storeUint;

// Keeps a spanning-tree configuration in memory and answers requests about it without running the
// protocol. A request type is looked up first in a table of plain set/get pairs, then in a switch
// for memberships, VLAN bitmaps, the region and the detail blocks. Handlers that touch state go
// through resolve(), which turns the names in a request into pointers to the kept state or an
// error code. Root port, root cost and port roles change only through script(), and dump() prints
// the state as text.
constexpr int32_t kGeneral = -3999;
constexpr int32_t kBridgeNotFound = -3997;
constexpr int32_t kInstanceOutOfBounds = -3994;
constexpr int32_t kPortNotFound = -3992;
constexpr uint32_t kMaxInstance = 63;
constexpr uint32_t kDesignatedRole = 3;
constexpr uint8_t kBridgeMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};

// These numbers serve twice: as field numbers in messages and as keys of the kept Values maps.
// Renumbering one changes both.
constexpr uint32_t kPortName = 0;
constexpr uint32_t kBridgeName = 1;
constexpr uint32_t kInstance = 4;
constexpr uint32_t kBridgePriority = 9;
constexpr uint32_t kInstancePriority = 10;
constexpr uint32_t kInstancePortPathCost = 12;
constexpr uint32_t kPortPathCost = 16;
constexpr uint32_t kPortPriority = 18;
constexpr uint32_t kDisableValue = 23;
constexpr uint32_t kInstancePortPriority = 29;
constexpr uint32_t kRevision = 30;
constexpr uint32_t kRegion = set2(2);
constexpr uint32_t kBridgeDetails = set2(3);
constexpr uint32_t kPortDetails = set2(4);
constexpr uint32_t kInstanceDetails = set2(5);
constexpr uint32_t kPortInstanceDetails = set2(6);
constexpr uint32_t kMstConfig = set2(7);
constexpr uint32_t kStatus = set2(10);
constexpr uint32_t kBitmap = set2(11);

// Block sizes and the offsets the readers of the blocks use.
constexpr size_t kBridgeDetailsSize = 720, kRootIdAt = 87, kOwnIdAt = 95, kRootCostAt = 120, kRootPortAt = 132;
constexpr size_t kPortDetailsSize = 148, kRoleAt = 48, kPathCostAt = 56, kDesignatedCostAt = 64, kPriorityAt = 72;
constexpr size_t kInstanceDetailsSize = 1076, kPortInstanceDetailsSize = 120, kMstConfigSize = 52;
// 512 bytes give the bitmap 4096 bits. The region's 32 bytes include a closing zero, so a name
// keeps at most 31 characters.
constexpr size_t kBitmapSize = 512, kRegionSize = 32;

enum class Scope : uint8_t { Bridge, Port, Instance, InstancePort };

// A value kept per scope, its value at start and its dump name.
struct Default {
    Scope scope;
    uint32_t field;
    uint32_t value;
    const char* name;
};
// Every field in kValueRows has an entry here under the same scope. A row without one would read
// back as 0 through operator[] and be absent from the dump. The order of entries is also the print
// order within a scope.
constexpr Default kDefaults[] = {
    {Scope::Bridge, kStatus, 0, "status"},
    {Scope::Bridge, 3, 300, "ageing"},
    {Scope::Bridge, 5, 2, "hello"},
    {Scope::Bridge, 6, 20, "maxAge"},
    {Scope::Bridge, 8, 2, "forceVersion"},
    {Scope::Bridge, kBridgePriority, 32768, "priority"},
    {Scope::Bridge, 11, 15, "forwardDelay"},
    {Scope::Bridge, 25, 3, "holdCount"},
    {Scope::Bridge, 26, 0, "bpduGuard"},
    {Scope::Bridge, 27, 0, "errdisableTimeout"},
    {Scope::Bridge, 28, 300, "errdisableInterval"},
    {Scope::Bridge, kRevision, 0, "revision"},
    {Scope::Bridge, set2(0), 20, "maxHops"},
    {Scope::Bridge, set2(9), 0, "bpduFilter"},
    {Scope::Bridge, kDisableValue, 0, "disableValue"},
    {Scope::Port, 7, 0, "edge"},
    {Scope::Port, 15, 0, "p2p"},
    {Scope::Port, kPortPathCost, 20000, "pathCost"},
    {Scope::Port, 17, 2, "hello"},
    {Scope::Port, kPortPriority, 128, "priority"},
    {Scope::Port, 19, 0, "restrictedRole"},
    {Scope::Port, 20, 0, "restrictedTcn"},
    {Scope::Port, 21, 0, "rootGuard"},
    {Scope::Port, 22, 2, "bpduFilter"},
    {Scope::Port, 24, 2, "bpduGuard"},
    {Scope::Port, set2(1), 0, "autoEdge"},
    {Scope::Instance, kInstancePriority, 32768, "priority"},
    {Scope::InstancePort, kInstancePortPathCost, 20000, "pathCost"},
    {Scope::InstancePort, 13, 0, "restrictedRole"},
    {Scope::InstancePort, 14, 0, "restrictedTcn"},
    {Scope::InstancePort, kInstancePortPriority, 128, "priority"},
};

// A member that sets one kept value and its twin that reads it (0: no such member).
struct ValueRow {
    uint16_t set;
    uint16_t get;
    Scope scope;
    uint32_t field;
};
// Pairs can share a field: 112/113 and 114/115 both work on port field 7, so a value set with 112
// is what 115 reads.
constexpr ValueRow kValueRows[] = {
    {103, 104, Scope::Bridge, 3},
    {108, 109, Scope::Bridge, 5},
    {110, 111, Scope::Bridge, 6},
    {112, 113, Scope::Port, 7},
    {114, 115, Scope::Port, 7},
    {116, 118, Scope::Bridge, 8},
    {119, 120, Scope::Bridge, kBridgePriority},
    {121, 122, Scope::Bridge, 11},
    {123, 124, Scope::Instance, kInstancePriority},
    {125, 126, Scope::InstancePort, kInstancePortPathCost},
    {127, 128, Scope::InstancePort, 13},
    {129, 130, Scope::InstancePort, 14},
    {131, 133, Scope::Port, kPortPathCost},
    {134, 135, Scope::Port, 15},
    {136, 137, Scope::Port, 17},
    {140, 141, Scope::Bridge, set2(0)},
    {142, 143, Scope::Port, kPortPriority},
    {144, 145, Scope::Port, 19},
    {146, 147, Scope::Port, 20},
    {148, 149, Scope::Port, 21},
    {150, 151, Scope::Port, 22},
    {154, 155, Scope::Port, 24},
    {156, 157, Scope::Bridge, 25},
    {158, 159, Scope::Bridge, 26},
    {160, 161, Scope::Bridge, 27},
    {162, 163, Scope::Bridge, 28},
    {164, 165, Scope::InstancePort, kInstancePortPriority},
    {166, 167, Scope::Bridge, kRevision},
    {172, 173, Scope::Port, set2(1)},
    {178, 179, Scope::Bridge, set2(9)},
    {0, 180, Scope::Bridge, kStatus},
};

using Values = std::map<uint32_t, uint32_t>;

// Every Values map in the state starts as a full set from here, which is what lets other code call
// at() without checking for the field.
Values defaults(Scope scope)
{
    Values values;
    for (const Default& d : kDefaults)
        if (d.scope == scope)
            values[d.field] = d.value;
    return values;
}

// Walks the table rather than the map, so values print in table order. The signed cast shows
// 0xFFFFFFFF as -1.
void dumpValues(std::ostream& out, Scope scope, const Values& values)
{
    for (const Default& d : kDefaults)
        if (d.scope == scope)
            out << " " << d.name << "=" << int32_t(values.at(d.field));
}

struct Port {
    Values values = defaults(Scope::Port);
    // One role per port, shared by all instances: types 169 and 177 both report it.
    uint32_t role = kDesignatedRole;
};

struct Instance {
    std::array<uint8_t, kBitmapSize> bitmap{};
    Values values = defaults(Scope::Instance);
    // Joined by type 106 and left by 107. Leaving does not touch the per-port values below.
    std::set<std::string> members;
    std::map<std::string, Values> ports; // per-port values once one was set or read

    // Creates the port's values from the defaults on first use. The name is not checked here, so
    // callers resolve the port first. The reference survives later insertions because map nodes do
    // not move.
    Values& port(const std::string& name)
    {
        auto it = ports.find(name);
        return it != ports.end() ? it->second : ports.emplace(name, defaults(Scope::InstancePort)).first->second;
    }
    // Decides whether dump() prints the instance. A priority set back to its default counts as
    // untouched, but a per-port entry counts as soon as it exists, even if it was only read.
    bool touched() const
    {
        for (uint8_t b : bitmap)
            if (b)
                return true;
        return !members.empty() || !ports.empty() || values != defaults(Scope::Instance);
    }
};

struct Bridge {
    Values values = defaults(Scope::Bridge);
    std::string region;
    // Root port and cost are reported as scripted; neither is computed from priorities or path
    // costs.
    uint32_t rootPort = 0;
    uint32_t rootCost = 0;
    std::map<std::string, Port> ports;
    std::array<Instance, kMaxInstance + 1> instances; // 1..63 used
};

// What a request names, resolved in the order bridge, port, instance.
struct Target {
    Bridge* bridge = nullptr;
    std::string portName;
    Port* port = nullptr;
    uint32_t number = 0;
    Instance* instance = nullptr;
};

class MstpState : public RoleState {
public:
    // No request adds or removes a bridge or a port, so the set made here is fixed: ports = 2
    // gives eth1 and eth2, and 0 gives none.
    explicit MstpState(int ports)
    {
        Bridge& bridge = bridges_["0"];
        for (int i = 1; i <= ports; ++i)
            bridge.ports["eth" + std::to_string(i)];
    }

    const Family* family(uint16_t type) const override
    {
        return type >= 101 && type <= 181 ? &mstpFamily() : nullptr;
    }

    Answer handle(uint16_t type, const Fields& f) override;
    void dump(std::ostream& out) const override;
    bool script(const std::vector<std::string>& words) override;

private:
    // The port-only members (169, 177) name a port of bridge "0".
    int32_t resolve(const Fields& f, bool bridgeNamed, bool port, bool instance, Target& t);
    Answer handleValue(uint16_t type, const ValueRow& row, const Fields& f);
    Answer handleInstanceVlans(uint16_t type, const Fields& f);
    Answer details(uint16_t type, const Fields& f);

    std::map<std::string, Bridge> bridges_;
};

const ValueRow* valueRow(uint16_t type)
{
    for (const ValueRow& row : kValueRows)
        if (row.set == type || row.get == type)
            return &row;
    return nullptr;
}

// Returns 0 or the first error met, so a request with both a wrong port and a wrong instance gets
// kPortNotFound. After an error t may be partly filled and must not be used. Port and instance
// pointers stay null unless asked for, and replyNames() relies on that.
int32_t MstpState::resolve(const Fields& f, bool bridgeNamed, bool port, bool instance, Target& t)
{
    auto bridge = bridges_.find(bridgeNamed ? f.text(kBridgeName) : "0");
    if (bridge == bridges_.end())
        return kBridgeNotFound;
    t.bridge = &bridge->second;
    if (port) {
        t.portName = f.text(kPortName);
        auto it = t.bridge->ports.find(t.portName);
        if (it == t.bridge->ports.end())
            return kPortNotFound;
        t.port = &it->second;
    }
    if (instance) {
        t.number = f.number(kInstance);
        // Must come before the array access: 64 would index past the end, and 0 would reach the
        // unused slot.
        if (t.number < 1 || t.number > kMaxInstance)
            return kInstanceOutOfBounds;
        t.instance = &t.bridge->instances[t.number];
    }
    return 0;
}

// The names a reply echoes, in field order: port, bridge, instance.
Builder replyNames(const Fields& f, const Target& t, bool bridgeNamed)
{
    Builder reply{mstpFamily()};
    if (t.port)
        reply.text(kPortName, t.portName);
    if (bridgeNamed)
        reply.text(kBridgeName, f.text(kBridgeName));
    if (t.instance)
        reply.number(kInstance, t.number);
    return reply;
}

// Serves both halves of a table row. The scope decides which names to resolve and which map to
// use. A set answers with a bare status, a get with the names and the value. Values are stored as
// sent, without a range check.
Answer MstpState::handleValue(uint16_t type, const ValueRow& row, const Fields& f)
{
    const bool port = row.scope == Scope::Port || row.scope == Scope::InstancePort;
    const bool instance = row.scope == Scope::Instance || row.scope == Scope::InstancePort;
    Target t;
    if (int32_t code = resolve(f, true, port, instance, t))
        return status(code);
    // The pointers used are non-null because resolve() was asked for exactly the names this scope
    // needs. For InstancePort, port() creates the entry even on a get.
    Values& values = row.scope == Scope::Bridge     ? t.bridge->values
                     : row.scope == Scope::Port     ? t.port->values
                     : row.scope == Scope::Instance ? t.instance->values
                                                    : t.instance->port(t.portName);
    if (type == row.set) {
        if (!f.has(row.field))
            return status(kGeneral);
        values[row.field] = f.number(row.field);
        return status(0);
    }
    return data(type, replyNames(f, t, true).number(row.field, values[row.field]));
}

// Type 101 adds the sent VLAN bits and 102 removes them; the reply carries the whole bitmap after
// the change. Other instances are not consulted, so the same bit can be set in several.
Answer MstpState::handleInstanceVlans(uint16_t type, const Fields& f)
{
    Target t;
    if (int32_t code = resolve(f, true, false, true, t))
        return status(code);
    const std::vector<uint8_t>* sent = f.raw(kBitmap);
    if (!sent)
        return status(kGeneral);
    // A stored 0x0F becomes 0x3F when 101 sends 0x30, and 0x0A when 102 sends 0x05. The cast
    // brings the promoted int back to one byte.
    for (size_t i = 0; i < kBitmapSize; ++i)
        t.instance->bitmap[i] = uint8_t(type == 101 ? t.instance->bitmap[i] | (*sent)[i] : t.instance->bitmap[i] & ~(*sent)[i]);
    return data(type, replyNames(f, t, true).bytes(kBitmap, t.instance->bitmap.data(), kBitmapSize));
}

// Writes an eight-byte bridge id, priority first with its high byte leading, then the MAC.
// Priority 32768 gives 80 00 02 00 00 00 00 01. This is the exception to the blocks' little-endian
// order.
void putId(uint8_t* at, uint32_t priority)
{
    storeUint(at, priority, 2, ByteOrder::Network);
    std::copy(kBridgeMac, kBridgeMac + 6, at + 2);
}

void putLittle(uint8_t* block, size_t at, uint32_t value)
{
    storeUint(block + at, value, 4, ByteOrder::Little);
}

// Each block starts zeroed, so bytes not written below read as zero. The three flags must agree
// with the cases: a case using t.port or t.instance without its flag set would dereference null.
Answer MstpState::details(uint16_t type, const Fields& f)
{
    const bool bridgeNamed = type != 169 && type != 177;
    const bool port = type == 169 || type == 177;
    const bool instance = type == 170 || type == 176 || type == 177;
    Target t;
    if (int32_t code = resolve(f, bridgeNamed, port, instance, t))
        return status(code);
    Builder reply = replyNames(f, t, bridgeNamed);
    const Bridge& b = *t.bridge;
    switch (type) {
    case 168: {
        std::array<uint8_t, kBridgeDetailsSize> block{};
        // Root id and own id are equal, so the bridge presents itself as root whatever root port
        // or cost was scripted. The ids are adjacent: 87 + 8 = 95.
        putId(block.data() + kRootIdAt, b.values.at(kBridgePriority));
        putId(block.data() + kOwnIdAt, b.values.at(kBridgePriority));
        putLittle(block.data(), kRootCostAt, b.rootCost);
        putLittle(block.data(), kRootPortAt, b.rootPort);
        return data(type, reply.bytes(kBridgeDetails, block.data(), block.size()));
    }
    case 169: {
        std::array<uint8_t, kPortDetailsSize> block{};
        putLittle(block.data(), kRoleAt, t.port->role);
        putLittle(block.data(), kPathCostAt, t.port->values.at(kPortPathCost));
        putLittle(block.data(), kDesignatedCostAt, b.rootCost);
        storeUint(block.data() + kPriorityAt, t.port->values.at(kPortPriority), 2, ByteOrder::Little);
        return data(type, reply.bytes(kPortDetails, block.data(), block.size()));
    }
    // Both types get the same block: number at 0, priority at 4, bitmap at 8 to 519, zeros up to
    // 1076.
    case 170:
    case 176: {
        std::array<uint8_t, kInstanceDetailsSize> block{};
        putLittle(block.data(), 0, t.number);
        putLittle(block.data(), 4, t.instance->values.at(kInstancePriority));
        std::copy(t.instance->bitmap.begin(), t.instance->bitmap.end(), block.begin() + 8);
        return data(type, reply.bytes(kInstanceDetails, block.data(), block.size()));
    }
    case 171: {
        std::array<uint8_t, kMstConfigSize> block{};
        // Fits because type 174 cuts the region to 31 characters; byte 31 stays zero and the
        // revision follows at 32.
        std::copy(b.region.begin(), b.region.end(), block.begin());
        putLittle(block.data(), kRegionSize, b.values.at(kRevision));
        return data(type, reply.bytes(kMstConfig, block.data(), block.size()));
    }
    default: { // 177
        // Going through port() means this read also creates the per-port entry if there was none.
        const Values& values = t.instance->port(t.portName);
        std::array<uint8_t, kPortInstanceDetailsSize> block{};
        putLittle(block.data(), 0, t.number);
        putLittle(block.data(), 4, values.at(kInstancePortPathCost));
        putLittle(block.data(), 8, values.at(kInstancePortPriority));
        putLittle(block.data(), 12, t.port->role);
        return data(type, reply.bytes(kPortInstanceDetails, block.data(), block.size()));
    }
    }
}

Answer MstpState::handle(uint16_t type, const Fields& f)
{
    // Table types return here, so a case for one of them in the switch below would never run.
    if (const ValueRow* row = valueRow(type))
        return handleValue(type, *row, f);
    Target t;
    switch (type) {
    case 101:
    case 102: return handleInstanceVlans(type, f);
    // These types only check that the names exist; the resulting code is the whole answer and no
    // state changes.
    case 105:
    case 132: return status(resolve(f, true, true, false, t));
    case 117: return status(resolve(f, true, false, false, t));
    case 106:
    case 107:
        if (int32_t code = resolve(f, true, true, true, t))
            return status(code);
        // Members form a set, so adding a port twice or removing an absent one still answers 0.
        if (type == 106)
            t.instance->members.insert(t.portName);
        else
            t.instance->members.erase(t.portName);
        return status(0);
    case 152:
    case 153:
        if (int32_t code = resolve(f, true, false, false, t))
            return status(code);
        // 152 stores 1 and 153 stores 0, which type 180 reads back. Only 153 also keeps the value
        // sent along.
        t.bridge->values[kStatus] = type == 152;
        if (type == 153)
            t.bridge->values[kDisableValue] = f.number(kDisableValue);
        return status(0);
    case 168:
    case 169:
    case 170:
    case 171:
    case 176:
    case 177: return details(type, f);
    case 174:
        if (int32_t code = resolve(f, true, false, false, t))
            return status(code);
        if (!f.has(kRegion))
            return status(kGeneral);
        // Anything past 31 characters is dropped while the answer is still 0, so type 175 can
        // return a shorter name than was sent.
        t.bridge->region = f.text(kRegion).substr(0, kRegionSize - 1);
        return status(0);
    case 175:
        if (int32_t code = resolve(f, true, false, false, t))
            return status(code);
        return data(type, replyNames(f, t, true).text(kRegion, t.bridge->region));
    // Within the range family() accepts, 138, 139 and 181 end up here and are acknowledged without
    // checking names or changing state.
    default: return status(0);
    }
}

// Names sort as text, so eth10 is printed before eth2. Untouched instances are left out.
void MstpState::dump(std::ostream& out) const
{
    for (const auto& [name, b] : bridges_) {
        out << "bridge " << name;
        dumpValues(out, Scope::Bridge, b.values);
        out << " region=" << printable(b.region) << " rootPort=" << b.rootPort << " rootCost=" << b.rootCost << "\n";
        for (const auto& [portName, p] : b.ports) {
            out << "port " << portName;
            dumpValues(out, Scope::Port, p.values);
            out << " role=" << p.role << "\n";
        }
        for (uint32_t i = 1; i <= kMaxInstance; ++i) {
            const Instance& instance = b.instances[i];
            if (!instance.touched())
                continue;
            // Counts set bits over the whole bitmap: bytes 0x03 and 0x80 with the rest zero give
            // 3.
            size_t vlans = 0;
            for (uint8_t byte : instance.bitmap)
                vlans += size_t(std::popcount(byte));
            out << "instance " << i;
            dumpValues(out, Scope::Instance, instance.values);
            out << " vlans=" << vlans << " members=";
            for (const std::string& member : instance.members)
                out << member << ",";
            out << "\n";
            for (const auto& [portName, values] : instance.ports) {
                out << "instance " << i << " port " << portName;
                dumpValues(out, Scope::InstancePort, values);
                out << "\n";
            }
        }
    }
}

// Returns true only when a command was applied. A wrong word count, an unknown port or a number
// outside 32 bits ends in false with the values unchanged.
bool MstpState::script(const std::vector<std::string>& words)
{
    Bridge& bridge = bridges_["0"];
    long long value = 0;
    if (words.size() == 2 && words[0] == "rootPort" && parseNumber(words[1], 0, UINT32_MAX, value)) {
        bridge.rootPort = uint32_t(value);
        return true;
    }
    if (words.size() == 2 && words[0] == "rootCost" && parseNumber(words[1], 0, UINT32_MAX, value)) {
        bridge.rootCost = uint32_t(value);
        return true;
    }
    // count() has to run before the subscript below, which would otherwise create a port under
    // whatever name was given.
    if (words.size() == 3 && words[0] == "role" && bridge.ports.count(words[1]) &&
        parseNumber(words[2], 0, UINT32_MAX, value)) {
        bridge.ports[words[1]].role = uint32_t(value);
        return true;
    }
    return false;
}

} // namespace

std::unique_ptr<RoleState> makeMstpState(int ports)
{
    return std::make_unique<MstpState>(ports);
}

} // namespace standin
