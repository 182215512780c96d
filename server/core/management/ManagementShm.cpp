// The management segment with the PROFINET daemon: each side ORs change bits into the other's
// word under the segment mutex and signals it; the reader copies the record, clears its word
// and acts on the copy. Everything the daemon wrote is outside input: texts are cut to their
// fields, port numbers and codes range-checked, and a bad value changes nothing.
#include "ManagementShm.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "EventLog.h"
#include "ManagementActions.h"
#include "ProfinetConfig.h"
#include "ProfinetTriggers.h"
#include "ServerPaths.h"
#include "SnmpShm.h"
#include "TopologyConfig.h"

#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/layouts/ManagementSegment.h"
#include "tvSwitch/seams/Clock.h"
#include "tvSwitch/seams/CommandRunner.h"
#include "tvSwitch/seams/Reboot.h"
#include "tvSwitch/sharedMemory.h"

#include <arpa/inet.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr const char* kReader = "readManagementShm()";
// Removed by a factory reset unless the reset mode is 2.
constexpr const char* kProfinetRemanentFile = "/data/etc/profinet/profinet";
// Rounds of "apply the daemon's changes first" before the writer publishes anyway, so a
// daemon that sets bits without pause cannot hold the main loop.
constexpr int kMaxReadRounds = 4;

// The segment this process mapped, unmapped again by releaseManagementShm. A record in installed
// takes precedence over it and is never unmapped here.
zulPnMgmtConfig* mapped = nullptr;
zulPnMgmtConfig* installed = nullptr;
// Set while the reader applies a copy: a writer called from a handler publishes only, so a
// daemon that keeps raising bits cannot nest reads without end.
bool applyingCopy = false;
// Meanwhile, the bits of the copy whose handlers have not finished: their fields in the
// record are the daemon's news, which the state does not hold yet.
uint32_t unappliedBits = 0;

