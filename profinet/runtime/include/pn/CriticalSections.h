// The stack's 13 numbered critical sections (0 to 12): semaphores of count 1, not recursive,
// released by whichever thread holds them. 1 guards the message pool, 5 the log book (always the
// innermost), 9 the SCHEDULE lists, 11 the diagnosis lists. CRIT_Enter/CRIT_Leave are the entry points.
// Created once by the stack start before any task runs; then entered from any thread, never by a
// thread that already holds the same section.
#pragma once

#include <semaphore.h>

#include <cstdint>

inline constexpr uint32_t kCritSections = 13;
inline constexpr uint32_t kCritMessagePool = 1;
inline constexpr uint32_t kCritLogBook = 5;
inline constexpr uint32_t kCritSchedule = 9;
inline constexpr uint32_t kCritDiagnosis = 11;

// Creates section n. Result: 1, or 0 and trace 49.
int CRIT_Create(uint32_t n, const char* name);
// Creates all 13 with the names "IOD-PNIOMUTEX" + 'a' + n. Result: 1, or 0 when one fails.
int CRIT_CreateAll();
// Waits on section n without limit. Result: 1, or 0 and trace 64.
int CRIT_Wait(uint32_t n, int timeout);
int CRIT_Post(uint32_t n);
// A number above 12 is traced (46 / 61) and nothing is entered or released.
void CRIT_Enter(uint32_t n);
void CRIT_Leave(uint32_t n);

// Enter/leave without tracing a failure; the log book uses it so a broken section 5 cannot recurse.
bool CRIT_EnterQuiet(uint32_t n);
void CRIT_LeaveQuiet(uint32_t n);

// The semaphore of section n (none before creation), for diagnosis.
sem_t* CRIT_Semaphore(uint32_t n);

// Holds a numbered section for a scope.
class CritGuard {
public:
    explicit CritGuard(uint32_t n) : n_(n) { CRIT_Enter(n_); }
    ~CritGuard() { CRIT_Leave(n_); }
    CritGuard(const CritGuard&) = delete;
    CritGuard& operator=(const CritGuard&) = delete;

private:
    uint32_t n_;
};
