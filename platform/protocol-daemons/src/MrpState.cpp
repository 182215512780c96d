// MRP stand-in state for client tests on the MRP daemon's socket: MRP on or off, the ordered
// domain list with its settings, start state and PROFINET ownership, and the ring state a
// started manager reports (scriptable). Answers as the daemon's request server does.
#include "RoleState.h"

#include <tvSwitch/ByteCursor.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <vector>

namespace standin {
namespace {

using tvswitch::ByteOrder;
using tvswitch::loadUint;

// Status codes returned when a request is refused. The order of the checks in each method decides
// which one a client sees when several apply.
constexpr int32_t kEnableFailed = -6999;
constexpr int32_t kNoSuchInterface = -6998;
constexpr int32_t kDomainActive = -6995;
constexpr int32_t kDomainExists = -6991;
constexpr int32_t kNoSuchDomain = -6990;
constexpr int32_t kProfinetActive = -6989;
constexpr int32_t kNotActive = -6988;
constexpr int32_t kMaxDomainInstances = -6987;

constexpr uint32_t kEnable = 0, kReact = 1, kPriority = 2, kRole = 3, kRing1State = 4, kResetDelay = 5, kDomainId = 6,
                   kDomainBlock = 7, kStart = 8, kCreate = 9, kRing1 = 10, kRing2 = 11, kProfinet = 12,
                   kRing2State = 13;

constexpr size_t kMaxDomains = 5;
constexpr uint8_t kManager = 2, kClient = 1;
// Field 7: the name (51 characters and a zero), then link-down, link-up and link-change count.
constexpr size_t kNameSize = 52, kTimingSize = 6, kBlockSize = kNameSize + kTimingSize;
// What a started client reports for its ring state and manager role.
constexpr uint8_t kClientRingState = 2, kManagerRole = 1, kClientRole = 2;

using Uuid = std::array<uint8_t, 16>;

struct Domain {
    Uuid id{};
    bool profinetOwned = false;
    uint8_t react = 1;
    uint16_t priority = 0x8000;
    // The configured role, which takes effect at the next start. startedRole holds the role that
    // is running.
    uint8_t role = kManager;
    std::string name;
    // Three little-endian 16-bit values, so the defaults read as link-down 20, link-up 20 and
    // link-change count 4.
    std::array<uint8_t, kTimingSize> timing = {20, 0, 20, 0, 4, 0}; // in the order they arrive
    std::string ring1, ring2;
    bool started = false;
    // 0 while the domain is stopped. It is separate from role because configure may change role
    // while a client is running.
    uint8_t startedRole = 0;
    // Counts the accepted delay resets, which show up only in the dump.
    unsigned delayResets = 0;
};

std::string uuidText(const Uuid& id)
{
    // 32 hex digits, 4 dashes and the terminating zero make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", id[0],
                  id[1], id[2], id[3], id[4], id[5], id[6], id[7], id[8], id[9], id[10], id[11], id[12], id[13], id[14],
                  id[15]);
    return text;
}

// The request's domain id; all zeros when it names none.
Uuid idOf(const Fields& f)
{
    Uuid id{};
    if (const std::vector<uint8_t>* sent = f.raw(kDomainId))
        std::copy(sent->begin(), sent->end(), id.begin());
    return id;
}

class MrpState : public RoleState {
public:
    explicit MrpState(int ports) : ports_(ports) {}

    const Family* family(uint16_t type) const override { return type >= 568 && type <= 575 ? &mrpFamily() : nullptr; }

    Answer handle(uint16_t type, const Fields& f) override;
    void dump(std::ostream& out) const override;

    // Takes exactly two words, so the control command "state ring 3" arrives here as "ring" and
    // "3". The number is limited to 0 to 255 because it is kept in one byte, and a refused command
    // leaves ringState_ alone.
    bool script(const std::vector<std::string>& words) override
    {
        long long value = 0;
        if (words.size() != 2 || words[0] != "ring" || !parseNumber(words[1], 0, 255, value))
            return false;
        ringState_ = uint8_t(value);
        return true;
    }

private:
    // The domain the request names, or domains_.end().
    std::vector<Domain>::iterator find(const Fields& f)
    {
        const Uuid id = idOf(f);
        return std::find_if(domains_.begin(), domains_.end(), [&](const Domain& d) { return d.id == id; });
    }
    Answer next(const Fields& f);
    Answer configure(Domain& d, const Fields& f);
    Answer state(const Domain& d) const;
    Answer startOrStop(Domain& d, const Fields& f);

