// NSM stand-in: QoS and rate limits. The global state, scheduling mode and CoS, DSCP, frame-type
// and VLAN priority maps and queue weights; per front port every value a set request carries,
// kept per request kind; policy and class maps by name with their matches and police values.
// The daemon's own blocks of a map are answered as zeros.
#include "NsmParts.h"

#include <algorithm>
#include <array>
#include <map>
#include <ostream>
#include <set>

namespace standin {
namespace {

// These answer codes belong to the QoS requests alone. The same name can carry another value
// elsewhere: kBridgeNotFound is -998 here, -602 in NsmState.cpp and -986 in NsmVlan.cpp, so the
// constants cannot be merged.
constexpr int32_t kNoMemory = -999;
constexpr int32_t kParam = -987;
constexpr int32_t kBridgeNotFound = -998;
constexpr int32_t kClassNotFound = -996;
constexpr int32_t kNotFound = -992;

// Field keys as the QoS requests number them. They differ from the other families: the bridge name
// is field 30 here but field 0 in the VLAN requests.
constexpr uint32_t kState = 0, kPolicy = 1, kPolicyBlock = 2, kClass = 3, kClassBlock = 4, kTraffic = 5, kMatchMode = 6,
                   kUserPrio = 15, kVlanPrio = 16, kRegen = 17, kCos = 18, kQueue = 19, kFrameType = 21, kVid = 22,
                   kWeight = 24, kPolicyNames = 26, kDscp = 27, kFlag = 29, kBridge = 30, kPort = 14;
const uint32_t kWeights = set2(0), kCosMap = set2(1), kDscpMap = set2(2), kNameIndex = set2(3);
// The police values of 413, in the order a read answers them.
constexpr uint32_t kPoliceFields[] = {8, 7, 11, 12, 9, 10};
// A names block of 200 bytes holds ten names of 20 bytes.
constexpr size_t kNameSize = 20, kNamesBlock = 200;
// Policy and class maps each; a request naming one more gets kNoMemory.
constexpr size_t kMaxMaps = 64;

// A set request, its read and its removal (0: none), and the fields kept; one row per kind.
struct ValueRow {
    uint16_t set, get, unset;
    std::vector<uint32_t> fields;
};
// Storage goes by the set type, whichever request arrives. With the row {448, 450, 449, {8, 7}},
// 448 stores fields 8 and 7 under 448, 450 looks under 448 and answers 8 before 7, and 449 erases
// what is under 448. The field order of a row is therefore the order of the reply.
const ValueRow kPortRows[] = {
    {416, 417, 0, {13}},       {420, 421, 0, {15}},  {426, 428, 427, {18}},       {433, 434, 0, {28}},
    {435, 436, 0, {20}},       {441, 442, 0, {23}},  {448, 450, 449, {8, 7}},     {451, 452, 0, {set2(4)}},
    {454, 455, 0, {5}},        {456, 457, 0, {8, 5}}, {458, 459, 0, {8}},
};
const ValueRow kGlobalRows[] = {{418, 419, 0, {13}}};

using Values = std::map<uint16_t, std::map<uint32_t, uint32_t>>; // by set type, then field

// Finds the row in which the type is the set, the read or the removal; value() then works out
// which of the three it is. The pointer refers into the table passed in, and nullptr means the
// type has no row.
const ValueRow* rowOf(std::span<const ValueRow> rows, uint16_t type)
{
    for (const ValueRow& row : rows)
        if (row.set == type || row.get == type || row.unset == type)
            return &row;
    return nullptr;
}

// Request 410 fills this by position, traffic first and mode second, so the order of the members
// matters.
struct ClassMap {
    uint32_t traffic = 0;
    uint32_t mode = 0;
};

struct QosPort {
    Values values;
    // Starts as identity: user priority 5 reads back as 5 until request 422 changes it.
    std::array<uint8_t, 8> regen{0, 1, 2, 3, 4, 5, 6, 7};
    std::string policy;
};

// handle() sorts a request by type: kept values go through the row tables, port requests through
// handlePort(), map requests through handleMaps(), and the rest is answered in its own switch.
// Ports refer to policy maps by name, and police values are keyed by class and policy name, so the
// maps are tied together by text and not by pointers.
class QosPart : public NsmPart {
public:
    // One slot more than there are ports, so that a port number is its own index.
    explicit QosPart(int ports) : ports_(size_t(ports) + 1)
    {
        // Default queues: CoS n goes to queue n, and DSCP values go in groups of eight, so DSCP 46
        // goes to queue 5. Requests 425 and 431 restore the same values through their fallback, so
        // both places must change together.
        for (size_t i = 0; i < cosQueue_.size(); ++i)
            cosQueue_[i] = uint8_t(i);
        for (size_t i = 0; i < dscpQueue_.size(); ++i)
            dscpQueue_[i] = uint8_t(i / 8);
        weights_.fill(1);
    }

