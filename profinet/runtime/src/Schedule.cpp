// The SCHEDULE task: 16 ms ticks on an absolute grid, the 512-slot provider wheel, consumer
// supervision, the software timers and component 13's services. Entries move between the free
// list and the timer list under numbered section 9; every job list is the SCHEDULE thread's own.
#include "pn/Schedule.h"

#include "pn/AppServices.h"
#include "pn/CRep.h"
#include "pn/CriticalSections.h"
#include "pn/Hardware.h"
#include "pn/IoDataObject.h"
#include "pn/LogBook.h"
#include "pn/Os.h"
#include "pn/Provider.h"
#include "pn/Task.h"
#include "tvSwitch/seams/Clock.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kPpmJobAdded = 7;
constexpr uint16_t kPpmJobRemoved = 8;
constexpr uint16_t kCpmJobAdded = 8;
constexpr uint16_t kCpmJobRemoved = 9;
constexpr uint16_t kCmsuSendFailed = 19;
constexpr uint16_t kCmioDataHold = 2;
constexpr uint16_t kSttupDetached = 62;
constexpr uint16_t kSttupAttached = 63;
constexpr uintptr_t kLowestSlotAddress = 65536;
constexpr uint32_t kAllOnes = 0xFFFFFFFF;

// A reduction-ratio list: jobs sorted by phase, and where the next non-zero slot offset resumes.
struct RatioList {
    ListHead head;
    // The next job to call in this round; null once the last one has been called, until offset 0
    // starts a new round.
    TimerEntry* cursor;
    // Copy of the cursor's phase, 0 when there is no cursor. wheelSlot compares it to skip a list
    // without walking it.
    uint16_t cursorPhase;
};

struct SchedState {
    uint16_t dividerCounter;
    uint16_t divider;
    uint16_t slotCounter;
    ListHead freeList;
    ListHead timerList;
    ListHead consumerJobs;
    RatioList ratio[kRatioLists];
    TimerEntry entries[kTimerEntries];
    // While false, entries cannot be taken and the counting functions return fixed values instead
    // of reading the lists.
    bool initialised;
};

SchedState S;
std::atomic<uint8_t> runFlag{1};
std::atomic<SchedTickObserver> tickObserver{nullptr};
std::atomic<uint32_t> arCounters[kArCounters];

// The cast holds only while node is the first member of TimerEntry. Null stays null, which
// takeEntry relies on for an empty free list.
TimerEntry* entryOf(ListNode* n) { return reinterpret_cast<TimerEntry*>(n); }

// A null callback makes due() false. The phase and userWord stay as they were: addProviderJob sets
// the phase, and newJob and TIMER_Create set userWord before the entry is used again.
void resetEntry(TimerEntry* e)
{
    e->start = 0;
    e->delay = 0;
    e->period = 0;
    e->pendingCounter = nullptr;
    e->context = nullptr;
    e->component = 0;
    e->callback = nullptr;
    e->service = 0;
    e->repeat = 0;
}

// Section 9 is held by the caller.
void freeLocked(TimerEntry* e)
{
    LIST_Remove(&e->node);
    resetEntry(e);
    // Freed entries join the tail while new ones are taken from the front, so an entry just freed
    // is the last to be reused.
    LIST_Append(&S.freeList, &e->node);
}

// The entry returned is on no list, so the caller alone holds it until it links it somewhere.
TimerEntry* takeEntry()
{
    CritGuard g(kCritSchedule);
    return S.initialised ? entryOf(LIST_RemoveFirst(&S.freeList)) : nullptr;
}

// The unsigned subtraction survives the wrap of the millisecond clock: with start 0xFFFFFFF0 and
// now 0x10 the difference is 32, so a delay of 32 is due. A delay of 0 is due at the next pass.
bool due(const TimerEntry* e, uint32_t now) { return e->callback && now - e->start >= e->delay; }

bool messageMode(const TimerEntry* e) { return e->callback == kTimerMessageMode; }

