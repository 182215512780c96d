// The consumer machine: its table of two IOCRs, start and stop through the SCHEDULE supervision
// job, frame acceptance and the reports to CMIO, and the STTUP reads.
#include "pn/Consumer.h"

#include "CyclicMessages.h"

#include "pn/AppServices.h"
#include "pn/CRep.h"
#include "pn/IoDataObject.h"
#include "pn/LogBook.h"
#include "pn/PoolList.h"
#include "pn/ScheduleRequests.h"
#include "pn/Task.h"
#include "tvSwitch/ByteCursor.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// Receives cyclic data for the IOCRs and keeps each one's latest data, status and counters. A
// start enters the IOCR in a hash table and goes on to SCHEDULE; only its answer, in jobAdded,
// makes the IOCR running, and a stop takes the same detour through jobRemoved. frameReceived finds
// the IOCR by addresses and FrameID, checks the frame, stores it and may report to CMIO. Handlers
// rewrite the message in place and return 0 to forward it, or return -1 when it is used up.
// Anything needed from the old content must therefore be read before the rewrite.
constexpr uint16_t kCmsuConsumerStarted = 12;
constexpr uint16_t kCmsuConsumerRefused = 13;
constexpr uint16_t kCmsuConsumerStopped = 14;
constexpr uint16_t kCmioChange = 1;
constexpr uint16_t kSttupOutputData = 27;
constexpr uint16_t kSttupOutputRefused = 28;
constexpr uint16_t kSttupStatus = 29;
constexpr uint16_t kSttupStatusRefused = 30;
constexpr uint16_t kSttupDetached = 62;
constexpr uint16_t kSttupAttached = 63;
// Selects the stored data status in ioxsGet; other kinds read one byte of the data at the given
// offset.
constexpr uint16_t kKindDataStatus = 1;
// Start value of the received counter: the first valid frame wraps it to 0.
constexpr uint32_t kAllOnes = 0xFFFFFFFF;
// Stored as the data status at the start, so a first frame with a status of 0x35, for example,
// counts as a status change.
constexpr uint8_t kReceivedUnset = 0xFF;

uint16_t runFlag = 1;
// Entries hold just a pointer; the table does not own the IOCRs. All buckets draw on this one
// pool, so its size limits the number of consumers.
PoolList entryPool;
PoolList buckets[kCpmBuckets];
bool tableReady = false;

CRepCyclic*& entryAt(void* buf) { return *static_cast<CRepCyclic**>(buf); }

// Shorter data counts as kCpmMinData long. The frame length, the offset checks and the copies must
// all use this padded value, not dataLength.
uint16_t dataLengthOf(const CRepCyclic* c) { return std::max(c->dataLength, kCpmMinData); }

// Searches by pointer through all buckets, so an IOCR is found even if its MAC or FrameID has
// changed since it was added.
bool inTable(const CRepCyclic* c)
{
    for (PoolList& b : buckets)
        for (void* e = POOL_Next(&b, nullptr); e; e = POOL_Next(&b, e))
            if (entryAt(e) == c)
                return true;
    return false;
}

bool tableAdd(CRepCyclic* c)
{
    void* e = nullptr;
    if (!tableReady || !POOL_Get(&entryPool, &e, 60))
        return false;
    entryAt(e) = c;
    if (POOL_PutFirst(&buckets[CPM_HashBucket(c->srcMac, c->frameId)], e, 62))
        return true;
    // A refused bucket must not cost the pool an entry.
    POOL_PutFirst(&entryPool, e, 64);
    return false;
}

// Out of whichever bucket holds it; the IOCR's frame area is cleared with it.
void tableRemove(CRepCyclic* c)
{
    for (PoolList& b : buckets) {
        void* prev = nullptr;
        for (void* e = POOL_Next(&b, nullptr); e; prev = e, e = POOL_Next(&b, e)) {
            if (entryAt(e) != c)
                continue;
            // prev, none for the first entry, lets the entry be unlinked without a second search.
            // The walk ends here because e has left this bucket.
            POOL_Unlink(&b, prev, e, 70);
            entryAt(e) = nullptr;
            POOL_PutFirst(&entryPool, e, 72);
            if (c->frame)
                std::memset(c->frame, 0, kCpmMaxFrame);
            return;
        }
    }
}