// The daemon may fill a field to its last byte without a NUL; strnlen then stops at N instead of
// running on into the next field.
template <size_t N> std::string fieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Copies the text into the field, cut to leave its NUL and zero-padded.
template <size_t N> void setField(char (&field)[N], const std::string& text)
{
    // Zeroing first supplies the NUL and clears the rest of a longer earlier text: a 20-character
    // text in a 16-byte field leaves 15 characters and one zero.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Compares against the text as setField would cut it. Otherwise a text longer than its field would
// differ at each publish and raise its change bit again and again.
template <size_t N> bool fieldEquals(const char (&field)[N], const std::string& text)
{
    return fieldText(field) == text.substr(0, N - 1);
}

using tvswitch::highestPortIndex;
using tvswitch::isFrontPort;

// Port index of an external port number, or -1 when the device has no such port.
int indexOfExternal(int number)
{
    if (number < 1 || number >= kSwitchPorts)
        return -1;
    // The table's answer is checked as well, since a number within range can still belong to no
    // front port of this device.
    int index = deviceInfo.portIndex[number];
    if (index < 0 || index > highestPortIndex() || !isFrontPort(index))
        return -1;
    return index;
}

// A dotted IPv4 text that ends within its 16-byte field.
bool validIpText(const char (&field)[16], std::string& text)
{
    // Must come before the assignment and inet_pton, which both read up to a NUL. The text is
    // already set when the address check fails, so a caller may use it only on true.
    if (strnlen(field, sizeof field) == sizeof field)
        return false;
    text = field;
    in_addr address{};
    return inet_pton(AF_INET, field, &address) == 1;
}

void logBit(const char* text)
{
    writeEventLog(5, kLogPrivate, 27209, text, kReader);
    printConsole(6, "%s\n", text);
}

// The daemon found a diagnosis record the GSDML file does not know.
void onGsdmlWarning(ApplicationState& state, const zulPnMgmtConfig&)
{
    // Works as a latch: the event is logged once, and onArState arms it again when the state
    // becomes offline or unknown.
    if (state.profinet.gsdmlWarning)
        return;
    writeEventLog(3, kLogPublic, 27211,
                  "Profinet-GSDML-file may be wrong. Please download the correct version from device!", "profinet()");
    state.profinet.gsdmlWarning = 1;
}

void onArState(ApplicationState& state, const zulPnMgmtConfig& copy)
{
    switch (copy.arState) {
    case 0:
        state.profinet.arStatus = "Init";
        break;
    case 1:
        state.profinet.arStatus = "Offline";
        state.profinet.gsdmlWarning = 0;
        break;
    case 2: {
        state.profinet.arStatus = "Online";
        // Changes the state only, no row is stored here. A remanent IP record in the same copy is
        // handled after this one and may set useDhcp again.
        state.ip.useDhcp = 0;
        // pkill also exits nonzero when no process matched, so a nonzero status is reported as
        // information and not as an error.
        if (tvswitch::commandRunner().run({"pkill", "udhcpc"}).exitStatus != 0)
            printConsole(6, "Info: system call failed in %s: Line %d. Seems no udhcpc app running-->No Issue\n",
                         "readManagementShm", __LINE__);
        break;
    }
    default:
        state.profinet.arStatus = "Unknown";
        state.profinet.gsdmlWarning = 0;
        break;
    }
}

void onBasicSettings(ApplicationState& state, const zulPnMgmtConfig& copy)
{
    state.basic.location = fieldText(copy.location);
    state.basic.contactPerson = fieldText(copy.contactPerson);
    managementActions().storeRow(state, "basicSettings");
}

void onStationName(ApplicationState& state, const zulPnMgmtConfig& copy)
{
    std::string station = fieldText(copy.stationName);
    // The row is encoded from the state, so the name must be in its stored form while storeRow
    // runs: empty when the daemon did not mark it remanent. Only afterwards does the state get the
    // name in use, which the filter needs too.
    state.profinet.deviceName = copy.stationNameRemanent != 0 ? station : std::string();
    managementActions().storeRow(state, "profinetConfig");
    state.profinet.deviceName = station;
    managementActions().stationNameFilter(station);
}

void onSysName(ApplicationState& state, const zulPnMgmtConfig& copy)
{
    state.basic.name = fieldText(copy.sysName);
    managementActions().storeRow(state, "basicSettings");
}

void onIpSettings(ApplicationState& state, const zulPnMgmtConfig& copy)
{
    // These zeros are what a setting that is not remanent puts into the state and the stored row;
    // the record's address texts are then not even parsed.
    std::string address = "0.0.0.0";
    std::string netmask = "0.0.0.0";
    std::string gateway = "0.0.0.0";
    if (copy.ipSetRemanent != 0) {
        // All three texts are checked before the first change to the state, so one bad text leaves
        // the old address, netmask and gateway together.
        if (!validIpText(copy.ipAddressText, address) || !validIpText(copy.netmaskText, netmask)
            || !validIpText(copy.gatewayText, gateway)) {
            writeEventLog(3, kLogPrivate, 27210, "Profinet IP-Settings invalid, not taken over!", kReader);
            return;
        }
        state.ip.useDhcp = copy.ipSetDhcp != 0 ? 1 : 0;
        state.ip.ipSetByDcp = 1;
    } else {
        state.ip.ipSetByDcp = 0;
    }
    // publish sends addresses only while this mark is set, so clearing it keeps the daemon's
    // values from being sent back. A local change still waiting gives way to them.
    state.ip.addressChanged = 0;
    state.ip.ipAddress = address;
    state.ip.netmask = netmask;
    state.ip.gateway = gateway;
    writeSnmpIpSettings(address, netmask, gateway);
    managementActions().storeRow(state, "ipConfig");
}

// Every file of the factory folder into the configuration folder; false when the folder
// cannot be read, holds no file, or a copy fails.
bool copyFactoryFiles(const std::string& from, const std::string& to)
{
    // The error_code overloads report a missing or unreadable folder through the result instead of
    // an exception.
    std::error_code error;
    std::filesystem::directory_iterator entries(from, error);
    int copied = 0;
    bool ok = !error;
    for (; ok && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        // The name is appended to both folders without a separator, so from and to must end with a
        // slash.
        std::string name = entries->path().filename().string();
        if (name[0] == '.' || !entries->is_regular_file(error))
            continue;
        if (osCopyFile(from + name, to + name) != 0)
            ok = false;
        else
            ++copied;
    }
    // A failed increment also yields the end iterator, so leaving the loop does not prove that the
    // folder was read to its end; error tells the two apart. An empty folder fails through copied,
    // so a reset cannot pass without a single file.
    return ok && !error && copied > 0;
}

void onFactoryReset(ApplicationState& state, const zulPnMgmtConfig& copy)
{
    std::string factory = configFolderPath(kFolderFactory);
    // The copy comes first, and its failure returns before logs, counters or the remanent file are
    // touched and without a reboot.
    if (!copyFactoryFiles(factory, configFolderPath(kFolderConfig))) {
        writeEventLog(3, kLogPrivate, 27108, "Error resetting to Factory Defaults!", kReader);
        return;
    }
    // Evaluated left to right, so the card is written only when the hardware supports it and the
    // mirror state is 7. A failure here is logged and clears the mirror state, but the reset goes
    // on.
    if ((state.server.hardwareOptions & SD_CARD_SUPPORT) != 0 && state.sdCard.mirrorState == 7
        && !copyFactoryFiles(factory, configFolderPath(kFolderSdCard))) {
        writeEventLog(3, kLogPrivate, 27216, "Error resetting SD-Card to Factory Defaults!",
                      "maintenanceConfigRestoreFactorySettings()");
        state.sdCard.mirrorState = 0;
    }
    if (copy.resetMode != 2)
        ::unlink(serverPath(kProfinetRemanentFile).c_str());
    managementActions().runCommand(state, "logFileReset");
    managementActions().runCommand(state, "portStatisticsResetAllCounters");
    tvswitch::clockSource().sleepFor(std::chrono::seconds(2));
    tvswitch::rebootHook().reboot();
    // reboot returns only when the restart failed: that is no success.
    printConsole(1, "Info: system call failed in %s: Line %d. No reboot triggered\n", "readManagementShm", __LINE__);
    managementActions().exitProgram(1);
}

// The stored time is the record's duration plus 1000: 3000 becomes 4000. The sum is formed in 64
// bits, so 2147483647 stays at that limit instead of wrapping to a negative time.
void onLed(ApplicationState& state, const zulPnMgmtConfig& copy)
{
    state.led.ledState = copy.ledSignalMode;
    state.led.ledMode = copy.ledSignalOn;
    // The peer's duration is outside input: saturate rather than overflow.
    state.led.ledTime = static_cast<int>(std::min<int64_t>(int64_t{copy.ledSignalDuration} + 1000, INT32_MAX));
}

void onWrongNeighbour(ApplicationState& state, const zulPnMgmtConfig& copy)
{
    for (int p = 0; p < kMgmtPortCount; ++p) {
        state.portStatus.portNeighbourWrong[p] = static_cast<int>(copy.wrongNeighbour[p]);
        // The values are taken for each slot of the record, the event mark only for front ports
        // this device has. The mark is set here but not cleared when a neighbour is right again.
        if (p <= highestPortIndex() && isFrontPort(p) && copy.wrongNeighbour[p] != 0)
            state.portStatus.eventMark[p] = 1;
    }
}

// Speed and duplex are checked even with autonegotiation on, because onPortSettings copies all
// four values once a port differs.
bool validPortRecord(const MgmtPortRecord& port)
{
    return (port.autoNegotiation == 0 || port.autoNegotiation == 1) && (port.portUp == 0 || port.portUp == 1)
           && port.speed >= 0 && port.speed <= 3 && (port.duplexMode == 0 || port.duplexMode == 1);
}

void onPortSettings(ApplicationState& state, const zulPnMgmtConfig& copy)
{
    bool any = false;
    for (int p = 0; p <= highestPortIndex(); ++p) {
        if (!isFrontPort(p))
            continue;
        const MgmtPortRecord& record = copy.ports[p];
        // One bad record costs only its own port; the loop goes on with the others.
        if (!validPortRecord(record)) {
            writeEventLog(3, kLogPrivate, 27032, "Portnumber not available!", kReader);
            continue;
        }
        PortSettings& port = state.port.ports[p];
        // Speed and duplex count only when the record turns autonegotiation off. A record with
        // autonegotiation 1 that differs from the state in speed alone is therefore no change.
        bool differs = record.autoNegotiation != port.autoConfig || record.portUp != port.portUp
                       || (record.autoNegotiation == 0
                           && (record.speed != port.speed || record.duplexMode != port.duplexMode));
        if (!differs)
            continue;
        any = true;
        port.changed = 1;
        if (deviceInfo.portType[p] == 9)
            port.sfpRestart = 1;
        printConsole(6, "%s: Line %d: Profinet updated Port-Config for Port %i (index %i): Speed %i, up: %i, Duplex %i, autoConfig %i\n",
                     "readManagementShm", __LINE__, deviceInfo.portMapping[p], p, record.speed, record.portUp,
                     record.duplexMode, record.autoNegotiation);
        port.autoConfig = record.autoNegotiation;
        port.portUp = record.portUp;
        port.speed = record.speed;
        port.duplexMode = record.duplexMode;
    }
    // Stores and applies once for all ports, after the loop has brought each changed one into the
    // state. Without a change neither happens, so a repeated record causes no reconfiguration.
    if (!any) {
        printConsole(6, "Profinet updated Port-Settings: No changes\n");
        return;
    }
    managementActions().storeRow(state, "portConfig");
    managementActions().applyRow(state, "portConfig");
}

// Works in two passes: the first only compares and collects the reasons in changed, the second
// takes the values over. An unchanged record thus returns before ring settings are stored and
// applied again.
void onMrpSettings(ApplicationState& state, const zulPnMgmtConfig& copy)
{
    MrpData& mrp = state.mrp;
    // An unusable number becomes -1, which counts as a change but is not taken over. With
    // mrpRingport1 at 0 and ringPortIndex[0] at 2, changed becomes true, yet the index stays 2 and
    // the row is still stored and applied.
    int port1 = indexOfExternal(copy.mrpRingport1);
    int port2 = indexOfExternal(copy.mrpRingport2);
    std::string domainName = fieldText(copy.mrpDomainName);
    bool changed = false;
    if (port1 != mrp.ringPortIndex[0] || port2 != mrp.ringPortIndex[1]) {
        printConsole(6, "Profinet updated MRP-Settings, ports %i and %i\n", copy.mrpRingport1, copy.mrpRingport2);
        changed = true;
    }
    // Role 0 stands for MRP off, 1 for taking part without being manager, 2 for manager. Another
    // role is no change in itself.
    switch (copy.mrpRole) {
    case 1:
        if (!mrp.useMrp || mrp.manager) {
            printConsole(6, "Profinet updated MRP-Settings, role 1, useMrp was %i\n", mrp.useMrp);
            printConsole(6, "Profinet updated MRP-Settings, role 1, manager was %i\n", mrp.manager);
            changed = true;
        }
        break;
    case 2:
        if (!mrp.useMrp || !mrp.manager) {
            printConsole(6, "Profinet updated MRP-Settings, role 2\n");
            changed = true;
        }
        break;
    case 0:
        if (mrp.useMrp) {
            printConsole(6, "Profinet updated MRP-Settings, role 0\n");
            changed = true;
        }
        break;
    default:
        printConsole(6, "Profinet updated MRP-Settings, Wrong role\n");
        break;
    }
    if (std::memcmp(copy.mrpDomainUuid, mrp.domainUuid, sizeof mrp.domainUuid) != 0) {
        printConsole(6, "Profinet updated MRP-Settings, uuid\n");
        changed = true;
    }
    if (domainName != mrp.domainName) {
        printConsole(6, "Profinet updated MRP-Settings, domainName\n");
        changed = true;
    }
    // A limit or time of zero or below means no value here: it neither counts as a change nor
    // replaces the current one further down.
    if (copy.mrpLnkNRmax > 0 && copy.mrpLnkNRmax != mrp.lnkNRmax) {
        printConsole(6, "Profinet updated MRP-Settings, mrpLnkNRmax\n");
        changed = true;
    }
    if (copy.mrpLnkUpT > 0 && copy.mrpLnkUpT != mrp.lnkUpT) {
        printConsole(6, "Profinet updated MRP-Settings, mrpLnkUpT\n");
        changed = true;
    }
    if (copy.mrpLnkDownT > 0 && copy.mrpLnkDownT != mrp.lnkDownT) {
        printConsole(6, "Profinet updated MRP-Settings, mrpLnkDownT\n");
        changed = true;
    }
    if (!changed) {
        printConsole(6, "Profinet updated MRP-Settings, but there are no changes\n");
        return;
    }
    if (port1 >= 0)
        mrp.ringPortIndex[0] = port1;
    if (port2 >= 0)
        mrp.ringPortIndex[1] = port2;
    // With a role above 2 the current useMrp and manager stay, while the other values of the
    // record are still taken.
    if (copy.mrpRole <= 2) {
        mrp.useMrp = copy.mrpRole != 0 ? 1 : 0;
        mrp.manager = copy.mrpRole == 2 ? 1 : 0;
    }
    std::memcpy(mrp.domainUuid, copy.mrpDomainUuid, sizeof mrp.domainUuid);
    mrp.domainName = domainName;
    if (copy.mrpLnkDownT > 0)
        mrp.lnkDownT = copy.mrpLnkDownT;
    if (copy.mrpLnkUpT > 0)
        mrp.lnkUpT = copy.mrpLnkUpT;
    if (copy.mrpLnkNRmax > 0)
        mrp.lnkNRmax = copy.mrpLnkNRmax;
    // The two ring protocols must not both be on. RSTP is switched off, stored and applied before
    // the MRP row, so it is already off when MRP comes into force.
    if (mrp.useMrp && mrp.useRstp) {
        mrp.useRstp = 0;
        managementActions().storeRow(state, "rstpConfig");
        managementActions().applyRow(state, "rstpConfig");
    }
    managementActions().storeRow(state, "mrpConfig");
    managementActions().applyRow(state, "mrpConfig");
}

// The reader calls apply without a null check, so bits that only need their event text get this
// empty handler. Their rows also keep them from being printed as unknown bits.
void onReportOnly(ApplicationState&, const zulPnMgmtConfig&) {}

void onLldpSettings(ApplicationState& state, const zulPnMgmtConfig& copy)
{
    // The LLDP agent's transmit interval range.
    if (copy.lldpTxInterval < 1 || copy.lldpTxInterval > 32768) {
        // The state keeps its interval, so the next publish finds the record different, writes the
        // server's value back and raises the LLDP bit.
        writeEventLog(3, kLogPrivate, 27210, "Profinet LLDP-Interval invalid, not taken over!", kReader);
        return;
    }
    state.topology.lldpInterval = copy.lldpTxInterval;
    managementActions().storeRow(state, "topologyConfig");
    configureTopologyConfigProtocol(state);
}

void onSourceData(ApplicationState& state, const zulPnMgmtConfig& copy)
{
    // Six bytes of two hex digits and five colons make 17 characters, and the NUL fills the 18th.
    char mac[18];
    std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", copy.controllerMac[0], copy.controllerMac[1],
                  copy.controllerMac[2], copy.controllerMac[3], copy.controllerMac[4], copy.controllerMac[5]);
    state.profinet.controllerMac = mac;
    state.profinet.controller = fieldText(copy.controllerName);
}

