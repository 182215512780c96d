// The provider machine: frame build, activation and deactivation through the SCHEDULE job,
// and the answers to CMSU and STTUP.
#include "pn/Provider.h"

#include "CyclicMessages.h"

#include "pn/CRep.h"
#include "pn/LogBook.h"
#include "pn/ScheduleRequests.h"
#include "pn/Task.h"
#include "tvSwitch/ByteCursor.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

constexpr uint16_t kCmsuProviderStarted = 16;
constexpr uint16_t kCmsuProviderRefused = 17;
constexpr uint16_t kCmsuProviderStopped = 18;
constexpr uint16_t kSttupInputDataRefused = 24;
constexpr uint16_t kSttupIocsRefused = 26;

// Held as a plain integer because PPM_RunFlag and TASK_Loop hand it around by reference and
// address. Code here that writes it goes through atomic_ref, so a stop posted during the loop is
// no data race on this side.
uint16_t runFlag = 1;

using pn::cyclic::iocrOf;
using pn::cyclic::toCmsu;

int refuse(StackMessage* m, uint16_t service, uint32_t userRef, Arep* ar, void* context2, uint32_t line)
{
    return pn::cyclic::refuse(m, service, userRef, ar, context2, kPpmRefusal, line);
}

int nop(StackMessage**) { return -1; }

// Builds the frame, then lets providerStart turn the same message into a request to SCHEDULE.
// Returning 0 there means CMSU has no answer yet: it comes from jobAdded once SCHEDULE has
// replied. Until then the state stays idle and SCHED_ProviderSend returns without sending.
int activate(StackMessage** msgRef)
{
    StackMessage* m = *msgRef;
    CRepCyclic* c = iocrOf(m, 1010);
    if (!c)
        return -1;
    const uint16_t state = c->state.load();
    // PPM_BuildFrame clears the frame buffer and sets the state to idle, so it must not run while
    // the job is sending from that buffer.
    if (state == PPM_RUNNING || state == PPM_SENDING)
        return refuse(m, kCmsuProviderRefused, c->savedUserRef, c->ar, c, 1014);
    if (state > PPM_REMOVED_WHILE_SENDING)
        TRACE_Line(1017);
    if (!PPM_BuildFrame(c))
        return refuse(m, kCmsuProviderRefused, c->savedUserRef, c->ar, c, 1019);
    if (!c->providerStart) {
        TRACE_Line(1022);
        return toCmsu(m, kCmsuProviderRefused, 0, nullptr, nullptr);
    }
    // Raised before providerStart, because the request carries the new number and jobAdded
    // compares it. If the count goes from 4 to 5, a late reply still holding 4 is dropped.
    ++c->requestSequence;
    if (c->providerStart(c, msgRef) == 0)
        return 0;       // now SCHEDULE service 4
    TRACE_Line(1027);
    return toCmsu(*msgRef, kCmsuProviderRefused, c->savedUserRef, c->ar, nullptr);
}

// SCHEDULE replies by forwarding the request message, so the data is still readable as a
// ScheduleJobRequest. The result is not in the message: SCHEDULE has written it into c->jobHandle
// through the slot address it was given.
int jobAdded(StackMessage** msgRef)
{
    StackMessage* m = *msgRef;
    CRepCyclic* c = iocrOf(m, 1040);
    if (!c || msgData<ScheduleJobRequest>(m).requestSequence != c->requestSequence) {
        TRACE_Line(1042);
        return -1;
    }
    const uint32_t userRef = c->savedUserRef;
    c->savedUserRef = 0;
    if (!c->jobHandle)      // SCHEDULE had no free entry: the provider stays idle
        return refuse(m, kCmsuProviderRefused, userRef, c->ar, c, 1046);
    uint16_t expected = PPM_IDLE;
    // The job may already be on the wheel, but its sends return early while the state is idle.
    // This exchange is what lets frames out. On failure it leaves the state it found in expected,
    // which the branches below use without a second load.
    if (!c->state.compare_exchange_strong(expected, PPM_RUNNING)) {
        if (expected == PPM_REMOVED_WHILE_SENDING)
            c->state.store(PPM_SENDING);
        else
            TRACE_Line(1052);
    }
    return toCmsu(m, kCmsuProviderStarted, userRef, c->ar, c);
}

// Ends in a stopped answer to CMSU in each case where the IOCR is found: at once when there is no
// job to remove, otherwise from jobRemoved after SCHEDULE has taken the job off the wheel.
int deactivate(StackMessage** msgRef)
{
    StackMessage* m = *msgRef;
    // Copied before providerStop gets the message, so the answer at the end still carries the
    // caller's own values.
    void* const context = m->context;
    void* const context2 = m->context2;
    const uint32_t userRef = m->userRef;
    CRepCyclic* c = iocrOf(m, 1060);
    if (!c)
        return -1;
    if (c->providerStop) {
        const uint16_t state = c->state.load();
        if (state == PPM_IDLE)
            return toCmsu(m, kCmsuProviderStopped, userRef, context, context2);
        if (state == PPM_REMOVED_WHILE_SENDING) {
            toCmsu(m, kCmsuProviderStopped, userRef, context, context2);
            PNIO_SetStatus(m, c->ar, kPpmRefusal[0], kPpmRefusal[1], kPpmRefusal[2], kPpmRefusal[3], 1068);
            return 0;
        }
        // Also outdates a start reply still under way: if the start used 5 and this makes it 6,
        // jobAdded ignores the reply with 5.
        ++c->requestSequence;
        c->savedUserRef = userRef;
        if (c->providerStop(c, msgRef) == 0)
            return 0;   // now SCHEDULE service 5
    }
    // Reached when there is no providerStop or it did not accept. No reply from SCHEDULE will
    // follow, so the saved reference is cleared and CMSU is answered here.
    c->savedUserRef = 0;
    return toCmsu(*msgRef, kCmsuProviderStopped, userRef, context, context2);
}

