// Threads behind start gates, semaphores, critical sections, memory and time of the stack.
// A thread waits at its gate until OsResumeThread opens it and acknowledges once past it.
#include "pn/Os.h"

#include "pn/LogBook.h"
#include "tvSwitch/realtime.h"
#include "tvSwitch/seams/Clock.h"
#include "tvSwitch/services.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <semaphore>

namespace {

// A slot is claimed by OsCreateThread and given back by the thread itself when its entry function
// returns. The gate outlives both and serves the next thread in the slot.
struct ThreadSlot {
    OsThreadId id;
    bool used;
    OsThreadFunc entry;
    void* arg;
    sem_t gate;
};

// The lock guards the slots and the live count. Where both mutexes are needed, resumeLock is taken
// before lock, and new code must keep that order to avoid a deadlock.
struct ThreadTable {
    std::mutex lock;
    ThreadSlot slots[kOsThreadSlots];
    std::counting_semaphore<kOsThreadSlots> resumeAck{0};
    std::mutex resumeLock;  // one resume at a time, so an acknowledgement answers its own resume
    bool semsReady = false;
    int live = 0;
};

// Built on first use, which C++ makes thread-safe, so it does not depend on the order in which
// static objects are initialised.
ThreadTable& table()
{
    static ThreadTable t;
    return t;
}

int realtimeOverride = -1;  // -1 none, 0 off, 1 on

// The argument is the slot index carried in a pointer, not an address.
void* threadTrampoline(void* p)
{
    int slot = static_cast<int>(reinterpret_cast<intptr_t>(p));
    ThreadTable& t = table();
    OsThreadFunc entry;
    void* arg;
    {
        // OsCreateThread holds this lock until the slot is marked used, so the thread cannot get
        // ahead of its own registration.
        std::lock_guard<std::mutex> g(t.lock);
        entry = t.slots[slot].entry;
        arg = t.slots[slot].arg;
    }
    // Waits outside the lock, because OsResumeThread needs the lock to find this gate. A signal
    // can interrupt the wait, which must not let the thread through.
    while (sem_wait(&t.slots[slot].gate) != 0 && errno == EINTR) {
    }
    // Acknowledges before running the entry function, which may never return, while OsResumeThread
    // is waiting for the answer.
    t.resumeAck.release();
    entry(arg);
    std::lock_guard<std::mutex> g(t.lock);
    t.slots[slot].used = false;
    t.slots[slot].id = 0;
    --t.live;
    return nullptr;
}

// Real-time scheduling needs both a non-zero priority and real-time mode. A non-zero priority
// without that mode ends in SCHED_OTHER with priority 0. A refusal is only logged and the thread
// keeps its policy.
void applyPolicy(pthread_t thread, int priority)
{
    sched_param sp{};
    int policy = SCHED_OTHER;
    if (priority != 0 && OsRealtime()) {
        policy = SCHED_FIFO;
        sp.sched_priority = priority;
    } else if (priority == 0) {
        std::printf("Setting Thread to SCHED_OTHER\n");
    }
    int rc = pthread_setschedparam(thread, policy, &sp);
    if (rc != 0)
        tvSwitch_journal_print(4, "OsCreateThread(): policy %d priority %d refused: %s", policy, sp.sched_priority,
                               std::strerror(rc));
}

} // namespace

void OsSetRealtime(bool on) { realtimeOverride = on ? 1 : 0; }

// An explicit OsSetRealtime choice wins. Without one the process-wide setting decides.
bool OsRealtime() { return realtimeOverride >= 0 ? realtimeOverride == 1 : tvswitch::realtimeEnabled(); }

// Must run before the first OsCreateThread, which refuses to work until the gates exist. It may be
// called again: the gates are initialised once only, since redoing that under a waiting thread is
// undefined.
int OsInit()
{
    ThreadTable& t = table();
    {
        std::lock_guard<std::mutex> g(t.lock);
        if (!t.semsReady) {
            for (auto& s : t.slots)
                sem_init(&s.gate, 0, 0);
            t.semsReady = true;
        }
        // Entries of running threads stay: clearing them would strand their gates.
        for (auto& s : t.slots)
            if (!s.used)
                s.id = 0;
    }
    sched_param sp{};
    int policy = SCHED_OTHER;
    // In real-time mode the caller gets the low FIFO priority 1. If the system refuses the policy
    // the result is 0, although the thread table is already usable.
    if (OsRealtime()) {
        policy = SCHED_FIFO;
        sp.sched_priority = 1;
    }
    if (sched_setscheduler(0, policy, &sp) != 0) {
        std::perror("OsInit, sched_setscheduler");
        return 0;
    }
    return 1;
}