void onDcpSettings(ApplicationState& state, const zulPnMgmtConfig& copy)
{
    // Any nonzero value becomes 1. The protocol is configured once after the loop, when the state
    // holds all ports.
    for (int p = 0; p <= highestPortIndex(); ++p) {
        state.profinet.dcpStatus[p] = copy.dcpHelloForward[p] != 0 ? 1 : 0;
        state.profinet.dcpStatus2[p] = copy.dcpIdentifyForward[p] != 0 ? 1 : 0;
    }
    configureProfinetProtocol(state);
}

void onErrorLed(ApplicationState& state, const zulPnMgmtConfig& copy)
{
    state.profinet.errorLedOverwrite = static_cast<int>(copy.errorLedOverwrite);
}

// Enabled alarms are added (or updated), disabled ones only marked; files are stored when one
// was added, since only an added trigger changes the receivers' side.
void onAlarmTriggers(ApplicationState& state, const zulPnMgmtConfig& copy)
{
    int added = 0;
    for (const ProfinetAlarmTrigger& alarm : buildProfinetTriggers(copy)) {
        // Kinds 0 and 1 are the link events; the distinction serves the console messages only, all
        // kinds are added and removed alike.
        bool link = alarm.kind == 0 || alarm.kind == 1;
        if (alarm.enabled != 0) {
            if (link)
                printConsole(6, "%s: Line %d: Profinet updated Alarmtrigger: Add Link-Event for port %i\n",
                             "readManagementShm", __LINE__, alarm.portNumber);
            if (addProfinetTrigger(state, alarm) == 0)
                ++added;
        } else {
            if (link)
                printConsole(6, "%s: Line %d: Profinet updated Alarmtrigger: Remove Link-Event for port %i\n",
                             "readManagementShm", __LINE__, alarm.portNumber);
            removeProfinetTrigger(state, alarm);
        }
    }
    // Each row is stored once however many triggers were added. A result other than 0 from
    // addProfinetTrigger does not count, so a copy that only removes triggers stores nothing.
    if (added > 0) {
        managementActions().storeRow(state, "eventTrigger");
        managementActions().storeRow(state, "eventReceiver");
    }
}

