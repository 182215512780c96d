// The systemInformation view: the get slot asks every source object in a fixed order (by
// request name, so the rows are the registered ones) and gathers a summary in the state; the
// encoder packs it with the identity, PROFINET and board readings.
#include "SystemViews.h"

#include "ApplicationState.h"
#include "ConfigTable.h"
#include "EventLog.h"
#include "JsonFields.h"

#include "tvSwitch/deviceInfo.h"

#include <algorithm>
#include <cstdint>

namespace {

// Stands in the summary for a value whose source object couldn't be read, next to the usual 0 and
// 1.
constexpr int kFailed = 3;
constexpr size_t kAddressMax = 15;

bool getSucceeds(ApplicationState& state, const char* requestName)
{
    // The slot is run for its effect on the state; callers read the object's fields there
    // afterwards.
    return runGetSlot(state, requestName) == 0;
}

// A flag of an object, or 3 when its get slot failed.
int flagOf(ApplicationState& state, const char* requestName, const int& flag)
{
    // The flag comes in by reference so that it is read after the get slot has run. Passed by
    // value, it would be copied before the call and could show the old setting.
    return getSucceeds(state, requestName) ? (flag != 0) : kFailed;
}

int mrpSummary(const MrpData& mrp)
{
    // With MRP off the ring state isn't looked at.
    if (!mrp.useMrp)
        return 0;
    // Maps the ring state to the reply's own scale: 0 and 4 give 1, 1 gives 3, 3 gives 0, and
    // others such as 2 give 2. The 3 here comes from the ring state and doesn't mean a failed get.
    switch (mrp.ringState) {
    case 0:
    case 4: return 1;
    case 1: return 3;
    case 3: return 0;
    default: return 2;
    }
}

bool macFilterOn(const ApplicationState& state)
{
    // maxPortIndex is inclusive, and the clamp to kSwitchPorts - 1 keeps the index inside the
    // per-port arrays if the device reports more.
    int highest = std::min<int>(deviceInfo.maxPortIndex, kSwitchPorts - 1);
    for (int port = 0; port <= highest; ++port) {
        if (!tvswitch::isFrontPort(port))
            continue;
        const int* flags = state.features.macFilter[port];
        // The third flag counts only while RADIUS is enabled; set alone with RADIUS off, it leaves
        // the result false. One matching port is enough.
        if (flags[0] || flags[1] || (flags[2] && state.radius.radius_enable))
            return true;
    }
    return false;
}

void portStatus(const ApplicationState& state, SystemSummaryData& summary)
{
    // Both start at 0 on every call, so a port that went down since the last one no longer counts.
    summary.txPortStatus = 0;
    summary.fxPortStatus = 0;
    int highest = std::min<int>(deviceInfo.maxPortIndex, kSwitchPorts - 1);
    for (int port = 0; port <= highest; ++port) {
        const PortSettings& settings = state.port.ports[port];
        // Ports that are down or have a type of 10 and above are left out. One remaining port is
        // enough to set the status of its medium.
        if (!tvswitch::isFrontPort(port) || settings.portType >= 10 || !settings.portUp)
            continue;
        if (isFibreType(settings.portType))
            summary.fxPortStatus = 1;
        if (isCopperType(settings.portType))
            summary.txPortStatus = 1;
    }
}

// The supply's value as the event engine keeps it: millivolts on hardware type 14.
int supplyStatus(const ApplicationState& state, const DeviceInfoStruct& record, int supply)
{
    // The cast keeps the reported voltage within 0 to 65535; 24 volts appear as 24000. Other
    // hardware types report the supply's state, not a voltage.
    if (record.eepromData.hwType == 14)
        return static_cast<uint16_t>(state.board.supplyVoltage[supply]);
    return state.board.supplyState[supply];
}

} // namespace

