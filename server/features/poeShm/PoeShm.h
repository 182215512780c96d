// PoeShm: the handle of the PoE segment "/zulPoeInterface" that the configuration server and
// the PoE controller daemon share; both link this library. The server writes settings and
// raises the change flag, the daemon takes them and writes status. Either program may create
// the segment; it outlives both. The daemon fills a plain status record, so the server links
// no controller code.
// Threads: any thread may call the copy and write members (each holds the segment mutex for
// one copy); open and close from one thread at a time.
#pragma once

#include "tvSwitch/layouts/PoeSegment.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class FileLogger;

// One port as the daemon publishes it (fields of its segment record).
struct PoePortStatus {
    uint8_t enabled = 0;
    uint8_t powered = 0;
    uint8_t physicalPort = 0;
    uint32_t powerLimit = 0;
    uint32_t voltageMv = 0;
    uint32_t currentMa = 0;
    uint32_t powerMw = 0;
    uint32_t resistanceOhm = 0;
    double reenableTemperature = 0.0;
    uint32_t priority = 0;
    uint32_t detection = 0;
    uint32_t requestedClass = 0;
    uint32_t assignedClass = 0;
    uint32_t status = 0;
    uint8_t guardEnabled = 0;
    std::string guardTarget;            // cut to kPoeGuardTargetLength in the record
    uint16_t guardStartDelay = 0;
    uint8_t guardMaxMisses = 0;
    uint16_t guardPingInterval = 0;
    uint16_t guardOffTime = 0;
    uint32_t guardState = 0;
};

// The daemon's totals and its ports in port order; only the first kPoePortRecords are written.
struct PoeStatus {
    uint32_t budgetMw = 0;
    uint32_t reservedMw = 0;
    uint32_t consumedMw = 0;
    uint8_t fanActive = 0;
    uint8_t firmwareVersion = 0;
    double chipTemperature = 0.0;
    std::vector<PoePortStatus> ports;
};

// The guard target field holds this many characters and a terminating zero.
inline constexpr size_t kPoeGuardTargetLength = sizeof(PoePortRecord::guardTarget) - 1;

class PoeShm {
public:
    // logger: not owned, outlives the handle. Nothing is opened.
    explicit PoeShm(FileLogger& logger) : logger_(logger) {}
    // Closes the descriptor when open; the mapping stays.
    ~PoeShm();
    PoeShm(const PoeShm&) = delete;
    PoeShm& operator=(const PoeShm&) = delete;

    // Opens the segment through the library's one creation routine; the creator zeroes it
    // and sets up its robust mutex. A second open of an open handle maps again.
    // Result: 1, or 0 (logged) on failure.
    int openPoeShm();
    // Closes the descriptor and clears the open flag; the mapping stays usable.
    void closePoeShm();
    bool isOpen() const { return open_; }

    // Copies the whole segment. Result: 1, or 0 (copy untouched) when the handle was never
    // mapped or the mutex cannot be taken.
    int readPoeShm(PoeInterface& copy);

    // Server: enabled and priority of the four records and enableSnmp from copy, then the
    // change flag. Result: 1 or 0 as readPoeShm.
    int writePoeConfigShm(const PoeInterface& copy);
    // Server: the guard fields of the four records from copy (the target as a terminated text
    // of at most kPoeGuardTargetLength characters), then the change flag. Result: 1 or 0.
    int writePoeGuardShm(const PoeInterface& copy);

    // Daemon: copies the segment and clears the change flag in the same hold, so a server
    // write is either in the copy or raises the flag again. copy.changeFlag tells whether
    // settings were waiting. Result: 1 or 0 as readPoeShm.
    int takePoeSettings(PoeInterface& copy);
    // Daemon: writes the totals, the port count and the first kPoePortRecords ports, unless
    // the change flag is set; the test and the write are one hold. changeFlag and enableSnmp
    // are never written. Result: 1 written, 0 skipped for the flag, -1 unmapped or unlockable.
    int writePoeStatusShm(const PoeStatus& status);

    // For tests: called inside the creation of the segment (creator only, under the creation
    // lock) and inside takePoeSettings between the copy and the clear (under the mutex).
    struct TestHooks {
        std::function<void(PoeInterface&)> insideCreation;
        std::function<void()> insideTake;
    };
    void setTestHooks(TestHooks hooks) { hooks_ = std::move(hooks); }

private:
    // Runs body(segment) under the mutex. Result: body's, or unmapped when there is no mapping
    // or the mutex cannot be taken.
    template <typename Body> int held(int unmapped, Body&& body);

    FileLogger& logger_;
    bool open_ = false;
    int fd_ = -1;
    PoeInterface* segment_ = nullptr;
    TestHooks hooks_;
};
