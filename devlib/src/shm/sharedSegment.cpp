// The one creation routine of every shared-memory segment, and the robust-mutex helpers.
// Creation is serialised by an flock the kernel drops when its holder dies, so a crash never
// blocks a later start; a live holder past kCreationWaitMs is passed by, never released.
#include "tvSwitch/sharedMemory.h"
#include "tvSwitch/seams/Clock.h"
#include "tvSwitch/services.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tvswitch {
namespace {

// Opens or creates a named segment, sizes and maps it, and sets up its mutexes on first creation,
// all within the scope of a CreationLock for that name. The lock polls a non-blocking flock until
// a deadline. mapSharedSegment() fills in address and descriptor only after the last step
// succeeded. lockSharedMutex() serves the later users of those mutexes and recovers one whose
// owner died.
constexpr auto kCreationPoll = std::chrono::milliseconds(5);

// "/zulX" -> "/dev/shm/zulX.lock": on the tmpfs of the segments, emptied by a reboot as they are.
std::string creationLockPath(const char* name)
{
    while (*name == '/')
        ++name;
    return std::string("/dev/shm/") + name + ".lock";
}

} // namespace

CreationLock::CreationLock(const char* name)
    : fd_(open(creationLockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
{
    if (!fd_) {
        tvSwitch_journal_print(1, "initSharedMemory(): Error %i in open(%s)\n", errno, creationLockPath(name).c_str());
        return;
    }
    Clock& clock = clockSource();
    const auto deadline = clock.monotonic() + std::chrono::milliseconds(kCreationWaitMs);
    for (;;) {
        // Non-blocking, because a plain flock would wait on a live holder without limit. The
        // attempt comes before the deadline check, so at least one is made however short the wait.
        if (flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        // EWOULDBLOCK means another holder and EINTR a signal, both worth another try; any other
        // error ends the wait with held_ unset.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            tvSwitch_journal_print(1, "initSharedMemory(): Error %i in flock(%s)\n", errno, name);
            return;
        }
        if (clock.monotonic() >= deadline) {
            tvSwitch_journal_print(1, "initSharedMemory(): Timeout in sem_wait(sem.%s), holder presumed dead\n", name);
            return;
        }
        clock.sleepFor(kCreationPoll);
    }
}

// Process-shared lets other programs lock the mutex in the mapping, robust makes a dead owner show
// up as EOWNERDEAD instead of a hang, and priority inheritance lifts a slow holder. The attributes
// can be destroyed at once, as an initialised mutex no longer depends on them.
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
    // Recorded before rc is overwritten: after a successful recovery the function returns 0 with
    // the mutex held, and only this flag tells the caller that the data may be half updated.
    if (ownerDied)
        *ownerDied = rc == EOWNERDEAD;
    // Unlocking without this step would make the mutex permanently unusable (ENOTRECOVERABLE).
    if (rc == EOWNERDEAD)
        rc = pthread_mutex_consistent(mutex);
    return rc;
}

SharedSegment mapSharedSegment(const char* name, size_t size, pthread_mutexattr_t* attr,
                               std::initializer_list<size_t> mutexOffsets,
                               const std::function<bool(void*, bool)>& underLock)
{
    SharedSegment seg;
    CreationLock creation(name);
    if (!creation.ok())
        return seg;

    // Opening without O_CREAT first, then creating with O_EXCL, makes created true only for the
    // process that really made the segment. Clearing an existing one would wipe mutexes that
    // others may hold.
    int fd = shm_open(name, O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT) {
        fd = shm_open(name, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        seg.created = fd >= 0;
    }
    if (fd < 0) {
        tvSwitch_journal_print(1, "initSharedMemory(): Error %i in shm_open()\n", errno);
        return seg;
    }
    // A new segment has length 0, and touching a mapping past the end of its object raises SIGBUS,
    // so the size is set first.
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
    // Runs while the CreationLock object is still in scope, after the mutexes are set up.
    // Returning false undoes the mapping and yields an empty result.
    if (underLock && !underLock(address, seg.created)) {
        munmap(address, size);
        close(fd);
        return SharedSegment{};
    }
    seg.address = address;
    seg.fd = fd;
    return seg;
}

} // namespace tvswitch