CRepCyclic* lookup(const uint8_t* dst, const uint8_t* src, uint16_t frameId)
{
    PoolList& b = buckets[CPM_HashBucket(src, frameId)];
    for (void* e = POOL_Next(&b, nullptr); e; e = POOL_Next(&b, e)) {
        CRepCyclic* c = entryAt(e);
        if (!c) {
            TRACE_Line(80);
            continue;
        }
        // Different keys can share a bucket, so the full key is compared, including the
        // destination, which the hash ignores.
        if (c->frameId == frameId && std::memcmp(c->srcMac, src, 6) == 0 && std::memcmp(c->dstMac, dst, 6) == 0)
            return c;
    }
    return nullptr;
}

using pn::cyclic::iocrOf;
using pn::cyclic::toCmsu;

// Answers with the user reference saved in the IOCR, so savedUserRef may be cleared only
// afterwards.
int refuseStart(StackMessage* m, CRepCyclic* c, uint32_t line)
{
    return pn::cyclic::refuse(m, kCmsuConsumerRefused, c->savedUserRef, c->ar, c, kCpmRefusal, line);
}

int nop(StackMessage**) { return -1; }

int add(StackMessage** msgRef)
{
    StackMessage* m = *msgRef;
    CRepCyclic* c = iocrOf(m, 2010);
    if (!c)
        return -1;
    // The state stays idle until SCHEDULE has answered; the table search catches a second start in
    // that interval.
    if (c->state.load() == CPM_RUNNING || inTable(c))
        return refuseStart(m, c, 2014);
    // The first valid frame is reported whether or not it changed anything.
    c->reportMode = CPM_REPORT_FIRST;
    c->received.store(kAllOnes);
    c->state.store(CPM_IDLE);
    const uint16_t n = dataLengthOf(c);
    // frameReceived copies into c->frame without testing it, so a missing area or data too long
    // for it is refused here.
    if (!c->frame || n + kCpmHeaderLength + kCpmTrailerLength > kCpmMaxFrame)
        return refuseStart(m, c, 2020);
    c->frameLength = static_cast<uint16_t>(n + kCpmHeaderLength + kCpmTrailerLength);
    if (!tableAdd(c))
        return refuseStart(m, c, 2024);     // a third consumer, or a full bucket
    if (!c->consumerStart) {
        TRACE_Line(2027);
        tableRemove(c);
        return toCmsu(m, kCmsuConsumerRefused, 0, nullptr, c);
    }
    // Raised before the request goes out, because jobAdded accepts only the current number: if 4
    // becomes 5 here, an answer carrying 4 is dropped.
    ++c->requestSequence;
    if (c->consumerStart(c, msgRef) == 0)
        return 0;       // now SCHEDULE service 6
    TRACE_Line(2033);
    tableRemove(c);
    // Reads *msgRef again, since consumerStart was given the address of the pointer.
    return refuseStart(*msgRef, c, 2034);
}

int jobAdded(StackMessage** msgRef)
{
    StackMessage* m = *msgRef;
    const auto& r = msgData<ScheduleJobRequest>(m);
    CRepCyclic* c = r.cyclic;
    if (!c || r.requestSequence != c->requestSequence) {
        TRACE_Line(2040);
        return -1;
    }
    if (!c->jobHandle) {    // SCHEDULE had no free entry: refused, out of the table, idle
        tableRemove(c);
        refuseStart(m, c, 2046);
        c->savedUserRef = 0;
        return 0;
    }
    c->dataStatus = kReceivedUnset;
    c->state.store(CPM_RUNNING);
    // Taken out before the clear; the confirmation must carry the reference of the original
    // request.
    const uint32_t userRef = c->savedUserRef;
    c->savedUserRef = 0;
    return toCmsu(m, kCmsuConsumerStarted, userRef, c->ar, c);
}

// IOPS and IOCS objects read "bad" once the consumer stops.
void zeroStatusObjects(CRepCyclic* c)
{
    if (PND_CB_IODataLock(c->ioDataLockArg) != 1)
        return;
    static constexpr uint8_t kZero[1] = {0};
    ListNode* n = LIST_First(&c->objectList);
    // The list is a ring: the walk ends when it is back at the head's own node.
    for (; n != &c->objectList.node; n = LIST_Next(n)) {
        auto* o = reinterpret_cast<IoDataObject*>(n);
        // An object whose submodule state is non-zero keeps its value.
        if ((o->type == IO_IOPS || o->type == IO_IOCS) && o->copy && o->secondData &&
            (!o->submoduleState || *o->submoduleState == 0))
            o->copy(o->secondData, kZero, 1, 1);
    }
    PND_CB_IODataUnlock(c->ioDataLockArg);
}

