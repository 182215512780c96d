// The poeGuardConfig object: the port guards' settings into the PoE segment, their states out
// of it. An active guard's target must be a host address of the device's own subnet; values
// that the segment's fields cannot hold are refused, never cut.
#include "ApplicationState.h"
#include "EventLog.h"
#include "PoeObjects.h"
#include "PoeObjectsInternal.h"
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/poeTables.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

// Checks port guard settings and moves them between JSON and the PoE segment by way of the state's
// copy. Each element passes the range and length checks first, then the address checks if its
// guard is active, then the record lookup; the segment is written once after the last element. A
// refused element ends the request, and the copy is read anew.
constexpr json_int_t kMaxMisses = 255;
constexpr json_int_t kMaxSeconds = 65535;
constexpr int kNetworkOrBroadcast = 1;
constexpr const char* kReference = "decodePoeGuardConfig()";

// One decoded element of ports. The numbers stay 64 bits wide until fits has checked them, and
// targetIp points into the JSON element, so it is valid only while the request lives.
struct GuardRequest {
    json_int_t portNumber = 0;
    int isActive = 0;
    const char* targetIp = nullptr;
    json_int_t startDelay = 0;
    json_int_t maxMisses = 0;
    json_int_t pingInterval = 0;
    json_int_t turnOffTime = 0;
};

bool inRange(json_int_t value, json_int_t highest)
{
    return value >= 0 && value <= highest;
}

bool fits(const GuardRequest& r)
{
    // Checked before narrowing: maxMisses 300 would turn into 44 as a uint8_t, and startDelay
    // 65536 into 0 as a uint16_t.
    return inRange(r.maxMisses, kMaxMisses) && inRange(r.startDelay, kMaxSeconds) && inRange(r.pingInterval, kMaxSeconds)
           && inRange(r.turnOffTime, kMaxSeconds) && std::strlen(r.targetIp) <= kPoeGuardTargetLength;
}

// The address checks of an active guard; a refusal goes into the reply header.
bool targetAccepted(const ApplicationState& state, const char* target)
{
    const IpConfigData& ip = state.ip;
    if (tvSwitchTestIpConfigurationString(target, ip.gateway.c_str(), ip.netmask.c_str()) == kNetworkOrBroadcast) {
        writeEventLog(3, kLogReplyHeader, 34152, "KEY_IP_INVALID", kReference);
        return false;
    }
    in_addr_t address = inet_addr(target);
    in_addr_t device = inet_addr(ip.ipAddress.c_str());
    in_addr_t mask = inet_addr(ip.netmask.c_str());
    if (((address ^ device) & mask) != 0) {
        writeEventLog(3, kLogReplyHeader, 34249, "KEY_WRONG_SUBNET", kReference);
        return false;
    }
    return true;
}

std::string targetOf(const PoePortRecord& record)
{
    // Bounded by the array, so a field filled to its end without a terminator is not read past.
    return std::string(record.guardTarget, strnlen(record.guardTarget, sizeof record.guardTarget));
}

json_t* portObject(const PoePortRecord& record)
{
    // The temporary from targetOf lives until json_pack returns, and json_pack copies the text.
    return json_pack("{s:i, s:b, s:s, s:i, s:i, s:i, s:i, s:s}", "portNumber", record.physicalPort, "isActive",
                     record.guardEnabled != 0, "targetIp", targetOf(record).c_str(), "startDelay",
                     record.guardStartDelay, "maxMisses", record.guardMaxMisses, "pingInterval",
                     record.guardPingInterval, "turnOffTime", record.guardOffTime, "status",
                     tvswitch::poeGuardStateName(record.guardState));
}

} // namespace

int startupPoeGuardConfig(ApplicationState& state, int row)
{
    return poeobjects::startup(state, row, state.poe.guardDocument, "PoeGuardConfig", decodePoeGuardConfig);
}

int setPoeGuardConfig(json_t* value, ApplicationState& state, int)
{
    return decodePoeGuardConfig(state, value);
}

int getPoeGuardConfig(ApplicationState&, int)
{
    return 0;
}

int decodePoeGuardConfig(ApplicationState& state, json_t* value)
{
    if (!poeobjects::refresh(state))
        return -1;
    PoeInterface& copy = state.poe.copy;
    json_t* ports = value ? json_object_get(value, "ports") : nullptr;
    if (!json_is_array(ports) || copy.portCount == 0)
        return -1;
    size_t i;
    json_t* element;
    json_array_foreach(ports, i, element) {
        GuardRequest r;
        int record = -1;
        bool decoded = json_unpack(element, "{s:I, s:b, s:s, s:I, s:I, s:I, s:I}", "portNumber", &r.portNumber,
                                   "isActive", &r.isActive, "targetIp", &r.targetIp, "startDelay", &r.startDelay,
                                   "maxMisses", &r.maxMisses, "pingInterval", &r.pingInterval, "turnOffTime",
                                   &r.turnOffTime) == 0;
        // Order matters: fits needs the targetIp that a successful unpack sets, and an inactive
        // guard skips the address checks, so it may keep an empty target.
        if (!decoded || !fits(r) || (r.isActive && !targetAccepted(state, r.targetIp))
            || (record = poeRecordOf(copy, r.portNumber)) < 0) {
            poeobjects::refresh(state);
            return -1;
        }
        PoePortRecord& to = copy.ports[record];
        std::memset(to.guardTarget, 0, sizeof to.guardTarget);
        std::memcpy(to.guardTarget, r.targetIp, std::strlen(r.targetIp));
        to.guardEnabled = r.isActive ? 1 : 0;
        to.guardMaxMisses = static_cast<uint8_t>(r.maxMisses);
        to.guardPingInterval = static_cast<uint16_t>(r.pingInterval);
        to.guardStartDelay = static_cast<uint16_t>(r.startDelay);
        to.guardOffTime = static_cast<uint16_t>(r.turnOffTime);
    }
    return poeShm().writePoeGuardShm(copy) == 1 ? 0 : -1;
}

json_t* encodePoeGuardConfig(ApplicationState& state, int)
{
    poeobjects::refresh(state);
    const PoeInterface& copy = state.poe.copy;
    JsonPtr ports(poeobjects::encodedPorts(copy, portObject));
    return ports ? json_pack("{s:O}", "ports", ports.get()) : nullptr;
}

int freePoeGuardConfig(ApplicationState& state)
{
    state.poe.guardDocument.reset();
    return 0;
}
