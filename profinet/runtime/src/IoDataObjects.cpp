// The pool of IO data objects and the add and release of an owner's three lists. Every move of an
// object, here or in the SCHEDULE and CPM tasks, is made under the one pool lock.
#include "pn/IoDataObject.h"

#include "pn/Errors.h"
#include "pn/LogBook.h"

#include <cstdlib>

namespace {

// Hands out IO data objects in threes, one for each of an owner's lists, from a single array
// allocated by PI_ObjectPoolCreate. An object moves from the pool to its home list, on to an IOCR
// list by PI_ObjectsAttach and back by PI_ObjectsDetach. PI_ObjectsRelease returns what lies in
// the owner's lists, so objects still on an IOCR list have to be detached first. While no pool
// exists, add and release fail with PNIO_ERR_WRONG_STATE.
std::mutex poolMutex;
ListHead pool;
IoDataObject* block = nullptr;
bool created = false;

void prepareOwner(ListHead* owner)
{
    // A zeroed head has a null next pointer and would not pass as an empty list, so it is made a
    // proper ring first. Heads already in use keep their objects.
    for (int i = 0; i < kOwnerLists; ++i)
        if (!owner[i].node.next)
            LIST_Init(&owner[i]);
}

int addObjects(ListHead* owner, IoCopyFn copy, uint8_t type, uint8_t* buffer, uint16_t appLength, uint32_t userWord,
               uint16_t* err, uint8_t side)
{
    if (!err)
        return 0;
    PI_PoolGuard g(poolMutex);
    if (!created) {
        *err = PNIO_ERR_WRONG_STATE;
        return 0;
    }
    // A null copy function is accepted only for types below IO_DATA.
    if (type < IO_IOPS || type > IO_DATA_CLEAR_NEXT || (!copy && type >= IO_DATA) || !owner) {
        *err = PNIO_ERR_PARAM;
        return 0;
    }
    prepareOwner(owner);
    for (int i = 0; i < kOwnerLists; ++i) {
        ListNode* n = LIST_RemoveFirst(&pool);
        if (!n) {
            TRACE_Line(90);
            *err = PNIO_ERR_INTERNAL;
            return 0;
        }
        // The cast relies on node being the first member of IoDataObject.
        auto* o = reinterpret_cast<IoDataObject*>(n);
        o->copy = copy;
        o->side = side;
        // The side decides which end the caller's buffer becomes. The other pointer is null for
        // now, and PI_Copyable refuses the object until both are set.
        o->firstData = side == IO_SIDE_PROVIDER_FRAME ? buffer : nullptr;
        o->secondData = side == IO_SIDE_PROVIDER_FRAME ? nullptr : buffer;
        o->appLength = appLength;
        o->frameLength = 0;
        o->userWord = userWord;
        o->type = type;
        o->submoduleState = nullptr;
        o->homeList = &owner[i];
        LIST_Append(&owner[i], &o->node);
    }
    *err = PNIO_OK;
    return 1;
}

} // namespace

std::mutex& PI_PoolMutex() { return poolMutex; }

int PI_ObjectPoolCreate(uint32_t count, uint16_t* err)
{
    if (!err)
        return 0;
    PI_PoolGuard g(poolMutex);
    if (created) {
        *err = PNIO_ERR_WRONG_STATE;
        return 0;
    }
    // The largest count is 21845, which makes 65535 objects; 21846 would need 65538.
    if (count > 0xFFFF / 3) {   // the free list counts in 16 bits
        *err = PNIO_ERR_PARAM;
        return 0;
    }
    // A count of 0 still allocates room for one object, so a null pointer can only mean failure.
    // The pool list then stays empty.
    block = static_cast<IoDataObject*>(std::calloc(count ? 3 * count : 1, sizeof(IoDataObject)));
    if (!block) {
        *err = PNIO_ERR_INTERNAL;
        return 0;
    }
    LIST_Init(&pool);
    for (uint32_t i = 0; i < 3 * count; ++i) {
        LIST_InitNode(&block[i].node);
        LIST_Append(&pool, &block[i].node);
    }
    created = true;
    *err = PNIO_OK;
    return 1;
}

int PI_ProviderObjectAdd(ListHead* owner, IoCopyFn copy, uint8_t type, uint8_t* buffer, uint16_t appLength,
                         uint32_t userWord, uint16_t* err)
{
    return addObjects(owner, copy, type, buffer, appLength, userWord, err, IO_SIDE_CONSUMER_FRAME);
}

int PI_ConsumerObjectAdd(ListHead* owner, IoCopyFn copy, uint8_t type, uint8_t* buffer, uint16_t appLength,
                         uint32_t userWord, uint16_t* err)
{
    return addObjects(owner, copy, type, buffer, appLength, userWord, err, IO_SIDE_PROVIDER_FRAME);
}

int PI_ObjectsRelease(ListHead* owner, uint16_t* err)
{
    if (!err)
        return 0;
    if (!owner) {
        *err = PNIO_ERR_PARAM;
        return 0;
    }
    PI_PoolGuard g(poolMutex);
    if (!created) {
        *err = PNIO_ERR_WRONG_STATE;
        return 0;
    }
    prepareOwner(owner);
    for (int i = 0; i < kOwnerLists; ++i)
        LIST_MoveAll(&owner[i], &pool);
    *err = PNIO_OK;
    return 1;
}

uint32_t PI_PoolFree()
{
    PI_PoolGuard g(poolMutex);
    return created ? pool.count : 0;
}

void PI_ObjectPoolDestroy()
{
    PI_PoolGuard g(poolMutex);
    // Lists that still hold objects would point into the freed block, so they must not be used
    // after this.
    std::free(block);
    block = nullptr;
    created = false;
}

bool PI_Copyable(const IoDataObject* o)
{
    return o->copy && o->firstData && o->secondData && (!o->submoduleState || *o->submoduleState == 0);
}

void PI_ObjectsDetach(ListHead* iocrList, ListHead* home, bool clearStatus)
{
    PI_PoolGuard g(poolMutex);
    // Objects of other homes wait here and go back in their old order. home must not be iocrList
    // itself, or the loop might never empty it.
    ListHead kept;
    LIST_Init(&kept);
    while (ListNode* n = LIST_RemoveFirst(iocrList)) {
        auto* o = reinterpret_cast<IoDataObject*>(n);
        if (o->homeList != home) {
            LIST_Append(&kept, n);
            continue;
        }
        if (clearStatus && o->copy && o->secondData && (!o->submoduleState || *o->submoduleState == 0)) {
            // IO_DATA_CLEAR_NEXT clears the byte behind the data: with a frameLength of 4 that is
            // index 4, so the buffer must hold 5 bytes.
            if (o->type == IO_IOPS || o->type == IO_IOCS)
                o->secondData[0] = 0;
            else if (o->type == IO_DATA_CLEAR_NEXT)
                o->secondData[o->frameLength] = 0;
        }
        LIST_Append(home, n);
    }
    LIST_MoveAll(&kept, iocrList);
}

void PI_ObjectsAttach(ListHead* iocrList, ListHead* objects)
{
    PI_PoolGuard g(poolMutex);
    // homeList is left as it is, which is how PI_ObjectsDetach later recognises these objects.
    LIST_MoveAll(objects, iocrList);
}
