// Start-up steps of the configuration server in the order the device relies on, the stop
// sequence after the main loop and the error stop. A stop signal during start-up is kept:
// the driver retries and the readiness wait end early and the first pass leaves the loop.
#include "Startup.h"

#include "ApplicationState.h"
#include "EventLog.h"
#include "FileLogger.h"
#include "JsonSocket.h"
#include "MainLoop.h"
#include "RequestEngine.h"
#include "ServerParts.h"
#include "ServerPaths.h"
#include "Signals.h"
#include "SmiClient.h"
#include "SwitchDevice.h"
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/frameFilters.h"
#include "tvSwitch/layouts/MeasurementSegment.h"
#include "tvSwitch/services.h"
#include "tvSwitch/sharedMemory.h"
#include "tvSwitch/switchDriver.h"
#include "msdDrv.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

constexpr const char* kOkay = " %sokay%s\n";
constexpr const char* kError = " %serror%s\n";
constexpr const char* kGreen = "\33[32m";
constexpr const char* kRed = "\33[31m";
constexpr const char* kNormal = "\33[0m";
constexpr uint32_t kSmallFamily = 0x100;

// Shared by startDrivers and waitForProtocolSuite, which read it at each step, so
// setStartupTimings has to run before initZulApplicationLayer to affect the driver retries.
StartupTimings timings;

void printOkay(bool okay)
{
    printConsole(7, okay ? kOkay : kError, okay ? kGreen : kRed, kNormal);
}

using tvswitch::highestPortIndex;

bool stopRequested()
{
    return serverFlags().stop != 0;
}

// Waits up to `wait` in short steps, ending early on a stop signal.
void waitUnlessStopped(std::chrono::milliseconds wait)
{
    // The last step is cut to what is left: a wait of 120 ms sleeps 50, 50 and 20 ms. The flag is
    // tested before each step, so a stop signal costs about one step at most, not the whole wait.
    auto step = std::chrono::milliseconds(50);
    for (auto waited = std::chrono::milliseconds(0); waited < wait && !stopRequested(); waited += step)
        waitUs(static_cast<uint32_t>(std::chrono::microseconds(std::min(step, wait - waited)).count()));
}

// Starts the two driver libraries one after the other, each until its first success or until the
// attempts run out. With the defaults a driver that never starts costs 11 attempts with 2 s after
// each, about 22 s. Nothing is returned: initZulApplicationLayer judges the outcome by the
// identity in the device object. A stop signal ends both loops.
void startDrivers()
{
    QdDev& device = switchDevice();
    int devNum = deviceInfo.multiChipDeviceAddress;
    for (int attempt = 0; attempt < timings.driverAttempts && !stopRequested(); ++attempt) {
        if (qdStart(deviceInfo.cpuPort, &device, devNum) == 0)
            break;
        writeEventLog(3, kLogPrivate, 2049, "QD-Driver failed!", "initZulApplicationLayer()");
        waitUnlessStopped(timings.driverRetryWait);
    }
    for (int attempt = 0; attempt < timings.driverAttempts && !stopRequested(); ++attempt) {
        if (qdStart_SingleDevice_SMI_MC(devNum, devNum) == 0)
            break;
        writeEventLog(3, kLogPrivate, 2245, "UMSD-Driver failed!", "initZulApplicationLayer()");
        waitUnlessStopped(timings.driverRetryWait);
    }
}

// One match of the three is enough. A device object that is still all zero matches none of them,
// so a driver start that never filled it is turned away here too.
bool switchIdentityKnown()
{
    const QdDev& device = switchDevice();
    return device.devGroup == kSmallFamily || device.deviceId == 0x800 || device.deviceId == 0x2000;
}

const StartupCalls& calls()
{
    return serverParts().startup;
}

// Shared end of the normal stop and the error stop. The restart comes last, when the socket, the
// driver and the pid file are already dealt with, and its result is not used.
void stopSequenceTail(ApplicationState& state, const std::string& pidFile)
{
    closeJsonSocket();
    qdStop();
    ::unlink(pidFile.c_str());
    if (state.server.restartRequest)
        calls().restartDevice(state);
}

} // namespace