int _OsAlloc(void** ref, int fill, size_t size)
{
    // malloc(0) may return null, which would look like a failure, so at least one byte is
    // requested.
    void* p = std::malloc(size ? size : 1);
    if (!p) {
        std::perror("_OsAlloc, malloc");
        *ref = nullptr;
        return 0;
    }
    std::memset(p, fill, size);
    *ref = p;
    return 1;
}

// Nulls the caller's pointer after freeing, so a repeated call is reported instead of freeing
// twice. Other copies of the pointer are not touched.
int _OsFree(void** ref)
{
    if (!ref || !*ref) {
        std::printf("_OsFree : You are trying to free a pointer which points on APP_NULL\n");
        TRACE_Line(198);
        return 0;
    }
    std::free(*ref);
    *ref = nullptr;
    return 1;
}

void OsWait_ms(uint32_t n) { tvswitch::clockSource().sleepFor(std::chrono::milliseconds(n)); }

// Wraps after 2^32 ms, about 49.7 days. Compare times by unsigned difference, not by size.
uint32_t OsGetTime_ms() { return static_cast<uint32_t>(tvswitch::monotonicMs()); }

// Wraps after 65536 s, a little over 18 hours.
uint16_t OsGetTime_s() { return static_cast<uint16_t>(tvswitch::monotonicS()); }

// The new thread does not run its entry function until OsResumeThread opens the gate, so the
// caller can finish its setup first. 0 is returned on every failure and is therefore never used as
// a valid id.
OsThreadId OsCreateThread(OsThreadFunc entry, int priority, void* arg, OsThreadId* out, const char* name)
{
    ThreadTable& t = table();
    if (out)
        *out = 0;
    if (!entry || !t.semsReady)
        return 0;
    pthread_t thread{};
    {
        // Held across pthread_create, so no other creator picks the same slot and the new thread
        // sees it fully filled in.
        std::lock_guard<std::mutex> g(t.lock);
        int slot = -1;
        for (int i = 0; i < kOsThreadSlots; ++i)
            if (!t.slots[i].used) {
                slot = i;
                break;
            }
        if (slot < 0) {
            std::fprintf(stderr, "OsCreateThread, thread table full\n");
            TRACE_Line(330);
            return 0;
        }
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        // Nobody joins these threads. Detached, they release their resources on their own when
        // they end.
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        t.slots[slot].entry = entry;
        t.slots[slot].arg = arg;
        int rc = pthread_create(&thread, &attr, threadTrampoline, reinterpret_cast<void*>(static_cast<intptr_t>(slot)));
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            // The pthread functions return the error code instead of setting errno, which perror
            // reads.
            errno = rc;
            std::perror("OsCreateThread, pthread_create");
            return 0;
        }
        t.slots[slot].used = true;
        t.slots[slot].id = thread;
        ++t.live;
    }
    // The thread is still held at its gate, so its handle is valid here and its policy is set
    // before any of its own work runs.
    applyPolicy(thread, priority);
    if (name) {
        // The task's name shows in ps and the debugger (15 characters are kept).
        char shortName[16];
        std::snprintf(shortName, sizeof shortName, "%s", name);
        pthread_setname_np(thread, shortName);
    }
    if (out)
        *out = thread;
    return thread;
}

// Returns 1 once the thread has passed its gate. An unknown id, or a thread that is already
// running, brings no acknowledgement, and after the deadline the whole process ends.
int OsResumeThread(OsThreadId id)
{
    ThreadTable& t = table();
    std::lock_guard<std::mutex> serial(t.resumeLock);
    // Whole second plus five: the wait lasts between 4 and 5 seconds.
    const uint64_t nowMs = static_cast<uint64_t>(tvswitch::monotonicMs());
    // At 12345 ms the deadline is (12 + 5) * 1000 = 17000, which is 4655 ms ahead.
    const uint64_t deadline = (nowMs / 1000 + 5) * 1000;
    sem_t* gate = nullptr;
    {
        std::lock_guard<std::mutex> g(t.lock);
        for (auto& s : t.slots)
            if (s.used && s.id == id && id != 0) {
                gate = &s.gate;
                break;
            }
    }
    if (gate)
        sem_post(gate);
    else
        TRACE_Line(355);
    // Real 10 ms waits for the thread; the deadline is the clock seam's, so a test can step it.
    for (;;) {
        if (t.resumeAck.try_acquire_for(std::chrono::milliseconds(10)))
            return 1;
        if (static_cast<uint64_t>(tvswitch::monotonicMs()) >= deadline)
            break;
    }
    std::fprintf(stderr, "Resume (id %lu) : Timed out, maybe you are trying to unblock a thread that doesn't exist\n",
                 static_cast<unsigned long>(id));
    TRACE_Line(472);
    // _exit skips the usual flushing of stdio, so buffered output has to be written out first.
    std::fflush(nullptr);
    _exit(1);
}