int deactivate(StackMessage** msgRef)
{
    StackMessage* m = *msgRef;
    // Saved first, because consumerStop may rewrite the message before it fails, and the answer
    // below still needs them.
    void* const context = m->context;
    void* const context2 = m->context2;
    const uint32_t userRef = m->userRef;
    CRepCyclic* c = iocrOf(m, 2060);
    if (!c)
        return -1;
    // Nothing to stop: confirmed at once, without going through SCHEDULE.
    if (c->state.load() == CPM_IDLE)
        return toCmsu(m, kCmsuConsumerStopped, userRef, context, context2);
    zeroStatusObjects(c);
    ++c->requestSequence;
    c->savedUserRef = userRef;
    if (c->consumerStop && c->consumerStop(c, msgRef) == 0)
        return 0;       // now SCHEDULE service 7
    c->savedUserRef = 0;
    return toCmsu(*msgRef, kCmsuConsumerStopped, userRef, context, context2);
}

int jobRemoved(StackMessage** msgRef)
{
    StackMessage* m = *msgRef;
    const auto& r = msgData<ScheduleJobStopRequest>(m);
    CRepCyclic* c = r.cyclic;
    if (!c || r.requestSequence != c->requestSequence) {
        TRACE_Line(2080);
        return -1;
    }
    c->state.store(CPM_IDLE);
    c->jobHandle = nullptr;
    // A frameCounter of 0 also switches off the age test in frameReceived, so the first frame of
    // the next run is not measured against this one.
    c->frameCounter = 0;
    c->cycleCounter = 0;
    tableRemove(c);
    const uint32_t userRef = c->savedUserRef;
    c->savedUserRef = 0;
    return toCmsu(m, kCmsuConsumerStopped, userRef, c->ar, c);
}

int toSttup(StackMessage* m, uint16_t service, const CpmSttupRequest& r)
{
    // The full MSG_Forward clears dataLength, so it is saved and put back.
    const uint16_t length = m->dataLength;
    MSG_Forward(m, COMP_STTUP, service, r.userRef, r.cyclic ? r.cyclic->ar : r.ar, r.cyclic);
    m->dataLength = length;
    return 0;
}

int sttupRefusal(StackMessage* m, uint16_t service, const CpmSttupRequest& r, uint32_t line)
{
    // Must come first: it sets the context that the next call reads as the AR.
    toSttup(m, service, r);
    PNIO_SetStatus(m, static_cast<Arep*>(m->context), kCpmRefusal[0], kCpmRefusal[1], kCpmRefusal[2],
                   kCpmRefusal[3], line);
    return 0;
}

int ioxsGet(StackMessage** msgRef)
{
    StackMessage* m = *msgRef;
    // A copy, not a reference: the answer is written over the same data area.
    const CpmSttupRequest r = msgData<CpmSttupRequest>(m);
    CRepCyclic* c = r.cyclic;
    const bool fromData = r.kind != kKindDataStatus;
    if (!c || c->state.load() != CPM_RUNNING || (fromData && r.offset >= dataLengthOf(c))) {
        sttupRefusal(m, kSttupStatusRefused, r, 2100);
        msgData<CpmStatusAnswer>(m).kind = r.kind;
        m->dataLength = kCpmStatusAnswerLength;
        return 0;
    }
    toSttup(m, kSttupStatus, r);
    auto& a = msgData<CpmStatusAnswer>(m);
    a = CpmStatusAnswer{};
    a.value = fromData ? c->frame[r.offset] : c->dataStatus;
    a.frameCounter = c->frameCounter;
    a.kind = r.kind;
    // The count runs from one status read to the next.
    c->frameCounter = 0;
    m->dataLength = kCpmStatusAnswerLength;
    return 0;
}

int outputDataGet(StackMessage** msgRef)
{
    StackMessage* m = *msgRef;
    const CpmSttupRequest r = msgData<CpmSttupRequest>(m);
    CRepCyclic* c = r.cyclic;
    // Offset and length stay inside the IOCR's data and the answer's room.
    if (!c || r.ar != c->ar || c->state.load() != CPM_RUNNING || r.offset + r.length > dataLengthOf(c) ||
        r.length > sizeof CpmOutputAnswer::bytes)
        return sttupRefusal(m, kSttupOutputRefused, r, 2120);
    toSttup(m, kSttupOutputData, r);
    auto& a = msgData<CpmOutputAnswer>(m);
    std::memset(a.reserved, 0, sizeof a.reserved);
    a.newData = c->newData;
    // Reading consumes the mark; the next valid frame sets it again.
    c->newData = 0;
    std::memcpy(a.bytes, c->frame + r.offset, r.length);
    m->dataLength = static_cast<uint16_t>(kCpmOutputHeader + r.length);
    return 0;
}

