// Task table (entries 1 to 20), the component-to-task map and the one task loop every task body
// with a queue runs: receive, dispatch through the component's service table, forward or free.
// Tasks are created suspended and resumed later, so no body runs before the queues it sends to exist.
// Entries are created (main thread, FAL task) and deleted (a body at its end) under one create
// lock; TASK_Self, state and the map are atomics read without it; cycle statistics are the task's own.
#pragma once

#include "pn/Os.h"
#include "pn/PoolList.h"
#include "pn/StackMessage.h"

#include <atomic>
#include <cstdint>
#include <span>

inline constexpr uint32_t kComponents = 37;
inline constexpr uint32_t kComponentStackUser = 3; // sender id of the user interface; no task

enum Component : uint32_t {
    COMP_FAL = 1, COMP_CMDEV = 2, COMP_RPC = 4, COMP_CPM = 5, COMP_PPM = 6, COMP_DCP = 7, COMP_ALM = 8,
    COMP_LMPM = 10, COMP_FALM = 11, COMP_SCHEDULE = 13, COMP_STTUP = 14, COMP_ADDIN = 15, COMP_ADDIN2 = 16,
    COMP_LLDP = 17, COMP_CMRPC = 19, COMP_CMPBE = 20, COMP_CMRDR = 21, COMP_CMWRR = 22, COMP_CMDEVDA = 23,
    COMP_CMSU = 24, COMP_CMINA = 25, COMP_CMIO = 26, COMP_CMDMC = 27, COMP_CMSM = 28, COMP_SNMP = 30,
};

enum TaskState : uint32_t { TASK_STOPPED = 0, TASK_RESUMED = 1, TASK_RUNNING = 2 };

struct TaskEntry {
    std::atomic<uint32_t> state;
    PoolList queue;
    OsCriticalSection queueLock;
    OsSemaphore event;                  // one signal per queued message
    std::atomic<OsThreadId> threadId;
    OsThreadId threadHandle;
    char name[32];                      // terminated when shorter than 32
    uint32_t cycleStart;
    uint32_t cycleLast;
    uint32_t cycleMin;
    uint32_t cycleMax;
    std::atomic<uint16_t> inUse;
};

// Entry 0 is never used.
extern TaskEntry TaskTable[kMaxTask + 1];
// Task number serving each component, 0 for none.
extern std::atomic<uint32_t> ComponentTaskMap[kComponents];

// The map entry, 0 for an id outside the map.
uint32_t COMP_Task(uint32_t component);
void COMP_SetTask(uint32_t component, uint32_t task);
void COMP_Clear();

using TaskBody = OsThreadFunc;

// Takes the first free entry and creates its thread suspended. On failure the entry is freed.
// Result: 1 with *outTask, or 0 (408 table full, 415 thread not created).
int TASK_Create(TaskBody entry, int priority, void* arg, uint32_t* outTask, const char* name);
// State 1, then releases the thread. Result: 1, or 0 (trace 81).
int TASK_Resume(uint32_t task);
// Entry of the calling thread, 0 when no task owns it.
uint32_t TASK_Self();
int TASK_SetRunning();
int TASK_SetStopped();
// End of a body that may be created again: frees the entry; state, queue, lock and event stay.
int TASK_Delete(uint32_t task);
void TASK_CycleStat(uint32_t task);
void TASK_CycleStatReset(uint32_t task);
int TASK_InUse(uint32_t task);

// A handler gets the address of the message pointer. -1: consumed (the loop frees a message still
// held); 0: forward, rewritten in place for a new destination.
using ServiceHandler = int (*)(StackMessage** msgRef);

// One component a task serves; handlers none for a component without a table.
struct TaskComponent {
    uint32_t component;
    const ServiceHandler* handlers;
    uint16_t size;
    uint32_t unknownTrace = 0;  // traced for a service code at or beyond size (0: freed silently)
};

// Runs one received message through its destination's table, then forwards or frees it; a refused
// forward is freed. Result: the handler's result (-1 when no handler ran).
int TASK_Dispatch(std::span<const TaskComponent> components, StackMessage** msgRef);
// The task loop: running, dispatch every message while *run is non-zero (one cycle statistic per
// pass; *run is read atomically), then with drain free what is still queued, and stopped. Does not delete the entry.
void TASK_Loop(std::span<const TaskComponent> components, uint16_t* run, bool drain);
