// The topologyConfig object. The stored file holds only the LLDP switch and interval; the
// neighbours are read from the management segment for every get.
#include "TopologyConfig.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "EventLog.h"
#include "ManagementActions.h"
#include "ManagementShm.h"

#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/layouts/ManagementSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <cstring>
#include <limits>

namespace {

// Any interval the state's int holds: only the daemon's value is held to the LLDP agent's
// range, when it comes back through the segment.
constexpr json_int_t kIntervalMin = std::numeric_limits<int>::min();
constexpr json_int_t kIntervalMax = std::numeric_limits<int>::max();
constexpr size_t kDescriptionKept = 275;

using tvswitch::highestPortIndex;
using tvswitch::isFrontPort;

// The segment's text fields need not be terminated: strnlen stops at the array's size, so a
// 16-byte field filled to the end gives 16 characters and reads no further.
template <size_t N> std::string fieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Loads the file for a get. It decodes into the state without applying anything, and drops the
// document when decoding fails, so that the next get tries the file again.
int loadTopologyConfig(ApplicationState& state, int row)
{
    state.topology.document.reset(loadConfigurationFromJsonFile(kFolderConfig, row));
    if (!state.topology.document)
        return -1;
    if (decodeTopologyConfig(state, state.topology.document.get()) != 0) {
        state.topology.document.reset();
        return -1;
    }
    return 0;
}

} // namespace

// Startup sends the stored file through the same setter as a request, so it is checked, decoded
// and applied in one path.
int startupTopologyConfig(ApplicationState& state, int row)
{
    state.topology.document.reset(loadConfigurationFromJsonFile(kFolderConfig, row));
    if (!state.topology.document)
        return -1;
    return setTopologyConfigProtocol(state.topology.document.get(), state, row);
}

int setTopologyConfigProtocol(json_t* value, ApplicationState& state, int)
{
    // Checked before decoding, so a refused request leaves the state as it was. rfind with
    // position 0 is a prefix test: a status that has "On" further along does not match.
    if (state.profinet.arStatus.rfind("On", 0) == 0) {
        writeEventLog(3, kLogReplyHeader, 20265, "KEY_LLDP_APPLY_ERROR_PROFINET_ONLINE", "setTopologyConfigProtocol()");
        return -1;
    }
    if (decodeTopologyConfig(state, value) != 0)
        return -1;
    if (configureTopologyConfigProtocol(state) != 0) {
        writeEventLog(3, kLogPrivate, 20043, "Error configuring Protocol!", "configureTopologyConfigProtocol()");
        return -1;
    }
    managementActions().setConfiguredBy(false);
    return 0;
}

int readTopologyProtocolConfiguration(ApplicationState& state, int row)
{
    // A held document means the settings are already in the state, so the file is read again only
    // after freeTopologyConfig or a failed load has dropped it.
    if (!state.topology.document && loadTopologyConfig(state, row) != 0)
        return -1;
    readTopologyNeighbours(state, managementRecord());
    return 0;
}

int decodeTopologyConfig(ApplicationState& state, json_t* value)
{
    int useLldp = 0;
    json_int_t interval = 0;
    // The interval is unpacked as a 64-bit value and checked before it is narrowed: 2147483648 is
    // refused here instead of wrapping to a negative int. The state is written only after both
    // keys have passed, so a bad body changes neither setting.
    if (json_unpack(value, "{s:b, s:I}", "useLldp", &useLldp, "lldpInterval", &interval) != 0 || interval < kIntervalMin
        || interval > kIntervalMax) {
        writeEventLog(3, kLogPrivate, 20031, "Error unpacking JSON!", "decodeTopologyConfig()");
        return -1;
    }
    state.topology.useLldp = useLldp ? 1 : 0;
    state.topology.lldpInterval = static_cast<int>(interval);
    return 0;
}

