// Opening the PoE segment through the library's segment routine, so a creator racing the PoE
// controller daemon is serialised by the segment's creation semaphore.
#include "PoeShm.h"

#include "FileLogger.h"
#include "Startup.h"
#include "tvSwitch/sharedMemory.h"

#include <unistd.h>

namespace {
pthread_mutexattr_t poeMutexAttributes;
}

PoeShm::~PoeShm()
{
    closePoeShm();
}

int PoeShm::openPoeShm()
{
    tvswitch::SharedSegment mapped = tvswitch::mapSharedSegment(
        kPoeShmName, sizeof(PoeInterface), &poeMutexAttributes, {offsetof(PoeInterface, mutex)},
        [this](void*, bool created) {
            if (created)
                logger_.logToConsole("Creating PoE SHM\n");
            return true;
        });
    if (mapped.address == nullptr) {
        logger_.logToFile("PoE SHM could not be created\n");
        return 0;
    }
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
    fd_ = -1;
    open_ = false;
}

PoeShm& poeShm()
{
    static PoeShm handle(serverFileLogger());
    return handle;
}
