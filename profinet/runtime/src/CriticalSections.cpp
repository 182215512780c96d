// The 13 numbered critical sections shared by the whole stack.
#include "pn/CriticalSections.h"

#include "pn/LogBook.h"
#include "pn/Os.h"

#include <atomic>
#include <string>

namespace {
// Keeps one OS mutex per section number behind calls that check the number first. CRIT_CreateAll
// must have filled the array before a section can be entered; the other calls then load their
// handle from its atomic slot. The quiet pair traces nothing, because the log book guards itself
// with a section and a trace from there would call back into the log book.
std::atomic<OsSemaphore> sections[kCritSections];
}

int CRIT_Create(uint32_t n, const char* name)
{
    if (n >= kCritSections) {
        TRACE_Line(49);
        return 0;
    }
    // A section that already has its mutex counts as success, so CRIT_CreateAll can be repeated
    // after a partial failure.
    if (sections[n].load())
        return 1;
    OsSemaphore s = OsCreateMutex(name);
    if (!s) {
        TRACE_Line(49);
        return 0;
    }
    sections[n].store(s);
    return 1;
}

int CRIT_CreateAll()
{
    for (uint32_t n = 0; n < kCritSections; ++n) {
        std::string name = "IOD-PNIOMUTEX";
        // Section 0 gets the suffix a, section 2 the suffix c.
        name += static_cast<char>('a' + n);
        if (!CRIT_Create(n, name.c_str()))
            return 0;
    }
    return 1;
}

int CRIT_Wait(uint32_t n, int timeout)
{
    if (n >= kCritSections || !OsWaitForMutex(sections[n].load(), timeout)) {
        TRACE_Line(64);
        return 0;
    }
    return 1;
}

int CRIT_Post(uint32_t n)
{
    if (n >= kCritSections)
        return 0;
    return OsReleaseMutex(sections[n].load());
}

void CRIT_Enter(uint32_t n)
{
    if (n >= kCritSections) {
        TRACE_Line(46);
        return;
    }
    CRIT_Wait(n, -1);
}

void CRIT_Leave(uint32_t n)
{
    if (n >= kCritSections) {
        TRACE_Line(61);
        return;
    }
    CRIT_Post(n);
}

bool CRIT_EnterQuiet(uint32_t n)
{
    OsSemaphore s = n < kCritSections ? sections[n].load() : nullptr;
    return s && OsWaitForMutex(s, -1);
}

void CRIT_LeaveQuiet(uint32_t n)
{
    if (OsSemaphore s = n < kCritSections ? sections[n].load() : nullptr)
        OsReleaseMutex(s);
}

sem_t* CRIT_Semaphore(uint32_t n) { return n < kCritSections ? sections[n].load() : nullptr; }
