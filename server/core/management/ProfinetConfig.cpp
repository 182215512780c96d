// The profinetConfig object. Ownership with PROFINET engineering: no changes while a
// controller holds an AR, and PROFINET on forces LLDP and ping answers on. A set is decoded
// into a copy and taken over only when every part of it is valid.
#include "ProfinetConfig.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "EventLog.h"
#include "ManagementActions.h"
#include "ManagementShm.h"

#include "tvSwitch/deviceInfo.h"

#include <cstdint>
#include <cstring>

namespace {

// Counted in bytes, not characters: a name of 300 bytes is kept as its first 255.
constexpr size_t kTextKept = 255;
// Loops bounded by this cover port indexes 0 to 10 whether or not a front port sits there; loops
// that look at real ports stop at highestPortIndex() instead.
constexpr int kPorts = 11;
constexpr uint8_t kDcpIdentifyMac[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x00};
constexpr uint8_t kDcpHelloMac[6] = {0x01, 0x0E, 0xCF, 0x00, 0x00, 0x01};

using tvswitch::highestPortIndex;
using tvswitch::isFrontPort;

// Clients name a port by its external number, while the state arrays are indexed by internal port,
// so the mapping table is searched backwards. The comparison keeps the full width of json_int_t,
// so a huge number cannot wrap round to a valid port.
int frontPortOfNumber(json_int_t number)
{
    for (int p = 0; p <= highestPortIndex(); ++p)
        if (isFrontPort(p) && deviceInfo.portMapping[p] == number)
            return p;
    return -1;
}

// What a set may change.
struct ProfinetRequest {
    int useProfinet = 0;
    std::string deviceName;
    int dcpStatus[kPorts] = {};
    int dcpStatus2[kPorts] = {};
};

// Returns -1 itself, so a caller can log and leave in one statement.
int unpackFailure()
{
    writeEventLog(3, kLogPrivate, 26031, "Error unpacking JSON!", "decodeProfinetConfig()");
    return -1;
}

// Forms a, b and c in that order; fills useProfinet, the name and the ports array.
bool unpackForm(json_t* value, int& useProfinet, const char*& deviceName, json_t*& ports)
{
    // These three are unpacked only because the strict formats reject keys they do not list. The
    // values are dropped, so a client can send back what it read without changing the read-only
    // information.
    const char* arStatus = nullptr;
    const char* controllerMac = nullptr;
    const char* controller = nullptr;
    // This is the set of keys encodeProfinetConfig writes, so an encoded document can be decoded
    // again. The name and the ports array are borrowed from value and stay valid only as long as
    // it does.
    if (json_unpack(value, "{s:b, s:s, s:s, s:s, s:s, s:o !}", "useProfinet", &useProfinet, "arStatus", &arStatus,
                    "deviceName", &deviceName, "controllerMac", &controllerMac, "controller", &controller, "ports",
                    &ports)
        == 0)
        return true;
    if (json_unpack(value, "{s:b, s:s, s:s, s:o !}", "useProfinet", &useProfinet, "arStatus", &arStatus,
                    "deviceName", &deviceName, "ports", &ports)
        == 0)
        return true;
    if (json_unpack(value, "{s:s, s:s, s:s, s:s, s:o !}", "arStatus", &arStatus, "deviceName", &deviceName,
                    "controllerMac", &controllerMac, "controller", &controller, "ports", &ports)
        == 0) {
        // This form has no switch of its own and means PROFINET on; the hardware checks in
        // decodeProfinetConfig still apply to it.
        useProfinet = 1;
        return true;
    }
    return false;
}

// Both regenerated forms keep DCP on every port; they differ only in PROFINET on or off.
JsonPtr encodeWithDcpOn(ApplicationState& state, int useProfinet)
{
    // Only the scratch copy is altered, so building the files does not touch the running settings;
    // the name and the status texts come from the current state.
    ApplicationState scratch = state;
    scratch.profinet.profinetEnabled = useProfinet;
    for (int p = 0; p < kPorts; ++p)
        scratch.profinet.dcpStatus[p] = scratch.profinet.dcpStatus2[p] = 1;
    return JsonPtr(encodeProfinetConfig(scratch, 0));
}

// The factory file gets PROFINET on and the working file gets it off, so a start that had to
// regenerate comes up with PROFINET off. Both documents are built before either is saved, so an
// encoding failure writes nothing.
int regenerateProfinetConfigFiles(ApplicationState& state, int row)
{
    JsonPtr factory = encodeWithDcpOn(state, 1);
    JsonPtr working = encodeWithDcpOn(state, 0);
    if (!factory || !working || saveConfigurationToJsonFile(state, factory.get(), row, kFolderFactory) != 0
        || saveConfigurationToJsonFile(state, working.get(), row, kFolderConfig) != 0)
        return -1;
    return 0;
}

// With every port open there is nothing to restrict, so the entry is removed; otherwise it is
// written with the ports allowed by the mask, bit p standing for port index p.
void setDcpEntry(const uint8_t (&mac)[6], unsigned mask, bool everyPort)
{
    if (everyPort)
        managementActions().deleteMacFromFdb(mac);
    else
        managementActions().writeMacToFdb(mac, mask);
}

int loadProfinetConfig(ApplicationState& state, int row)
{
    state.profinet.document.reset(loadConfigurationFromJsonFile(kFolderConfig, row));
    if (!state.profinet.document)
        return -1;
    if (decodeProfinetConfig(state, state.profinet.document.get()) != 0) {
        // getProfinetConfig takes a held document as already loaded, so one that failed to decode
        // is dropped and the next call reads the file again.
        state.profinet.document.reset();
        return -1;
    }
    return 0;
}

} // namespace

