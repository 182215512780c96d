// Builds and frees the device, interface, AR and IOCR records and answers the lookups of the CM
// machines. Failed allocations are traced and leave their block none; the build goes on.
#include "pn/ObjectModel.h"

#include "pn/CmServices.h"
#include "pn/CriticalSections.h"
#include "pn/LogBook.h"
#include "pn/Os.h"
#include "pn/ScheduleRequests.h"
#include "pn/Task.h"

#include <tvSwitch/ByteCursor.h>

#include <algorithm>
#include <cstring>
#include <new>

// The one device record that CM_DeviceFind searches, and through it the AR lookups. While it is
// null, those lookups find nothing.
Drep* DeviceTable = nullptr;

namespace {

constexpr const char* kObjectUuidTemplate = "DEA00000-6C97-11D1-8271-000000000000";
constexpr const char* kPnioInterfaceUuid = "DEA00001-6C97-11D1-8271-00A02442DF7D";
constexpr const char* kEpmInterfaceUuid = "E1AF8308-5D1F-11C9-91A4-08002B14A0FA";

// The pointer's type decides the block size, and the block comes back zero-filled. On failure
// _OsAlloc sets the pointer to null and only the given line number is traced, so users of a block
// test it first.
template <class T> void allocBlock(T** ref, uint32_t line)
{
    if (!_OsAlloc(ref, 0, sizeof(T)))
        TRACE_Line(line);
}

// The test matters because _OsFree reports and traces a null pointer, while a record may well lack
// blocks: an allocation failed, or its kind of AR never gets them.
template <class T> void freeBlock(T** ref)
{
    if (*ref)
        _OsFree(ref);
}

// Role 0 marks a responder and 1 an initiator. The sequence words are pointers into the AR record,
// not copies, so CM_AlarmSeqNext and CM_AlarmSeqPrev change what the channel sees. The AR record
// must therefore stay at its address while the channel exists.
void initAlarmChannel(AlarmChannel* ch, uint8_t role, bool high, Arep* arep)
{
    if (!ch)
        return;
    ch->role = role;
    ch->frameId = high ? kAlarmFrameIdHigh : kAlarmFrameIdLow;
    ch->seqWords[0] = high ? &arep->highAlarmSpecifier : &arep->lowAlarmSpecifier;
    ch->seqWords[1] = high ? &arep->highAlarmSpecSent : &arep->plugAlarmSeq;
}

// The flag is inverted: zero means in use. A record that could not be allocated counts as not in
// use, so callers can loop over both entries without a null test of their own.
bool inUse(const CRep* c) { return c && c->cyclic.crepFree == 0; }

uint16_t* seqWord(Arep* arep, uint16_t priority)
{
    return priority == kAlarmPriorityLow ? &arep->lowAlarmSpecifier : &arep->highAlarmSpecifier;
}

// The established test comes first because it also proves that arParams exists. It keeps a cleared
// slot from answering with leftover or zeroed parameters.
Arep* matchUuid(Drep* drep, const Uuid* uuid)
{
    for (Arep& a : drep->irep.arep)
        if (CM_IsEstablished(&a) && UUID_Equal(&a.arParams->arUuid, uuid))
            return &a;
    return nullptr;
}

} // namespace

// A non-zero station name length is the only mark of an established AR. Zeroing arParams, as
// CM_ArRelease and CM_ArDataClear do, is thus enough to take the AR out of every lookup that asks
// here.
int CM_IsEstablished(const Arep* arep) { return arep && arep->arParams && arep->arParams->stationNameLength != 0; }

// Both pools are borrowed: the caller creates them, and CM_DeviceFree leaves them alone. The
// request queues are one block of kRequestQueues lists that the device owns.
void CM_DeviceInit(Drep* drep, PoolList* largePool, PoolList* smallPool)
{
    if (!drep) {
        TRACE_Line(60);
        return;
    }
    drep->rpcBufferPool = largePool;
    drep->dcpFramePool = smallPool;
    drep->dcpLockTime = kDcpLockTime;
    drep->selfInit = drep;
    if (_OsAlloc(&drep->requestQueues, 0, sizeof(PoolList) * kRequestQueues)) {
        // These lists get a capacity but no element memory. They link buffers that were taken from
        // a pool.
        for (int i = 0; i < kRequestQueues; ++i)
            POOL_InitQueue(&drep->requestQueues[i], kRequestQueueCapacity, kRequestQueueElement);
    } else {
        TRACE_Line(72);
    }
    UUID_FromString(kPnioInterfaceUuid, &drep->pnioInterfaceUuid);
    std::memset(&drep->nilUuid, 0, sizeof drep->nilUuid);
    UUID_FromString(kEpmInterfaceUuid, &drep->epmInterfaceUuid);
    UUID_FromString(kObjectUuidTemplate, &drep->objectUuidTemplate);
    CM_DeviceArsInit(drep, &drep->irep);
    drep->irep.index = 0;
}