// Posts the expiry (message mode) or calls the callback. Result: false only when a message
// could not be taken, so the caller retries at the next expiry.
bool expire(TimerEntry* e, uint16_t reason)
{
    if (!messageMode(e)) {
        // When reached from timerList, the callback runs on the SCHEDULE thread with section 9
        // held, so it holds up the other timers and any task creating or deleting one.
        e->callback(e->context, reason);
        return true;
    }
    if (e->pendingCounter && std::atomic_ref<uint8_t>(*e->pendingCounter).load() != 0)
        return true;    // the receiver has not handled the last one: counts as delivered
    StackMessage* m = nullptr;
    if (!MSG_Alloc(&m))
        return false;
    m->destination = e->component;
    m->service = e->service;
    m->context = e->context;
    m->context2 = nullptr;
    m->userRef = 0;
    m->dataLength = sizeof(TimerExpiryData);   // 16 on the target
    msgData<TimerExpiryData>(m) = TimerExpiryData{e->context, reason, e, e->userWord};
    if (!MSG_Send(COMP_SCHEDULE, COMP_Task(e->component), &m, 0))
        TRACE_Line(640);
    if (e->pendingCounter)
        std::atomic_ref<uint8_t>(*e->pendingCounter).fetch_add(1);
    return true;
}

// The node's owner tells which list an entry is on. Null means it is no provider job: a timer, a
// consumer job or a free entry.
RatioList* ratioListOf(const TimerEntry* e)
{
    for (RatioList& r : S.ratio)
        if (e->node.owner == &r.head)
            return &r;
    return nullptr;
}

// A provider job leaves its list; the cursor moves on so no other job misses its slot.
void removeProviderJob(TimerEntry* e)
{
    // The successor must be read before freeLocked unlinks the node. With phases 0, 3, 5 and the
    // cursor on 3, removing that job moves the cursor to 5. Left alone, it would point to a freed
    // entry and the job at 5 would miss its slot.
    if (RatioList* r = ratioListOf(e); r && r->cursor == e) {
        if (LIST_IsLast(&e->node)) {
            r->cursor = nullptr;
            r->cursorPhase = 0;
        } else {
            r->cursor = entryOf(e->node.next);
            r->cursorPhase = r->cursor->phase;
        }
    }
    // Only the free list is shared with other threads; the ratio list and its cursor need no
    // section.
    CritGuard g(kCritSchedule);
    freeLocked(e);
}

// Frees whatever job or timer a slot still holds before a new one takes it.
void releaseOccupied(TimerEntry** slot, uint32_t line)
{
    if (!*slot)
        return;
    TRACE_Line(line);
    // Provider jobs need the cursor moved on, which TIMER_Delete does not do. Timers and consumer
    // jobs have no cursor.
    if (ratioListOf(*slot))
        removeProviderJob(*slot);
    else
        TIMER_Delete(*slot);
    *slot = nullptr;
}

// Turns down null and other addresses below 65536 before a handler writes through the slot.
bool badSlot(TimerEntry** slot) { return reinterpret_cast<uintptr_t>(slot) < kLowestSlotAddress; }

// A free entry made the job of a request: its callback, times after SCHED_ClampMs, repeat count
// and context; no component, service or pending counter. Result: none when no entry is free.
TimerEntry* newJob(const ScheduleJobRequest& r, TimerCallback callback)
{
    TimerEntry* e = takeEntry();
    if (!e)
        return nullptr;
    e->callback = callback;
    // Start and delay matter to jobList only. Provider jobs are called by list and phase, so these
    // times play no part on the wheel.
    e->start = OsGetTime_ms();
    e->delay = SCHED_ClampMs(r.delay);
    e->period = SCHED_ClampMs(r.period);
    e->repeat = r.repeat;
    e->context = r.context;
    e->userWord = 0;
    e->component = 0;
    e->service = 0;
    e->pendingCounter = nullptr;
    return e;
}

