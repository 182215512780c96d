// The PoE segment handle of both programs. Every access is one hold of the segment mutex;
// a holder that died leaves it consistent again (the library's lock helper).
#include "PoeShm.h"

#include "FileLogger.h"
#include "tvSwitch/sharedMemory.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

// Maps one shared PoeInterface and moves data in and out of it through held(), which takes the
// segment mutex, runs a lambda on the mapping and releases the mutex on return. The settings
// writes raise changeFlag; takePoeSettings copies the segment and lowers the flag in one hold;
// writePoeStatusShm writes nothing while the flag is up, so a status echo cannot replace settings
// that were not yet taken. One successful openPoeShm must come before the accesses, and closing
// the descriptor does not end them.
pthread_mutexattr_t poeMutexAttributes;

void copyTarget(char (&field)[sizeof(PoePortRecord::guardTarget)], const char* text, size_t length)
{
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, std::min(length, kPoeGuardTargetLength));
}

// Replaces settings (enabled, priority, guard fields) as well as measurements, so the caller must
// hold the mutex and have found changeFlag at 0.
void writeRecord(PoePortRecord& record, const PoePortStatus& port)
{
    record.enabled = port.enabled;
    record.powered = port.powered;
    record.physicalPort = port.physicalPort;
    record.powerLimitMw = port.powerLimit;
    record.voltageMv = port.voltageMv;
    record.currentMa = port.currentMa;
    record.powerMw = port.powerMw;
    record.resistanceOhm = port.resistanceOhm;
    record.reenableTemperature = port.reenableTemperature;
    record.priority = port.priority;
    record.detection = port.detection;
    record.requestedClass = port.requestedClass;
    record.assignedClass = port.assignedClass;
    record.status = port.status;
    record.guardEnabled = port.guardEnabled;
    copyTarget(record.guardTarget, port.guardTarget.data(), port.guardTarget.size());
    record.guardStartDelay = port.guardStartDelay;
    record.guardMaxMisses = port.guardMaxMisses;
    record.guardPingInterval = port.guardPingInterval;
    record.guardOffTime = port.guardOffTime;
    record.guardState = port.guardState;
}

} // namespace

PoeShm::~PoeShm()
{
    closePoeShm();
}

int PoeShm::openPoeShm()
{
    tvswitch::SharedSegment mapped = tvswitch::mapSharedSegment(
        kPoeShmName, sizeof(PoeInterface), &poeMutexAttributes, {offsetof(PoeInterface, mutex)},
        [this](void* address, bool created) {
            if (created) {
                logger_.logToConsole("Creating PoE SHM\n");
                if (hooks_.insideCreation)
                    hooks_.insideCreation(*static_cast<PoeInterface*>(address));
            }
            return true;
        });
    // A failed reopen returns before any member changes, so an earlier mapping and descriptor stay
    // in use.
    if (mapped.address == nullptr) {
        logger_.logToFile("PoE SHM could not be created\n");
        return 0;
    }
    // Has to run before fd_ is replaced: it closes the previous descriptor, and after the
    // assignment it would close the new one.
    closePoeShm();
    fd_ = mapped.fd;
    segment_ = static_cast<PoeInterface*>(mapped.address);
    open_ = true;
    return 1;
}

void PoeShm::closePoeShm()
{
    if (fd_ >= 0)
        ::close(fd_);
    // With -1 a second close, such as the destructor's after an explicit one, does nothing.
    // segment_ is left alone because held() depends on it.
    fd_ = -1;
    open_ = false;
}

template <typename Body> int PoeShm::held(int unmapped, Body&& body)
{
    if (segment_ == nullptr)
        return unmapped;
    tvswitch::SharedMutexGuard hold(&segment_->mutex);
    if (!hold.locked())
        return unmapped;
    return body(*segment_);
}

int PoeShm::readPoeShm(PoeInterface& copy)
{
    return held(0, [&](PoeInterface& segment) {
        // The assignment also copies the bytes of the mutex; the mutex in the copy must not be
        // locked.
        copy = segment;
        return 1;
    });
}

// All records are written, not just changed ones, so callers fill copy with readPoeShm first; a
// zeroed copy would set every port's enabled and priority to 0.
int PoeShm::writePoeConfigShm(const PoeInterface& copy)
{
    return held(0, [&](PoeInterface& segment) {
        for (int i = 0; i < kPoePortRecords; ++i) {
            segment.ports[i].enabled = copy.ports[i].enabled;
            segment.ports[i].priority = copy.ports[i].priority;
        }
        segment.enableSnmp = copy.enableSnmp;
        segment.changeFlag = 1;
        return 1;
    });
}

int PoeShm::writePoeGuardShm(const PoeInterface& copy)
{
    return held(0, [&](PoeInterface& segment) {
        for (int i = 0; i < kPoePortRecords; ++i) {
            const PoePortRecord& from = copy.ports[i];
            PoePortRecord& to = segment.ports[i];
            to.guardEnabled = from.guardEnabled;
            // The source may lack a terminator, so strnlen stops at the end of the field;
            // copyTarget then drops the last character to keep room for the zero.
            copyTarget(to.guardTarget, from.guardTarget, strnlen(from.guardTarget, sizeof from.guardTarget));
            to.guardStartDelay = from.guardStartDelay;
            to.guardMaxMisses = from.guardMaxMisses;
            to.guardPingInterval = from.guardPingInterval;
            to.guardOffTime = from.guardOffTime;
        }
        segment.changeFlag = 1;
        return 1;
    });
}

int PoeShm::takePoeSettings(PoeInterface& copy)
{
    return held(0, [&](PoeInterface& segment) {
        copy = segment;
        if (hooks_.insideTake)
            hooks_.insideTake();
        // The copy was made before this line and keeps the old flag value, which is how the caller
        // learns that settings were waiting.
        segment.changeFlag = 0;
        return 1;
    });
}

int PoeShm::writePoeStatusShm(const PoeStatus& status)
{
    return held(-1, [&](PoeInterface& segment) {
        // Example: the server stored priority 2 while the daemon still reports 1; writing now
        // would put 1 back before the daemon had seen the 2.
        if (segment.changeFlag != 0)
            return 0;
        // Six ports give 4. With two ports, records 2 and 3 keep their former contents and
        // portCount becomes 2.
        size_t count = std::min<size_t>(status.ports.size(), kPoePortRecords);
        for (size_t i = 0; i < count; ++i)
            writeRecord(segment.ports[i], status.ports[i]);
        segment.portCount = static_cast<uint8_t>(count);
        segment.budgetMw = status.budgetMw;
        segment.reservedMw = status.reservedMw;
        segment.consumedMw = status.consumedMw;
        segment.fanActive = status.fanActive;
        segment.firmwareVersion = status.firmwareVersion;
        segment.chipTemperature = status.chipTemperature;
        return 1;
    });
}