// Slot 0 serves ordinary I/O ARs and slot 1 the supervisor AR, the split CM_FreeArSlot relies on.
// The device access slot gets the smaller setup without IOCRs and alarm channels.
void CM_DeviceArsInit(Drep* drep, Irep* irep)
{
    irep->owner = drep;
    irep->inUse = 0;
    CM_IoArInit(irep, &irep->arep[0], 0);
    CM_IoArInit(irep, &irep->arep[1], 1);
    CM_DeviceAccessArInit(irep, &irep->arep[kDeviceAccessSlot]);
}

// Allocates everything an I/O AR will need up front, so connecting and releasing later only fill
// and clear these blocks. The pointers are overwritten without a look at their old value, so run
// this once per record until CM_DeviceFree has released the blocks.
void CM_IoArInit(Irep* irep, Arep* arep, uint32_t slot)
{
    arep->interfaceRecord = irep;
    arep->arIndex = slot;
    for (auto& b : arep->clientCallSlots)
        allocBlock(&b, 120);
    allocBlock(&arep->arParams, 122);
    allocBlock(&arep->alarmCrParams, 124);
    allocBlock(&arep->mcrParams, 126);
    allocBlock(&arep->fsuParams, 128);
    allocBlock(&arep->extraBlock, 130);
    allocBlock(&arep->readRequest, 132);
    allocBlock(&arep->writeRequest, 134);
    allocBlock(&arep->ioEntryList, 136);
    if (arep->ioEntryList)
        POOL_InitQueue(arep->ioEntryList, kRequestQueueCapacity, sizeof(ArIoEntryNode));
    allocBlock(&arep->alarmResponderHigh, 140);
    allocBlock(&arep->alarmResponderLow, 141);
    allocBlock(&arep->alarmInitiatorHigh, 142);
    allocBlock(&arep->alarmInitiatorLow, 143);
    for (int i = 0; i < 2; ++i) {
        allocBlock(&arep->crep[i], 150);
        CRep* c = arep->crep[i];
        if (!c)
            continue;
        new (c) CRep{};     // its atomics are constructed, not only zero-filled
        // Since zero means in use for this flag, a new record has to be marked free explicitly, or
        // the IOCR lookups would return it before any connection set it up.
        c->cyclic.crepFree = 1;
        c->cyclic.pairExclusion = 0;
        c->cyclic.ar = arep;
        // The frame begins 4 bytes into the buffer. Only frameBuffer is the address malloc
        // returned, so that pointer, never frame, is the one to free.
        if (_OsAlloc(&c->cyclic.frameBuffer, 0, kFrameBufferSize))
            c->cyclic.frame = c->cyclic.frameBuffer + 4;
        else
            TRACE_Line(158);
        LIST_Init(&c->cyclic.objectList);
    }
    // Set only when both records could be allocated. A missing frame buffer does not clear it.
    arep->twoIocrs = arep->crep[0] && arep->crep[1] ? 1 : 0;
    initAlarmChannel(arep->alarmResponderHigh, 0, true, arep);
    initAlarmChannel(arep->alarmResponderLow, 0, false, arep);
    initAlarmChannel(arep->alarmInitiatorHigh, 1, true, arep);
    initAlarmChannel(arep->alarmInitiatorLow, 1, false, arep);
    arep->cmdevEvent = 0;
    CMRDR_SetIdle(arep);
    arep->afterPendingCall = 0;
    arep->spare1 = 0;
    // With 1, CM_ArRelease hands the queued I/O entries back to the buffer pool. Other values make
    // it leave the entries alone.
    arep->ioEntriesOwned = 1;
}

void CM_DeviceAccessArInit(Irep* irep, Arep* arep)
{
    // The clearing has to come before the allocations, or it would wipe their pointers. It also
    // leaves the alarm, IOCR and I/O entry pointers null, which lets CM_DeviceFree treat this
    // record like the I/O ones.
    std::memset(arep, 0, sizeof *arep);
    arep->interfaceRecord = irep;
    for (auto& b : arep->clientCallSlots)
        allocBlock(&b, 180);
    allocBlock(&arep->arParams, 182);
    allocBlock(&arep->readRequest, 184);
    allocBlock(&arep->writeRequest, 186);
    CMRDR_SetIdle(arep);
    arep->twoIocrs = 0;
    arep->spare1 = 0;
    arep->spare2 = 0;
}

