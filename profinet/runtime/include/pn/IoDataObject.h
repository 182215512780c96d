// IO data objects: each ties one piece of a submodule's cyclic data to an application buffer and
// a copy callback. They move pool -> owner list -> IOCR object list -> owner list -> pool, every
// move under the one pool lock (PI_PoolGuard), whichever thread makes it.
//
// The side names are reversed: PI_ConsumerObjectAdd makes the side-1 objects that the provider
// frame sends, PI_ProviderObjectAdd the side-2 objects that received consumer frames fill.
#pragma once

#include "pn/List.h"

#include <cstdint>
#include <mutex>

using IoCopyFn = int (*)(uint8_t* destination, const uint8_t* source, uint16_t appLength, uint16_t frameLength);

enum IoObjectType : uint8_t { IO_IOPS = 1, IO_IOCS = 2, IO_DATA = 3, IO_DATA_CLEAR_NEXT = 4 };
enum IoObjectSide : uint8_t { IO_SIDE_PROVIDER_FRAME = 1, IO_SIDE_CONSUMER_FRAME = 2 };

struct IoDataObject {
    ListNode node;              // always in exactly one list
    ListHead* homeList;         // the owner list a detach returns it to
    uint8_t* firstData;         // side 1: application buffer; side 2: position in the IOCR data
    uint8_t* secondData;        // side 1: position in the provider frame; side 2: application buffer
    uint32_t userWord;
    IoCopyFn copy;              // none: never copied
    uint16_t appLength;
    uint16_t frameLength;       // set when bound
    uint8_t side;
    uint8_t type;
    uint16_t* submoduleState;   // while *submoduleState is non-zero the object is not copied
};

inline constexpr int kOwnerLists = 3;

// An owner is three ListHead in a row (a zero-filled head is initialised on first use).
// Results: 1, or 0 with *err (11 wrong state, 32 invalid parameter, 66 exhausted); without err 0.
int PI_ObjectPoolCreate(uint32_t count, uint16_t* err);
int PI_ProviderObjectAdd(ListHead* owner, IoCopyFn copy, uint8_t type, uint8_t* buffer, uint16_t appLength,
                         uint32_t userWord, uint16_t* err);
int PI_ConsumerObjectAdd(ListHead* owner, IoCopyFn copy, uint8_t type, uint8_t* buffer, uint16_t appLength,
                         uint32_t userWord, uint16_t* err);
int PI_ObjectsRelease(ListHead* owner, uint16_t* err);
// Free objects in the pool.
uint32_t PI_PoolFree();
// Frees the pool (process end, tests); objects must all be back.
void PI_ObjectPoolDestroy();

// Detach (SCHEDULE and CPM service 10): every object of an IOCR's list whose home list is `home`
// goes to the end of home, the others stay in order; with clearStatus (SCHEDULE) the status byte
// of a detached object with a callback and a submodule state of 0 is cleared first (types 1 and
// 2: the byte at its second pointer; type 4: the byte after its frame length). Attach (service
// 11): every object of `objects` to the end of the IOCR's list. Both take the pool lock.
void PI_ObjectsDetach(ListHead* iocrList, ListHead* home, bool clearStatus);
void PI_ObjectsAttach(ListHead* iocrList, ListHead* objects);
// True when the object may be copied now: a callback, both pointers, a submodule state of 0.
bool PI_Copyable(const IoDataObject* o);

// The pool lock; SCHEDULE and CPM hold it for attach and detach.
std::mutex& PI_PoolMutex();
using PI_PoolGuard = std::lock_guard<std::mutex>;
