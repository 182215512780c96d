// Singly linked lists of fixed-size buffers: an owning pool, or a queue of buffers owned elsewhere.
// Each element is a header (next, line, taken) followed by its user area; operations take and hand
// out user-area addresses. The taken flag makes double puts and gets detectable. Not locked: the
// owner's lock guards each list (section 1 the message pool, a task's queue lock its queue).
#pragma once

#include <cstdint>

struct PoolElementHeader {
    PoolElementHeader* next;
    uint32_t line;      // the number the caller passed to the last get or put
    uint8_t taken;      // 1 while held by a user
};

struct PoolList {
    PoolElementHeader* first;
    PoolElementHeader* last;
    void** elements;    // every element this list created; none for a queue
    uint16_t count;
    uint16_t elementSize;
    uint16_t capacity;
};

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(PoolElementHeader) == 12);
static_assert(sizeof(PoolList) == 20);
#endif

// All return 1 on success and 0 on failure (traced) unless stated.
int POOL_Create(PoolList* list, uint16_t n, uint16_t size);
int POOL_InitQueue(PoolList* list, uint16_t capacity, uint16_t size);
// Frees the elements now in the list and the array; buffers held by users are not freed.
int POOL_Destroy(PoolList* list);
// 0 without trace when the list is empty.
int POOL_Get(PoolList* list, void** out, uint32_t line);
template <class T> int POOL_Get(PoolList* list, T** out, uint32_t line)
{
    void* p = nullptr;
    int rc = POOL_Get(list, &p, line);
    if (rc)
        *out = static_cast<T*>(p);
    return rc;
}
// Refused when the list is full or the buffer is not marked taken.
int POOL_PutFirst(PoolList* list, void* buf, uint32_t line);
int POOL_PutLast(PoolList* list, void* buf, uint32_t line);
// The element after buf, the first for none, none at the end.
void* POOL_Next(PoolList* list, void* buf);
// Takes buf out of the list; prev is its predecessor's user area or none when buf is first.
// Refused when buf is already marked taken or is not where prev says.
int POOL_Unlink(PoolList* list, void* prev, void* buf, uint32_t line);
// Whether buf is marked taken (for checks by the owners of lists).
bool POOL_IsTaken(const void* buf);
