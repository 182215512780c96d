// Start-up of the configuration server after its pid file is written: the device brought up
// in a fixed order, the main loop, and the stop and error-stop sequences.
#pragma once

#include <chrono>
#include <string>

struct ApplicationState;
class FileLogger;
class PoeShm;

// Waits of the start-up; the defaults are the device's.
struct StartupTimings {
    int driverAttempts = 11;
    std::chrono::milliseconds driverRetryWait{2000};
    int readinessTests = 9999;
    std::chrono::microseconds readinessInterval{1000};
};
void setStartupTimings(const StartupTimings& timings);

FileLogger& serverFileLogger();
PoeShm& poeShm();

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
// Initial relays, SFP selects and LEDs.
void setInitialOutputs();