void setStartupTimings(const StartupTimings& value)
{
    timings = value;
}

FileLogger& serverFileLogger()
{
    static FileLogger logger;
    return logger;
}

// Finds the medium through the partition link when the command line has a PARTUUID, otherwise in
// the command line itself. For example "root=PARTUUID=abc-02 rw" gives the value "abc-02"; if its
// link points to "../../mmcblk1p2", the character after "mmcblk" is '1' and out becomes 1. On
// every -1 out keeps the caller's value.
int getMmcPartition(int& out)
{
    std::ifstream cmdline(serverPath("/proc/cmdline"));
    std::string text;
    if (!cmdline || !std::getline(cmdline, text))
        return -1;
    if (text.size() > 1000)
        text.resize(1000);
    if (auto at = text.find("PARTUUID="); at != std::string::npos) {
        // 9 is the length of "PARTUUID=". When no blank follows, find gives npos and the value
        // runs to the end of the text.
        std::string value = text.substr(at + 9);
        value = value.substr(0, value.find(' '));
        if (value.size() > 50)
            return -1;
        char target[1024];
        std::string link = serverPath("/dev/disk/by-partuuid/" + value);
        // readlink does not terminate the target with a zero, so the text is built from the
        // returned length. If the link can't be read, text still holds the command line and the
        // search below goes on in that.
        ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        if (length < 0)
            printConsole(7, "Info: failed to get PartUUID in %s: Line %d\n", "getMmcPartition", 2588);
        else
            text.assign(target, static_cast<size_t>(length));
    } else if (text.find("root=") != std::string::npos) {
        text.erase(0, 5);
    } else {
        return -1;
    }
    auto at = text.find("mmcblk");
    // "mmcblk" has six characters, so the unit digit is at + 6 and must still lie inside the text.
    if (at == std::string::npos || at + 6 >= text.size())
        return -1;
    char unit = text[at + 6];
    if (unit != '0' && unit != '1')
        return -1;
    out = unit - '0';
    return 0;
}

int initZulApplicationLayer(ApplicationState& state)
{
    registerSignalHandlers();
    // The reset below clears the whole state, but the server part already holds the version,
    // serial number and hardware type printed further down, so it is carried across.
    ServerData identity = state.server;
    state = ApplicationState{};
    state.server = identity;
    resetReplyHeader();

    int booted = 0;
    if (getMmcPartition(booted) == 0) {
        // The card is whichever of the two media the device did not boot from: booted 1 gives boot
        // device mmcblk1 and card partition mmcblk0p1. Without a result the names stay as carried
        // over and start-up goes on after the event.
        state.server.bootDevice = booted == 0 ? "/dev/mmcblk0" : "/dev/mmcblk1";
        state.server.sdCardDevice = booted == 0 ? "/dev/mmcblk1" : "/dev/mmcblk0";
        state.server.sdCardPartition = booted == 0 ? "/dev/mmcblk1p1" : "/dev/mmcblk0p1";
    } else {
        writeEventLog(3, kLogPublic, 2201, "Can't determine partition for SD-Access or Update!",
                      "initZulApplicationLayer()");
    }

    printConsole(5, "tavro Version %s running on HW-Version %s of HW-Type %li. Device Serial %s, OrderId: %s\n",
                 state.server.softwareVersion.c_str(), state.server.hardwareVersion.c_str(),
                 static_cast<long>(state.server.hardwareType), state.server.serialNumber.c_str(),
                 state.server.orderId.c_str());

    calls().initOutputs();

    // The logger must be ready before the next call, because the PoE segment is bound to it.
    serverFileLogger().initFileLogger(serverPath("/data/log/"), "zul-app-layer", 2, 0x500000, 3);
    calls().openPoeSegment();

    startDrivers();

    // The one check here that ends the start-up; a missing partition or a failed driver attempt
    // above only writes an event.
    if (!switchIdentityKnown()) {
        writeEventLog(0, kLogPrivate, 2024, "Wrong switch-silicon detected!", "initZulApplicationLayer()");
        return -1;
    }
    return 0;
}

