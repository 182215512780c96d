// poe-controller: the PoE controller daemon. Its start sequence, the SNMP thread and the stop;
// the loop, the controller, the segment and the MIB live in the libraries. A signal before the
// SNMP thread exists ends the process at once; afterwards it only wakes the loop and the SNMP
// thread: the main thread waits a bounded time for the SNMP thread, then ends the program with
// the signal number as its exit code. Guard threads are not joined.
#include "DaemonOptions.h"
#include "DeviceRecord.h"
#include "FileLogger.h"
#include "Ping.h"
#include "PoeControlConfig.h"
#include "PoeDaemon.h"
#include "PoeShm.h"
#include "PoeSnmpHandler.h"
#include "PoeUtils.h"
#include "StopSignal.h"
#include "Tps23880.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr int kLogFiles = 3;
constexpr int kLogFileSize = 2 * 1024 * 1024;
constexpr uint64_t kBeforeSnmpMs = 100;
constexpr uint64_t kSnmpStartMs = 5000;
constexpr auto kSnmpStopBound = std::chrono::seconds(3);

poe::StopSignal* stopSignal = nullptr;
// Set once the loop can take a stop over; before that a signal ends the process itself.
std::atomic<bool> loopStops{false};

void signalHandler(int signal)
{
    if (!loopStops || stopSignal == nullptr)
        _exit(signal);
    stopSignal->request(signal);
}

void installSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = signalHandler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

[[noreturn]] void exitWith(int code)
{
    std::fflush(nullptr);
    _exit(code);
}

// The sub-agent until a stop: its start pause, Init, polls, shutdown.
void snmpThread(poe::PoeSnmpHandler& handler, const poe::StopSignal& stop, std::promise<void>& ended)
{
    if (stop.waitMs(kSnmpStartMs)) {
        handler.Init();
        while (!stop.requested())
            handler.Poll(stop.fd());
        handler.Shutdown();
    }
    ended.set_value();
}

} // namespace

int main(int argc, char** argv)
{
    const poe::DaemonOptions options = poe::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.action == poe::DaemonOptions::Action::Help) {
        std::fputs(poe::usageText().c_str(), stdout);
        return 0;
    }
    if (options.action == poe::DaemonOptions::Action::Version) {
        std::fputs(poe::versionText().c_str(), stdout);
        return 0;
    }
    FileLogger logger("/data/log/", "PoeControl", kLogFiles, kLogFileSize, options.verbosity);
    poe::PoeControlConfig config(poe::kPoeConfigPath, logger);

    static poe::StopSignal stop;
    stopSignal = &stop;
    installSignalHandlers();

    poe::loadDeviceRecord();
    if (!config.Load() && !config.Load())
        config.LoadDefaults();
    poe::Tps23880 controller(logger, config);
    PoeShm segment(logger);
    poe::PoeSnmpHandler snmp(logger, segment, config);
    poe::PoeDaemon daemon(logger, config, controller, segment, options.debug);
    if (options.debug)
        logger.logToConsole("DEBUG Version started");
    daemon.start();
    poe::sleepMs(kBeforeSnmpMs);

    std::promise<void> snmpEnded;
    std::future<void> snmpDone = snmpEnded.get_future();
    std::thread snmpWorker;
    try {
        snmpWorker = std::thread(snmpThread, std::ref(snmp), std::cref(stop), std::ref(snmpEnded));
        loopStops = true;
    } catch (const std::system_error&) {
        logger.logToFile("SNMP thread not started, running without the MIB");
    }

    poe::IcmpPinger pinger;
    daemon.releaseGuards(pinger);
    while (!stop.requested())
        stop.waitMs(daemon.runPass());
    if (snmpWorker.joinable() && snmpDone.wait_for(kSnmpStopBound) == std::future_status::ready)
        snmpWorker.join();
    exitWith(stop.signal());
}