// Ties one change bit to its handler. readManagementShm walks these rows, so a new bit needs a row
// here to be acted on.
struct BitRow {
    uint32_t bit;
    const char* text;            // event 27209 text, nullptr: no event
    bool needsProfinetSide;      // dropped unless the device is configured by PROFINET
    void (*apply)(ApplicationState&, const zulPnMgmtConfig&);
};

// The order is the order of handling. Basic settings, names and addresses are stored before the
// factory reset copies its files, and a reset that reboots leaves the rows below it unhandled. The
// online state comes before the IP settings, so the latter have the last word on DHCP.
constexpr std::array<BitRow, 21> kBits = {{
    {kMgmtGsdmlWarning, nullptr, false, onGsdmlWarning},
    {kMgmtArState, nullptr, false, onArState},
    {kMgmtBasicSettings, "Profinet updated basic settings", false, onBasicSettings},
    {kMgmtStationName, "Profinet updated devicename", false, onStationName},
    {kMgmtSysName, "Profinet/SNMP updated sysName", false, onSysName},
    {kMgmtIpSettings, "Profinet updated IP-Settings", true, onIpSettings},
    {kMgmtFactoryReset, "Profinet requested factory reset", false, onFactoryReset},
    {kMgmtLed, "Profinet set LED", false, onLed},
    {kMgmtWrongNeighbour, nullptr, false, onWrongNeighbour},
    {kMgmtPortSettings, "Profinet updated Port-Settings", true, onPortSettings},
    {kMgmtMrp, "Profinet updated MRP-Settings", true, onMrpSettings},
    {kMgmtSupply, "Profinet updated Voltage-Settings", false, onReportOnly},
    {kMgmtTemperature, "Profinet updated Temperature-Settings", false, onReportOnly},
    {kMgmtShieldingCurrent, "Profinet updated Shieldingcurrent-Settings", false, onReportOnly},
    {kMgmtPortLoad, "Profinet updated Portload-Settings", false, onReportOnly},
    {kMgmtQFactor, "Profinet updated Port-Qfactor-Settings", false, onReportOnly},
    {kMgmtLldp, "Profinet updated LLDP-Settings", false, onLldpSettings},
    {kMgmtSourceData, "Profinet updated PN-Source-Data", false, onSourceData},
    {kMgmtDcp, "Profinet updated DCP-Settings", false, onDcpSettings},
    {kMgmtErrorLed, nullptr, false, onErrorLed},
    {kMgmtAlarmTriggers, nullptr, false, onAlarmTriggers},
}};