// Frees what the init functions allocated, but neither the device record itself nor the two pools.
// Freed pointers become null, so a second call finds nothing left to free.
void CM_DeviceFree(Drep* drep)
{
    if (!drep)
        return;
    for (Arep& a : drep->irep.arep) {
        for (auto& b : a.clientCallSlots)
            freeBlock(&b);
        freeBlock(&a.arParams);
        freeBlock(&a.alarmCrParams);
        freeBlock(&a.mcrParams);
        freeBlock(&a.fsuParams);
        freeBlock(&a.extraBlock);
        freeBlock(&a.readRequest);
        freeBlock(&a.writeRequest);
        freeBlock(&a.ioEntryList);
        freeBlock(&a.alarmResponderHigh);
        freeBlock(&a.alarmResponderLow);
        freeBlock(&a.alarmInitiatorHigh);
        freeBlock(&a.alarmInitiatorLow);
        for (auto& c : a.crep) {
            // The frame buffer goes first, as its only pointer lives inside the record freed next.
            if (c)
                freeBlock(&c->cyclic.frameBuffer);
            freeBlock(&c);
        }
    }
    freeBlock(&drep->requestQueues);
}

// The IP address alone decides. The first two arguments are ignored, which is why the callers here
// pass null for one of them.
Drep* CM_DeviceFind(const void*, const void*, uint32_t ipAddress)
{
    Drep* d = DeviceTable;
    return d && d->dcp.ipAddress == ipAddress ? d : nullptr;
}

// Leaves the caller's pointer untouched when nothing matches, unlike CM_ArFind, which nulls it
// first. Callers must preset it to recognise a miss.
void CM_ArByUuid(Arep** out, const uint8_t* requestData, const void* key1, uint32_t ipAddress)
{
    if (!out || !requestData) {
        TRACE_Line(230);
        return;
    }
    Drep* d = CM_DeviceFind(nullptr, key1, ipAddress);
    if (!d)
        return;
    Uuid uuid;
    // The AR UUID follows the two-byte AR type that CM_FreeArSlot reads at offset 26, so it starts
    // at 28.
    UUID_FromWire(&uuid, requestData + 28);
    if (Arep* a = matchUuid(d, &uuid))
        *out = a;
}

// Takes the address of the UUID itself, where CM_ArByUuid takes the start of the request data. A
// null result covers a missing UUID, an unknown device and an unknown AR alike.
void CM_ArFind(Arep** out, const uint8_t* arUuidWire, const void* key1, uint32_t ipAddress)
{
    if (!out)
        return;
    *out = nullptr;
    if (!arUuidWire) {
        TRACE_Line(250);
        return;
    }
    Drep* d = CM_DeviceFind(nullptr, key1, ipAddress);
    if (!d)
        return;
    Uuid uuid;
    UUID_FromWire(&uuid, arUuidWire);
    *out = matchUuid(d, &uuid);
}

// The two results answer different questions. The return value is the requested AR type, or 0 when
// the request or device is missing, and it is returned even if the slot is taken. Only a non-null
// AR pointer says that the slot is free.
uint16_t CM_FreeArSlot(Arep** out, const uint8_t* requestData, const void* key1, uint32_t ipAddress)
{
    if (!out)
        return 0;
    *out = nullptr;
    Drep* d = CM_DeviceFind(nullptr, key1, ipAddress);
    if (!d || !requestData)
        return 0;
    // The type is big-endian on the wire: bytes 00 01 give 1 on every host.
    const uint16_t arType = static_cast<uint16_t>(tvswitch::loadUint(requestData + 26, 2, tvswitch::ByteOrder::Network));
    Arep* a = &d->irep.arep[arType == kArTypeSupervisor ? 1 : 0];
    // A slot without an established AR can still be busy with a server call, so holding a call
    // buffer also rules it out.
    if (!CM_IsEstablished(a) && !a->serverCallBuffer)
        *out = a;
    return arType;
}