    Answer handle(uint16_t type, const Fields& f) override
    {
        // The row tables come before the switch below, which has no cases for the types they hold;
        // such a type would otherwise be acknowledged without being stored.
        if (const ValueRow* row = rowOf(kGlobalRows, type))
            return value(type, *row, globals_, f, Builder{qosFamily()});
        if (rowOf(kPortRows, type) || (type >= 420 && type <= 423) || (type >= 445 && type <= 447))
            return handlePort(type, f);
        if ((type >= 403 && type <= 415) || type == 453)
            return handleMaps(type, f);
        Builder reply{qosFamily()};
        switch (type) {
        case 400:
        // Both requests act on the flag alone, and its sense is inverted: 0 turns the state on,
        // any other number turns it off.
        case 401: enabled_ = f.number(kFlag) == 0; return status(0);
        case 402: return data(type, reply.number(kState, enabled_));
        case 424:
        // The fallback is worked out before the key is checked, but setQueue() uses it only after
        // the range check has passed. For CoS 5 it is queue 5.
        case 425: return setQueue(cosQueue_, f, kCos, type == 424, uint8_t(f.number(kCos)));
        case 429: return data(type, reply.bytes(kCosMap, cosQueue_.data(), cosQueue_.size()));
        case 430:
        case 431: return setQueue(dscpQueue_, f, kDscp, type == 430, uint8_t(f.number(kDscp) / 8));
        case 432: return data(type, reply.bytes(kDscpMap, dscpQueue_.data(), dscpQueue_.size()));
        // A frame type has no removal request, so set is fixed to true and the fallback of 0 is
        // never used.
        case 437: return setQueue(frameQueue_, f, kFrameType, true, 0);
        case 438:
        case 439:
        case 440: {
            if (f.text(kBridge) != kBridgeName)
                return status(kBridgeNotFound);
            const uint16_t vid = uint16_t(f.number(kVid));
            if (type == 438)
                vlanPrio_[vid] = uint8_t(f.number(kVlanPrio));
            // Removing an id that has no entry still ends in status 0.
            if (type == 440)
                vlanPrio_.erase(vid);
            if (type != 439)
                return status(0);
            auto it = vlanPrio_.find(vid);
            // A VLAN without an entry reads as priority 0, the same as one set to 0; only the dump
            // tells the two apart.
            const uint32_t prio = it == vlanPrio_.end() ? 0 : it->second;
            return data(type, reply.text(kBridge, kBridgeName).number(kVid, vid).number(kVlanPrio, prio));
        }
        case 443:
            // The queue is checked before it serves as an index: it must be sent and lie in 0 to
            // 7.
            if (!f.has(kQueue) || f.number(kQueue) >= weights_.size())
                return status(kParam);
            weights_[f.number(kQueue)] = uint8_t(f.number(kWeight));
            return status(0);
        case 444: {
            // Eight weights of four bytes each, low byte first: queue 3 takes bytes 12 to 15.
            std::vector<uint8_t> block(32, 0);
            for (size_t q = 0; q < weights_.size(); ++q)
                storeLittle(block, 4 * q, weights_[q], 4);
            return data(type, reply.bytes(kWeights, block.data(), block.size()));
        }
        default: return status(0);
        }
    }

