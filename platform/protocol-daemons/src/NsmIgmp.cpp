// NSM stand-in: IGMP snooping. Global snooping, and per VLAN interface "vlan0.<id>" snooping, fast
// leave, querier, report suppression, static ports, the interface value, a scripted text and the
// learned ports; the list reads answer 408-, 28- and scripted 1312-byte entries.
#include "NsmParts.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <set>

namespace standin {
namespace {

// Holds IGMP snooping settings in memory and answers the requests that change or read them.
// handle() deals with the global switch first, then with the lists for "all", and then turns the
// interface name into a VLAN id; reads leave through read(), and the remaining types work on that
// VLAN's entry. Learned ports, the text and the number of scripted entries come only from
// script(), while static ports come from requests.
constexpr int32_t kNoSuchInterface = -1994;

constexpr uint32_t kName = 0, kValue = 1, kPortName = 2, kText = 3, kIfList = 6, kEntryList = 7, kStaticList = 8;

// The 408-byte interface entry.
constexpr size_t kIfEntrySize = 408, kIfPort = 24, kIfVlan = 28, kIfFlags = 396, kIfState = 400, kIfGlobal = 404;
// Tells apart the two kinds of entry that type 497 returns: kFlagLearned marks a learned port,
// kFlagState the settings of one interface.
constexpr uint32_t kFlagLearned = 0x400, kFlagState = 0x1000;
// The first three bits mean on, but kSuppressionOff means off, so an interface with its initial
// settings has a state word of 0.
constexpr uint32_t kSnoopingOn = 1u << 12, kFastLeaveOn = 1u << 14, kQuerierOn = 1u << 16, kSuppressionOff = 1u << 17;
constexpr uint32_t kGlobalOff = 1u << 1;
// The 28-byte static-port entry: the name from 4.
constexpr size_t kStaticEntrySize = 28, kStaticName = 4;
// With 4076 bytes of room, a reply holds 3 of these, against 9 interface entries or 145
// static-port entries.
constexpr size_t kScriptedEntrySize = 1312;
// What fits a 4088-byte body behind the 12 bytes of the list's TLV and header.
constexpr size_t perReply(size_t entry) { return (4088 - 12) / entry; }

// The initial values are also what a read reports for a VLAN that has no entry yet.
struct IgmpInterface {
    bool snooping = false;
    bool fastLeave = false;
    bool querier = false;
    bool reportSuppression = true;
    // Kept as numbers, so lists come out in numeric order, eth2 before eth10, and adding a port
    // twice has no further effect.
    std::set<int> staticPorts;
    std::set<int> learned;
    uint32_t value = 0;
    std::string text;
};

class IgmpPart : public NsmPart {
public:
    explicit IgmpPart(int ports) : ports_(ports) {}

    Answer handle(uint16_t type, const Fields& f) override
    {
        if (type == 481 || type == 482) {
            snooping_ = type == 481;
            return status(0);
        }
        const std::string name = f.text(kName);
        const bool all = name == "all";
        // Only these two types accept "all"; with any other interface type it fails in vlanOf()
        // and gets kNoSuchInterface.
        if (all && (type == 497 || type == 499))
            return type == 497 ? learnedList() : scriptedList();
        const int id = vlanOf(name);
        if (id == 0)
            return status(kNoSuchInterface);
        // Reads must leave before the subscript below, which would create an entry and make the
        // VLAN show up in the dump.
        if (type == 497 || type == 498 || type == 499 || type == 492 || type == 493)
            return read(type, name, id);
        // Creates the entry on first use, so even type 491, which sets nothing, makes its VLAN
        // appear in the dump.
        IgmpInterface& in = interfaces_[id];
        switch (type) {
        case 483: in.snooping = true; break;
        case 484: in.snooping = false; break;
        case 485: in.fastLeave = true; break;
        case 486: in.fastLeave = false; break;
        case 487:
        case 488: {
            const int port = frontPortNumber(f.text(kPortName), ports_);
            if (port == 0)
                return status(kIfNotExist);
            if (type == 487)
                in.staticPorts.insert(port);
            else
                in.staticPorts.erase(port);
            break;
        }
        case 489: in.querier = true; break;
        case 494: in.querier = false; break;
        case 490: in.value = f.number(kValue); break;
        case 495: in.reportSuppression = true; break;
        case 496: in.reportSuppression = false; break;
        default: break; // 491: recorded only
        }
        return status(0);
    }

    void dump(std::ostream& out) const override
    {
        out << "igmp snooping=" << snooping_ << " scriptedEntries=" << scripted_ << "\n";
        for (const auto& [id, in] : interfaces_) {
            out << "igmp vlan0." << id << " snooping=" << in.snooping << " fastLeave=" << in.fastLeave
                << " querier=" << in.querier << " reportSuppression=" << in.reportSuppression << " value=" << in.value
                << " text=" << printable(in.text) << " static=";
            for (int port : in.staticPorts)
                out << "eth" << port << ",";
            out << " learned=";
            for (int port : in.learned)
                out << "eth" << port << ",";
            out << "\n";
        }
    }