// Returning the device even when the slot is occupied lets the caller tell a busy slot (device
// set, AR null) from an unknown address (both null).
Drep* CM_FreeDeviceAccessAr(Arep** out, const void* key1, uint32_t ipAddress)
{
    if (!out)
        return nullptr;
    *out = nullptr;
    Drep* d = CM_DeviceFind(nullptr, key1, ipAddress);
    if (!d)
        return nullptr;
    Arep* a = &d->irep.arep[kDeviceAccessSlot];
    if (!CM_IsEstablished(a))
        *out = a;
    return d;
}

// The kind of an AR follows from its position in the interface record, so a copy of the record
// would not be recognised.
int CM_IsDeviceAccessAr(const Arep* arep)
{
    return arep && arep->interfaceRecord && arep == &arep->interfaceRecord->arep[kDeviceAccessSlot] ? 1 : 0;
}

// Compares addresses without ever reading through the pointer, so a stale or foreign value can be
// passed in. A pointer into the middle of an AR record does not match.
int CM_IsArPointer(const void* pointer, const Drep* deviceTable)
{
    if (!pointer || !deviceTable)
        return 0;
    for (const Arep& a : deviceTable->irep.arep)
        if (pointer == &a)
            return 1;
    return 0;
}

int CM_IsDevicePointer(const void* pointer, const Drep* deviceTable)
{
    return pointer && pointer == deviceTable ? 1 : 0;
}

int CM_IsInterfacePointer(const void* pointer, const Drep* deviceTable)
{
    return pointer && deviceTable && pointer == &deviceTable->irep ? 1 : 0;
}

Drep* CM_DeviceOfAr(const Arep* arep)
{
    if (!arep || !arep->interfaceRecord) {
        TRACE_Line(330);
        return nullptr;
    }
    return arep->interfaceRecord->owner;
}

// Covers the client call slots only. The other blocks of the AR, such as its parameter blocks,
// answer 0.
int CM_ArOwnsBuffer(const Arep* arep, const void* pointer)
{
    if (!arep || !pointer)
        return 0;
    for (const auto* b : arep->clientCallSlots)
        if (b == pointer)
            return 1;
    return 0;
}

// The search key is the IOCR type, and the first record in use with that type wins. Free records
// are skipped, as their parameters may be left from an earlier connection.
CRep* CM_IocrByFrameId(const Arep* arep, uint16_t iocrType)
{
    if (!arep) {
        TRACE_Line(360);
        return nullptr;
    }
    for (CRep* c : arep->crep)
        if (inUse(c) && c->iocrParams.iocrType == iocrType)
            return c;
    return nullptr;
}

// The caller's own record is recognised by the address of its parameters, so a reference does not
// collide with itself. If the records in use hold references 1 and 2, checking 2 on behalf of the
// first yields 0, on behalf of the second 1.
int CM_IocrRefUnique(const Arep* arep, uint16_t iocrReference, const IocrParams* ownParams)
{
    if (!arep || !ownParams) {
        TRACE_Line(375);
        return 0;
    }
    for (const CRep* c : arep->crep)
        if (inUse(c) && &c->iocrParams != ownParams && c->iocrParams.iocrReference == iocrReference)
            return 0;
    return 1;
}

// Type 1 fills the input side and every other type the output side, with the first match kept. The
// result 1 only says that an AR was given: either pointer may still be null and needs its own
// test.
int CM_ArIocrPair(const Arep* arep, CRep** input, CRep** output)
{
    if (input)
        *input = nullptr;
    if (output)
        *output = nullptr;
    if (!arep) {
        TRACE_Line(392);
        return 0;
    }
    for (CRep* c : arep->crep) {
        if (!inUse(c) || c->cyclic.pairExclusion != 0)
            continue;
        if (c->iocrParams.iocrType == 1) {
            if (input && !*input)
                *input = c;
        } else if (output && !*output) {
            *output = c;
        }
    }
    return 1;
}

// Counts the two I/O slots only. An established device access AR does not make the device count as
// connected.
int CM_DeviceHasAr(const Drep* drep)
{
    if (!drep)
        return 0;
    return CM_IsEstablished(&drep->irep.arep[0]) || CM_IsEstablished(&drep->irep.arep[1]) ? 1 : 0;
}

// There is one interface per device, and opening claims it. Further calls return null until inUse
// is cleared, as CM_DeviceArsInit does.
Irep* CM_InterfaceOpen(Drep* drep)
{
    if (!drep || drep->irep.inUse)
        return nullptr;
    drep->irep.inUse = 1;
    return &drep->irep;
}

int CM_InterfacesInUse(const Drep* drep) { return drep && drep->irep.inUse ? 1 : 0; }