    void dump(std::ostream& out) const override
    {
        out << "qos enabled=" << enabled_ << " cosQueue=" << joined(cosQueue_) << " dscpQueue=" << joined(dscpQueue_)
            << " frameQueue=" << joined(frameQueue_) << " weights=" << joined(weights_) << values(globals_) << "\n";
        for (const auto& [vid, prio] : vlanPrio_)
            out << "qosvlan " << vid << " priority=" << int(prio) << "\n";
        // Starts at 1 because slot 0 stands for no port.
        for (size_t i = 1; i < ports_.size(); ++i)
            out << "qosport eth" << i << " policy=" << printable(ports_[i].policy) << " regen=" << joined(ports_[i].regen)
                << values(ports_[i].values) << "\n";
        for (const auto& [name, classes] : policies_) {
            out << "policymap " << printable(name) << " classes=";
            for (const std::string& c : classes)
                out << printable(c) << ",";
            out << "\n";
        }
        for (const auto& [name, c] : classes_)
            out << "classmap " << printable(name) << " traffic=" << c.traffic << " mode=" << c.mode << "\n";
        for (const auto& [key, police] : police_)
            out << "police " << printable(key.first) << " " << printable(key.second) << " " << joined(police) << "\n";
    }

private:
    // Joins the entries with commas and no trailing one, as in "0,1,2". The cast makes byte
    // entries print as numbers.
    template <typename Table> static std::string joined(const Table& table)
    {
        std::string out;
        for (auto v : table)
            out += (out.empty() ? "" : ",") + std::to_string(unsigned(v));
        return out;
    }

    // Writes each kept value as " type.field=value", for example " 416.13=1", with only the low 16
    // bits of the field key. The leading space lets the text follow other output directly, and
    // nothing is added when nothing is kept.
    static std::string values(const Values& kept)
    {
        std::string out;
        for (const auto& [type, fields] : kept)
            for (const auto& [field, v] : fields)
                out += " " + std::to_string(type) + "." + std::to_string(field & 0xFFFF) + "=" + std::to_string(v);
        return out;
    }

    // A kept value by its row: the set stores every field (all must be sent), the removal
    // forgets them (reads then answer 0), the read answers them behind the reply's start.
    static Answer value(uint16_t type, const ValueRow& row, Values& kept, const Fields& f, Builder reply)
    {
        // All fields are checked before the first is stored, so a refused request leaves the
        // earlier values whole.
        if (type == row.set) {
            for (uint32_t field : row.fields)
                if (!f.has(field))
                    return status(kParam);
            for (uint32_t field : row.fields)
                kept[row.set][field] = f.number(field);
            return status(0);
        }
        if (type == row.unset) {
            kept.erase(row.set);
            return status(0);
        }
        // Looked up without creating an entry, so a read does not make the kind appear in the
        // dump.
        auto it = kept.find(row.set);
        for (uint32_t field : row.fields)
            reply.number(field, it == kept.end() ? 0 : it->second[field]);
        return data(type, reply);
    }

    // Sets the queue of the entry that field key names, or puts the entry back to fallback.
    template <size_t N>
    static Answer setQueue(std::array<uint8_t, N>& table, const Fields& f, uint32_t key, bool set, uint8_t fallback)
    {
        // The number is read first, but it counts only if the field was sent; otherwise a request
        // lacking the key could be taken for an entry.
        const uint32_t at = f.number(key);
        if (!f.has(key) || at >= N)
            return status(kParam);
        table[at] = set ? uint8_t(f.number(kQueue)) : fallback;
        return status(0);
    }

    Answer handlePort(uint16_t type, const Fields& f)
    {
        const std::string name = f.text(kPort);
        // The port is settled before anything else, so an unknown port gets kIfNotExist even when
        // other fields are wrong too.
        const int number = frontPortNumber(name, int(ports_.size()) - 1);
        if (number == 0)
            return status(kIfNotExist);
        QosPort& port = ports_[size_t(number)];
        Builder reply{qosFamily()};
        reply.text(kPort, name);
        if (const ValueRow* row = rowOf(kPortRows, type))
            return value(type, *row, port.values, f, reply);
        const uint32_t user = f.number(kUserPrio);
        switch (type) {
        case 422:
        case 423:
            // Serves the set and the read alike, as both index the eight regeneration entries with
            // the user priority.
            if (user >= port.regen.size())
                return status(kParam);
            if (type == 423)
                return data(type, reply.number(kUserPrio, user).number(kRegen, port.regen[user]));
            port.regen[user] = uint8_t(f.number(kRegen));
            return status(0);
        case 445:
            // A port can only be given a policy map that exists at that moment; the port then
            // keeps the name, not a link to the map.
            if (!policies_.count(f.text(kPolicy)))
                return status(kNotFound);
            port.policy = f.text(kPolicy);
            return status(0);
        case 446: port.policy.clear(); return status(0);
        case 447: return data(type, reply.text(kPolicy, port.policy));
        default: return status(0);
        }
    }

