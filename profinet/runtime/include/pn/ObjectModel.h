// Construction, lookups and small operations of the device, interface, AR and IOCR records, and
// the frame cursor. No lock is taken here: callers run on the tasks owning the machines.
#pragma once

#include "pn/CRep.h"
#include "pn/Drep.h"

#include <cstdint>

inline constexpr uint16_t kArTypeSupervisor = 6;

// Builds the record tree: pools, UUIDs, request queues, interface and its three ARs.
void CM_DeviceInit(Drep* drep, PoolList* largePool, PoolList* smallPool);
void CM_DeviceArsInit(Drep* drep, Irep* irep);
void CM_IoArInit(Irep* irep, Arep* arep, uint32_t slot);
void CM_DeviceAccessArInit(Irep* irep, Arep* arep);
// Frees every block CM_DeviceInit allocated (stack end).
void CM_DeviceFree(Drep* drep);

// The device is found by its IP address (host order); key1 is not used.
Drep* CM_DeviceFind(const void* request, const void* key1, uint32_t ipAddress);
// requestData holds at least 44 bytes: the AR UUID in network order at byte 28. out is left
// unchanged when no established AR (slots 0, 1, 2) matches.
void CM_ArByUuid(Arep** out, const uint8_t* requestData, const void* key1, uint32_t ipAddress);
// Clears out, then as CM_ArByUuid with the 16 wire bytes given.
void CM_ArFind(Arep** out, const uint8_t* arUuidWire, const void* key1, uint32_t ipAddress);
// requestData holds at least 28 bytes: ARType big-endian at byte 26; type 6 may take slot 1 only,
// every other type slot 0 only, when it is not established and has no pending call.
// Result: the ARType, 0 when there is no device.
uint16_t CM_FreeArSlot(Arep** out, const uint8_t* requestData, const void* key1, uint32_t ipAddress);
// out = the device-access AR when it is not established. Result: the device or none.
Drep* CM_FreeDeviceAccessAr(Arep** out, const void* key1, uint32_t ipAddress);
int CM_IsDeviceAccessAr(const Arep* arep);
int CM_IsArPointer(const void* pointer, const Drep* deviceTable);
int CM_IsDevicePointer(const void* pointer, const Drep* deviceTable);
int CM_IsInterfacePointer(const void* pointer, const Drep* deviceTable);
Drep* CM_DeviceOfAr(const Arep* arep);
int CM_ArOwnsBuffer(const Arep* arep, const void* pointer);
// The first in-use IOCR of that type (1 input, 2 output), none otherwise.
CRep* CM_IocrByFrameId(const Arep* arep, uint16_t iocrType);
// 0 when another in-use IOCR of the AR (not the one with ownParams) has the reference, else 1.
int CM_IocrRefUnique(const Arep* arep, uint16_t iocrReference, const IocrParams* ownParams);
// Among in-use IOCRs whose pair exclusion byte is 0: first type 1 is the input, first other the
// output. Result: 0 only for no AR.
int CM_ArIocrPair(const Arep* arep, CRep** input, CRep** output);
int CM_IsEstablished(const Arep* arep);
// 1 when slot 0 or 1 is established; the device-access AR does not count.
int CM_DeviceHasAr(const Drep* drep);
Irep* CM_InterfaceOpen(Drep* drep);
int CM_InterfacesInUse(const Drep* drep);
void CM_MakeObjectUuid(Irep* irep, const Uuid* templ);
int CM_HandleValid(const void* handle);
// 1 when *word is non-zero, read inside section 1.
int CRIT_TestWord(const uint32_t* word);
int CRIT_TestWord(void* const* word);

// Ends an AR: drops its pending call; device-access AR: CM_ArDataClear; otherwise returns the held
// entries' buffers to bufferPool (when owned) and the elements to elementPool and clears its data.
int CM_ArRelease(Arep* arep, PoolList* bufferPool, PoolList* elementPool);
int CM_ArDataClear(Arep* arep);

// Record time-outs: kind 1 the pending record-read slot, any other kind the record-write slot.
// Start: sequence + 1, a 6000 ms one-shot message timer to STTUP (service 67 read, 70 write) with
// context = the AR and user word = the new sequence. Stop: sequence + 1 and the timer stopped (the
// handle must still be live: STTUP clears it when the expiry arrives). Result: 1 (start: 0
// without a free entry).
inline constexpr uint32_t kArRecordTimeoutMs = 6000;
inline constexpr uint16_t kArRecordReadTimeout = 67;
inline constexpr uint16_t kArRecordWriteTimeout = 70;
inline constexpr uint16_t kArRecordRead = 1;
int CM_ArTimerStart(Arep* arep, uint16_t kind);
int CM_ArTimerStop(Arep* arep, uint16_t kind);
// For the read slot, then the write slot, when it holds a request: its timer stopped, its response
// buffer back to the device's record buffer pool (unless it lies inside the held message), the
// pending RPC call dropped, the held message freed, buffer and length cleared; the write slot's
// sequence is then stepped once more. Runs on the STTUP task. Result: 1.
int CM_ArPendingRecordsCancel(Arep* arep);

// Only the low 11 bits change; priority 5 selects the low-priority word.
void CM_AlarmSeqNext(Arep* arep, uint16_t priority);
void CM_AlarmSeqPrev(Arep* arep, uint16_t priority);

// Frame built backwards from the end of a pool buffer; at most 1518 bytes reserved.
inline constexpr uint16_t kFrameCursorMax = 1518;
struct FrameCursor {
    uint8_t* base;
    uint8_t* position;
    uint16_t used;
};
int FRAME_CursorInit(FrameCursor* cursor, uint8_t* buffer, const PoolList* pool);
void FRAME_CursorReset(FrameCursor* cursor);
int FRAME_CursorReserve(FrameCursor* cursor, uint16_t n);
