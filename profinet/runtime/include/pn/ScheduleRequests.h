// Requests to the SCHEDULE task (component 13) and their builders: the message timers behind
// TIMER_Start/TIMER_Stop, the provider and consumer job requests an IOCR's start and stop
// callbacks make, and frame sends. The builders run on the PPM and CPM tasks (jobs) or any task
// (frames, timers) and hand the work over by message; they never touch SCHEDULE's lists.
#pragma once

#include "pn/StackMessage.h"
#include "pn/TimerEntry.h"

#include <cstdint>

struct CRepCyclic;
struct ListHead;

enum ScheduleService : uint16_t {
    SCHED_SVC_NOP = 0,
    SCHED_SVC_STOP = 1,
    SCHED_SVC_TIMER_CREATE = 2,
    SCHED_SVC_TIMER_DELETE = 3,
    SCHED_SVC_ADD_PROVIDER = 4,
    SCHED_SVC_REMOVE_PROVIDER = 5,
    SCHED_SVC_ADD_CONSUMER = 6,
    SCHED_SVC_REMOVE_CONSUMER = 7,
    SCHED_SVC_SEND_FRAME = 8,
    SCHED_SVC_SEND_PORT_FRAME = 9,
    SCHED_SVC_OBJECTS_DETACH = 10,
    SCHED_SVC_OBJECTS_ATTACH = 11,
};
inline constexpr uint16_t kScheduleServices = 12;

// Data of an expiry message in message mode (length 16).
struct TimerExpiryData {
    void* context;
    uint16_t reason;            // TimerReason
    TimerEntry* entry;
    uint32_t userWord;
};

// Service 2: a message timer, its entry (or none) stored in *handleSlot.
struct TimerCreateRequest {
    uint32_t component;
    uint32_t delay;             // ms
    uint32_t period;            // ms
    uint32_t reserved[2];
    void* context;
    uint32_t userWord;
    uint8_t* pendingCounter;
    TimerEntry** handleSlot;
    uint16_t service;
    uint16_t repeat;
};

// Service 3: deletes the timer in *handleSlot and clears the slot.
struct TimerDeleteRequest {
    TimerEntry** handleSlot;
};

// Services 4 (provider, periods in us) and 6 (consumer, supervision period in ms); length 44.
struct ScheduleJobRequest {
    uint32_t component;         // 0
    uint32_t delay;
    uint32_t period;
    uint32_t requestSequence;   // compared by PPM/CPM when the answer comes back
    CRepCyclic* cyclic;
    CRepCyclic* context;        // the cyclic part again: the job callback's context
    uint32_t reserved[2];
    TimerEntry** handleSlot;    // the IOCR's job handle word
    uint16_t service;           // 0
    uint16_t repeat;            // the frame length; not used by jobs
    uint16_t phase;             // provider: 0-based
    uint16_t reductionRatio;    // provider
};
inline constexpr uint16_t kScheduleJobRequestLength = 44;

// Services 5 and 7; length 12.
struct ScheduleJobStopRequest {
    TimerEntry** handleSlot;
    CRepCyclic* cyclic;
    uint32_t requestSequence;
};
inline constexpr uint16_t kScheduleJobStopLength = 12;

// Services 8 and 9: the frame is copied into the message; context2 carries the caller's context.
struct FrameSendRequest {
    uint32_t reserved;
    uint32_t port;              // service 9: front-panel port number
    uint16_t frameLength;
    uint8_t frame[kMsgDataSize - 12];
};
inline constexpr uint16_t kFrameSendRequestLength = 12;

// Services 10 and 11 (SCHEDULE and CPM): context2 = the cyclic part; the first bytes are STTUP's.
struct IoObjectsRequest {
    uint32_t sttupWords[6];
    ListHead* objects;
};

// Message timer through TIMER_Create: delay and period in ms, the expiry message to component
// and service. *ref = the entry, none when no entry is free. Any task. Result: 1 with an entry,
// 0 without.
int TIMER_Start(TimerEntry** ref, uint32_t delay, uint32_t period, uint16_t repeat, void* context, uint32_t userWord,
                uint16_t service, uint32_t component, uint8_t* pendingCounter);
// TIMER_Delete of *ref, then *ref = none. Result: 1.
int TIMER_Stop(TimerEntry** ref);

// Start and stop callbacks of an IOCR: rewrite *msgRef in place as SCHEDULE service 4/5/6/7.
// Result: 0 (forward to SCHEDULE), or -1 when c is none (114/176/214/269) or a job is already
// registered (122/222) or none is (184/277).
int SCHED_ReqProviderJobStart(CRepCyclic* c, StackMessage** msgRef);
int SCHED_ReqProviderJobStop(CRepCyclic* c, StackMessage** msgRef);
int SCHED_ReqConsumerJobStart(CRepCyclic* c, StackMessage** msgRef);
int SCHED_ReqConsumerJobStop(CRepCyclic* c, StackMessage** msgRef);

// A new buffer (without waiting) with a copy of the frame, queued to SCHEDULE service 8 (to the
// switch's own forwarding) or 9 (out of front-panel port `port`). Any task. Result: 1 when queued;
// 0 for no frame (305/340), a frame above the request's room (306/341) or no buffer (320/355).
int SCHED_ReqSendFrame(const uint8_t* frame, uint16_t length, void* context2, uint32_t sender);
int SCHED_ReqSendPortFrame(const uint8_t* frame, uint16_t length, uint32_t port, void* context2, uint32_t sender);

// Provider cycle in us: send clock factor x 31.25 us, integer.
uint32_t SCHED_CycleUs(uint16_t sendClockFactor);