// Reuses the request message as the reply, which is how PPM gets its requestSequence back to
// compare.
int answer(StackMessage* m, uint32_t component, uint16_t service) { return MSG_Forward(m, component, service); }

// List i comes round once in 2^i slots. In slot 13, list 3 has offset 5, so its jobs with phase 5
// are called; list 0 has offset 0 in each slot. The cursor makes the other slots cheap, but it
// works only while each list stays sorted by phase.
void wheelSlot(uint16_t s)
{
    for (int i = 0; i < kRatioLists; ++i) {
        RatioList& r = S.ratio[i];
        if (LIST_IsEmpty(&r.head))
            continue;
        const uint16_t offset = static_cast<uint16_t>(s & ((1u << i) - 1));
        ListNode* n;
        // A new round starts from the head of the list, whatever the cursor held.
        if (offset == 0) {
            n = LIST_First(&r.head);
            r.cursor = entryOf(n);
            r.cursorPhase = r.cursor->phase;
        } else {
            // No job is left in this round, or the next one belongs to a later slot.
            if (!r.cursor || r.cursorPhase != offset)
                continue;
            n = &r.cursor->node;
        }
        // Calls the jobs of this phase and parks the cursor on the first later one. With phases 0,
        // 0, 2 in list 2, slot 4 calls the first two and sets the cursor to 2, slot 5 skips the
        // list, and slot 6 calls the third and clears the cursor.
        for (; n != &r.head.node; n = LIST_Next(n)) {
            TimerEntry* e = entryOf(n);
            if (e->phase == offset) {
                e->callback(e->context, TIMER_PERIODIC);
                if (LIST_IsLast(n)) {
                    r.cursor = nullptr;
                    r.cursorPhase = 0;
                    break;
                }
            } else if (e->phase > offset) {
                r.cursor = e;
                r.cursorPhase = e->phase;
                break;
            }
        }
    }
}

void tick()
{
    // SCHED_Init sets the divider to 1, so with that value each call goes on to the wheel.
    if (++S.dividerCounter < S.divider)
        return;
    S.dividerCounter = 0;
    for (uint16_t i = 0; i < kSlotsPerTick; ++i) {
        wheelSlot(S.slotCounter);
        // The wrap leaves the offsets in step as long as kWheelSlots is a multiple of each list's
        // round.
        S.slotCounter = static_cast<uint16_t>((S.slotCounter + 1) % kWheelSlots);
    }
}

// Runs without section 9, since the consumer list belongs to the SCHEDULE thread. The next node is
// read after the callback, so a callback must not take its own entry off this list.
void jobList()
{
    if (LIST_IsEmpty(&S.consumerJobs))
        return;
    const uint32_t now = OsGetTime_ms();
    for (ListNode* n = LIST_First(&S.consumerJobs); n != &S.consumerJobs.node; n = LIST_Next(n)) {
        TimerEntry* e = entryOf(n);
        if (!due(e, now))
            continue;
        // The first delay counts once; from here on the period is used. The new start is the
        // actual time, so lateness is not caught up: a job due at 100 but run at 110 with period
        // 32 is next due at 142.
        e->delay = e->period;
        e->start = now;
        e->callback(e->context, TIMER_PERIODIC);
    }
}

// One expiry of a due timer; section 9 is held, so a freed entry goes back without re-entering it.
void expireTimer(TimerEntry* e, uint32_t now)
{
    // A one-shot goes back to the free list only once its expiry is delivered.
    if (e->period == 0) {
        if (expire(e, TIMER_EXPIRED))
            freeLocked(e);
        else
            e->start = now;     // retried one delay later
        return;
    }
    e->delay = e->period;
    e->start = now;
    // With a period and a repeat count of 0 the timer runs until it is deleted. A lost expiry is
    // not made up: the next comes one period later.
    if (e->repeat == 0) {
        expire(e, TIMER_PERIODIC);
        return;
    }
    // A delay of 100, period of 50 and repeat of 2 gives TIMER_REPEATED at about 100,
    // TIMER_LAST_REPEAT at 150 and TIMER_EXPIRED at 200, after which the entry is freed. An expiry
    // that could not be delivered puts the count back, so it does not use up a repeat.
    if (--e->repeat != 0) {
        if (!expire(e, TIMER_REPEATED))
            ++e->repeat;
    } else if (expire(e, TIMER_LAST_REPEAT)) {
        e->period = 0;      // one period more, then it expires as a one-shot
    } else {
        // The count had reached 0, which would mean endless running; 1 makes the last repeat come
        // again a period later.
        e->repeat = 1;
    }
}

