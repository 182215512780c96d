// Start-up of the configuration server after its pid file is written: the device brought up
// in a fixed order, the main loop, and the stop and error-stop sequences. The steps that reach
// objects are calls the program's assembly registers (ServerParts.h). Main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <string>

struct ApplicationState;
class FileLogger;

// Start-up's and the stop sequence's calls into the objects, in the order they are made.
// Results are 0 or -1; -1 runs the error stop sequence.
struct StartupCalls {
    std::function<void()> initOutputs;                      // LED and GPIO tables, initial outputs
    std::function<void()> openPoeSegment;                   // the PoE segment, bound to the file logger
    std::function<int(ApplicationState&)> initPorts;        // port start values
    std::function<int()> initManagementSegment;             // mapped, the server's pid published
    std::function<void()> publishDeviceInfo;                // device strings into the mapped SNMP segment
    std::function<int()> initCpuPort;
    std::function<void(ApplicationState&)> initSwitchEntries;  // after the objects: CPU-port entries, registers
    std::function<void(ApplicationState&)> sendBootTrap;
    std::function<void()> releaseManagementSegment;
    std::function<int(ApplicationState&)> restartDevice;    // a stop with the restart request set
};

// Waits of the start-up; the defaults are the device's.
struct StartupTimings {
    int driverAttempts = 11;
    std::chrono::milliseconds driverRetryWait{2000};
    int readinessTests = 9999;
    std::chrono::microseconds readinessInterval{1000};
};
void setStartupTimings(const StartupTimings& timings);

FileLogger& serverFileLogger();

// Boot medium from "/proc/cmdline": out 0 for "mmcblk0", 1 for "mmcblk1". Result: 0 or -1.
int getMmcPartition(int& out);
// Start-up up to the switch identity check. Result: 0 or -1.
int initZulApplicationLayer(ApplicationState& state);
// The ingress-trailer diagnostic of "--enable_trailer". Result: the exit status.
int runIngressTrailerDiagnostic();
// The rest of the start-up, the main loop and the stop sequence. Result: the exit status.
int runZulApplicationLayer(ApplicationState& state, const std::string& pidFile);
// A start-up failure: socket closed, drivers stopped, pid file removed. Result: 1.
int errorStopSequence(ApplicationState& state, const std::string& pidFile);
// Map the measurement segment and hand it the port bytes, when the service is fitted.
// Result: 0, or -1 after event 2188.
int mapMeasurementSegment(ApplicationState& state);
// The wait for "/tmp/zebosInitDone". Result: true when it appeared.
bool waitForProtocolSuite();
