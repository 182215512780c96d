// poe-controller: the PoE controller daemon. Its start sequence and stop; the loop, the
// controller and the segment live in the library. A signal before the loop can stop ends the
// process at once; afterwards it only wakes the loop, which ends the program with the signal
// number as its exit code. Guard threads are not joined.
#include "DaemonOptions.h"
#include "DeviceRecord.h"
#include "FileLogger.h"
#include "Ping.h"
#include "PoeControlConfig.h"
#include "PoeDaemon.h"
#include "PoeShm.h"
#include "PoeUtils.h"
#include "StopSignal.h"
#include "Tps23880.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kLogFiles = 3;
constexpr int kLogFileSize = 2 * 1024 * 1024;
constexpr uint64_t kBeforeSnmpMs = 100;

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
    poe::PoeDaemon daemon(logger, config, controller, segment, options.debug);
    if (options.debug)
        logger.logToConsole("DEBUG Version started");
    daemon.start();
    poe::sleepMs(kBeforeSnmpMs);
    loopStops = true;

    poe::IcmpPinger pinger;
    daemon.releaseGuards(pinger);
    while (!stop.requested())
        stop.waitMs(daemon.runPass());
    exitWith(stop.signal());
}
