// Mapping and release of the management segment and the exchange with the PROFINET daemon.
#include "ManagementShm.h"

#include "ApplicationState.h"
#include "EventLog.h"

#include "tvSwitch/layouts/ManagementSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

zulPnMgmtConfig* segment = nullptr;

} // namespace

int initManagementShm(int /*flag*/)
{
    segment = static_cast<zulPnMgmtConfig*>(getZulPnMgmtStatusPtr());
    if (!segment) {
        writeEventLog(3, kLogPrivate, 27146, "Error creating shared memory for management()!", "initManagementShm()");
        return -1;
    }
    tvswitch::SharedMutexGuard lock(&segment->mutex);
    segment->serverPid = static_cast<uint32_t>(getpid());
    return 0;
}

void releaseManagementShm()
{
    if (!segment)
        return;
    {
        tvswitch::SharedMutexGuard lock(&segment->mutex);
        if (segment->serverPid == static_cast<uint32_t>(getpid()))
            segment->serverPid = 0;
    }
    cleanupZulPnMgmtStatusPtr();
    munmap(segment, sizeof(zulPnMgmtConfig));
    if (pnManagementShm == segment)
        pnManagementShm = nullptr;
    segment = nullptr;
}

int readManagementShm(ApplicationState& /*state*/) { return 0; }

int writeManagementShm(ApplicationState& /*state*/) { return 0; }
