// The SCHEDULE task: the stack's only clock. Each 16 ms tick advances the 512-slot provider wheel
// (16 slots), supervises consumers, expires timers and serves component 13's queue.
// SCHED_Dispatch (one tick), the job callbacks and services 4 to 11 run on the SCHEDULE thread
// only; TIMER_Create and TIMER_Delete run on any task and take numbered section 9, which the
// timer pass holds throughout, callbacks included (a callback entry must not create or delete
// timers). The words shared with PPM, CPM and CMIO are the cyclic part's atomics.
#pragma once

#include "pn/ScheduleRequests.h"
#include "pn/TimerEntry.h"

#include <atomic>
#include <cstdint>

inline constexpr uint32_t kTickMs = 16;
inline constexpr uint16_t kWheelSlots = 512;
inline constexpr uint16_t kSlotsPerTick = 16;
inline constexpr int kRatioLists = 10;

// Takes a free entry: start = now, a non-zero delay and period below 16 ms raised to 16, appended
// to the timer list. callback: a function, kTimerMessageMode, or none (never expires).
// Result: the entry, none when no entry is free.
TimerEntry* TIMER_Create(TimerCallback callback, uint32_t delay, uint32_t period, uint16_t repeat, void* context,
                         uint32_t userWord, uint32_t component, uint16_t service, uint8_t* pendingCounter);
// Result: 1 when the entry was reset and put back on the free list, 0 for none or an entry in no list.
int TIMER_Delete(TimerEntry* entry);
// A non-zero time below one tick becomes one tick.
uint32_t SCHED_ClampMs(uint32_t ms);

// Clears the timer area: all 15 entries free, every list empty. The task calls it before its
// first tick; tests call it to start from nothing.
void SCHED_Init();
// Task body: ticks on an absolute 16 ms monotonic grid until service 1; then frees what is left
// in its queue and sets the run flag back to 1.
void SCHED_Task(void* arg);
// One tick: wheel, consumer jobs, timers, then the queue without waiting.
void SCHED_Dispatch();

// Job callbacks (SCHEDULE thread), context = the cyclic part, reason 4.
void SCHED_ProviderSend(void* cyclic, uint16_t reason);
void SCHED_ConsumerCheck(void* cyclic, uint16_t reason);

// Observer of the task's ticks, for the bench: each tick's grid point, start and end on the
// monotonic clock (ns). Set before the task starts; none by default.
using SchedTickObserver = void (*)(int64_t gridNs, int64_t startNs, int64_t endNs);
void SCHED_SetTickObserver(SchedTickObserver observer);

// The task's run flag (1 while it runs).
std::atomic<uint8_t>& SCHED_RunFlag();

// Read-outs for tests and the bench (SCHEDULE thread, or while it does not run).
int SCHED_FreeEntries();
int SCHED_TimerCount();
int SCHED_ConsumerJobCount();
// Jobs of ratio list i (ratio 2^i) in list order, at most max; the cursor's job and phase.
int SCHED_RatioJobs(int list, TimerEntry** out, int max);
TimerEntry* SCHED_RatioCursor(int list, uint16_t* phase);
uint16_t SCHED_SlotCounter();

// The AR counters record: counters 3, 4 and 5 count consumer checks that found the first, second
// and third consecutive missing period; 1 and 2 belong to STTUP. Any thread.
inline constexpr int kArCounters = 5;
uint32_t AR_CounterGet(int number);     // 1 to 5
void AR_CounterAdd(int number);
void AR_CountersReset();