// Only the trailer mode decides the exit status. Ports that can't be enabled or set to forwarding
// print an error and the run goes on to the next port, still ending with 0.
int runIngressTrailerDiagnostic()
{
    QdDev& device = switchDevice();
    int cpu = deviceInfo.cpuPort;
    printConsole(7, "Activating Ingress-Trailer for Port %i... ", cpu);
    uint32_t mode = 0;
    // The mode is read back after it is set, so a write that the chip accepted but did not keep
    // also counts as a failure.
    if (gprtSetIngressMode(&device, cpu, 1) != 0 || gprtGetIngressMode(&device, cpu, &mode) != 0 || mode != 1) {
        printOkay(false);
        return 1;
    }
    printOkay(true);
    for (int port = 0; port < deviceInfo.numberOfExternalPorts; ++port) {
        printConsole(7, "Enabling Port %i... ", port);
        // The second library is asked only when the first call fails; a port counts as enabled
        // when either accepts.
        bool up = gprtPortPowerDown(&device, port, 0) == 0
                  || msdSerdesPowerDown(switchDeviceNumber(), port, 0) == 0;
        printOkay(up);
        if (deviceInfo.portType[port] == 8) {
            waitUs(1500);
            if (gprtPhyIntEnable(&device, port, 0x4f00) != 0)
                printOkay(false);
        }
    }
    waitUnlessStopped(std::chrono::milliseconds(3000));
    // Runs to the highest port index, whereas the loop above enabled only the external ports.
    // Success needs state 3 to be read back, not just a set call without error.
    for (int port = 0; port <= highestPortIndex(); ++port) {
        printConsole(7, "Setting Port %i to forwarding... ", port);
        uint32_t portState = 0;
        if (gstpSetPortState(&device, port, 3) != 0 || gstpGetPortState(&device, port, &portState) != 0)
            printOkay(false);
        else
            printOkay(portState == 3);
    }
    return 0;
}

int mapMeasurementSegment(ApplicationState& state)
{
    // Without the option this is a success with dspMapped left unset, which keeps the stop
    // sequence from releasing a segment that was not mapped here.
    if (!(deviceInfo.hardwareOptions & DSP_TMS320C5505))
        return 0;
    auto* segment = static_cast<DspInterface*>(getDspInterfacePtr());
    if (segment == nullptr) {
        writeEventLog(3, kLogPrivate, 2188, "Error creating shared memory for stats counters()!",
                      "getDspStatsCountersPtr()");
        return -1;
    }
    state.server.dspMapped = 1;
    // Held until the function returns, so the port bytes are written as one block under the
    // segment's mutex. The loop also stops at kDspPortCount, even on a device with more ports than
    // that.
    tvswitch::SharedMutexGuard guard(&segment->mutex);
    for (int port = 0; port <= highestPortIndex() && port < kDspPortCount; ++port)
        segment->ports[port].portSpeed = static_cast<uint8_t>(state.port.ports[port].measurementByte);
    return 0;
}

// Checks once at once and then after each interval. With the defaults that is 9999 checks with
// 9998 waits of 1 ms between them, about 10 s. A timeout or a stop signal gives false, which
// runZulApplicationLayer does not treat as an error.
bool waitForProtocolSuite()
{
    printConsole(7, "\nWaiting for ZebOS to be ready...");
    // The text above ends without a newline, so buffered output could hold it back until the wait
    // is over.
    std::fflush(stdout);
    std::string path = serverPath("/tmp/zebosInitDone");
    bool found = ::access(path.c_str(), F_OK) == 0;
    for (int test = 1; !found && test < timings.readinessTests && !stopRequested(); ++test) {
        waitUs(static_cast<uint32_t>(timings.readinessInterval.count()));
        found = ::access(path.c_str(), F_OK) == 0;
    }
    printOkay(found);
    return found;
}