    // "igmpLearned vlan0.<id> eth<n>", "igmpText vlan0.<id> TEXT", "igmpEntries N".
    bool script(const std::vector<std::string>& words) override
    {
        long long n = 0;
        // The limit bounds the memory of a list read: 1000 entries of 1312 bytes are about 1.3 MB.
        if (words.size() == 2 && words[0] == "igmpEntries" && parseNumber(words[1], 0, 1000, n)) {
            scripted_ = size_t(n);
            return true;
        }
        if (words.size() != 3 || vlanOf(words[1]) == 0)
            return false;
        IgmpInterface& in = interfaces_[vlanOf(words[1])];
        // A longer text falls through and is refused, because the check further down accepts only
        // igmpLearned.
        if (words[0] == "igmpText" && words[2].size() <= 254) {
            in.text = words[2];
            return true;
        }
        const int port = frontPortNumber(words[2], ports_);
        if (words[0] != "igmpLearned" || port == 0)
            return false;
        in.learned.insert(port);
        return true;
    }

private:
    // The VLAN id of "vlan0.<id>" (1..4094, no leading zeros), else 0.
    static int vlanOf(const std::string& name)
    {
        long long id = 0;
        // The length test protects substr(6), which throws on a name shorter than six characters.
        const std::string digits = name.size() > 6 ? name.substr(6) : std::string();
        // "vlan0.10" gives 10, while "vlan0.010", "vlan0.4095" and "vlan10" give 0. Since valid
        // ids start at 1, 0 is free to mean failure.
        if (name.compare(0, 6, "vlan0.") != 0 || digits.empty() || digits[0] == '0' || !parseNumber(digits, 1, 4094, id))
            return 0;
        return int(id);
    }

    Answer read(uint16_t type, const std::string& name, int id) const
    {
        // Stands in for a VLAN without an entry, so this const method can answer without adding
        // one.
        static const IgmpInterface fresh;
        auto it = interfaces_.find(id);
        const IgmpInterface& in = it == interfaces_.end() ? fresh : it->second;
        switch (type) {
        case 492: return data(type, Builder{igmpFamily()}.text(kName, name).number(kValue, in.value));
        case 493: return data(type, Builder{igmpFamily()}.text(kName, name).text(kText, in.text));
        // Always a single entry with the VLAN's settings; its learned ports are listed only when
        // "all" is asked for.
        case 497: {
            std::vector<uint8_t> entry(kIfEntrySize, 0);
            storeLittle(entry, kIfVlan, uint32_t(id), 4);
            storeLittle(entry, kIfFlags, kFlagState, 4);
            // With snooping and querier on and suppression left on, the word is 0x1000 | 0x10000 =
            // 0x11000; turning suppression off adds 0x20000.
            storeLittle(entry, kIfState,
                        (in.snooping ? kSnoopingOn : 0) | (in.fastLeave ? kFastLeaveOn : 0) | (in.querier ? kQuerierOn : 0) |
                            (in.reportSuppression ? 0 : kSuppressionOff),
                        4);
            storeLittle(entry, kIfGlobal, snooping_ ? 0 : kGlobalOff, 2);
            return listAnswer(type, igmpFamily(), kIfList, {entry}, perReply(kIfEntrySize));
        }
        case 498: {
            std::vector<std::vector<uint8_t>> entries;
            for (int port : in.staticPorts) {
                std::vector<uint8_t> entry(kStaticEntrySize, 0);
                const std::string text = "eth" + std::to_string(port);
                // After the first four bytes there is room for 24; "eth" and the digits of an int
                // take at most 13, so zero bytes follow the name.
                std::copy(text.begin(), text.end(), entry.begin() + kStaticName);
                entries.push_back(entry);
            }
            return listAnswer(type, igmpFamily(), kStaticList, entries, perReply(kStaticEntrySize));
        }
        // Type 499 for a named VLAN: the id plays no part, since the scripted list is shared by
        // all.
        default: return scriptedList();
        }
    }

    // One entry per learned port of every interface: port and VLAN.
    Answer learnedList() const
    {
        // Ordered by VLAN id, then port. A port learned on two VLANs gives two entries; eth3 on
        // vlan0.10 stores 3 at offset 24 and 10 at 28.
        std::vector<std::vector<uint8_t>> entries;
        for (const auto& [id, in] : interfaces_)
            for (int port : in.learned) {
                std::vector<uint8_t> entry(kIfEntrySize, 0);
                storeLittle(entry, kIfPort, uint32_t(port), 4);
                storeLittle(entry, kIfVlan, uint32_t(id), 4);
                storeLittle(entry, kIfFlags, kFlagLearned, 4);
                entries.push_back(entry);
            }
        return listAnswer(497, igmpFamily(), kIfList, entries, perReply(kIfEntrySize));
    }

    // Entry i carries i + 1 in its first four bytes.
    Answer scriptedList() const
    {
        std::vector<std::vector<uint8_t>> entries(scripted_, std::vector<uint8_t>(kScriptedEntrySize, 0));
        for (size_t i = 0; i < entries.size(); ++i)
            storeLittle(entries[i], 0, uint32_t(i + 1), 4);
        return listAnswer(499, igmpFamily(), kEntryList, entries, perReply(kScriptedEntrySize));
    }

    int ports_;
    bool snooping_ = false;
    size_t scripted_ = 0;
    // Keys are limited to 1..4094, because ids come from vlanOf() and 0 is turned away before an
    // entry is made.
    std::map<int, IgmpInterface> interfaces_;
};

} // namespace

std::unique_ptr<NsmPart> makeIgmpPart(int ports)
{
    return std::make_unique<IgmpPart>(ports);
}

} // namespace standin