void timerList()
{
    // Held for the whole walk, because other tasks link and unlink timers through TIMER_Create and
    // TIMER_Delete.
    CritGuard g(kCritSchedule);
    if (LIST_IsEmpty(&S.timerList))
        return;
    const uint32_t now = OsGetTime_ms();
    for (ListNode* n = LIST_First(&S.timerList); n != &S.timerList.node;) {
        // Read before the expiry, since expireTimer may move this entry to the free list and its
        // links then lead there.
        ListNode* next = LIST_Next(n);
        if (due(entryOf(n), now))
            expireTimer(entryOf(n), now);
        n = next;
    }
}

int nop(StackMessage**) { return -1; }

// Only clears the flag. SCHED_Task tests it between ticks, so messages already queued behind this
// one are still handled in the same pass.
int stop(StackMessage**)
{
    runFlag.store(0);
    return -1;
}

int timerCreateReq(StackMessage** msgRef)
{
    const auto& r = msgData<TimerCreateRequest>(*msgRef);
    if (badSlot(r.handleSlot)) {
        TRACE_Line(700);
        return -1;
    }
    // An entry still in the slot would be lost once the new handle overwrites it. With no free
    // entry the slot ends up null, and no reply is sent either way.
    releaseOccupied(r.handleSlot, 704);
    *r.handleSlot = TIMER_Create(kTimerMessageMode, r.delay, r.period, r.repeat, r.context, r.userWord, r.component,
                                 r.service, r.pendingCounter);
    return -1;
}

int timerDeleteReq(StackMessage** msgRef)
{
    TimerEntry** slot = msgData<TimerDeleteRequest>(*msgRef).handleSlot;
    if (badSlot(slot)) {
        TRACE_Line(720);
        return -1;
    }
    if (!*slot)
        return -1;
    // An entry that is not a message timer is traced but deleted all the same.
    if (!messageMode(*slot))
        TRACE_Line(727);
    TIMER_Delete(*slot);
    *slot = nullptr;
    return -1;
}

int addProviderJob(StackMessage** msgRef)
{
    // Taken by value, since the message itself is sent back as the reply.
    const auto r = msgData<ScheduleJobRequest>(*msgRef);
    if (badSlot(r.handleSlot) || !r.context) {
        TRACE_Line(740);
        return -1;
    }
    releaseOccupied(r.handleSlot, 744);
    TimerEntry* e = newJob(r, &SCHED_ProviderSend);
    if (!e) {
        // Answered with the slot empty: PPM refuses the start and stays idle.
        TRACE_Line(748);
        return answer(*msgRef, COMP_PPM, kPpmJobAdded);
    }
    e->phase = r.phase;
    // The request's period is in microseconds, so the division gives milliseconds. A ratio of 4
    // with a period of 1000 gives k = 4, whose lowest set bit is 2: the job goes to list 2, which
    // comes round every 4 slots.
    const uint16_t k = static_cast<uint16_t>(r.reductionRatio * (e->period / 1000));
    int index = 0;
    for (int bit = 0; bit < kRatioLists; ++bit)
        if (k & (1u << bit)) {
            index = bit;
            break;
        }
    // List 0 knows offset 0 only, so a job there with another phase would not be called.
    if (k == 1)
        e->phase = 0;
    RatioList& list = S.ratio[index];
    ListNode* pos = LIST_First(&list.head);
    // Stops at the first job whose phase is not smaller, so a new job goes ahead of others with
    // the same phase. The cursor is left alone; the new job may therefore have to wait for the
    // list's next round.
    while (pos != &list.head.node && entryOf(pos)->phase < e->phase)
        pos = LIST_Next(pos);
    LIST_InsertBefore(&list.head, pos, &e->node);
    *r.handleSlot = e;
    // The slot must be filled before the reply leaves, because PPM reads the handle as soon as the
    // message arrives.
    return answer(*msgRef, COMP_PPM, kPpmJobAdded);
}

