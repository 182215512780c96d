// The parts of the NSM stand-in beside its interfaces and bridge: the VLAN table and port VLAN
// settings, IGMP snooping, and QoS with the rate limits. Each turns the requests of its family
// into answers; the NSM role picks the part by message type. Runs on the daemon's one thread.
#pragma once

#include "RoleState.h"

#include <memory>

namespace standin {

class NsmPart {
public:
    virtual ~NsmPart() = default;
    virtual Answer handle(uint16_t type, const Fields& fields) = 0;
    virtual void dump(std::ostream& out) const = 0;
    // A "state" command split into words. Result: true when taken.
    virtual bool script(const std::vector<std::string>& words)
    {
        (void)words;
        return false;
    }
};

// ports: the highest front-port number.
std::unique_ptr<NsmPart> makeVlanPart(int ports); // types 60..98
std::unique_ptr<NsmPart> makeIgmpPart(int ports); // types 481..499
std::unique_ptr<NsmPart> makeQosPart(int ports);  // types 400..472

// The bridge every NSM family knows.
inline constexpr const char* kBridgeName = "0";
inline constexpr int32_t kIfNotExist = -920;

} // namespace standin
