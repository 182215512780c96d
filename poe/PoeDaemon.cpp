// The daemon's start steps and loop pass. The settings are taken from the segment and the
// change flag cleared in one hold, so a server write is either taken now or raises the flag
// again; a status write while the flag is up is skipped until the settings are taken.
#include "PoeDaemon.h"

#include "Ping.h"
#include "PoeTexts.h"

#include <algorithm>
#include <cstring>

namespace poe {
namespace {

// Bound for priorities taken from a segment record; applySettings does not pass larger values to a
// port.
constexpr uint32_t kHighestPriority = kPriorityCrit;

// The array may be filled to its last byte without a terminator. strnlen stops at the array's end,
// where a plain string conversion would read on into the next fields.
std::string recordTarget(const PoePortRecord& record)
{
    return std::string(record.guardTarget, strnlen(record.guardTarget, sizeof record.guardTarget));
}

// Copies the port's present values without taking new readings, so they are as fresh as the last
// UpdateMeasurements.
PoePortStatus portStatusOf(PoePort& port)
{
    PoePortStatus status;
    status.enabled = port.enabled;
    status.powered = port.IsPowered() ? 1 : 0;
    status.physicalPort = port.physicalPort;
    status.powerLimit = port.powerLimit;
    status.voltageMv = port.voltage;
    status.currentMa = port.current;
    // Derived from voltage and current: 48000 mV and 600 mA give 28800 mW.
    status.powerMw = port.power();
    status.resistanceOhm = port.resistance;
    status.reenableTemperature = port.reenableTemperature;
    status.priority = port.priority;
    status.detection = port.detection;
    status.requestedClass = port.requestedClass;
    status.assignedClass = port.assignedClass;
    status.status = port.status;
    // A port may have no guard; its guard fields then keep the defaults of PoePortStatus.
    if (const PortGuard* guard = port.guard.get()) {
        status.guardEnabled = guard->IsEnabled() ? 1 : 0;
        status.guardTarget = guard->GetIpAddress();
        status.guardStartDelay = guard->GetStartDelay();
        status.guardMaxMisses = guard->GetMaxMisses();
        status.guardPingInterval = guard->GetInterval();
        status.guardOffTime = guard->GetOffTime();
        status.guardState = guard->GetState();
    }
    return status;
}

} // namespace

// Lists each port of the controller, even beyond the segment's records. Six ports give six entries
// here, and the segment then reports four.
PoeStatus statusOf(PoeChipControl& controller)
{
    PoeStatus status;
    // Watts to milliwatts, 120 becoming 120000. The multiplication is done in 32 bits, and the
    // braces reject a budget type that would not fit.
    status.budgetMw = uint32_t{controller.powerBudget} * 1000;
    status.reservedMw = controller.GetReservedPower();
    status.consumedMw = controller.GetConsumedPower();
    status.firmwareVersion = controller.GetFirmwareVersion();
    status.fanActive = controller.fanActive;
    status.chipTemperature = controller.GetTemperature();
    for (auto& port : controller.ports)
        status.ports.push_back(portStatusOf(*port));
    return status;
}

// Takes the time base here; lastRefresh_ counts milliseconds from this moment and starts at 0.
PoeDaemon::PoeDaemon(FileLogger& logger, PoeControlConfig& config, PoeChipControl& controller, PoeShm& segment,
                     bool debug)
    : logger_(logger), config_(config), controller_(controller), segment_(segment), debug_(debug),
      startTime_(getElapsedMs(0))
{
}

// Measurements come before publishing so that the first status carries real readings. A segment
// that fails to open does not stop the start; runPass tries again.
void PoeDaemon::start()
{
    controller_.Initialize();
    segment_.openPoeShm();
    controller_.UpdateMeasurements();
    publishStatus();
    logger_.logToConsole("Initialized Control and SHM");
}

void PoeDaemon::releaseGuards(Pinger& pinger)
{
    for (auto& port : controller_.ports) {
        if (port->guard)
            port->guard->Start(pinger);
        // Set after the guard's Start, and also for ports that have no guard.
        port->guardStart = 1;
    }
}

bool PoeDaemon::segmentOpen()
{
    // An open segment is not opened again; a closed one gets one attempt per call, and 1 means
    // success.
    return segment_.isOpen() || segment_.openPoeShm() == 1;
}

uint64_t PoeDaemon::runPass()
{
    // Kept for the whole pass, so a failed open is not tried a second time before publishing.
    const bool open = segmentOpen();
    PoeInterface copy{};
    // The copy carries the flag as it stood before it was cleared. Without a waiting change the
    // records are just the daemon's own echo and are ignored.
    if (open && segment_.takePoeSettings(copy) == 1 && copy.changeFlag != 0)
        applySettings(copy);
    // Runs with or without a segment, and after the settings, so a port just disabled is switched
    // off in this same pass.
    controller_.Process();
    uint64_t elapsed = getElapsedMs(startTime_) - lastRefresh_;
    // Exactly 2000 ms is not enough. With 200 ms pauses and passes that take no time, the tenth
    // gives 2000 and the eleventh, at 2200, refreshes; a 5000 ms pause refreshes in each pass.
    if (elapsed > kRefreshMs) {
        logger_.logToConsoleDetail("ElapsedTime since last call: %llu", static_cast<unsigned long long>(elapsed));
        lastRefresh_ = getElapsedMs(startTime_);
        controller_.UpdateMeasurements();
        if (open)
            publishStatus();
        if (debug_)
            logPorts();
    }
    return controller_.powerUpAllowed ? kPauseMs : kHeldBackPauseMs;
}

void PoeDaemon::applySettings(const PoeInterface& copy)
{
    // The save below writes a complete file, so there must be a full configuration to start from:
    // the one in memory, else the file, else the defaults.
    if (!config_.loaded && !config_.Load())
        config_.LoadDefaults();
    // Edits go into a copy because config_ must keep its old values if the save fails.
    PoeControlConfig working = config_;
    // Keeps the index inside both arrays. With six ports and four records, the last two ports stay
    // as they are.
    const size_t count = std::min<size_t>(controller_.ports.size(), kPoePortRecords);
    for (size_t i = 0; i < count; ++i) {
        const PoePortRecord& record = copy.ports[i];
        PoePort& port = *controller_.ports[i];
        const std::string target = recordTarget(record);
        port.enabled = record.enabled ? 1 : 0;
        // A larger value leaves the port's priority alone, while the file entry below still gets
        // the record's number: 7 is saved but not used.
        if (record.priority <= kHighestPriority)
            port.priority = record.priority;
        if (PortGuard* guard = port.guard.get()) {
            guard->SetEnabled(record.guardEnabled != 0);
            guard->SetIpAddress(target);
            guard->SetInterval(record.guardPingInterval);
            guard->SetMaxMisses(record.guardMaxMisses);
            guard->SetOffTime(record.guardOffTime);
            guard->SetStartDelay(record.guardStartDelay);
        }
        // The configuration may list fewer ports than the controller has; such a port takes the
        // settings but has no entry to save.
        if (i >= working.ports.size())
            continue;
        PortConfig& entry = working.ports[i];
        entry.isEnabled = port.enabled;
        entry.guard.guardEnabled = record.guardEnabled ? 1 : 0;
        entry.priority = record.priority;
        // Cuts the text to what an entry holds; a record filled with 'x' is saved as 31 of them.
        entry.guard.guardIpAddress = guardTarget(target);
        entry.guard.guardInterval = record.guardPingInterval;
        entry.guard.guardMaxMisses = record.guardMaxMisses;
        entry.guard.guardDelay = record.guardStartDelay;
        entry.guard.guardOffTime = record.guardOffTime;
    }
    // Replaces config_ on success. If it fails, the ports and guards already run with the new
    // settings while config_ and the file keep the old ones.
    config_.Save(working);
}

int PoeDaemon::publishStatus()
{
    PoeStatus status = statusOf(controller_);
    int written = segment_.writePoeStatusShm(status);
    // Covers 0, which means settings are waiting, so no line reports an update that was not
    // written.
    if (written != 1)
        return written;
    const size_t count = std::min<size_t>(status.ports.size(), kPoePortRecords);
    for (size_t i = 0; i < count; ++i) {
        const PoePortStatus& port = status.ports[i];
        // Numbers ports by index from 0, unlike logPorts, which prints the physical port.
        logger_.logToConsoleDetail(
            "Updated Port %i | AC: %s | RC: %s | DET: %s | CUR: %u | VOLT: %u | PWR: %u | pdorna: %d",
            static_cast<int>(i), poeClassText(port.assignedClass), poeClassText(port.requestedClass),
            poeDetectionText(port.detection), port.currentMa, port.voltageMv, port.powerMw,
            static_cast<int>(port.priority));
    }
    return written;
}

// Reads the ports directly, so the lines also appear while the segment is closed.
void PoeDaemon::logPorts()
{
    for (auto& port : controller_.ports) {
        logger_.logToConsole(
            "Port %i: %20s | %20s | resistance %5u Ohm | volt %5u mV | curr %5u mA | pwr: %5u mW | prio: %6s",
            static_cast<int>(port->physicalPort), poeClassText(port->requestedClass),
            poeDetectionText(port->detection), port->resistance, port->voltage, port->current, port->power(),
            poePriorityNameOf(port->priority));
    }
    logger_.logToConsole(" ");
}

} // namespace poe
