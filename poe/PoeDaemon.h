// PoeDaemon: the daemon's start steps after its objects exist, and its control loop: each
// pass takes the settings the configuration server left in the PoE segment, drives the
// controller and, every two seconds or more, refreshes measurements and publishes status.
// A segment that cannot be opened is retried once per pass and its steps are skipped.
// Main thread only; the guards run their own threads once released.
#pragma once

#include "FileLogger.h"
#include "PoeChipControl.h"
#include "PoeControlConfig.h"
#include "PoeShm.h"

#include <cstdint>

namespace poe {

class Pinger;

// The status record of the controller and its ports, as the segment shows it.
PoeStatus statusOf(PoeChipControl& controller);

class PoeDaemon {
public:
    static constexpr uint64_t kRefreshMs = 2000;
    static constexpr uint64_t kPauseMs = 5000;
    static constexpr uint64_t kHeldBackPauseMs = 200;   // while powering up is not allowed

    // All not owned; they outlive the daemon. config: the daemon's current configuration,
    // replaced by each saved settings pass. debug: the per-port console lines.
    PoeDaemon(FileLogger& logger, PoeControlConfig& config, PoeChipControl& controller, PoeShm& segment,
              bool debug);

    // Initialises the controller, opens the segment, refreshes and publishes the first status.
    void start();
    // Starts every port's guard thread and sets guardStart, in port order.
    void releaseGuards(Pinger& pinger);
    // One loop pass. Result: the pause before the next, ms.
    uint64_t runPass();
    // Takes the settings of a segment copy whose change flag was set into the ports, their
    // guards and the configuration file.
    void applySettings(const PoeInterface& copy);
    // Writes the status unless settings wait. Result: as PoeShm::writePoeStatusShm.
    int publishStatus();

private:
    bool segmentOpen();
    void refresh();
    void logPorts();

    FileLogger& logger_;
    PoeControlConfig& config_;
    PoeChipControl& controller_;
    PoeShm& segment_;
    bool debug_;
    uint64_t startTime_;
    uint64_t lastRefresh_ = 0;
};

} // namespace poe