// Runs between ticks on the thread that walks the wheel, so wheelSlot is not in the list while the
// job is taken out.
int removeProviderJobReq(StackMessage** msgRef)
{
    TimerEntry** slot = msgData<ScheduleJobStopRequest>(*msgRef).handleSlot;
    if (badSlot(slot)) {
        TRACE_Line(780);
        return -1;
    }
    if (*slot && ratioListOf(*slot))
        removeProviderJob(*slot);
    else
        TRACE_Line(785);    // nothing on the wheel: answered all the same, so PPM can stop
    *slot = nullptr;
    return answer(*msgRef, COMP_PPM, kPpmJobRemoved);
}

int addConsumerJob(StackMessage** msgRef)
{
    const auto r = msgData<ScheduleJobRequest>(*msgRef);
    if (badSlot(r.handleSlot) || !r.context) {
        TRACE_Line(800);
        return -1;
    }
    releaseOccupied(r.handleSlot, 804);
    TimerEntry* e = newJob(r, &SCHED_ConsumerCheck);
    if (!e) {
        // Answered with the slot empty: CPM refuses the start and takes the IOCR out again.
        TRACE_Line(808);
        return answer(*msgRef, COMP_CPM, kCpmJobAdded);
    }
    // Order does not matter here, as each consumer job has its own start and delay.
    LIST_Append(&S.consumerJobs, &e->node);
    *r.handleSlot = e;
    return answer(*msgRef, COMP_CPM, kCpmJobAdded);
}

int removeConsumerJob(StackMessage** msgRef)
{
    TimerEntry** slot = msgData<ScheduleJobStopRequest>(*msgRef).handleSlot;
    // An empty slot or an entry already free ends without a reply, unlike the provider stop, which
    // is answered in that case too.
    if (badSlot(slot) || !*slot || !TIMER_Delete(*slot)) {
        TRACE_Line(830);
        return -1;
    }
    *slot = nullptr;
    return answer(*msgRef, COMP_CPM, kCpmJobRemoved);
}

int sendFrame(StackMessage** msgRef)
{
    const auto& r = msgData<FrameSendRequest>(*msgRef);
    // The length comes from the message, so it is checked against the array before the hardware
    // call reads that many bytes.
    if (r.frameLength > sizeof r.frame) {
        TRACE_Line(850);
        return -1;
    }
    HW_sendFrame(r.frame, r.frameLength, (*msgRef)->context2);
    return -1;
}

int sendPortFrame(StackMessage** msgRef)
{
    const auto& r = msgData<FrameSendRequest>(*msgRef);
    if (r.frameLength > sizeof r.frame) {
        TRACE_Line(860);
        return -1;
    }
    HW_sendPortFrame(r.frame, r.frameLength, r.port, (*msgRef)->context2);
    return -1;
}

// Attach and detach run as SCHEDULE services so that the object list does not change while
// SCHED_ProviderSend, called from the wheel on this same thread, walks it.
int objectsDetach(StackMessage** msgRef)
{
    auto* c = static_cast<CRepCyclic*>((*msgRef)->context2);
    ListHead* home = msgData<IoObjectsRequest>(*msgRef).objects;
    if (!c || !home) {
        TRACE_Line(880);
        return -1;
    }
    PI_ObjectsDetach(&c->objectList, home, true);
    return answer(*msgRef, COMP_STTUP, kSttupDetached);
}