int ignore(StackMessage**)
{
    TRACE_Line(2130);
    return -1;
}

int stop(StackMessage**)
{
    std::atomic_ref<uint16_t>(runFlag).store(0);
    return -1;
}

// Reuses the message that brought the frame. The report overwrites the frame's bytes, so
// frameReceived calls this last. dataLength is set after MSG_Forward, which clears it.
int report(StackMessage* m, CRepCyclic* c, bool dataChanged, bool statusChanged)
{
    MSG_Forward(m, COMP_CMIO, kCmioChange, 0, c->ar, c);
    const uint16_t word = dataChanged ? 0xFFFF : 0;
    msgData<CmioChangeReport>(m) = CmioChangeReport{dataChanged ? 1u : 0u, word, 0, word, 0, statusChanged ? 1u : 0u};
    m->dataLength = kCmioChangeReportLength;
    return 0;
}

int frameReceived(StackMessage** msgRef)
{
    StackMessage* m = *msgRef;
    const uint16_t length = m->dataLength;
    if (length < kCpmHeaderLength || length > kCpmMaxFrame)
        return -1;
    const uint8_t* f = m->data;
    tvswitch::ByteReader rd(f, length);
    rd.skip(14);
    const uint16_t frameId = rd.u16();
    CRepCyclic* c = lookup(f, f + 6, frameId);
    if (!c || c->state.load() != CPM_RUNNING)
        return -1;
    // add fixed this length, so the copies below need no further range check.
    if (length != c->frameLength) {
        TRACE_Line(2150);
        return -1;
    }
    rd.seek(length - kCpmTrailerLength);
    const uint16_t counter = rd.u16();
    const uint8_t dataStatus = rd.u8();
    const uint8_t transferStatus = rd.u8();
    const uint16_t step = static_cast<uint16_t>(c->sendClockFactor * c->reductionRatio);
    // The signed 16-bit difference orders counters across the wrap: after 1000, 936 gives -64 and
    // is dropped; after 65500, 100 gives 136 and is newer. Counters up to one step pass
    // regardless, as does the first frame after a stop or a status read, when frameCounter is 0.
    if (counter > step && c->frameCounter != 0 && static_cast<int16_t>(counter - c->cycleCounter) < 0)
        return -1;      // older than the last accepted one
    // Goes from 0xFFFF to 1, because 0 stands for no frame counted yet.
    if (c->frameCounter == 0xFFFF)
        c->frameCounter = 0;
    ++c->frameCounter;
    c->cycleCounter = counter;
    if (!(dataStatus & kDataStatusValid) || transferStatus != 0) {
        // Only the status is kept. The last good data stays in c->frame, and received does not
        // advance.
        c->dataStatus = dataStatus;
        return -1;
    }
    ++c->received;
    const uint16_t n = dataLengthOf(c);
    // Both comparisons need the old values, so they come before the status and the data are
    // replaced.
    const bool dataChanged = std::memcmp(f + kCpmHeaderLength, c->frame, n) != 0;
    const bool statusChanged = dataStatus != c->dataStatus;
    c->dataStatus = dataStatus;
    std::memcpy(c->frame, f + kCpmHeaderLength, n);
    if (PND_CB_IODataLock(c->ioDataLockArg) == 1) {
        uint8_t scratch = 0;
        uint8_t status = dataStatus;
        // scratch gives the callback a destination when the IOCR has no status byte. Objects are
        // copied only if it returns 1.
        if (PND_CB_ConsumerIOxSCopy(c->ioxsByte ? c->ioxsByte : &scratch, 1, &status) == 1) {
            ListNode* node = LIST_First(&c->objectList);
            for (; node != &c->objectList.node; node = LIST_Next(node)) {
                auto* o = reinterpret_cast<IoDataObject*>(node);
                if (PI_Copyable(o))
                    o->copy(o->secondData, o->firstData, o->appLength, o->frameLength);
            }
        }
        PND_CB_IODataUnlock(c->ioDataLockArg);
    }
    c->newData = 1;
    if (c->reportMode == CPM_REPORT_FIRST) {
        c->reportMode = CPM_REPORTED;
        return report(m, c, dataChanged, statusChanged);
    }
    // A change seen while reporting is off stays noted here, and triggers a report on the next
    // valid frame once reportMode is CPM_REPORT_NEXT_CHANGE.
    c->changeAccu[0] |= dataChanged ? 1 : 0;
    c->changeAccu[1] |= statusChanged ? 1 : 0;
    if ((c->changeAccu[0] == 0 && c->changeAccu[1] == 0) || c->reportMode != CPM_REPORT_NEXT_CHANGE)
        return -1;
    c->changeAccu[0] = c->changeAccu[1] = 0;
    c->reportMode = CPM_REPORTED;
    return report(m, c, dataChanged, statusChanged);
}

