// Switch set-up at start: port start values, the CPU port, its forwarding entries and the
// switch registers. The chip is reached only through the two driver libraries; only the
// CPU-port set-up is fatal, everything else is logged.
#include "SwitchSetup.h"

#include "ApplicationState.h"
#include "EventLog.h"
#include "Leds.h"
#include "SmiIfRequests.h"
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/frameFilters.h"
#include "msdDrv.h"

#include <cstdio>

namespace {

// Prepares the switch for operation: start values per port, CPU port queues and flooding, static
// forwarding entries, LED modes and packet filters. The functions take the board layout from the
// global deviceInfo and reach the chip through switchDevice() or switchDeviceNumber(), so
// deviceInfo must be filled and the device opened before they run. Port settings travel through
// ApplicationState: initPortConfig sets portUp, and initSwitchRegisters later brings up copper
// ports only where it is set. initCpuPort returns at its first error, while the other functions
// carry on with the remaining steps.
constexpr int kSfpCage = 9;
constexpr uint32_t kSmallFamily = 0x100;
constexpr uint32_t kExternalPhys = 0x800;
constexpr uint32_t kLargeFamily = 0x2000;

using tvswitch::highestPortIndex;

bool existingNonCpuPort(int port)
{
    return tvswitch::isFrontPort(port) && port != deviceInfo.cpuPort;
}

void portStartValues(PortSettings& port, int type, int number)
{
    // Clears whatever was there before, so autoConfig and portUp hold their defaults unless the
    // type sets them below.
    port = PortSettings{};
    const char* nameFormat = "No Port";
    port.speed = 1;
    port.duplexMode = 1;
    // Type 8 with number 5 gives autoConfig 1, speed 2 and the name "Tx-Port 5". An unknown type
    // keeps "No Port", whose format ignores the number.
    switch (type) {
    case 0: case 7: port.autoConfig = 1; port.portUp = 1; nameFormat = "Tx-Port %i"; break;
    case 1: case 8: port.autoConfig = 1; port.portUp = 1; port.speed = 2; nameFormat = "Tx-Port %i"; break;
    case 2: case 4: port.portUp = 1; nameFormat = "Fx-Port %i"; break;
    case 3: case 5: case kSfpCage: port.portUp = 1; port.speed = 2; nameFormat = "Fx-Port %i"; break;
    case kCpuPortType: port.portUp = 1; nameFormat = "CPU-Port"; break;
    default: break;
    }
    std::snprintf(port.portName, sizeof port.portName, nameFormat, number);
    port.changed = 1;
    // Type 7 is stored as 0 but 8 stays 8. Code that must tell 7 from 0 has to look in
    // deviceInfo.portType, as initSwitchRegisters does.
    port.portType = type == 7 ? 0 : type;
    port.submoduleId = type == kSfpCage ? 255 : number;
}

// All steps of the CPU port set-up share event 2183; only the reference text tells which one
// failed.
void cpuPortFailed(const char* reference)
{
    writeEventLog(3, kLogPublic, 2183, "Error setting Port to forwarding", reference);
}

} // namespace

int initPortConfig(ApplicationState& state)
{
    for (int port = 0; port <= highestPortIndex(); ++port) {
        int type = deviceInfo.portType[port];
        int number = deviceInfo.portMapping[port];
        portStartValues(state.port.ports[port], type, number);
        if (type != kSfpCage)
            continue;
        // The read-modify-write semaphore: the register call takes the PHY semaphore itself.
        MsdDev* msd = sohoDevGet(switchDeviceNumber());
        uint32_t sem = msd ? msd->readModifyWriteSem : 0;
        msdSemTake(switchDeviceNumber(), sem, 0);
        int rc = msdSetSMIC45PhyReg(switchDeviceNumber(), 4, static_cast<uint8_t>(port), 0x2000, 0x800);
        // Given back before rc is looked at, so the semaphore is released after a failed write
        // too. The failure is only printed and the loop moves on.
        msdSemGive(switchDeviceNumber(), sem);
        if (rc != 0)
            printConsole(1, "Info: Port %i, Setting SGMII-Control-register failed in %s: Line %d\n", number,
                         "initPortConfig", 2535);
    }
    return 0;
}

