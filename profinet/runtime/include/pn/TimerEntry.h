// One record type for the SCHEDULE task's software timers and its provider and consumer jobs,
// taken from one free list of 15. An entry is always in exactly one list: free, timer, consumer
// jobs or one of the ten reduction-ratio lists. The free and timer lists are guarded by numbered
// section 9; the job lists belong to the SCHEDULE thread alone.
#pragma once

#include "pn/List.h"

#include <cstdint>

// A callback entry's action on expiry: context and the reason (TimerReason).
using TimerCallback = void (*)(void* context, uint16_t reason);

// The marker that selects message mode: never called, only compared.
void TIMER_MessageMode(void* context, uint16_t reason);
inline constexpr TimerCallback kTimerMessageMode = &TIMER_MessageMode;

enum TimerReason : uint16_t {
    TIMER_EXPIRED = 2,          // one-shot expired; the entry is freed afterwards
    TIMER_REPEATED = 3,         // a counted repetition with more to follow
    TIMER_PERIODIC = 4,         // periodic without count; also every job call
    TIMER_LAST_REPEAT = 5,      // the last counted repetition
};

inline constexpr int kTimerEntries = 15;

struct TimerEntry {
    ListNode node;
    uint32_t start;             // OsGetTime_ms from which the current wait runs
    uint32_t delay;             // due after start + delay; provider jobs: us, never compared
    uint32_t period;            // 0 one-shot
    uint8_t* pendingCounter;    // expiries the receiver has not handled; none allowed
    void* context;
    uint32_t userWord;
    uint32_t component;         // receiver of the expiry message
    TimerCallback callback;     // none: never expires
    uint16_t service;
    uint16_t repeat;            // remaining repetitions, 0 endless
    uint16_t phase;             // provider jobs: slot offset within the ratio
};