// Returns 0 even when sources fail. A failed source shows up as 3 or as an empty text in the
// summary, so one broken object doesn't cost the whole view.
int getSystemInformation(ApplicationState& state, int)
{
    SystemSummaryData& summary = state.summary;
    // The result isn't needed: the call refreshes the basic settings, and the encoder takes name,
    // location and contact person straight from the state.
    getSucceeds(state, "getBasicSettings");
    if (getSucceeds(state, "getSystemTimeConfig")) {
        summary.upTime = state.time.upTime;
        summary.systemTime = state.time.systemTime.substr(0, 8);
        summary.systemDate = state.time.systemDate.substr(0, 10);
        summary.useSntp = state.time.useSntp != 0;
    } else {
        // The failure branches overwrite every value of their group, since the summary lives in
        // the state and would otherwise still show the previous reading.
        summary.upTime = summary.useSntp = kFailed;
        summary.systemTime.clear();
        summary.systemDate.clear();
    }
    if (getSucceeds(state, "getIpConfig")) {
        summary.ipAddress = state.ip.ipAddress.substr(0, kAddressMax);
        summary.subnetMask = state.ip.netmask.substr(0, kAddressMax);
        summary.gateway = state.ip.gateway.substr(0, kAddressMax);
        summary.useDhcp = state.ip.useDhcp != 0;
    } else {
        summary.ipAddress.clear();
        summary.subnetMask.clear();
        summary.gateway.clear();
        summary.useDhcp = kFailed;
    }
    summary.useBootp = 0;
    summary.useRstp = flagOf(state, "getRstpConfig", state.mrp.useRstp);
    if (getSucceeds(state, "getAccessConfig")) {
        summary.activateSsh = state.access.activateSsh != 0;
        summary.activatePing = state.access.activatePing != 0;
        summary.activateConsole = state.access.activateConsole != 0;
        summary.activateWebApp = state.access.activateWebApp != 0;
    } else {
        summary.activateSsh = summary.activatePing = summary.activateConsole = summary.activateWebApp = kFailed;
    }
    summary.portMirroring = flagOf(state, "getPortMirrorV2Config", state.features.usePortMirroring);
    getSucceeds(state, "getSnmpConfig");
    // Tells whether the second generation's list has entries, be they communities or users,
    // activated or not. The snmpV1V2c and snmpV3 switches play no part.
    summary.useSnmp = getSucceeds(state, "getSnmpConfigV1toV3") ? !state.snmp.settings.users.empty() : kFailed;
    summary.useLldp = flagOf(state, "getTopologyConfig", state.topology.useLldp);
    summary.useIgmpSnooping = flagOf(state, "getIgmpSnoopingConfig", state.features.useIgmpSnooping);
    if (getSucceeds(state, "getVlanConfig")) {
        // 1 as soon as one id differs from 1: ids 1, 1, 20 give 1, while all ids at 1 give 0.
        const auto& ids = state.features.vlanIds;
        summary.vlan = std::any_of(ids.begin(), ids.end(), [](int id) { return id != 1; });
    } else {
        summary.vlan = kFailed;
    }
    summary.qos = flagOf(state, "getQosConfig", state.features.useQos);
    summary.rateControl = flagOf(state, "getRateControlConfig", state.features.rateControl);
    // From here on the values come from what the state already holds; no get slot is run for them,
    // so they have no failure value of their own.
    summary.useMrp = mrpSummary(state.mrp);
    summary.useRadius = state.radius.radius_enable != 0;
    summary.useMacFilter = macFilterOn(state);
    portStatus(state, summary);
    return 0;
}

// Expects getSystemInformation to have filled the summary. Identity, PROFINET, temperature and
// supply values bypass the summary and are read at the time of packing.
json_t* systemInformationJson(const ApplicationState& state, const DeviceInfoStruct& record)
{
    const SystemSummaryData& s = state.summary;
    JsonFields fields;
    // Two versions go out: the server's under "softwareVersion", and the softwareVersion of the
    // device record under "firmwareVersion".
    fields.text("softwareVersion", state.server.softwareVersion)
        .text("firmwareVersion", record.softwareVersion)
        .text("hardwareVersion", state.server.hardwareVersion)
        .text("itemNumber", state.server.orderId)
        .text("serialNumber", state.server.serialNumber)
        .text("contactPerson", state.basic.contactPerson)
        .text("deviceType", state.server.deviceName)
        .text("name", state.basic.name)
        .text("location", state.basic.location)
        .text("deviceMacAddress", record.eepromData.macAddress)
        .integer("upTime", s.upTime)
        .text("systemTime", s.systemTime)
        .text("systemDate", s.systemDate)
        .text("ipAddress", s.ipAddress)
        .text("subnetMask", s.subnetMask)
        .text("gateway", s.gateway)
        .integer("useDhcp", s.useDhcp)
        .integer("useSntp", s.useSntp)
        .integer("activateSsh", s.activateSsh)
        .integer("activatePing", s.activatePing)
        .integer("activateConsole", s.activateConsole)
        .integer("activateWebApp", s.activateWebApp)
        .integer("useSnmp", s.useSnmp)
        .integer("useMrp", s.useMrp)
        .integer("useRstp", s.useRstp)
        .integer("portMirroring", s.portMirroring)
        .integer("useLldp", s.useLldp)
        .integer("useIgmpSnooping", s.useIgmpSnooping)
        .integer("vlan", s.vlan)
        .integer("usePortBasedVlan", 0)
        .integer("qos", s.qos)
        .integer("rateControl", s.rateControl)
        .integer("txPortStatus", s.txPortStatus)
        .integer("fxPortStatus", s.fxPortStatus)
        .integer("dc1Status", supplyStatus(state, record, 0))
        .integer("dc2Status", supplyStatus(state, record, 1))
        .integer("temperatureStatus", state.events.temperatureStatus)
        .boolean("useProfinet", state.profinet.profinetEnabled != 0)
        .text("arStatus", state.profinet.arStatus)
        .text("controllerMac", state.profinet.controllerMac)
        .text("controller", state.profinet.controller)
        .text("pnNameOfStation", state.profinet.deviceName)
        .integer("temperatureValue", state.board.temperature)
        .boolean("profinetVisible", record.isProfinetCompliant == 1)
        .integer("useRadius", s.useRadius)
        .integer("useMacFilter", s.useMacFilter);
    // A null result means that a member couldn't be packed; the builder still knows its name,
    // which goes into the event.
    json_t* value = fields.release();
    if (!value)
        writeEventLog(3, kLogPrivate, 10030, "Error packing data to JSON! " + fields.failedMember(),
                      "encodeSystemInformation()");
    return value;
}

json_t* encodeSystemInformation(ApplicationState& state, int)
{
    // Passes the global device record, while systemInformationJson takes it as a parameter and so
    // can pack any other record.
    return systemInformationJson(state, deviceInfo);
}