// Changes only the state in memory; configureProfinetProtocol has to follow before the switch and
// the shared segment see the new values.
int decodeProfinetConfig(ApplicationState& state, json_t* value)
{
    int useProfinet = 0;
    const char* deviceName = nullptr;
    json_t* ports = nullptr;
    if (!unpackForm(value, useProfinet, deviceName, ports) || !json_is_array(ports))
        return unpackFailure();
    // Type 12 has PROFINET switched off and the rest of the set still applies, whereas a
    // non-compliant device rejects the whole set. This check comes first, so type 12 never reaches
    // that rejection with PROFINET on.
    if (useProfinet && state.server.hardwareType == 12) {
        printConsole(1,
                     "Error: Enable profinet fails in %s: Line %d. Enable profinet not allowed for hw type 12. Error in json string.\n",
                     "decodeProfinetConfig", 223);
        useProfinet = 0;
    }
    if (useProfinet && !deviceInfo.isProfinetCompliant) {
        writeEventLog(3, kLogReplyHeader, 26230, "KEY_PROFINET_NOT_ALLOWED", "decodeProfinetConfig()");
        return -1;
    }
    ProfinetRequest request;
    request.useProfinet = useProfinet ? 1 : 0;
    request.deviceName = std::string(deviceName).substr(0, kTextKept);
    // Starting from the current switches lets a set name only some ports: a body with port 3 alone
    // leaves the others as they were.
    for (int p = 0; p < kPorts; ++p) {
        request.dcpStatus[p] = state.profinet.dcpStatus[p];
        request.dcpStatus2[p] = state.profinet.dcpStatus2[p];
    }
    for (size_t i = 0; i < json_array_size(ports); ++i) {
        json_t* element = json_array_get(ports, i);
        if (!element) {
            writeEventLog(3, kLogPrivate, 26036, "Error getting JSON-Element!", "decodeProfinetConfig()");
            return -1;
        }
        json_int_t number = 0;
        const char* portName = nullptr;
        int dcpStatus = 0;
        // The port name must be present but is not used. A malformed element rejects the whole
        // set, even after good ones, because so far only the request has changed.
        if (json_unpack(element, "{s:I, s:s, s:b !}", "portNumber", &number, "portName", &portName, "dcpStatus",
                        &dcpStatus)
            != 0)
            return unpackFailure();
        int p = frontPortOfNumber(number);
        if (p < 0) {
            // An unknown number rejects the set only in the first element; later ones are skipped.
            // With ports 1 to 10, the list 99, 1 fails, while 1, 99 applies port 1.
            if (i == 0) {
                writeEventLog(3, kLogPrivate, 26032, "Portnumber not available!", "decodeProfinetConfig()");
                return -1;
            }
            continue;
        }
        // The one switch in the JSON drives both arrays. When a port is listed twice, the last
        // element wins.
        request.dcpStatus[p] = request.dcpStatus2[p] = dcpStatus ? 1 : 0;
    }
    // Nothing from here on can reject the set, which is what keeps a failed decode from leaving a
    // half-changed state.
    state.profinet.profinetEnabled = request.useProfinet;
    state.profinet.deviceName = request.deviceName;
    for (int p = 0; p < kPorts; ++p) {
        state.profinet.dcpStatus[p] = request.dcpStatus[p];
        state.profinet.dcpStatus2[p] = request.dcpStatus2[p];
    }
    return 0;
}

json_t* encodeProfinetConfig(ApplicationState& state, int)
{
    const ProfinetData& pn = state.profinet;
    json_t* ports = json_array();
    if (!ports) {
        writeEventLog(3, kLogPrivate, 26034, "Error creating JSON-Array!", "encodeProfinetConfig()");
        return nullptr;
    }
    // The pack takes over the reference to ports, which is then reached through value and freed
    // with it on the early returns below. Text that is not valid UTF-8 makes the pack fail.
    JsonPtr value(json_pack("{s:b, s:s, s:s, s:s, s:s, s:o}", "useProfinet", pn.profinetEnabled != 0, "arStatus",
                            pn.arStatus.c_str(), "deviceName", pn.deviceName.c_str(), "controllerMac",
                            pn.controllerMac.c_str(), "controller", pn.controller.c_str(), "ports", ports));
    if (!value) {
        writeEventLog(3, kLogPrivate, 26029, "Error packing data to JSON!", "encodeProfinetConfig()");
        return nullptr;
    }
    for (int p = 0; p <= highestPortIndex(); ++p) {
        if (!isFrontPort(p))
            continue;
        const char* name = state.port.ports[p].portName;
        // The name may fill its array without a terminator, so its length is bounded by the array
        // size.
        std::string portName(name, strnlen(name, sizeof state.port.ports[p].portName));
        json_t* element = json_pack("{s:i, s:s, s:b}", "portNumber", deviceInfo.portMapping[p], "portName",
                                    portName.c_str(), "dcpStatus", pn.dcpStatus[p] != 0);
        // The append takes over the element even when it fails, so it needs no release here.
        if (!element || json_array_append_new(ports, element) != 0) {
            writeEventLog(3, kLogPrivate, 26035, "Error appending JSON-Array!", "encodeProfinetConfig()");
            return nullptr;
        }
    }
    return value.release();
}

