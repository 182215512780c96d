// Task table, component-to-task map and the task loop shared by every task body with a queue.
#include "pn/Task.h"

#include "pn/LogBook.h"

#include <cstring>
#include <mutex>

// Keeps the task table and routes messages from a component number to a handler. A task is created
// stopped, runs after TASK_Resume, and then usually stays in TASK_Loop, which waits on its queue
// and passes each message to TASK_Dispatch. The component map tells senders which task serves a
// component, and the dispatcher uses it to forward what a handler leaves behind. Entry 0 of the
// table is not used, because task number 0 means no task. Slots are claimed and released under one
// lock, while lookups read the atomic fields without it.
TaskEntry TaskTable[kMaxTask + 1];
// The value is a task number, and 0 means that no task serves the component.
std::atomic<uint32_t> ComponentTaskMap[kComponents];

namespace {
std::mutex createLock;  // the main thread and the FAL task both create tasks

bool validTask(uint32_t task) { return task >= 1 && task <= kMaxTask; }
}

uint32_t COMP_Task(uint32_t component) { return component < kComponents ? ComponentTaskMap[component].load() : 0; }

void COMP_SetTask(uint32_t component, uint32_t task)
{
    if (component < kComponents)
        ComponentTaskMap[component].store(task);
}

void COMP_Clear()
{
    for (auto& e : ComponentTaskMap)
        e.store(0);
}

int TASK_Create(TaskBody entry, int priority, void* arg, uint32_t* outTask, const char* name)
{
    // Held for the whole creation, so two callers cannot claim the same free slot.
    std::lock_guard<std::mutex> g(createLock);
    uint32_t task = 0;
    for (uint32_t i = 1; i <= kMaxTask; ++i)
        if (TaskTable[i].inUse.load() == 0) {
            task = i;
            break;
        }
    if (!task) {
        TRACE_Line(408);
        return 0;
    }
    TaskEntry& t = TaskTable[task];
    t.inUse.store(1);
    t.state.store(TASK_STOPPED);
    // Written before the thread can run: it waits at its gate until resumed.
    OsThreadId id = OsCreateThread(entry, priority, arg, nullptr, name);
    if (!id) {
        // The slot is released again, so a failed thread start does not use up a table entry.
        t.inUse.store(0);
        TRACE_Line(415);
        return 0;
    }
    t.threadId.store(id);
    t.threadHandle = id;
    if (outTask)
        *outTask = task;
    // Starting at 65535 lets the first shorter cycle become the minimum.
    t.cycleMin = 65535;
    t.cycleMax = 0;
    t.cycleLast = 0;
    std::memset(t.name, 0, sizeof t.name);
    // A longer name is cut; the cleared last byte keeps it terminated.
    if (name)
        std::strncpy(t.name, name, sizeof t.name - 1);
    return 1;
}

int TASK_Resume(uint32_t task)
{
    if (!validTask(task) || !TaskTable[task].inUse.load()) {
        TRACE_Line(81);
        return 0;
    }
    // Stored before the thread is let go, since the other order could overwrite the TASK_RUNNING
    // that the thread sets for itself.
    TaskTable[task].state.store(TASK_RESUMED);
    if (!OsResumeThread(TaskTable[task].threadId.load())) {
        TRACE_Line(81);
        return 0;
    }
    return 1;
}

// Finds the caller by its thread id and returns 0 for a thread that is not in the table.
uint32_t TASK_Self()
{
    const OsThreadId self = OsGetThreadId();
    for (uint32_t i = 1; i <= kMaxTask; ++i)
        if (TaskTable[i].inUse.load() && TaskTable[i].threadId.load() == self)
            return i;
    return 0;
}

int TASK_SetRunning()
{
    if (uint32_t t = TASK_Self())
        TaskTable[t].state.store(TASK_RUNNING);
    return 1;
}

int TASK_SetStopped()
{
    if (uint32_t t = TASK_Self())
        TaskTable[t].state.store(TASK_STOPPED);
    return 1;
}

int TASK_Delete(uint32_t task)
{
    if (!validTask(task))
        return 1;
    std::lock_guard<std::mutex> g(createLock);
    TaskEntry& t = TaskTable[task];
    OsDeleteThread(t.threadId.load());
    t.threadHandle = 0;
    t.threadId.store(0);
    std::memset(t.name, 0, sizeof t.name);
    t.cycleLast = 0;
    t.cycleMin = 0;
    t.cycleMax = 0;
    // Cleared last, so a lookup that sees the slot as free finds the thread id already reset.
    t.inUse.store(0);
    return 1;
}

void TASK_CycleStat(uint32_t task)
{
    if (!validTask(task))
        return;
    TaskEntry& t = TaskTable[task];
    const uint32_t now = OsGetTime_ms();
    // With the last start at 1000 and now at 1012, the cycle is 12 ms. In TASK_Loop this includes
    // the time spent waiting for a message.
    t.cycleLast = now - t.cycleStart;
    t.cycleStart = now;
    if (t.cycleLast < t.cycleMin)
        t.cycleMin = t.cycleLast;
    if (t.cycleLast > t.cycleMax)
        t.cycleMax = t.cycleLast;
}

// Restarts only the maximum; the minimum and the last cycle are kept.
void TASK_CycleStatReset(uint32_t task)
{
    if (validTask(task))
        TaskTable[task].cycleMax = 0;
}

int TASK_InUse(uint32_t task) { return validTask(task) ? TaskTable[task].inUse.load() : 0; }

int TASK_Dispatch(std::span<const TaskComponent> components, StackMessage** msgRef)
{
    if (!msgRef || !*msgRef)
        return -1;
    // Saved first, because the handler may rewrite the destination or take the message away, and
    // the number is still needed as the sender.
    const uint32_t handledBy = (*msgRef)->destination;
    int result = -1;
    for (const TaskComponent& c : components) {
        if (c.component != handledBy)
            continue;
        // A service beyond the table is traced if the component has a trace number; an empty slot
        // inside the table is passed over silently.
        if (c.handlers && (*msgRef)->service < c.size && c.handlers[(*msgRef)->service])
            result = c.handlers[(*msgRef)->service](msgRef);
        else if ((*msgRef)->service >= c.size && c.unknownTrace)
            TRACE_Line(c.unknownTrace);
        break;
    }
    // A handler that leaves a message in msgRef and does not return -1 wants it sent on, to
    // whatever destination the message now holds.
    if (result != -1 && *msgRef) {
        MSG_Send(handledBy, COMP_Task((*msgRef)->destination), msgRef, 0);
        result = 0;
    }
    // Consumed, unserved or refused: a message still held is freed here.
    if (*msgRef)
        MSG_Free(msgRef);
    return result;
}

// Must run on the task's own thread, since it finds its queue through TASK_Self. The run flag is
// read between messages, so clearing it takes effect once the current wait has returned.
void TASK_Loop(std::span<const TaskComponent> components, uint16_t* run, bool drain)
{
    TASK_SetRunning();
    const uint32_t self = TASK_Self();
    StackMessage* msg = nullptr;
    if (!self || !TaskTable[self].event) {
        TRACE_Line(463);    // no task or no queue: nothing to wait on
        TASK_SetStopped();
        return;
    }
    while (std::atomic_ref<uint16_t>(*run).load()) {
        if (MSG_ReceiveWait(self, &msg) && msg)
            TASK_Dispatch(components, &msg);
        TASK_CycleStat(self);
    }
    // With drain set, messages still queued are freed without being handled.
    if (drain)
        while (MSG_Receive(self, &msg))
            MSG_Free(&msg);
    TASK_SetStopped();
}