int objectsAttach(StackMessage** msgRef)
{
    auto* c = static_cast<CRepCyclic*>((*msgRef)->context2);
    ListHead* objects = msgData<IoObjectsRequest>(*msgRef).objects;
    if (!c || !objects) {
        TRACE_Line(900);
        return -1;
    }
    PI_ObjectsAttach(&c->objectList, objects);
    return answer(*msgRef, COMP_STTUP, kSttupAttached);
}

// Indexed by service number: the provider start and stop requests are services 4 and 5. An entry
// put in the middle would shift the ones after it.
constexpr ServiceHandler kServices[kScheduleServices] = {
    nop, stop, timerCreateReq, timerDeleteReq, addProviderJob, removeProviderJobReq,
    addConsumerJob, removeConsumerJob, sendFrame, sendPortFrame, objectsDetach, objectsAttach,
};
constexpr TaskComponent kServed[] = {{COMP_SCHEDULE, kServices, kScheduleServices}};

// Posts a zero-filled message with the AR and the IOCR as contexts. Without a buffer nothing is
// sent and the caller is not told.
void sendToCm(CRepCyclic* c, uint32_t component, uint16_t service, uint16_t length)
{
    StackMessage* m = nullptr;
    if (!MSG_Alloc(&m))
        return;
    m->destination = component;
    m->service = service;
    m->context = c->ar;
    m->context2 = c;
    m->userRef = 0;
    m->dataLength = length;
    std::memset(m->data, 0, length);
    MSG_Send(COMP_SCHEDULE, COMP_Task(component), &m, 0);
}

} // namespace

void TIMER_MessageMode(void*, uint16_t) {}

// Zero stays zero, because a period of 0 marks a one-shot. With the 16 ms tick, 5 becomes 16 and
// 40 stays 40.
uint32_t SCHED_ClampMs(uint32_t ms) { return ms != 0 && ms < kTickMs ? kTickMs : ms; }

TimerEntry* TIMER_Create(TimerCallback callback, uint32_t delay, uint32_t period, uint16_t repeat, void* context,
                         uint32_t userWord, uint32_t component, uint16_t service, uint8_t* pendingCounter)
{
    // One hold covers both lists, so the entry is never seen half filled. This runs on the
    // caller's thread, without a message to SCHEDULE.
    CritGuard g(kCritSchedule);
    TimerEntry* e = S.initialised ? entryOf(LIST_RemoveFirst(&S.freeList)) : nullptr;
    if (!e) {
        TRACE_Line(600);
        return nullptr;
    }
    e->start = OsGetTime_ms();
    e->delay = SCHED_ClampMs(delay);
    e->period = SCHED_ClampMs(period);
    e->repeat = repeat;
    e->context = context;
    e->userWord = userWord;
    e->component = component;
    e->service = service;
    e->pendingCounter = pendingCounter;
    e->callback = callback;
    LIST_Append(&S.timerList, &e->node);
    return e;
}

// Returns 0 for null, for an unlinked entry and for one already free, so a second delete changes
// nothing unless the entry has been handed out again. It leaves the wheel's cursors alone;
// provider jobs go through removeProviderJob.
int TIMER_Delete(TimerEntry* entry)
{
    if (!entry)
        return 0;
    CritGuard g(kCritSchedule);
    if (!entry->node.owner || entry->node.owner == &S.freeList)
        return 0;
    freeLocked(entry);
    return 1;
}

void SCHED_Init()
{
    {
        CritGuard g(kCritSchedule);
        // Wipes all lists and entries at once, so handles from an earlier run are void and each
        // list head must be set up again afterwards.
        std::memset(static_cast<void*>(&S), 0, sizeof S);
        S.divider = 1;
        LIST_Init(&S.freeList);
        LIST_Init(&S.timerList);
        for (TimerEntry& e : S.entries) {
            LIST_InitNode(&e.node);
            LIST_Append(&S.freeList, &e.node);
        }
        for (RatioList& r : S.ratio)
            LIST_Init(&r.head);
        S.initialised = true;
    }
    LIST_Init(&S.consumerJobs);
}