// Signals only a live daemon: a stale pid may belong to any process by now.
void signalDaemon(const zulPnMgmtConfig& record)
{
    auto pid = static_cast<pid_t>(record.pnPid);
    // updateProfinet keeps bits the daemon has not cleared yet, so a write without news of its own
    // signals again as long as older news is unread.
    if (record.updateProfinet != 0 && isPnDeviceProcess(pid))
        managementActions().signalPeer(pid);
}

// Publishes the server's values. Fields that both sides write are left alone while their bit in
// `daemonNews` is set: the state does not hold the daemon's value yet, and writing the older
// one would undo the daemon's change and raise it back to the daemon.
void publish(zulPnMgmtConfig& record, ApplicationState& state, uint32_t daemonNews)
{
    // True when the daemon has no unread value behind this bit. With daemonNews equal to
    // kMgmtLldp, the LLDP interval is left alone while the system name may be written.
    auto ours = [daemonNews](uint32_t bit) { return (daemonNews & bit) == 0; };
    uint32_t bits = 0;
    // Writes and raises the bit only on a difference, so calling publish with an unchanged state
    // gives the daemon no news.
    auto update = [&bits](int32_t& field, int value, uint32_t bit) {
        if (field != value) {
            field = value;
            bits |= bit;
        }
    };
    update(record.profinetEnable, state.profinet.profinetEnabled, kMgmtProfinetEnable);
    // The reader takes only the interval from the record, never the enable flag, so only the
    // interval has to wait for the daemon's news. The link status and the other measured values
    // below follow the same rule.
    update(record.lldpEnable, state.topology.useLldp, kMgmtLldp);
    if (ours(kMgmtLldp))
        update(record.lldpTxInterval, state.topology.lldpInterval, kMgmtLldp);
    for (int p = 0; p <= highestPortIndex(); ++p) {
        if (!isFrontPort(p))
            continue;
        const PortSettings& settings = state.port.ports[p];
        MgmtPortRecord& port = record.ports[p];
        update(port.linkStatus, settings.portStatus, kMgmtPortSettings);
        if (ours(kMgmtPortSettings)) {
            update(port.autoNegotiation, settings.autoConfig, kMgmtPortSettings);
            update(port.speed, settings.speed, kMgmtPortSettings);
            update(port.portUp, settings.portUp, kMgmtPortSettings);
            update(port.duplexMode, settings.duplexMode, kMgmtPortSettings);
        }
        update(port.autoNegotiationState, settings.autonegState, kMgmtAutoNegotiationState);
        update(port.portLoad, std::max(state.portStatus.load[p][0], state.portStatus.load[p][1]), kMgmtPortLoad);
        if (ours(kMgmtDcp)) {
            record.dcpHelloForward[p] = static_cast<uint32_t>(state.profinet.dcpStatus[p]);
            record.dcpIdentifyForward[p] = static_cast<uint32_t>(state.profinet.dcpStatus2[p]);
        }
        auto submodule = static_cast<uint32_t>(settings.submoduleId);
        if (record.pnPortSubmoduleId[p] != submodule) {
            record.pnPortSubmoduleId[p] = submodule;
            bits |= kMgmtSubmoduleId;
            printConsole(5, "Update pnPortSubmoduleId[%i] = %lx in Profinet\n", p, static_cast<unsigned long>(submodule));
        }
    }
    // A reading of 256 leaves the last known temperature in the state. The cast drops the
    // fraction, so 41.9 becomes 41.
    double reading = managementActions().readTemperature();
    if (reading != 256.0)
        state.board.temperature = static_cast<int>(reading);
    // A difference of one degree is not reported: with 40 in the record, 41 changes nothing and 42
    // is published. The subtraction is done in long long, since the record may hold any int and
    // the difference could overflow.
    if (std::abs(static_cast<long long>(state.board.temperature) - record.temperature) >= 2) {
        record.temperature = state.board.temperature;
        bits |= kMgmtTemperature;
    }
    update(record.vdc1Status, state.board.supplyState[0], kMgmtSupply);
    update(record.vdc2Status, state.board.supplyState[1], kMgmtSupply);
    // Small swings are held back: from a recorded 24000 a reading of 24080 is ignored, 24081 is
    // published. Both voltages are written together even if only one moved past the limit.
    if (state.server.hardwareType == 14
        && (std::abs(record.vdc1Value - state.board.supplyVoltage[0]) > 80
            || std::abs(record.vdc2Value - state.board.supplyVoltage[1]) > 80)) {
        record.vdc1Value = state.board.supplyVoltage[0];
        record.vdc2Value = state.board.supplyVoltage[1];
        bits |= kMgmtSupply;
    }
    update(record.mrpState, state.mrp.ringState, kMgmtMrp);
    update(record.mrpRealRole, state.mrp.realRole, kMgmtMrp);
    int32_t* ringPorts[2] = {&record.mrpRingport1, &record.mrpRingport2};
    // Leaves both numbers alone while the daemon's MRP news is unread. An index that is no front
    // port is skipped too, so the record keeps its former number.
    for (int r = 0; r < 2 && ours(kMgmtMrp); ++r) {
        int index = state.mrp.ringPortIndex[r];
        if (index < 0 || index > highestPortIndex() || !isFrontPort(index))
            continue;
        // Compared as external numbers, so a port the index table does not map back settles too.
        if (*ringPorts[r] != deviceInfo.portMapping[index]) {
            *ringPorts[r] = deviceInfo.portMapping[index];
            bits |= kMgmtMrp;
        }
    }
    if (ours(kMgmtStationName) && !fieldEquals(record.stationName, state.profinet.deviceName)) {
        setField(record.stationName, state.profinet.deviceName);
        bits |= kMgmtStationName;
        // Uses the text read back from the record, so the filter gets the name as cut to its
        // field, just as the daemon sees it.
        managementActions().stationNameFilter(fieldText(record.stationName));
    }
    if (ours(kMgmtSysName) && !fieldEquals(record.sysName, state.basic.name)) {
        setField(record.sysName, state.basic.name);
        bits |= kMgmtSysName;
        // Marked besides the change bit, in a word of its own; the location and contact change
        // below sets the same mark.
        record.nameChange |= kMgmtNameChanged;
    }
    if (ours(kMgmtBasicSettings)
        && (!fieldEquals(record.location, state.basic.location)
            || !fieldEquals(record.contactPerson, state.basic.contactPerson))) {
        setField(record.location, state.basic.location);
        setField(record.contactPerson, state.basic.contactPerson);
        bits |= kMgmtBasicSettings;
        record.nameChange |= kMgmtNameChanged;
    }
    // A change of ours waits, mark and all, until the daemon's addresses were read.
    if (state.ip.addressChanged && ours(kMgmtIpSettings)) {
        // Each text is compared by itself, but all three share one bit. The mark is cleared
        // afterwards even when none differed, since the record then already holds the server's
        // addresses.
        if (!fieldEquals(record.ipAddressText, state.ip.ipAddress)) {
            setField(record.ipAddressText, state.ip.ipAddress);
            bits |= kMgmtIpSettings;
        }
        if (!fieldEquals(record.netmaskText, state.ip.netmask)) {
            setField(record.netmaskText, state.ip.netmask);
            bits |= kMgmtIpSettings;
        }
        if (!fieldEquals(record.gatewayText, state.ip.gateway)) {
            setField(record.gatewayText, state.ip.gateway);
            bits |= kMgmtIpSettings;
        }
        state.ip.addressChanged = 0;
    }
    update(record.shieldingCurrentRms, state.board.shieldingRms, kMgmtShieldingCurrent);
    update(record.shieldingCurrentPeak, state.board.shieldingPeak, kMgmtShieldingCurrent);
    // ORed in, because bits from earlier writes may still be unread. The caller holds the segment
    // mutex until this is done, so the daemon cannot see a bit before its fields.
    record.updateProfinet |= bits;
}

} // namespace

