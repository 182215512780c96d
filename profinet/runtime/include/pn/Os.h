// Operating-system layer of the PROFINET stack: threads created behind start gates and released
// by rendezvous, semaphores, priority-inheriting critical sections, memory and time.
// Time and sleeps go through the clock seam; only this layer and the socket table call the OS.
// OsSetRealtime and OsInit run on the main thread before any stack thread; the thread table has
// its own mutex and resumes one thread at a time; the other calls may come from any thread.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstddef>
#include <cstdint>

using OsThreadId = pthread_t;
using OsSemaphore = sem_t*;
using OsCriticalSection = pthread_mutex_t*;
using OsThreadFunc = void (*)(void* arg);

inline constexpr int kOsThreadSlots = 15;

// The real-time setting: on, the stack asks for SCHED_FIFO; off, every thread and the process
// run SCHED_OTHER. Default from the environment variable TV_REALTIME ("0" or "off" turn it off,
// anything else or unset leaves it on: tvswitch::realtimeEnabled); OsSetRealtime overrides it.
void OsSetRealtime(bool on);
bool OsRealtime();

// Once per process, before any stack thread: clears the thread table, closes the start gates and
// puts the calling thread into SCHED_FIFO priority 1 (SCHED_OTHER with the setting off).
// Result: 1, or 0 after "OsInit, sched_setscheduler" when the policy is refused.
int OsInit();

// Allocates size bytes filled with fill into *ref. Result: 1, or 0 with *ref none.
int _OsAlloc(void** ref, int fill, size_t size);
template <class T> int _OsAlloc(T** ref, int fill, size_t size)
{
    void* p = nullptr;
    int rc = _OsAlloc(&p, fill, size);
    *ref = static_cast<T*>(p);
    return rc;
}
// Frees *ref and clears it. Result: 1, or 0 (message, trace 198) when *ref is none.
int _OsFree(void** ref);
template <class T> int _OsFree(T** ref)
{
    void* p = *ref;
    int rc = _OsFree(&p);
    *ref = static_cast<T*>(p);
    return rc;
}

// Sleeps n ms through the clock seam (a fake clock advances instead).
void OsWait_ms(uint32_t n);
// Monotonic milliseconds as a wrapping u32: take differences in u32 arithmetic.
uint32_t OsGetTime_ms();
// Monotonic seconds, low 16 bits.
uint16_t OsGetTime_s();

// Creates a thread that waits at its start gate; priority 0 runs SCHED_OTHER, others SCHED_FIFO
// (SCHED_OTHER with the real-time setting off). Ended threads give their table entry back.
// Result: the thread id (also in *out), 0 when the table is full (trace 330) or creation fails.
OsThreadId OsCreateThread(OsThreadFunc entry, int priority, void* arg, OsThreadId* out, const char* name);
// Opens the thread's gate and returns once the thread has passed it. When no thread acknowledges
// within 4 to 5 s (unknown id, or resumed twice) the process ends with status 1. Result: 1.
int OsResumeThread(OsThreadId id);
OsThreadId OsGetThreadId();
// Does nothing: a thread ends by returning from its entry function.
int OsDeleteThread(OsThreadId id);
// Threads of the table that have not yet returned from their entry function.
int OsThreadCount();

// Counting semaphores, unnamed and process-local; name and timeout are accepted and not used.
OsSemaphore OsCreateMutex(const char* name);
int OsWaitForMutex(OsSemaphore handle, int timeout);
int OsReleaseMutex(OsSemaphore handle);
OsSemaphore OsCreateEvent(int unused1, int unused2, const char* name);
int OsSetEvent(OsSemaphore handle);
int OsWaitForEvent(OsSemaphore handle, int timeout);
// Takes one pending signal when there is one. Result: 1, 0 only for a none handle.
int OsTryWaitForEvent(OsSemaphore handle);

// Mutexes with priority inheritance, kept by their user in *ref (none until initialised).
void OsInitializeCriticalSection(OsCriticalSection* ref);
void OsEnterCriticalSection(OsCriticalSection* ref);
void OsLeaveCriticalSection(OsCriticalSection* ref);