// Ends with the same tail as the normal stop. The fixed 1 lets runZulApplicationLayer return this
// call directly as its exit status.
int errorStopSequence(ApplicationState& state, const std::string& pidFile)
{
    logStopSignals();
    stopSequenceTail(state, pidFile);
    return 1;
}

int runZulApplicationLayer(ApplicationState& state, const std::string& pidFile)
{
    // The second call runs only when the first succeeds. The measurement segment comes after both,
    // because it copies bytes out of the port state.
    if (calls().initPorts(state) != 0 || calls().initManagementSegment() != 0)
        return errorStopSequence(state, pidFile);
    if (mapMeasurementSegment(state) != 0)
        return errorStopSequence(state, pidFile);
    // The SNMP segment has to be mapped before publishDeviceInfo, which writes the device strings
    // into it.
    if (getSnmpInterfacePtr() == nullptr) {
        writeEventLog(3, kLogPrivate, 2210, "Error creating shared memory for snmp-interface()!",
                      "getSnmpInterfacePtr()");
        return errorStopSequence(state, pidFile);
    }
    calls().publishDeviceInfo();
    if (calls().initCpuPort() != 0)
        return errorStopSequence(state, pidFile);
    waitForProtocolSuite();
    // The sink is set before the client starts, so the client finds it in place from its first
    // event. Null texts are turned into empty ones because a string can't be built from a null
    // pointer.
    smi_client_set_event_sink([](int level, int channel, int code, const char* message, const char* reference) {
        writeEventLog(static_cast<unsigned>(level), static_cast<unsigned>(channel), code, message ? message : "",
                      reference ? reference : "");
    });
    startSmiClient(1);
    // The name uses the mapped number, not the index: a front port 0 mapped to 1 becomes "eth1".
    // Ports that are not front ports keep the name they had.
    for (int port = 0; port <= highestPortIndex(); ++port) {
        if (tvswitch::isFrontPort(port))
            state.server.interfaceNames[port] = "eth" + std::to_string(deviceInfo.portMapping[port]);
    }
    // Bytes that sscanf can't read stay 0. A filter that can't be enabled is only logged and does
    // not end the start-up.
    uint8_t oui[3] = {};
    std::sscanf(deviceInfo.eepromData.macAddress, "%hhx:%hhx:%hhx:", &oui[0], &oui[1], &oui[2]);
    if (enableOuiFilter(&switchDevice(), oui) < 0)
        writeEventLog(3, kLogPublic, 2202, "Can't enable Packetfilter in Kernel!", "main()");

    int exitStatus = 0;
    // Failed objects don't stop the server: it still enters the main loop, but logs event 2162
    // instead of 2000 and returns 1 in the end.
    int failures = initProtocols(state, true);
    if (failures != 0)
        printConsole(7, "Started with errors!\n");
    enableConfiguredByWebinterface();
    calls().initSwitchEntries(state);
    MainLoop loop(serverParts().passActions);
    loop.setDeadline();
    if (failures == 0) {
        writeEventLog(6, kLogPrivate, 2000, "Main-Protocol-Daemon running!", "main()");
    } else {
        writeEventLog(4, kLogPublic, 2162, "Main-Protocol-Daemon started with errors!", "main()");
        exitStatus = 1;
    }
    notifyReady();
    if (initJsonSocket() != 0) {
        printConsole(3, "Error connecting to JSON-Socket!\n");
        return errorStopSequence(state, pidFile);
    }
    calls().sendBootTrap(state);

    loop.run(state);

    // The objects are freed while the switch driver is still running; qdStop follows only in
    // stopSequenceTail. The measurement segment is released only if mapMeasurementSegment mapped
    // it.
    logStopSignals();
    stopSmiClient(1);
    freeProtocols(state, true);
    calls().releaseManagementSegment();
    if (state.server.dspMapped)
        cleanupDspInterfacePtr();
    cleanupSnmpInterfacePtr();
    stopSequenceTail(state, pidFile);
    return exitStatus;
}