int objectsDetach(StackMessage** msgRef)
{
    auto* c = static_cast<CRepCyclic*>((*msgRef)->context2);
    ListHead* home = msgData<IoObjectsRequest>(*msgRef).objects;
    if (!c || !home) {
        TRACE_Line(2170);
        return -1;
    }
    PI_ObjectsDetach(&c->objectList, home, false);
    // The short MSG_Forward leaves userRef and both contexts as the requester set them.
    return MSG_Forward(*msgRef, COMP_STTUP, kSttupDetached);
}

int objectsAttach(StackMessage** msgRef)
{
    auto* c = static_cast<CRepCyclic*>((*msgRef)->context2);
    ListHead* objects = msgData<IoObjectsRequest>(*msgRef).objects;
    if (!c || !objects) {
        TRACE_Line(2180);
        return -1;
    }
    PI_ObjectsAttach(&c->objectList, objects);
    return MSG_Forward(*msgRef, COMP_STTUP, kSttupAttached);
}

// The position is the service code: frameReceived must stay at 5, jobAdded at 8. An entry moved
// here would receive another service's data.
constexpr ServiceHandler kServices[kCpmServices] = {
    add, deactivate, ioxsGet, ignore, outputDataGet, frameReceived,
    stop, nop, jobAdded, jobRemoved, objectsDetach, objectsAttach,
};
constexpr TaskComponent kServed[] = {{COMP_CPM, kServices, kCpmServices, 2190}};

} // namespace

int CPM_HashBucket(const uint8_t* sourceMac, uint16_t frameId)
{
    uint8_t sum = 0;
    for (int i = 0; i < 6; ++i)
        sum = static_cast<uint8_t>(sum + sourceMac[i]);
    sum = static_cast<uint8_t>(sum + (frameId & 0xFF) + (frameId >> 8));
    // The mask works as a remainder only while kCpmBuckets is a power of two. MAC bytes adding up
    // to 15 with FrameID 0x8001 give 15 + 1 + 128 = 144, whose low bits pick the bucket.
    return sum & (kCpmBuckets - 1);
}

int CPM_TableCreate()
{
    if (tableReady)
        return 1;
    if (!POOL_Create(&entryPool, kCpmConsumers, sizeof(CRepCyclic*)))
        return 0;
    // Each bucket has room for all entries, since every IOCR may hash to the same one.
    for (PoolList& b : buckets)
        POOL_InitQueue(&b, kCpmConsumers, sizeof(CRepCyclic*));
    tableReady = true;
    return 1;
}

void CPM_TableDestroy()
{
    if (!tableReady)
        return;
    // Entries still in a bucket go back first, so the pool frees them all.
    for (PoolList& b : buckets) {
        void* e = nullptr;
        while (POOL_Get(&b, &e, 90))
            POOL_PutFirst(&entryPool, e, 91);
    }
    POOL_Destroy(&entryPool);
    tableReady = false;
}

void CPM_Task(void*)
{
    // After a failure the task still serves messages; tableAdd then refuses each start because
    // tableReady is false.
    if (!CPM_TableCreate())
        TRACE_Line(2200);
    TASK_Loop(kServed, &runFlag, true);
    CPM_TableDestroy();
    // stop left the flag at 0; without this, a task created again would end its loop at once.
    std::atomic_ref<uint16_t>(runFlag).store(1);
}

// Runs a single message through the same service table, without the task loop.
int CPM_Handle(StackMessage** msgRef) { return TASK_Dispatch(kServed, msgRef); }

// stop and the task loop access this word atomically, so users of the reference must do the same.
uint16_t& CPM_RunFlag() { return runFlag; }