int initCpuPort()
{
    const QdDev& device = switchDevice();
    uint8_t devNum = switchDeviceNumber();
    int cpu = deviceInfo.cpuPort;
    // Maps each class to the queue of the same number, 5 to 5, and is skipped for device id 0x800.
    if (device.deviceId != kExternalPhys)
        for (uint8_t cos = 0; cos < 8; ++cos)
            if (msdQosPortCosToQueueSet(devNum, cpu, cos, cos) != 0) {
                cpuPortFailed("initCpuPort(): msdQosPortCosToQueueSet()");
                return -1;
            }
    if (msdPortSchedSet(devNum, cpu, 7) != 0) {
        cpuPortFailed("initCpuPort(): PORT_SCHED_STRICT_PRI_ALL()");
        return -1;
    }
    if (msdPortFlowControlEnableSet(devNum, cpu, 1, 0) != 0) {
        cpuPortFailed("initCpuPort(): PORT_FORWARDING");
        return -1;
    }
    // True only for group 0x100 with an id other than 0x2000 and 0x800. All other devices get the
    // egress flood setting on their front ports.
    bool smallFamilyOnly = device.devGroup == kSmallFamily && device.deviceId != kLargeFamily
                           && device.deviceId != kExternalPhys;
    if (!smallFamilyOnly)
        for (int port = 0; port <= highestPortIndex(); ++port)
            if (existingNonCpuPort(port) && gprtSetEgressFlood(&switchDevice(), port, 3) != 0) {
                cpuPortFailed("initCpuPort()");
                return -1;
            }
    return 0;
}

int addCpuPortFdbEntries(int entryState)
{
    int result = 0;
    uint32_t allButCpu = 0;
    // With a highest index of 10 and the CPU port at 10, the mask is 0x3FF.
    for (int port = 0; port <= highestPortIndex(); ++port)
        if (port != deviceInfo.cpuPort)
            allButCpu |= 1u << port;
    const uint8_t profinet[6] = {0x01, 0x60, 0x2B, 0xFF, 0xFF, 0x00};
    // The fourth argument, 1, lets this write replace an existing entry. The link-local writes
    // below pass 0, so entries already present stay and turn the result into -1.
    if (writeMacToFdb(profinet, allButCpu, 0, 1, 7) != 0)
        result = -1;
    // Covers 01:80:C2:00:00:00 to 0F, each sent to the CPU port alone. A failed write is
    // remembered but doesn't stop the rest.
    for (uint8_t last = 0; last < 16; ++last) {
        const uint8_t linkLocal[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, last};
        if (writeMacToFdb(linkLocal, 1u << deviceInfo.cpuPort, 0, 0, entryState) != 0)
            result = -1;
    }
    return result;
}

void setPortLedModes()
{
    uint8_t devNum = switchDeviceNumber();
    for (int port = 0; port <= highestPortIndex(); ++port) {
        if (!existingNonCpuPort(port))
            continue;
        // Ports 0 to 8 need two settings, the higher ones a single different one.
        if (port > 8) {
            msdLedModeSet(devNum, port, 0, 1);
        } else {
            msdLedModeSet(devNum, port, 1, 8);
            msdLedModeSet(devNum, port, 0, 3);
        }
    }
}

int initSwitchRegisters(ApplicationState& state, int)
{
    QdDev& device = switchDevice();
    leds().writeLed("LED-RING", 1, 2);
    if (deviceInfo.eepromData.hwType != 12)
        setPortLedModes();
    bool filterFailed = false;
    uint8_t oui[3];
    // Only three converted bytes count; text after them doesn't matter. If the address can't be
    // read, the OUI filter is left out and the other filters are still set.
    if (std::sscanf(deviceInfo.eepromData.macAddress, "%hhx:%hhx:%hhx:", &oui[0], &oui[1], &oui[2]) < 3)
        writeEventLog(3, kLogPrivate, 2167, "Error determining MAC", "initSwitchRegisters()");
    else if (enableOuiFilter(&device, oui) < 0)
        filterFailed = true;
    uint8_t ip[4];
    if (std::sscanf(state.ip.ipAddress.c_str(), "%hhu.%hhu.%hhu.%hhu", &ip[0], &ip[1], &ip[2], &ip[3]) < 4)
        writeEventLog(3, kLogPrivate, 2203, "Error determining IP-Address!", "initSwitchRegisters()");
    else if (enableArpIpFilter(&device, ip) < 0)
        filterFailed = true;
    // The |= evaluates its right side even when a filter has already failed, so each one is tried;
    // || would skip the rest. A single event then covers all failures.
    filterFailed |= enableUnknownBroadcastFilter(&device) < 0;
    filterFailed |= enableIpIdFilter(&device) < 0;
    filterFailed |= enableLldpFilter(&device) < 0;
    if (filterFailed)
        writeEventLog(3, kLogPublic, 2202, "Can't enable Packetfilter in Kernel!", "initSwitchRegisters()");
    for (int port = 0; port <= highestPortIndex(); ++port) {
        int type = deviceInfo.portType[port];
        // The type comes from deviceInfo because the port settings hold 0 in place of 7.
        if (!existingNonCpuPort(port) || (type != 7 && type != 8) || !state.port.ports[port].portUp)
            continue;
        if (smi_if_set_up(smiClient, state.server.interfaceNames[port].c_str()) != 0)
            writeEventLog(3, kLogPublic, 2183, "Error setting Port to forwarding", "initSwitchRegisters()");
    }
    return 0;
}