    // The checks come in stages. Requests 403 to 407 are answered first, as they need no existing
    // class; 408 to 412 need the class; 413, 414, 415 and 453 need the class and then the policy.
    // If both are unknown, the answer is therefore kClassNotFound.
    Answer handleMaps(uint16_t type, const Fields& f)
    {
        const std::string policy = f.text(kPolicy), name = f.text(kClass);
        auto p = policies_.find(policy);
        auto c = classes_.find(name);
        Builder reply{qosFamily()};
        switch (type) {
        case 403:
            // The limit applies to new names only: with 64 maps present, naming a known one again
            // still succeeds and keeps its classes.
            if (p == policies_.end() && policies_.size() >= kMaxMaps)
                return status(kNoMemory);
            policies_[policy];
            return status(0);
        case 404: {
            // Names of 20 bytes each from the index on, as many as the block takes.
            std::vector<uint8_t> block(kNamesBlock, 0);
            // Names come in map order, which is sorted by text. With 30 policies and index 12, the
            // block carries the names at positions 12 to 21. A longer name is cut to 19 bytes so
            // that its slot ends in a zero, and unused slots stay zero.
            size_t at = 0, index = 0;
            for (const auto& [known, classes] : policies_)
                if (index++ >= f.number(kNameIndex) && at + kNameSize <= block.size()) {
                    std::copy_n(known.begin(), std::min(known.size(), kNameSize - 1), block.begin() + std::ptrdiff_t(at));
                    at += kNameSize;
                }
            return data(type, reply.bytes(kPolicyNames, block.data(), block.size()));
        }
        case 405:
            if (p == policies_.end())
                return status(kNotFound);
            return data(type, reply.text(kPolicy, policy).bytes(kPolicyBlock, nullptr, 0));
        case 406:
            if (p == policies_.end())
                return status(kNotFound);
            policies_.erase(p);
            return status(0);
        case 407:
            if (c == classes_.end() && classes_.size() >= kMaxMaps)
                return status(kNoMemory);
            // Creates the class map with zeros, or leaves a known one as it is.
            classes_[name];
            return status(0);
        default: break;
        }
        if (c == classes_.end())
            return status(kClassNotFound);
        switch (type) {
        case 408: return data(type, reply.text(kClass, name).bytes(kClassBlock, nullptr, 0));
        case 409: classes_.erase(c); return status(0);
        case 410: c->second = {f.number(kTraffic), f.number(kMatchMode)}; return status(0);
        case 411:
            return data(type,
                        reply.text(kClass, name).number(kMatchMode, c->second.mode).number(kTraffic, c->second.traffic));
        // Clears the match values but keeps the class map itself, unlike 409.
        case 412: c->second = {}; return status(0);
        default: break;
        }
        if (p == policies_.end())
            return status(kNotFound);
        // Class first, then policy; the dump prints the pair in this order.
        const auto key = std::make_pair(name, policy);
        switch (type) {
        case 413: {
            // Creates the entry or overwrites all six values. The same table of field keys drives
            // the read in 414, so position i means the same field both ways.
            std::array<uint32_t, 6>& police = police_[key];
            for (size_t i = 0; i < police.size(); ++i)
                police[i] = f.number(kPoliceFields[i]);
            // This is the step that makes the class a member of the policy.
            p->second.insert(name);
            return status(0);
        }
        case 414: {
            auto it = police_.find(key);
            if (it == police_.end())
                return status(kNotFound);
            reply.text(kClass, name).text(kPolicy, policy);
            for (size_t i = 0; i < it->second.size(); ++i)
                reply.number(kPoliceFields[i], it->second[i]);
            return data(type, reply);
        }
        default: // 415, 453
            // Both requests drop the police values, present or not. Request 415 leaves the class
            // in the policy, while 453 takes it out as well.
            police_.erase(key);
            if (type == 453)
                p->second.erase(name);
            return status(0);
        }
    }

    std::vector<QosPort> ports_; // index = port number; 0 unused
    bool enabled_ = false;
    Values globals_;
    std::array<uint8_t, 8> cosQueue_{};
    std::array<uint8_t, 64> dscpQueue_{};
    std::array<uint8_t, 4> frameQueue_{};
    std::array<uint8_t, 8> weights_{};
    std::map<uint16_t, uint8_t> vlanPrio_;
    std::map<std::string, std::set<std::string>> policies_; // policy map: its classes
    std::map<std::string, ClassMap> classes_;
    std::map<std::pair<std::string, std::string>, std::array<uint32_t, 6>> police_; // by class, policy
};

} // namespace

std::unique_ptr<NsmPart> makeQosPart(int ports)
{
    return std::make_unique<QosPart>(ports);
}

} // namespace standin