// The wheel comes first and the messages last, so a job added in this pass is first considered in
// the next one. The queue is emptied completely, and a long queue delays the following tick.
void SCHED_Dispatch()
{
    tick();
    jobList();
    timerList();
    const uint32_t self = COMP_Task(COMP_SCHEDULE);
    StackMessage* m = nullptr;
    while (MSG_Receive(self, &m))
        TASK_Dispatch(kServed, &m);
}

void SCHED_Task(void*)
{
    TASK_SetRunning();
    const uint32_t self = TASK_Self();
    SCHED_Init();
    auto& clock = tvswitch::clockSource();
    // The first deadline is now, so the first tick runs without sleeping.
    auto deadline = clock.monotonic();
    std::printf("Using schedule-timer directly (without thread)\n");
    while (runFlag.load() == 1) {
        const auto now = clock.monotonic();
        if (deadline > now)
            clock.sleepFor(deadline - now);
        const auto grid = deadline;
        // Stepped from the previous deadline, not from the clock, so delays do not add up. If the
        // tick of 0 ends at 40, those of 16 and 32 follow at once without a sleep, and the loop
        // then waits for 48.
        deadline += std::chrono::milliseconds(kTickMs);
        const auto start = clock.monotonic();
        SCHED_Dispatch();
        // Loaded once into a local, so that clearing the observer between test and call cannot
        // lead to a null call.
        if (SchedTickObserver observe = tickObserver.load())
            observe(grid.count(), start.count(), clock.monotonic().count());
    }
    StackMessage* m = nullptr;
    // Messages that arrive after the last pass are freed without being handled, so their buffers
    // are not lost.
    while (MSG_Receive(self, &m))
        MSG_Free(&m);
    TASK_SetStopped();
    runFlag.store(1);
}

// Called by wheelSlot in the job's slot. It claims the frame by moving the state from 1 to 2,
// brings in the application's data and status, advances the cycle counter, sends, and returns the
// state to 1.
void SCHED_ProviderSend(void* cyclic, uint16_t)
{
    auto* c = static_cast<CRepCyclic*>(cyclic);
    uint16_t state = 1;
    if (!c->state.compare_exchange_strong(state, 2)) {
        if (state == 0)
            return;
        TRACE_Line(950);    // 2 or 3: a send still marked running; it goes on
    }
    if (c->frameLength < kPpmMinFrameLength || c->frameLength > kPpmFrameArea) {
        TRACE_Line(953);
        return;
    }
    // When the lock is not obtained the copy is skipped, but the frame still goes out in its slot.
    if (PND_CB_IODataLock(c->ioDataLockArg) == 1) {
        ListNode* n = LIST_First(&c->objectList);
        for (uint16_t i = 0; i < c->objectList.count && n != &c->objectList.node; ++i, n = LIST_Next(n)) {
            auto* o = reinterpret_cast<IoDataObject*>(n);
            if (PI_Copyable(o))
                o->copy(o->secondData, o->firstData, o->appLength, o->frameLength);
        }
        PND_CB_IODataUnlock(c->ioDataLockArg);
    }
    // The data status is the last byte but one: in a 64-byte frame it is byte 62, right after the
    // two counter bytes.
    uint8_t* status = c->frame + c->frameLength - 2;
    // The station bit is set or cleared after this copy, so the application's byte has no say in
    // it.
    if (c->ioxsByte)
        PND_CB_ProviderIOxSCopy(c->ioxsByte, 1, status);
    *status = static_cast<uint8_t>((*status & ~kDataStatusStationOk) | (c->stationProblem.load() ? kDataStatusStationOk : 0));
    c->dataStatus = *status;
    // Advanced before sending, so the first frame after a build carries the built counter plus one
    // step.
    PPM_NextCycleCounter(c);
    if (!HW_sendFrame(c->frame, c->frameLength, reinterpret_cast<void*>(static_cast<uintptr_t>(c->sendHandle))) &&
        !c->sendFailureReported) {
        // Set before the report and not cleared here, so repeated failures do not flood CMSU.
        c->sendFailureReported = 1;
        sendToCm(c, COMP_CMSU, kCmsuSendFailed, 0);
    }
    ++c->frameCounter;
    c->state.store(1);
}