void CM_MakeObjectUuid(Irep* irep, const Uuid* templ)
{
    if (!irep || !irep->owner) {
        TRACE_Line(430);
        return;
    }
    const Drep* d = irep->owner;
    UUID_MakeObjectUuid(templ, &irep->objectUuid, d->deviceInstance, d->deviceId, d->vendorId);
}

int CM_HandleValid(const void* handle) { return handle ? 1 : 0; }

// Reads the word under the message pool lock, so it cannot fall in the middle of a change made
// under that lock. The answer may be out of date as soon as the guard is gone.
int CRIT_TestWord(const uint32_t* word)
{
    if (!word)
        return 0;
    CritGuard g(kCritMessagePool);
    return *word != 0 ? 1 : 0;
}

int CRIT_TestWord(void* const* word)
{
    if (!word)
        return 0;
    CritGuard g(kCritMessagePool);
    return *word != nullptr ? 1 : 0;
}

// Clears contents and keeps the memory. With arParams zeroed the AR no longer counts as
// established, and its slot can be handed out again.
int CM_ArDataClear(Arep* arep)
{
    if (!arep)
        return 0;
    if (arep->arParams)
        std::memset(arep->arParams, 0, sizeof *arep->arParams);
    std::memset(arep->blockVersions, 0, sizeof arep->blockVersions);
    return 1;
}

// Returns an AR to the idle state while its blocks stay allocated for the next connection. The
// pending call is dropped first, before the data it may refer to is cleared. A device access AR
// stops after the plain clearing because it has no entry list, alarm or multicast blocks.
int CM_ArRelease(Arep* arep, PoolList* bufferPool, PoolList* elementPool)
{
    if (!arep) {
        TRACE_Line(470);
        return 0;
    }
    CM_DropPendingCall(arep, COMP_STTUP);
    if (CM_IsDeviceAccessAr(arep))
        return CM_ArDataClear(arep);
    if (arep->ioEntryList) {
        ArIoEntryNode* node = nullptr;
        // Each node is a pool element that points to a second one, the entry. Both go back
        // separately, and the entry first, since the node may be reused once it is in its pool.
        while (POOL_Get(arep->ioEntryList, &node, 480)) {
            if (arep->ioEntriesOwned == 1 && node->entry && bufferPool)
                POOL_PutFirst(bufferPool, node->entry, 482);
            // The node's memory is reused as it is, so the old pointer is removed before the next
            // taker can see it.
            node->entry = nullptr;
            if (elementPool)
                POOL_PutFirst(elementPool, node, 485);
        }
    }
    if (arep->arParams)
        std::memset(arep->arParams, 0, sizeof *arep->arParams);
    if (arep->alarmCrParams)
        std::memset(arep->alarmCrParams, 0, sizeof *arep->alarmCrParams);
    // Only the first kMcrParamsReleased bytes are cleared, whereas the other blocks are cleared
    // whole.
    if (arep->mcrParams)
        std::memset(arep->mcrParams, 0, kMcrParamsReleased);
    std::memset(arep->blockVersions, 0, sizeof arep->blockVersions);
    if (arep->fsuParams)
        std::memset(arep->fsuParams, 0, sizeof *arep->fsuParams);
    // Must follow the drain loop, which still needs the old value to decide who owns the entries.
    arep->ioEntriesOwned = 1;
    CMRDR_SetIdle(arep);
    return 1;
}

namespace {

// Every kind other than kArRecordRead selects the write record. The result may be null when its
// allocation failed.
RecordRequest* recordSlot(Arep* arep, uint16_t kind)
{
    if (!arep)
        return nullptr;
    return kind == kArRecordRead ? arep->readRequest : arep->writeRequest;
}

// The end is exclusive: an address exactly sizeof(StackMessage) past the start no longer belongs
// to the message.
bool insideMessage(const void* p, const StackMessage* m)
{
    const auto* b = static_cast<const uint8_t*>(p);
    const auto* base = reinterpret_cast<const uint8_t*>(m);
    return b >= base && b < base + sizeof(StackMessage);
}

} // namespace

// The sequence number is raised before it is handed to the timer, so each start has its own. If it
// was 7, this timer carries 8, and a late timeout of the previous start still carries 7.
int CM_ArTimerStart(Arep* arep, uint16_t kind)
{
    RecordRequest* r = recordSlot(arep, kind);
    if (!r) {
        TRACE_Line(600);
        return 0;
    }
    ++r->seqNumber;
    return TIMER_Start(&r->timer, kArRecordTimeoutMs, 0, 1, arep, r->seqNumber,
                       kind == kArRecordRead ? kArRecordReadTimeout : kArRecordWriteTimeout, COMP_STTUP, nullptr);
}

