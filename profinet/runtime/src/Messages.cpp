// The message pool and task queues. A queued message is signalled once on its task's event, and
// every message taken consumes one signal, so the event count equals the queue length.
#include "pn/StackMessage.h"

#include "pn/CriticalSections.h"
#include "pn/LogBook.h"
#include "pn/Os.h"
#include "pn/Task.h"

#include <atomic>

namespace {
// Moves fixed-size message buffers between tasks. A buffer is taken by MSG_Alloc or MSG_AllocWait,
// put on a task's queue by MSG_Send, taken off by MSG_Receive or MSG_ReceiveWait and given back by
// MSG_Free. The pool has its own critical section, while a queue is guarded by the lock in its
// TaskTable entry. MSG_PoolInit must run before the first allocation, and MSG_QueueCreate before
// messages can be sent to a task.
PoolList pool;
bool poolCreated = false;
std::atomic<uint16_t> freeCount{0};    // mirrors pool.count for lock-free reads
std::atomic<uint32_t> unknownServices{0};

// Task 0 is not accepted, so valid indexes into TaskTable run from 1 to kMaxTask inclusive.
bool validTask(uint32_t task) { return task >= 1 && task <= kMaxTask; }
}

int MSG_PoolInit()
{
    if (poolCreated)
        return 1;
    if (!POOL_Create(&pool, kMsgPoolBuffers, sizeof(StackMessage)))
        return 0;
    for (uint16_t i = 0; i < kMsgPoolBuffers; ++i) {
        auto* m = static_cast<StackMessage*>(pool.elements[i]);
        m->tag[0] = 2;
        m->tag[1] = 1;
        m->bufferSize = sizeof(StackMessage);
    }
    poolCreated = true;
    freeCount.store(pool.count);
    return 1;
}

int MSG_Alloc(StackMessage** out)
{
    if (!out)
        return 0;
    CritGuard g(kCritMessagePool);
    if (pool.count == 0) {
        TRACE_Line(136);
        return 0;
    }
    if (!POOL_Get(&pool, out, 137)) {
        TRACE_Line(143);
        return 0;
    }
    freeCount.store(pool.count);
    return 1;
}

int MSG_AllocWait(StackMessage** out)
{
    if (!out)
        return 0;
    uint32_t misses = 0;
    for (;;) {
        {
            CritGuard g(kCritMessagePool);
            if (pool.count != 0 && POOL_Get(&pool, out, 190)) {
                freeCount.store(pool.count);
                (*out)->dataLength = 0;
                return 1;
            }
        }
        // One trace for every 1,000,001 misses; at 10 ms each that is about 10,000 seconds, or 2.8
        // hours, of waiting.
        if (++misses == 1'000'001) {
            TRACE_Line(221);
            misses = 0;
        }
        // The sleep lies outside the guard's scope, so that other tasks can free a message in the
        // meantime.
        OsWait_ms(10);
    }
}

int MSG_Free(StackMessage** msgRef)
{
    if (!msgRef || !*msgRef)
        return 0;
    {
        CritGuard g(kCritMessagePool);
        POOL_PutFirst(&pool, *msgRef, 260);
        freeCount.store(pool.count);
    }
    *msgRef = nullptr;
    return 1;
}

uint16_t MSG_FreeCount() { return freeCount.load(); }

int MSG_Send(uint32_t, uint32_t task, StackMessage** msgRef, int atHead)
{
    if (!validTask(task)) {
        TRACE_Line(323);
        return 0;
    }
    if (!msgRef || !*msgRef) {
        TRACE_Line(329);
        return 0;
    }
    (*msgRef)->senderTask = TASK_Self();
    // From here on the caller loses the message whatever the result: it is queued or freed, and
    // *msgRef becomes null. When one of the checks above fails, a message passed in still belongs
    // to the caller.
    TaskEntry& t = TaskTable[task];
    int ok = 0;
    if (!t.queueLock || !t.event) {
        TRACE_Line(340);    // a task without a queue
    } else {
        OsEnterCriticalSection(&t.queueLock);
        ok = atHead == 1 ? POOL_PutFirst(&t.queue, *msgRef, 369) : POOL_PutLast(&t.queue, *msgRef, 364);
        // The signal is set under the same lock as the insertion, so MSG_Receive cannot take the
        // message before its signal exists.
        if (ok)
            OsSetEvent(t.event);
        OsLeaveCriticalSection(&t.queueLock);
    }
    // A refused message would belong to no list: it goes back to the pool.
    if (!ok)
        MSG_Free(msgRef);
    *msgRef = nullptr;
    return ok;
}

int MSG_Receive(uint32_t task, StackMessage** out)
{
    if (!validTask(task)) {
        TRACE_Line(408);
        return 0;
    }
    if (!out) {
        TRACE_Line(414);
        return 0;
    }
    TaskEntry& t = TaskTable[task];
    if (!t.queueLock)
        return 0;
    OsEnterCriticalSection(&t.queueLock);
    int ok = POOL_Get(&t.queue, out, 426);
    // Uses up the signal of the message just taken; otherwise a later MSG_ReceiveWait would wake
    // to an empty queue.
    if (ok)
        OsTryWaitForEvent(t.event);
    OsLeaveCriticalSection(&t.queueLock);
    return ok;
}

int MSG_ReceiveWait(uint32_t task, StackMessage** out)
{
    if (!validTask(task)) {
        TRACE_Line(463);
        return 0;
    }
    if (!out) {
        TRACE_Line(468);
        return 0;
    }
    TaskEntry& t = TaskTable[task];
    // This wait already uses up the signal, so none is taken below. If another receiver gets the
    // message before the lock is entered, the queue may be empty and the call returns 0.
    if (!OsWaitForEvent(t.event, -1))
        return 0;
    OsEnterCriticalSection(&t.queueLock);
    int ok = POOL_Get(&t.queue, out, 486);
    if (!ok)
        TRACE_Line(485);
    OsLeaveCriticalSection(&t.queueLock);
    return ok;
}

int MSG_QueueCreate(uint32_t task)
{
    if (!validTask(task)) {
        TRACE_Line(522);
        return 0;
    }
    TaskEntry& t = TaskTable[task];
    // A reused entry keeps its event and lock; only what is missing gets created.
    if (!t.event)
        t.event = OsCreateEvent(0, 0, "event");
    if (!t.queueLock)
        OsInitializeCriticalSection(&t.queueLock);
    if (!t.event || !t.queueLock) {
        TRACE_Line(241);
        return 0;
    }
    // A queue made anew for a reused entry may still hold messages of its last task: they go
    // back to the pool, outside the queue lock so that no path nests section 1 inside it.
    StackMessage* left[kMsgPoolBuffers];
    uint16_t n = 0;
    OsEnterCriticalSection(&t.queueLock);
    // The array is large enough for every message of the pool.
    while (n < kMsgPoolBuffers && POOL_Get(&t.queue, &left[n], 530))
            ++n;
    // Leftover signals are drained under the lock as well, so that the new queue starts with a
    // count of zero to match its zero messages.
    while (sem_trywait(t.event) == 0) {
    }
    POOL_InitQueue(&t.queue, kMsgPoolBuffers, sizeof(StackMessage));
    OsLeaveCriticalSection(&t.queueLock);
    for (uint16_t i = 0; i < n; ++i)
        MSG_Free(&left[i]);
    return 1;
}

int MSG_UnknownService(StackMessage**)
{
    // The message is neither touched nor freed; it stays with the caller, who gets -1.
    TRACE_Line(572);
    ++unknownServices;
    return -1;
}

uint32_t MSG_UnknownServiceCount() { return unknownServices.load(); }