// Runs once per supervision period and counts periods without a received frame. With a
// dataHoldFactor of 3, the first two misses return below and the third sends the report to CMIO.
void SCHED_ConsumerCheck(void* cyclic, uint16_t)
{
    auto* c = static_cast<CRepCyclic*>(cyclic);
    if (c->state.load() != 1 || !c->supervision)
        return;
    // Reads and clears in one step, so a frame arriving at this moment counts either now or at the
    // next check.
    if (c->received.exchange(0) != 0) {
        c->missCount.store(0);
        return;
    }
    const uint32_t miss = ++c->missCount;
    // Misses 1, 2 and 3 in a row count in AR counters 3, 4 and 5; longer runs add nothing more.
    if (miss <= 3)
        AR_CounterAdd(static_cast<int>(miss) + 2);
    // The miss count keeps rising while a report is outstanding, but no second one is sent.
    if (miss < c->dataHoldFactor || c->dataHoldReportState.load() != 0)
        return;
    // Never waits on the stack's only clock: without a buffer the report comes at the next check.
    StackMessage* m = nullptr;
    if (!MSG_Alloc(&m))
        return;
    m->destination = COMP_CMIO;
    m->service = kCmioDataHold;
    m->context = c->ar;
    m->context2 = c;
    m->userRef = 0;
    m->dataLength = 4;
    std::memset(m->data, 0, 4);
    // A non-zero mark makes the next check pass as if a frame had come. All three stores precede
    // the send, so CMIO cannot handle the report before they are in place.
    c->received.store(kAllOnes);
    c->dataHoldReportState.store(1);
    c->missCount.store(0);
    MSG_Send(COMP_SCHEDULE, COMP_Task(COMP_CMIO), &m, 0);
}

std::atomic<uint8_t>& SCHED_RunFlag() { return runFlag; }

void SCHED_SetTickObserver(SchedTickObserver observer) { tickObserver.store(observer); }

int SCHED_FreeEntries()
{
    CritGuard g(kCritSchedule);
    return S.initialised ? S.freeList.count : kTimerEntries;
}

int SCHED_TimerCount()
{
    CritGuard g(kCritSchedule);
    return S.initialised ? S.timerList.count : 0;
}

int SCHED_ConsumerJobCount() { return S.initialised ? S.consumerJobs.count : 0; }

// Copies at most max entries in phase order and returns how many were written.
int SCHED_RatioJobs(int list, TimerEntry** out, int max)
{
    if (!S.initialised || list < 0 || list >= kRatioLists)
        return 0;
    int n = 0;
    ListHead& h = S.ratio[list].head;
    for (ListNode* p = LIST_First(&h); p != &h.node && n < max; p = LIST_Next(p))
        out[n++] = entryOf(p);
    return n;
}

TimerEntry* SCHED_RatioCursor(int list, uint16_t* phase)
{
    if (!S.initialised || list < 0 || list >= kRatioLists)
        return nullptr;
    if (phase)
        *phase = S.ratio[list].cursorPhase;
    return S.ratio[list].cursor;
}

uint16_t SCHED_SlotCounter() { return S.slotCounter; }

// Counters are numbered from 1, so number 1 is array element 0. Numbers out of range read as 0,
// and AR_CounterAdd ignores them.
uint32_t AR_CounterGet(int number) { return number >= 1 && number <= kArCounters ? arCounters[number - 1].load() : 0; }

void AR_CounterAdd(int number)
{
    if (number >= 1 && number <= kArCounters)
        ++arCounters[number - 1];
}

void AR_CountersReset()
{
    for (auto& c : arCounters)
        c.store(0);
}