zulPnMgmtConfig* managementRecord()
{
    // Null when neither is set; the reader and the writer then return 0 without doing anything.
    return installed ? installed : mapped;
}

// The caller keeps ownership and must keep the record alive while it is installed. Passing null
// brings the mapped segment back.
void useManagementRecord(zulPnMgmtConfig* record)
{
    installed = record;
}

int initManagementShm(int /*flag*/)
{
    mapped = static_cast<zulPnMgmtConfig*>(getZulPnMgmtStatusPtr());
    if (!mapped) {
        writeEventLog(3, kLogPrivate, 27146, "Error creating shared memory for management()!", "initManagementShm()");
        return -1;
    }
    // The pid is written under the mutex like the other fields, and releaseManagementShm takes it
    // out again.
    tvswitch::SharedMutexGuard lock(&mapped->mutex);
    mapped->serverPid = static_cast<uint32_t>(getpid());
    return 0;
}

void releaseManagementShm()
{
    // Makes a second call, or one after a failed init, do nothing.
    if (!mapped)
        return;
    {
        // The inner block ends the guard before munmap: its unlock touches the mutex inside the
        // segment and would otherwise reach unmapped memory.
        tvswitch::SharedMutexGuard lock(&mapped->mutex);
        // Another server process may have entered its own pid meanwhile; that one must stay.
        if (mapped->serverPid == static_cast<uint32_t>(getpid()))
            mapped->serverPid = 0;
    }
    cleanupZulPnMgmtStatusPtr();
    munmap(mapped, sizeof(zulPnMgmtConfig));
    // The shared pointer to the same mapping would dangle after munmap, so it is cleared, unless
    // it already points elsewhere.
    if (pnManagementShm == mapped)
        pnManagementShm = nullptr;
    mapped = nullptr;
}