json_t* encodeTopologyConfig(ApplicationState& state, int form)
{
    // The JsonPtr owns the object until release(), so the early returns below free whatever has
    // been built so far.
    JsonPtr value(json_pack("{s:b, s:i}", "useLldp", state.topology.useLldp != 0, "lldpInterval",
                            state.topology.lldpInterval));
    if (!value) {
        writeEventLog(3, kLogPrivate, 20029, "Error packing data to JSON!", "encodeTopologyConfig()");
        return nullptr;
    }
    if (form == 0)
        return value.release();
    json_t* ports = json_array();
    // json_object_set_new takes over the reference to the array. From here on ports is a borrowed
    // pointer, valid while value lives, and must not be released separately.
    if (!ports || json_object_set_new(value.get(), "topologyPorts", ports) != 0) {
        writeEventLog(3, kLogPrivate, 20034, "Error creating JSON-Array!", "encodePortLldpConfig()");
        return nullptr;
    }
    for (int p = 0; p <= highestPortIndex(); ++p) {
        if (!isFrontPort(p))
            continue;
        const TopologyPort& port = state.topology.ports[p];
        json_t* element = json_pack("{s:i, s:i, s:s, s:s, s:s}", "portNumber", deviceInfo.portMapping[p], "vlanId",
                                    port.vlanId, "neighbourName", port.neighbourName.c_str(), "neighbourIp",
                                    port.neighbourIp.c_str(), "neighbourPortDescription",
                                    port.neighbourPortDescription.c_str());
        // json_array_append_new also takes over the element, even when it fails, so there is
        // nothing to release on the error path.
        if (!element || json_array_append_new(ports, element) != 0) {
            writeEventLog(3, kLogPrivate, 20035, "Error appending JSON-Array!", "encodePortLldpConfig()");
            return nullptr;
        }
    }
    return value.release();
}

int freeTopologyConfig(ApplicationState& state)
{
    state.topology.document.reset();
    return 0;
}

int configureTopologyConfigProtocol(ApplicationState& state)
{
    // A request to switch LLDP off while PROFINET is enabled is turned back to on. The caller
    // learns this from the reply header, since the result is still 0.
    if (!state.topology.useLldp && state.profinet.profinetEnabled) {
        managementActions().setConfiguredBy(true);
        state.topology.useLldp = 1;
        writeEventLog(3, kLogReplyHeader, 20145, "KEY_TOPOLOGY_APPLY_ERROR_PROFINET_ENABLED",
                      "configureTopologyConfigProtocol()");
        return 0;
    }
    if (!state.topology.useLldp)
        managementActions().setConfiguredBy(false);
    writeManagementShm(state);
    return 0;
}

void readTopologyNeighbours(ApplicationState& state, zulPnMgmtConfig* record)
{
    // Cleared before the record and the lock are checked, so that without either one the reply
    // shows empty neighbours and not those of an earlier get.
    for (TopologyPort& port : state.topology.ports)
        port = TopologyPort{};
    if (!record)
        return;
    // The guard holds the daemon's mutex until the function returns, which keeps the address,
    // chassis and port texts of a neighbour from changing between the copies.
    tvswitch::SharedMutexGuard lock(&record->mutex);
    if (!lock.locked())
        return;
    for (int p = 0; p <= highestPortIndex(); ++p) {
        if (!isFrontPort(p))
            continue;
        const MgmtNeighbourRecord& neighbour = record->neighbours[p];
        TopologyPort& port = state.topology.ports[p];
        // The management address field holds 16 bytes; reading 51 would run into the next record.
        port.neighbourIp = fieldText(neighbour.mgmtAddress);
        std::string chassis = fieldText(neighbour.chassisId);
        std::string portText = fieldText(neighbour.portId);
        // Chassis "sw1" with port "p3" gives "sw1; p3"; without a chassis id the port text stands
        // alone, with no separator.
        std::string description = chassis.empty() ? portText : chassis + "; " + portText;
        port.neighbourPortDescription = description.substr(0, kDescriptionKept);
    }
}