OsThreadId OsGetThreadId() { return pthread_self(); }

// Ends nothing: a thread finishes by returning from its entry function, and the trampoline then
// frees its slot.
int OsDeleteThread(OsThreadId) { return 1; }

int OsThreadCount()
{
    ThreadTable& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    return t.live;
}

// A semaphore with count 1 rather than a pthread mutex. It has no owner, so another thread may
// release it, and a second wait by the holder blocks.
OsSemaphore OsCreateMutex(const char*)
{
    auto* s = static_cast<sem_t*>(std::malloc(sizeof(sem_t)));
    if (!s) {
        std::perror("OsCreateMutex, malloc");
        return nullptr;
    }
    if (sem_init(s, 0, 1) != 0) {
        std::perror("OsCreateMutex, sem_init");
        std::free(s);
        return nullptr;
    }
    return s;
}

// The second argument is ignored and the wait has no time limit. Only a wait that returned 1 may
// be followed by OsReleaseMutex.
int OsWaitForMutex(OsSemaphore handle, int)
{
    if (!handle) {
        std::fprintf(stderr, "OsWaitForMutex, sem_wait: no semaphore\n");
        return 0;
    }
    while (sem_wait(handle) != 0) {
        if (errno != EINTR) {
            std::perror("OsWaitForMutex, sem_wait");
            return 0;
        }
    }
    return 1;
}

// Each call adds one to the count. A release without a matching wait would let two threads in at
// once.
int OsReleaseMutex(OsSemaphore handle)
{
    if (!handle || sem_post(handle) != 0) {
        std::perror("OsReleaseMutex, sem_post");
        return 0;
    }
    return 1;
}

// Starts at count 0, so the first wait blocks until OsSetEvent. Sets are counted, not merged:
// three sets let three waits through, even if they came before the waits.
OsSemaphore OsCreateEvent(int, int, const char*)
{
    auto* s = static_cast<sem_t*>(std::malloc(sizeof(sem_t)));
    if (!s) {
        std::perror("OsCreateEvent, malloc");
        return nullptr;
    }
    if (sem_init(s, 0, 0) != 0) {
        std::perror("OsCreateEvent, sem_init");
        std::free(s);
        return nullptr;
    }
    return s;
}

int OsSetEvent(OsSemaphore handle)
{
    if (!handle || sem_post(handle) != 0) {
        std::perror("OsSetEvent, sem_post");
        return 0;
    }
    return 1;
}

// Waits without a limit, whatever the second argument says. Signals only restart the wait.
int OsWaitForEvent(OsSemaphore handle, int)
{
    if (!handle)
        return 0;
    errno = 0;
    while (sem_wait(handle) != 0) {
        if (errno != EINTR) {
            std::perror("OsWaitForEvent, sem_wait");
            std::printf("Error %i\n", errno);
            return 0;
        }
        errno = 0;
    }
    return 1;
}

int OsTryWaitForEvent(OsSemaphore handle)
{
    if (!handle)
        return 0;
    while (sem_trywait(handle) != 0 && errno == EINTR) {
    }
    return 1;
}

// Priority inheritance lifts a low-priority holder while a more urgent thread waits for it, so
// threads of middle priority cannot hold the urgent one up. If malloc fails the caller's pointer
// is left as it was. The same thread must not enter twice.
void OsInitializeCriticalSection(OsCriticalSection* ref)
{
    auto* m = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    if (!m) {
        std::perror("OsInitializeCriticalSection, malloc");
        return;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    *ref = m;
}

void OsEnterCriticalSection(OsCriticalSection* ref)
{
    if (!ref || !*ref) {
        std::printf("OsEnterCriticalSection : You are trying to enter a critical section located at address APP_NULL\n");
        TRACE_Line(905);
        return;
    }
    int rc = pthread_mutex_lock(*ref);
    if (rc != 0) {
        errno = rc;
        std::perror("OsEnterCriticalSection, pthread_mutex_lock");
        TRACE_Line(914);
    }
}

void OsLeaveCriticalSection(OsCriticalSection* ref)
{
    if (ref && *ref)
        pthread_mutex_unlock(*ref);
}