int CM_ArTimerStop(Arep* arep, uint16_t kind)
{
    RecordRequest* r = recordSlot(arep, kind);
    if (!r) {
        TRACE_Line(620);
        return 1;
    }
    // A timeout may already be on its way when the timer is stopped. Raising the number makes it
    // differ from the record's current one.
    ++r->seqNumber;
    TIMER_Stop(&r->timer);
    return 1;
}

int CM_ArPendingRecordsCancel(Arep* arep)
{
    if (!arep) {
        TRACE_Line(640);
        return 1;
    }
    Drep* drep = CM_DeviceOfAr(arep);
    // The second pass reaches the write record through recordSlot's default.
    for (uint16_t kind : {kArRecordRead, uint16_t(2)}) {
        RecordRequest* r = recordSlot(arep, kind);
        if (!r || !r->heldMessage)
            continue;
        CM_ArTimerStop(arep, kind);
        // A response can be built inside the held message itself. Such a buffer is no pool element
        // and goes away with the message, so only a separate buffer is returned. This must be
        // decided before MSG_Free takes the message.
        if (r->responseBuffer && !insideMessage(r->responseBuffer, r->heldMessage) && drep && drep->rpcBufferPool)
            POOL_PutFirst(drep->rpcBufferPool, r->responseBuffer, 650);
        CM_DropPendingCall(arep, COMP_STTUP);
        MSG_Free(&r->heldMessage);
        r->responseBuffer = nullptr;
        r->responseLength = 0;
    }
    // Done even when no write was held, so that a write timeout sent earlier no longer carries the
    // current number.
    if (arep->writeRequest)
        ++arep->writeRequest->seqNumber;
    return 1;
}

// The low 11 bits count and wrap, while the upper 5 are flags or other content that must survive.
// From 0xA7FF the step gives 0xA000, not 0xA800.
void CM_AlarmSeqNext(Arep* arep, uint16_t priority)
{
    if (!arep)
        return;
    uint16_t* w = seqWord(arep, priority);
    *w = static_cast<uint16_t>((*w & 0xF800) | ((*w + 1) & 0x07FF));
}

// Undoes one CM_AlarmSeqNext, across the wrap as well: 0xA000 goes back to 0xA7FF.
void CM_AlarmSeqPrev(Arep* arep, uint16_t priority)
{
    if (!arep)
        return;
    uint16_t* w = seqWord(arep, priority);
    *w = static_cast<uint16_t>((*w & 0xF800) | ((*w - 1) & 0x07FF));
}

int FRAME_CursorInit(FrameCursor* cursor, uint8_t* buffer, const PoolList* pool)
{
    if (!cursor || !buffer || !pool) {
        TRACE_Line(520);
        return 0;
    }
    cursor->base = buffer;
    // Frames are built from the back, so the cursor starts one past the last byte of the pool
    // element. The buffer must be an element of this pool, or the end is wrong.
    cursor->position = buffer + pool->elementSize;
    cursor->used = 0;
    return 1;
}

void FRAME_CursorReset(FrameCursor* cursor)
{
    if (cursor)
        *cursor = FrameCursor{};
}

// Each call claims n bytes in front of what is already there, so the innermost part is reserved
// first and the headers after it. In a 200-byte element, reserving 20 and then 14 moves the
// position to base + 180 and base + 166, with used at 34.
int FRAME_CursorReserve(FrameCursor* cursor, uint16_t n)
{
    // The free room lies in front of the frame built so far: never in front of the buffer,
    // even when it is shorter than a frame, and one frame at most in all.
    uint8_t* start = nullptr;
    // Checking used against the maximum keeps the unsigned subtraction below from wrapping to a
    // huge room.
    if (cursor && cursor->base && cursor->used <= kFrameCursorMax) {
        const size_t room = std::min<size_t>(size_t(cursor->position - cursor->base), kFrameCursorMax - cursor->used);
        start = tvswitch::ByteWriter(cursor->position - room, room).reserveBack(n);
    }
    // A refused reservation leaves position and used as they were, so the frame built so far stays
    // intact.
    if (!start) {
        TRACE_Line(540);
        return 0;
    }
    cursor->position = start;
    cursor->used = static_cast<uint16_t>(cursor->used + n);
    return 1;
}
