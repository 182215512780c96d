// The one creation routine of every shared-memory segment, and the robust-mutex helpers.
// A mapper that finds the creation semaphore held past kCreationWaitMs takes the holder for
// dead (killed between wait and post) and goes on, so one crash cannot block every later start.
#include "tvSwitch/sharedMemory.h"
#include "tvSwitch/services.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace tvswitch {

CreationLock::CreationLock(const char* name) : sem_(sem_open(name, O_CREAT, 0600, 1))
{
    if (sem_ == SEM_FAILED) {
        tvSwitch_journal_print(1, "initSharedMemory(): Error %i in sem_open(sem.%s)\n", errno, name);
        return;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += kCreationWaitMs / 1000;
    deadline.tv_nsec += (kCreationWaitMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_clockwait(sem_, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno == EINTR)
            continue;
        if (errno == ETIMEDOUT)
            tvSwitch_journal_print(1, "initSharedMemory(): Timeout in sem_wait(sem.%s), holder presumed dead\n", name);
        else
            tvSwitch_journal_print(1, "initSharedMemory(): Error %i in sem_wait(sem.%s)\n", errno, name);
        break;
    }
}

CreationLock::~CreationLock()
{
    if (sem_ != SEM_FAILED) {
        sem_post(sem_);
        sem_close(sem_);
    }
}

int initSharedMutex(pthread_mutex_t* mutex, pthread_mutexattr_t* attr)
{
    pthread_mutexattr_init(attr);
    pthread_mutexattr_setpshared(attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_setprotocol(attr, PTHREAD_PRIO_INHERIT);
    int rc = pthread_mutex_init(mutex, attr);
    pthread_mutexattr_destroy(attr);
    return rc;
}

int lockSharedMutex(pthread_mutex_t* mutex, bool tryOnly, bool* ownerDied)
{
    int rc = tryOnly ? pthread_mutex_trylock(mutex) : pthread_mutex_lock(mutex);
    if (ownerDied)
        *ownerDied = rc == EOWNERDEAD;
    if (rc == EOWNERDEAD)
        rc = pthread_mutex_consistent(mutex);
    return rc;
}

SharedSegment mapSharedSegment(const char* name, size_t size, pthread_mutexattr_t* attr,
                               std::initializer_list<size_t> mutexOffsets,
                               const std::function<bool(void*, bool)>& underSemaphore)
{
    SharedSegment seg;
    CreationLock creation(name);
    if (!creation.ok())
        return seg;

    int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        fd = shm_open(name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        seg.created = fd >= 0;
    }
    if (fd < 0) {
        tvSwitch_journal_print(1, "initSharedMemory(): Error %i in shm_open()\n", errno);
        return seg;
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        tvSwitch_journal_print(1, "initSharedMemory(): Error %i in ftruncate()\n", errno);
        close(fd);
        return seg;
    }
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        tvSwitch_journal_print(1, "initSharedMemory(): Error %i in mmap()\n", errno);
        close(fd);
        return seg;
    }
    if (seg.created) {
        std::memset(address, 0, size);
        for (size_t offset : mutexOffsets)
            initSharedMutex(reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(address) + offset), attr);
    }
    if (underSemaphore && !underSemaphore(address, seg.created)) {
        munmap(address, size);
        close(fd);
        return SharedSegment{};
    }
    seg.address = address;
    seg.fd = fd;
    return seg;
}

} // namespace tvswitch