int readManagementShm(ApplicationState& state)
{
    zulPnMgmtConfig* record = managementRecord();
    if (!record)
        return 0;
    // The record holds a mutex and is only ever copied as bytes.
    auto copy = std::make_unique<zulPnMgmtConfig>();
    {
        tvswitch::SharedMutexGuard lock(&record->mutex);
        // Without the lock nothing is read or cleared, so the bits stay for a later call.
        if (!lock.locked() || record->updateZulApp == 0)
            return 0;
        // Copying and clearing under one lock loses no news: a bit raised afterwards lands in the
        // cleared word and waits for the next read. The copy keeps the old word, which drives the
        // loop below. The lock ends here, so slow handlers such as the factory reset with its
        // two-second sleep do not hold up the daemon.
        std::memcpy(static_cast<void*>(copy.get()), record, sizeof(zulPnMgmtConfig));
        record->updateZulApp = 0;
    }
    // The destructor resets both marks however the function is left, even by an exception from a
    // handler. A mark left set would make later writes skip the daemon's news.
    struct Applying {
        Applying() { applyingCopy = true; }
        ~Applying()
        {
            applyingCopy = false;
            unappliedBits = 0;
        }
    } applying;
    uint32_t left = copy->updateZulApp;
    bool byProfinet = false;
    bool askedSide = false;
    for (const BitRow& row : kBits) {
        if ((left & row.bit) == 0)
            continue;
        left &= ~row.bit;
        if (row.needsProfinetSide) {
            // Asked at most once per read, and only when a bit that depends on it is set, so all
            // such bits of one copy get the same answer.
            if (!askedSide) {
                byProfinet = managementActions().configuredByProfinet() != 0;
                askedSide = true;
            }
            // A dropped bit has already left the remaining set, so it is not tried again. The
            // state keeps the web interface's values, and a later publish writes them over the
            // daemon's.
            if (!byProfinet) {
                printConsole(6, "readManagementShm(): bit %x dropped, device configured by the web interface\n",
                             row.bit);
                continue;
            }
        }
        if (row.text)
            logBit(row.text);
        // Must be set before the handler runs, since that may call the writer. With the system
        // name and LLDP bits in the copy, both are held back during onSysName and only LLDP during
        // onLldpSettings.
        unappliedBits = left | row.bit;
        row.apply(state, *copy);
    }
    // What remains are bits without a row in kBits. They were cleared in the record together with
    // the others, so this line is their only trace.
    if (left != 0) {
        std::printf("readManagementShm(): updateZulApp != 0: %lx!\n", static_cast<unsigned long>(left));
        std::fflush(stdout);
    }
    return 0;
}

int writeManagementShm(ApplicationState& state)
{
    zulPnMgmtConfig* record = managementRecord();
    if (!record)
        return 0;
    // Reads at most kMaxReadRounds times: rounds 0 to 3 may apply the daemon's changes, round 4
    // publishes in any case. In the usual case the word is zero and round 0 publishes at once.
    for (int round = 0;; ++round) {
        {
            tvswitch::SharedMutexGuard lock(&record->mutex);
            if (!lock.locked())
                return 0;
            // Checked and published under the same lock, so no new daemon bit can slip in between.
            // During a nested call from a handler, applyingCopy makes this true at once.
            if (record->updateZulApp == 0 || round == kMaxReadRounds || applyingCopy) {
                // Without waiting for the daemon's news, it must at least not write over them.
                publish(*record, state, record->updateZulApp | unappliedBits);
                // Still under the lock, because it reads the pid and the change word from the
                // record.
                signalDaemon(*record);
                return 0;
            }
        }
        // Outside the block above, since the reader takes the same mutex itself.
        readManagementShm(state);
    }
}