int configureProfinetProtocol(ApplicationState& state)
{
    if (!state.profinet.profinetEnabled)
        state.ip.ipSetByDcp = 0;
    writeManagementShm(state);
    // The first publish ran with LLDP still off, so switching it on needs a second one.
    if (state.profinet.profinetEnabled && !state.topology.useLldp) {
        state.topology.useLldp = 1;
        writeManagementShm(state);
    }
    // With the CPU at index 0 and ports 1 to 3 switched 1, 0, 1, the mask is 1 + 2 + 8 = 11 and an
    // entry is written. With all three on, the entry is deleted. The CPU port is in both masks
    // whatever the switches say, and unfitted ports count neither way.
    unsigned mask1 = 0;
    unsigned mask2 = 0;
    bool all1 = true;
    bool all2 = true;
    for (int p = 0; p <= highestPortIndex(); ++p) {
        int type = deviceInfo.portType[p];
        if (type == kNoPortType)
            continue;
        if (type == kCpuPortType) {
            mask1 |= 1u << p;
            mask2 |= 1u << p;
            continue;
        }
        if (state.profinet.dcpStatus[p])
            mask1 |= 1u << p;
        else
            all1 = false;
        if (state.profinet.dcpStatus2[p])
            mask2 |= 1u << p;
        else
            all2 = false;
    }
    // dcpStatus governs the hello address and dcpStatus2 the identify address; keep the pairs
    // together when editing.
    setDcpEntry(kDcpHelloMac, mask1, all1);
    setDcpEntry(kDcpIdentifyMac, mask2, all2);
    // Runs only while ping answers are off, so repeated calls do not store the row or log the
    // event again.
    if (state.profinet.profinetEnabled && !state.access.activatePing) {
        state.access.activatePing = 1;
        managementActions().writeIcmpEchoIgnoreAll("0");
        managementActions().storeRow(state, "accessConfig");
        writeEventLog(3, kLogReplyHeader, 26286, "KEY_ENABLE_IP_BECAUSE_OF_PROFINET", "configureProfinetProtocol()");
    }
    return 0;
}

int setProfinetConfig(json_t* value, ApplicationState& state, int)
{
    // A case-sensitive prefix test: "Online" blocks the set, "Offline" does not. It comes before
    // decoding, so a refused set leaves the state untouched.
    if (state.profinet.arStatus.rfind("On", 0) == 0) {
        writeEventLog(3, kLogReplyHeader, 26266, "KEY_PROFINET_APPLY_ERROR_PROFINET_ONLINE", "setProfinetConfig()");
        return -1;
    }
    if (decodeProfinetConfig(state, value) != 0)
        return -1;
    if (configureProfinetProtocol(state) != 0) {
        writeEventLog(3, kLogPrivate, 26043, "Error configuring Protocol!", "setProfinetConfig()");
        return -1;
    }
    return 0;
}

int startupProfinetConfig(ApplicationState& state, int row)
{
    state.profinet.controllerMac = "0.0.0.0.0.0";
    state.profinet.document.reset(loadConfigurationFromJsonFile(kFolderConfig, row));
    if (!state.profinet.document) {
        // Regenerated files are read back, so a first start takes the same decoding path as later
        // ones. A document that loads but fails to decode is not regenerated; the start then
        // returns -1.
        if (regenerateProfinetConfigFiles(state, row) != 0)
            return -1;
        state.profinet.document.reset(loadConfigurationFromJsonFile(kFolderConfig, row));
        if (!state.profinet.document)
            return -1;
    }
    if (setProfinetConfig(state.profinet.document.get(), state, row) != 0)
        return -1;
    // configureProfinetProtocol skips the system setting when activatePing is already set, so it
    // is written here regardless. A failure is only reported and the start goes on.
    if (state.profinet.profinetEnabled) {
        state.access.activatePing = 1;
        if (managementActions().writeIcmpEchoIgnoreAll("0") != 0)
            printConsole(1, "Info: Could not update system setting to activate  all pings in %s: Line %d\n",
                         "startupProfinetConfig", 399);
    }
    return 0;
}

int getProfinetConfig(ApplicationState& state, int row)
{
    return state.profinet.document ? 0 : loadProfinetConfig(state, row);
}

// Only the document goes; the decoded settings stay in use. The next getProfinetConfig reads the
// file again and decodes it over them.
int freeProfinetConfig(ApplicationState& state)
{
    state.profinet.document.reset();
    return 0;
}