    int ports_;
    bool enabled_ = false;
    // Belongs to MRP as a whole and is separate from each domain's profinetOwned. A stop sets or
    // clears it, and while it is set an enable without the PROFINET flag is refused.
    bool profinetOwnsMrp_ = false;
    uint8_t ringState_ = 0;
    // Kept in the order of creation, which is the order next walks.
    std::vector<Domain> domains_;
};

// Lets a client walk the list one id at a time. With domains A and B, an id that is not in the
// list returns A, A returns B, and B gets kNoSuchDomain, which ends the walk. An id deleted during
// a walk therefore starts it again from the front.
Answer MrpState::next(const Fields& f)
{
    auto it = find(f);
    if (it != domains_.end())
        ++it;
    else
        it = domains_.begin();
    if (it == domains_.end())
        return status(kNoSuchDomain);
    return data(570, Builder{mrpFamily()}.bytes(kDomainId, it->id.data(), it->id.size()));
}

Answer MrpState::configure(Domain& d, const Fields& f)
{
    if (d.profinetOwned && !f.number(kProfinet))
        return status(kProfinetActive);
    // Only a running manager blocks new settings. A running client accepts them, and startedRole
    // keeps its role until it is stopped.
    if (d.started && d.startedRole == kManager)
        return status(kDomainActive);
    // Both names are checked before anything is stored.
    const std::string ring1 = f.text(kRing1), ring2 = f.text(kRing2);
    if (!isFrontPort(ring1, ports_) || !isFrontPort(ring2, ports_))
        return status(kNoSuchInterface);
    d.react = uint8_t(f.number(kReact));
    d.priority = uint16_t(f.number(kPriority));
    d.role = uint8_t(f.number(kRole));
    // Starts as zeros, so a request without the block leaves an empty name and zero timings
    // instead of the earlier values.
    std::array<uint8_t, kBlockSize> block{};
    if (const std::vector<uint8_t>* sent = f.raw(kDomainBlock))
        std::copy(sent->begin(), sent->end(), block.begin());
    // The name ends at its first zero or after 51 characters. This bound lets state copy it into
    // the 52-byte space with a zero still behind it.
    d.name.assign(reinterpret_cast<const char*>(block.data()), strnlen(reinterpret_cast<const char*>(block.data()), kNameSize - 1));
    std::copy(block.begin() + kNameSize, block.end(), d.timing.begin());
    d.ring1 = ring1;
    d.ring2 = ring2;
    return status(0);
}

// Describes a started domain. The role comes from startedRole, but the priority, the block and the
// ring ports are the current settings, so changes made while a client runs are visible at once.
Answer MrpState::state(const Domain& d) const
{
    const bool manager = d.startedRole == kManager;
    std::array<uint8_t, kBlockSize> block{};
    std::copy(d.name.begin(), d.name.end(), block.begin());
    std::copy(d.timing.begin(), d.timing.end(), block.begin() + kNameSize);
    return data(573, Builder{mrpFamily()}
                         .number(kReact, d.react)
                         .number(kPriority, d.priority)
                         .number(kRole, d.startedRole)
                         .number(kRing1State, manager ? ringState_ : kClientRingState)
                         .bytes(kDomainBlock, block.data(), block.size())
                         .text(kRing1, d.ring1)
                         .text(kRing2, d.ring2)
                         .number(kRing2State, manager ? kManagerRole : kClientRole));
}

Answer MrpState::startOrStop(Domain& d, const Fields& f)
{
    if (f.number(kStart)) {
        if (d.started)
            return status(kDomainActive);
        // Ring ports are empty in a new domain and filled only by configure, so a domain has to be
        // configured before it can start.
        if ((d.role != kManager && d.role != kClient) || d.ring1.empty() || d.ring2.empty())
            return status(kEnableFailed);
        d.started = true;
        d.startedRole = d.role;
        return status(0);
    }
    // A stop with the PROFINET flag skips the owner check and marks MRP as owned by PROFINET. A
    // stop without it is refused for an owned domain, and otherwise clears the mark.
    if (f.number(kProfinet)) {
        profinetOwnsMrp_ = true;
    } else {
        if (d.profinetOwned)
            return status(kProfinetActive);
        profinetOwnsMrp_ = false;
    }
    // Stops either role: a client left running would keep its old settings.
    d.started = false;
    // Reached for a domain that is already stopped too, so repeating a stop returns status 0.
    d.startedRole = 0;
    return status(0);
}

// Enable (568) and its read (569) come first because they must work while MRP is off. The other
// types need it on, and all except next and create also need a domain that exists.
Answer MrpState::handle(uint16_t type, const Fields& f)
{
    if (type == 568) {
        // Turning MRP off forgets the domains with their settings but leaves profinetOwnsMrp_ as
        // it is, so a later enable can still be refused.
        if (!f.number(kEnable)) {
            enabled_ = false;
            domains_.clear();
            return status(0);
        }
        // An enable that carries the PROFINET flag passes this check, and then clears the mark
        // like any other accepted enable.
        if (!f.number(kProfinet) && profinetOwnsMrp_)
            return status(kProfinetActive);
        enabled_ = true;
        profinetOwnsMrp_ = false;
        return status(0);
    }
    if (type == 569)
        return data(type, Builder{mrpFamily()}.number(kEnable, enabled_));
    if (!enabled_)
        return status(kNotActive);
    if (type == 570)
        return next(f);
    auto d = find(f);
    if (type == 571 && f.number(kCreate)) {
        // The duplicate check comes before the limit, so creating a known domain again reports
        // kDomainExists even when five are stored.
        if (d != domains_.end())
            return status(kDomainExists);
        if (domains_.size() >= kMaxDomains)
            return status(kMaxDomainInstances);
        // The new domain keeps the struct's defaults until configure. emplace_back may move the
        // vector's storage, so the iterator d must not be used after it.
        domains_.emplace_back().id = idOf(f);
        return status(0);
    }
    if (d == domains_.end())
        return status(kNoSuchDomain);
    switch (type) {
    // Type 571 without the create flag deletes, and it does so for a started or PROFINET-owned
    // domain as well.
    case 571: domains_.erase(d); return status(0);
    case 572: return configure(*d, f);
    // A domain that exists but is not started gives the same code as an unknown one.
    case 573: return d->started ? state(*d) : status(kNoSuchDomain);
    case 574: return startOrStop(*d, f);
    default: // 575
        // The claim is handled before the delay reset, so one request can do both, and a refused
        // request does not count as a reset.
        if (f.number(kProfinet))
            d->profinetOwned = true;
        else if (d->profinetOwned)
            return status(kProfinetActive);
        if (f.number(kResetDelay))
            ++d->delayResets;
        return status(0);
    }
}

// The label profinetOwned appears twice with different sources: on the mrp line it is
// profinetOwnsMrp_, on a domain line the domain's own flag.
void MrpState::dump(std::ostream& out) const
{
    out << "mrp enabled=" << enabled_ << " profinetOwned=" << profinetOwnsMrp_ << " ringState=" << int(ringState_)
        << "\n";
    for (const Domain& d : domains_)
        out << "domain " << uuidText(d.id) << " profinetOwned=" << d.profinetOwned << " started=" << d.started
            << " role=" << int(d.role) << " startedRole=" << int(d.startedRole) << " priority=" << d.priority
            << " react=" << int(d.react) << " name=" << printable(d.name)
            << " down=" << loadUint(d.timing.data(), 2, ByteOrder::Little)
            << " up=" << loadUint(d.timing.data() + 2, 2, ByteOrder::Little)
            << " count=" << loadUint(d.timing.data() + 4, 2, ByteOrder::Little) << " ring1=" << printable(d.ring1)
            << " ring2=" << printable(d.ring2) << " delayResets=" << d.delayResets << "\n";
}

} // namespace

std::unique_ptr<RoleState> makeMrpState(int ports)
{
    return std::make_unique<MrpState>(ports);
}

} // namespace standin