int jobRemoved(StackMessage** msgRef)
{
    StackMessage* m = *msgRef;
    CRepCyclic* c = iocrOf(m, 1080);
    if (!c || msgData<ScheduleJobStopRequest>(m).requestSequence != c->requestSequence) {
        TRACE_Line(1082);
        return -1;
    }
    uint16_t expected = PPM_RUNNING;
    if (!c->state.compare_exchange_strong(expected, PPM_IDLE)) {
        // A send in progress cannot be set to idle under its feet, so the removal is only marked.
        if (expected == PPM_SENDING)
            c->state.store(PPM_REMOVED_WHILE_SENDING);
        else
            TRACE_Line(1088);
    }
    c->jobHandle = nullptr;
    const uint32_t userRef = c->savedUserRef;
    c->savedUserRef = 0;
    return toCmsu(m, kCmsuProviderStopped, userRef, c->ar, c);
}

// Both STTUP set requests are refused whatever they contain. A request without an IOCR is still
// answered, with a null AR.
int sttupRefusal(StackMessage** msgRef, uint16_t service, uint32_t line)
{
    StackMessage* m = *msgRef;
    const PpmSttupRequest r = msgData<PpmSttupRequest>(m);
    Arep* ar = r.cyclic ? r.cyclic->ar : nullptr;
    MSG_Forward(m, COMP_STTUP, service, r.userRef, ar, r.cyclic);
    PNIO_SetStatus(m, ar, kPpmRefusal[0], kPpmRefusal[1], kPpmRefusal[2], kPpmRefusal[3], line);
    return 0;
}

int inputDataSet(StackMessage** msgRef) { return sttupRefusal(msgRef, kSttupInputDataRefused, 1100); }

int iocsSet(StackMessage** msgRef) { return sttupRefusal(msgRef, kSttupIocsRefused, 1104); }

int stop(StackMessage**)
{
    std::atomic_ref<uint16_t>(runFlag).store(0);
    return -1;
}

// The byte takes effect at the next SCHED_ProviderSend: non-zero sets kDataStatusStationOk in the
// frame's status, zero clears it.
int stationProblemSet(StackMessage** msgRef)
{
    if (CRepCyclic* c = iocrOf(*msgRef, 1120))
        c->stationProblem.store((*msgRef)->data[0]);
    return -1;
}

// Indexed by service number, so the order must not change: SCHEDULE replies with 7 and 8, which
// are jobAdded and jobRemoved here.
constexpr ServiceHandler kServices[kPpmServices] = {
    nop, activate, deactivate, inputDataSet, iocsSet, nop, stop, jobAdded, jobRemoved, stationProblemSet,
};
constexpr TaskComponent kServed[] = {{COMP_PPM, kServices, kPpmServices, 1130}};

} // namespace

void PPM_Task(void*)
{
    TASK_Loop(kServed, &runFlag, true);
    // Set again after the loop ends, so that the task can be started once more.
    std::atomic_ref<uint16_t>(runFlag).store(1);
}

int PPM_Handle(StackMessage** msgRef) { return TASK_Dispatch(kServed, msgRef); }

uint16_t& PPM_RunFlag() { return runFlag; }

// Lays out a 20-byte header, n data bytes, then cycle counter, data status and transfer status.
// With n = 40 the counter lies at offset 60 and the frame is 64 bytes long. Returns 1 when built
// and 0 when refused; both refusals come before the buffer or the state is touched.
int PPM_BuildFrame(CRepCyclic* c)
{
    if (!c || !c->frame) {
        TRACE_Line(1150);
        return 0;
    }
    // Short data is padded with zeros up to kPpmMinData; dataLength itself stays as it was.
    const uint16_t n = std::max(c->dataLength, kPpmMinData);
    if (n > kPpmMaxData) {
        TRACE_Line(1154);
        return 0;
    }
    std::memset(c->frame, 0, kPpmFrameArea);
    c->state.store(PPM_IDLE);
    tvswitch::ByteWriter w(c->frame, kPpmFrameArea);
    w.bytes(c->dstMac, 6);
    w.bytes(c->srcMac, 6);
    w.u16(kVlanEtherType);
    w.u16(kPpmVlanTci);
    w.u16(kPnEtherType);
    w.u16(c->frameId);
    w.zeros(n);
    c->cycleCounterOffset = static_cast<uint16_t>(w.used());
    w.u16(c->cycleCounter);
    w.u8(kDataStatusBuilt);
    w.u8(0);    // TransferStatus
    c->dataStatus = kDataStatusBuilt;
    c->stationProblem.store(1);
    // The counter advances by this much per frame, for example 32 * 4 = 128.
    c->cycleCounterStep = static_cast<uint16_t>(c->sendClockFactor * c->reductionRatio);
    c->frameLength = static_cast<uint16_t>(w.used());
    return 1;
}

// Needs a frame from PPM_BuildFrame, which sets the offset and the step. The counter wraps at 16
// bits: 65472 + 128 becomes 64.
void PPM_NextCycleCounter(CRepCyclic* c)
{
    c->cycleCounter = static_cast<uint16_t>(c->cycleCounter + c->cycleCounterStep);
    tvswitch::storeUint(c->frame + c->cycleCounterOffset, c->cycleCounter, 2, tvswitch::ByteOrder::Network);
}
