// The server's parts in one place: the configuration-object and command tables (rows whose
// area is not built yet are stubs that keep the operation contract: they load and store
// nothing, refuse set and get with a private entry, and never write a reply header, since
// other objects run get operations internally), the main loop's actions and start-up's calls.
#include "Application.h"

#include "AccessConfig.h"
#include "AlarmOutputs.h"
#include "ApplicationState.h"
#include "BasicSettings.h"
#include "EventEngine.h"
#include "EventLists.h"
#include "EventLog.h"
#include "InitialOutputs.h"
#include "IpConfig.h"
#include "JsonSocket.h"
#include "LedConfig.h"
#include "LogFileConfig.h"
#include "ManagementShm.h"
#include "PasswordConfig.h"
#include "PoeObjects.h"
#include "Progress.h"
#include "RadiusConfig.h"
#include "ProfinetConfig.h"
#include "Restart.h"
#include "ServerParts.h"
#include "SnmpConfig.h"
#include "SnmpGlobalConfig.h"
#include "SnmpShm.h"
#include "SwitchSetup.h"
#include "SystemTimeConfig.h"
#include "SystemViews.h"
#include "TopologyConfig.h"

#include <array>
#include <string>

namespace {

// Handlers for rows that have no work in one of their slots. They report success, so a set on a
// read-only row such as systemInformation changes nothing and still returns 0. The stubs' set and
// get handlers below return -1 instead.
int startupNothing(ApplicationState&, int) { return 0; }
int setNothing(json_t*, ApplicationState&, int) { return 0; }
int getNothing(ApplicationState&, int) { return 0; }
int decodeNothing(ApplicationState&, json_t*) { return 0; }
int freeNothing(ApplicationState&) { return 0; }
// Used by the stub rows: any JSON object passes and its content is dropped, while an array, number
// or string is refused with -1.
int decodeAnyObject(ApplicationState&, json_t* value) { return json_is_object(value) ? 0 : -1; }
json_t* encodeNothing(ApplicationState&, int) { return nullptr; }

// The one place where stubs report themselves, so all of them leave the same kind of entry, for
// instance "qosConfig: not available".
void notAvailable(const char* name)
{
    writeEventLog(3, kLogPrivate, 2030, std::string(name) + ": not available", "notAvailable()");
}

// All stub rows share this function, so the name comes from the row number it is called with. The
// number indexes the table without a range check and has to be a valid row.
int setNotAvailable(json_t*, ApplicationState&, int row)
{
    notAvailable(configObjects()[static_cast<size_t>(row)].name);
    return -1;
}

int getNotAvailable(ApplicationState&, int row)
{
    notAvailable(configObjects()[static_cast<size_t>(row)].name);
    return -1;
}

// A command handler is not told its row, so the row is built in as a template argument. It must
// equal the entry's position in commandTable: maintenanceReset is entry 7 and uses
// commandNotAvailable<7>. Inserting or moving a command means renumbering the stubs after it, or
// they log another command's name.
template <int Row> json_t* commandNotAvailable(json_t*, ApplicationState&)
{
    notAvailable(commands()[Row].name);
    return nullptr;
}

// Being constexpr, it can be used inside the constant table below. Replacing a stub by a real row
// means giving the seven handlers and keeping the name, match length and persistent flag.
constexpr ConfigObject stub(const char* name, int matchLength, int persistent)
{
    return {name, startupNothing, setNotAvailable, getNotAvailable, decodeAnyObject, encodeNothing, freeNothing,
            matchLength, persistent};
}

// Fits encodeProgress, which takes no row, to the signature of the table's encode slot.
json_t* progressEncode(ApplicationState& state, int) { return encodeProgress(state); }

// Each row gives the name, then startup, set, get, decode, encode and free, then the match length
// and the persistent flag. The first matchLength characters of a name occur in one row only:
// snmpListeners and snmpListenerConfig share twelve, so both have 13. Check this when adding a
// name, as it may force longer lengths on its neighbours. Four rows also name a file access,
// WebGroup for passwordConfig and Secret for snmpListeners, snmpListenerConfig and radiusConfig;
// the others take the default.
constexpr std::array<ConfigObject, kObjectRows> objectTable = {{
    stub("sdCardConfig", 2, 0),
    {"progress", startupNothing, setNothing, getNothing, decodeNothing, progressEncode, freeNothing, 4, 0},
    {"logFileConfig", startupLogFileConfig, setLogFileConfig, getLogFileConfig, decodeLogFileConfig,
     encodeLogFileConfig, freeLogFileConfig, 4, 1},
    {"basicSettings", startupBasicSettings, setBasicSettings, getBasicSettings, decodeBasicSettings,
     encodeBasicSettings, freeBasicSettings, 3, 1},
    {"ipConfig", startupIpConfig, setIpConfig, getIpConfig, decodeIpConfig, encodeIpConfig, freeIpConfig, 2, 1},
    stub("portMirrorV2Config", 5, 1),
    stub("portStatistics", 5, 0),
    {"systemInformation", startupNothing, setNothing, getSystemInformation, decodeNothing, encodeSystemInformation,
     freeNothing, 7, 0},
    {"deviceInformation", startupNothing, setNothing, getNothing, decodeNothing, encodeDeviceInformation,
     freeNothing, 1, 0},
    {"accessConfig", startupAccessConfig, setAccessConfig, getAccessConfig, decodeAccessConfig, encodeAccessConfig,
     freeAccessConfig, 2, 1},
    {"passwordConfig", startupPasswordConfig, setPasswordConfig, getPasswordConfig, decodePasswordConfig,
     encodePasswordConfig, freePasswordConfig, 2, 1, StoredFileAccess::WebGroup},
    stub("agingTimeConfig", 2, 1),
    stub("qosConfig", 2, 1),
    stub("rateControlConfig", 3, 1),
    stub("vlanGlobalConfig", 5, 1),
    stub("vlanConfig", 5, 1),
    stub("vlanPorts", 5, 0),
    stub("igmpSnoopingConfig", 2, 1),
    {"poeConfig", startupPoeConfig, setPoeConfig, getPoeConfig, decodePoeConfig, encodePoeConfig, freePoeConfig, 7, 0},
    {"poeGuardConfig", startupPoeGuardConfig, setPoeGuardConfig, getPoeGuardConfig, decodePoeGuardConfig,
     encodePoeGuardConfig, freePoeGuardConfig, 7, 0},
    {"eventTrigger", startupEventTrigger, setEventTrigger, getEventTrigger, decodeEventTriggerConfig,
     encodeEventTriggerConfig, freeEventTrigger, 6, 1},
    {"eventReceiver", startupEventReceiver, setEventReceiver, getEventReceiver, decodeEventReceiverConfig,
     encodeEventReceiverConfig, freeEventReceiver, 6, 1},
    {"snmpConfig", startupSnmpConfig, setSnmpConfig, getSnmpConfig, decodeSnmpConfig, encodeSnmpConfig, freeSnmpConfig,
     5, 1},
    {"snmpGlobalConfig", startupSnmpGlobalConfig, setSnmpGlobalConfig, getSnmpGlobalConfig, decodeSnmpGlobalConfig,
     encodeSnmpGlobalConfig, freeSnmpGlobalConfig, 5, 1},
    {"snmpListeners", startupSnmpListeners, setSnmpListeners, getSnmpListeners, decodeSnmpListeners, encodeSnmpObject,
     freeSnmpListeners, 13, 1, StoredFileAccess::Secret},
    {"snmpListenerConfig", startupSnmpListenerConfig, setSnmpListenerConfig, getSnmpListenerConfig,
     decodeSnmpListenerConfig, encodeSnmpV1toV3Object, freeSnmpListenerConfig, 13, 1, StoredFileAccess::Secret},
    {"ledConfig", startupLedConfig, setLedConfig, getLedConfig, decodeLedConfig, encodeLedConfig, freeLedConfig, 2, 0},
    stub("fdbTable", 3, 0),
    stub("sfpPortConfig", 3, 1),
    stub("portConfig", 5, 1),
    stub("mrpConfig", 2, 1),
    stub("rstpConfig", 2, 1),
    {"profinetConfig", startupProfinetConfig, setProfinetConfig, getProfinetConfig, decodeProfinetConfig,
     encodeProfinetConfig, freeProfinetConfig, 4, 1},
    {"topologyConfig", startupTopologyConfig, setTopologyConfigProtocol, readTopologyProtocolConfiguration,
     decodeTopologyConfig, encodeTopologyConfig, freeTopologyConfig, 1, 1},
    {"systemTimeConfig", startupSystemTimeConfig, setSystemTimeConfig, getSystemTimeConfig, decodeSystemTimeConfig,
     encodeSystemTimeConfig, freeSystemTimeConfig, 7, 1},
    stub("maintenanceReset", 15, 1),
    stub("maintenanceUpdate", 13, 1),
    stub("maintenanceBackup", 13, 1),
    stub("maintenanceReboot", 15, 0),
    stub("maintenanceRestore", 16, 1),
    stub("switchingConfig", 9, 0),
    stub("shieldingCurrentConfig", 17, 0),
    stub("shieldingCurrentFilterConfig", 17, 0),
    stub("netloadSampleRateConfig", 4, 0),
    {"systemOverview", startupNothing, setNothing, getSystemOverview, decodeNothing, encodeSystemOverview,
     freeNothing, 7, 0},
    {"radiusConfig", startupRadiusConfig, setRadiusConfig, getRadiusConfig, decodeRadiusConfig, encodeRadiusConfig,
     freeRadiusConfig, 3, 1, StoredFileAccess::Secret},
    stub("macFilterConfig", 3, 1),
}};

// The position matters, because the stubs carry theirs as a template argument. The lengths follow
// the same rule as in the object table: maintenanceReset and maintenanceRestore share fourteen
// characters, so both have 15, while maintenanceReboot is already distinct at 14.
constexpr std::array<Command, kCommandRows> commandTable = {{
    {"portStatisticsResetAllCounters", commandNotAvailable<0>, 20},
    {"showSwitchConfiguration", showSwitchConfiguration, 5},
    {"showVlanConfiguration", showVlanConfiguration, 5},
    {"showFdbContents", showFdbContents, 5},
    {"maintenanceUpdate", commandNotAvailable<4>, 12},
    {"maintenanceBackup", commandNotAvailable<5>, 12},
    {"maintenanceRestore", commandNotAvailable<6>, 15},
    {"maintenanceReset", commandNotAvailable<7>, 15},
    {"maintenanceReboot", commandNotAvailable<8>, 14},
    {"removeEventTrigger", removeEventTrigger, 12},
    {"removeEventReceiver", removeEventReceiver, 12},
    {"removeVlans", commandNotAvailable<11>, 7},
    {"removeSnmpListeners", removeSnmpListeners, 19},
    {"removeSnmpListenerConfig", removeSnmpListenerConfig, 19},
    {"resetShieldingCurrent", commandNotAvailable<14>, 3},
    {"logEntry", logEntry, 4},
    {"formatSdCard", commandNotAvailable<16>, 7},
    {"sendTestEmail", commandNotAvailable<17>, 4},
    {"logFileReset", logFileReset, 4},
    {"dhcpUpdate", dhcpUpdate, 1},
}};

// Starts from the core set and replaces seven of its actions, so any action not assigned here
// keeps its core version. The assignments only store functions; nothing runs until the main loop
// calls them.
PassActions passActions()
{
    PassActions actions = corePassActions();
    // The web server's fallback runs on the main loop, before the pass's request, so its key
    // reaches that reply.
    actions.dispatchRequest = [](ApplicationState& state) {
        serveWebServerFallback(state);
        dispatchJsonRequest(state);
    };
    actions.readManagement = [](ApplicationState& state) { readManagementShm(state); };
    actions.serveSnmpResets = [](ApplicationState& state) { serveSnmpResetRequests(state); };
    actions.fastEvents = handleFastEvents;
    actions.baseMacCheck = checkBaseMacInFdb;
    actions.slowEvents = handleSlowEvents;
    actions.dhcpCheck = [](ApplicationState& state) { CheckDhcpIpAddress(state); };
    return actions;
}

// Only fills in the calls, so the order of the assignments here has no effect on the order in
// which start-up makes them. The lambdas supply fixed arguments or reach an object, such as the
// PoE segment, at the time of the call.
StartupCalls startupCalls()
{
    StartupCalls calls;
    calls.initOutputs = initBoardOutputs;
    calls.openPoeSegment = [] { poeShm().openPoeShm(); };
    calls.initPorts = initPortConfig;
    calls.initManagementSegment = [] { return initManagementShm(0); };
    calls.publishDeviceInfo = writeSnmpDeviceInfo;
    calls.initCpuPort = initCpuPort;
    // Two steps behind one start-up call: the CPU port's table entries are added first and the
    // switch registers set after that, both with the same argument 15. Change the two numbers
    // together.
    calls.initSwitchEntries = [](ApplicationState& state) {
        addCpuPortFdbEntries(15);
        initSwitchRegisters(state, 15);
    };
    calls.sendBootTrap = sendBootTrap;
    calls.releaseManagementSegment = releaseManagementShm;
    calls.restartDevice = maintenanceConfigRestartDevice;
    return calls;
}

} // namespace

// Both tables are constants with static storage, so the addresses handed over here stay valid
// until the process ends. The stub handlers find their names through configObjects() and
// commands(), by position in these same tables.
void registerApplication()
{
    registerServerParts({&objectTable, &commandTable, passActions(), startupCalls()});
}
