// Message timers and the requests other tasks hand to the SCHEDULE task.
#include "pn/ScheduleRequests.h"

#include "pn/CRep.h"
#include "pn/LogBook.h"
#include "pn/Schedule.h"
#include "pn/Task.h"

#include <cstring>

namespace {

bool haveMessage(StackMessage** msgRef) { return msgRef && *msgRef; }

// Only the destination, service and length change; the context fields stay as the caller had them.
void rewrite(StackMessage* m, uint16_t service, uint16_t length)
{
    m->destination = COMP_SCHEDULE;
    m->service = service;
    m->dataLength = length;
}

// The delay equals the period, so a consumer's first check comes one full period after the start.
// SCHEDULE writes the handle straight into c, so c must live until the reply is in.
ScheduleJobRequest jobRequest(CRepCyclic* c, uint32_t period)
{
    ScheduleJobRequest r{};
    r.delay = period;
    r.period = period;
    r.requestSequence = c->requestSequence;
    r.cyclic = c;
    r.context = c;
    r.handleSlot = &c->jobHandle;
    // Neither wheelSlot nor jobList reads the repeat count, so this value does not limit how often
    // the job runs.
    r.repeat = c->frameLength;
    return r;
}

int stopRequest(CRepCyclic* c, StackMessage** msgRef, uint16_t service, uint32_t noIocr, uint32_t noJob)
{
    if (!c || !haveMessage(msgRef)) {
        TRACE_Line(noIocr);
        return -1;
    }
    if (!c->jobHandle) {
        TRACE_Line(noJob);
        return -1;
    }
    // Passes the address of the handle, not the entry, so that SCHEDULE can empty it when the job
    // is gone.
    msgData<ScheduleJobStopRequest>(*msgRef) = ScheduleJobStopRequest{&c->jobHandle, c, c->requestSequence};
    rewrite(*msgRef, service, kScheduleJobStopLength);
    return 0;
}

// Returns 0 on failure and otherwise the result of MSG_Send, unlike the job requests, where 0
// means success. The frame is copied into the message, so the caller may reuse its buffer on
// return.
int frameRequest(const uint8_t* frame, uint16_t length, uint32_t port, void* context2, uint32_t sender,
                 uint16_t service, uint32_t noFrame, uint32_t noBuffer)
{
    if (!frame) {
        TRACE_Line(noFrame);
        return 0;
    }
    if (length > sizeof FrameSendRequest::frame) {
        TRACE_Line(noFrame + 1);
        return 0;
    }
    StackMessage* m = nullptr;
    if (!MSG_Alloc(&m)) {
        TRACE_Line(noBuffer);
        return 0;
    }
    auto& r = msgData<FrameSendRequest>(m);
    r.reserved = 0;
    r.port = port;
    r.frameLength = length;
    std::memcpy(r.frame, frame, length);
    rewrite(m, service, kFrameSendRequestLength);
    m->context2 = context2;
    return MSG_Send(sender, COMP_Task(COMP_SCHEDULE), &m, 0);
}

} // namespace

// One unit is 31.25 microseconds: 32 gives 1000, and 1 gives 31, as the fraction is cut off.
uint32_t SCHED_CycleUs(uint16_t sendClockFactor) { return uint32_t(sendClockFactor) * 3125 / 100; }

// Creates the timer directly on the caller's thread. When no entry is free, ref is set to null and
// the result is 0.
int TIMER_Start(TimerEntry** ref, uint32_t delay, uint32_t period, uint16_t repeat, void* context, uint32_t userWord,
                uint16_t service, uint32_t component, uint8_t* pendingCounter)
{
    TimerEntry* e =
        TIMER_Create(kTimerMessageMode, delay, period, repeat, context, userWord, component, service, pendingCounter);
    if (ref)
        *ref = e;
    return e ? 1 : 0;
}

// The result is 1 even when there was no timer, so callers can stop without checking first.
int TIMER_Stop(TimerEntry** ref)
{
    if (ref) {
        TIMER_Delete(*ref);
        *ref = nullptr;
    }
    return 1;
}

int SCHED_ReqProviderJobStart(CRepCyclic* c, StackMessage** msgRef)
{
    if (!c || !haveMessage(msgRef)) {
        TRACE_Line(114);
        return -1;
    }
    if (c->jobHandle) {
        TRACE_Line(122);
        return -1;
    }
    // Turns a phase counted from 1 into one counted from 0: with a ratio of 4, phase 3 becomes 2.
    // Zero or a phase above the ratio becomes 0.
    c->phase = c->phase != 0 && c->phase <= c->reductionRatio ? static_cast<uint16_t>(c->phase - 1) : 0;
    // The period goes out in microseconds here, and addProviderJob divides it by 1000; the
    // consumer request below uses milliseconds.
    ScheduleJobRequest r = jobRequest(c, SCHED_CycleUs(c->sendClockFactor));
    r.phase = c->phase;
    r.reductionRatio = c->reductionRatio;
    msgData<ScheduleJobRequest>(*msgRef) = r;
    rewrite(*msgRef, SCHED_SVC_ADD_PROVIDER, kScheduleJobRequestLength);
    return 0;
}

int SCHED_ReqProviderJobStop(CRepCyclic* c, StackMessage** msgRef)
{
    return stopRequest(c, msgRef, SCHED_SVC_REMOVE_PROVIDER, 176, 184);
}

int SCHED_ReqConsumerJobStart(CRepCyclic* c, StackMessage** msgRef)
{
    if (!c || !haveMessage(msgRef)) {
        TRACE_Line(214);
        return -1;
    }
    if (c->jobHandle) {
        TRACE_Line(222);
        return -1;
    }
    // A ratio of 32 with a clock factor of 32 gives 32 ms. A result of 1 ms is raised to one tick
    // by SCHED_ClampMs when the job is made.
    c->supervisionPeriod = uint32_t(c->reductionRatio) * SCHED_CycleUs(c->sendClockFactor) / 1000;
    msgData<ScheduleJobRequest>(*msgRef) = jobRequest(c, c->supervisionPeriod);
    rewrite(*msgRef, SCHED_SVC_ADD_CONSUMER, kScheduleJobRequestLength);
    return 0;
}

int SCHED_ReqConsumerJobStop(CRepCyclic* c, StackMessage** msgRef)
{
    return stopRequest(c, msgRef, SCHED_SVC_REMOVE_CONSUMER, 269, 277);
}

int SCHED_ReqSendFrame(const uint8_t* frame, uint16_t length, void* context2, uint32_t sender)
{
    return frameRequest(frame, length, 0, context2, sender, SCHED_SVC_SEND_FRAME, 305, 320);
}

int SCHED_ReqSendPortFrame(const uint8_t* frame, uint16_t length, uint32_t port, void* context2, uint32_t sender)
{
    return frameRequest(frame, length, port, context2, sender, SCHED_SVC_SEND_PORT_FRAME, 340, 355);
}
