// Buffer lists: pools own their elements, queues link buffers of a pool. A list inconsistent
// enough to hold a taken element at its head is refused, never repaired.
#include "pn/PoolList.h"

#include "pn/LogBook.h"

#include <cstdlib>
#include <cstring>

namespace {

// Users hold a pointer just behind the header, so the header is found by stepping back its size.
// Only pointers handed out by a list may be passed in.
PoolElementHeader* headerOf(void* buf)
{
    return reinterpret_cast<PoolElementHeader*>(static_cast<char*>(buf) - sizeof(PoolElementHeader));
}

void* userOf(PoolElementHeader* h) { return reinterpret_cast<char*>(h) + sizeof(PoolElementHeader); }

} // namespace

// Each element is a separate zeroed allocation, so it starts untaken. The elements array remembers
// the addresses and marks the list as an owner, which POOL_Destroy checks.
int POOL_Create(PoolList* list, uint16_t n, uint16_t size)
{
    if (!list)
        return 0;
    std::memset(list, 0, sizeof *list);
    list->elements = static_cast<void**>(std::calloc(n ? n : 1, sizeof(void*)));
    if (!list->elements)
        return 0;
    for (uint16_t i = 0; i < n; ++i) {
        auto* h = static_cast<PoolElementHeader*>(std::calloc(1, sizeof(PoolElementHeader) + size));
        if (!h) {
            // Frees the elements made so far through their headers, since the array stores user
            // pointers and not the addresses calloc returned.
            for (uint16_t j = 0; j < i; ++j)
                std::free(headerOf(list->elements[j]));
            std::free(list->elements);
            std::memset(list, 0, sizeof *list);
            return 0;
        }
        list->elements[i] = userOf(h);
        // The element created last is first.
        h->next = list->first;
        list->first = h;
        if (!list->last)
            list->last = h;
    }
    list->count = n;
    list->capacity = n;
    list->elementSize = size;
    return 1;
}

// Makes a list without elements of its own. It fills up with elements taken from a pool, and
// capacity limits how many it holds.
int POOL_InitQueue(PoolList* list, uint16_t capacity, uint16_t size)
{
    if (!list)
        return 0;
    std::memset(list, 0, sizeof *list);
    list->capacity = capacity;
    list->elementSize = size;
    return 1;
}

int POOL_Destroy(PoolList* list)
{
    if (!list) {
        TRACE_Line(127);
        return 0;
    }
    // In a pool, a count below capacity means that some elements are still out with users.
    if (list->count != list->capacity && list->elements)
        TRACE_Line(133);
    for (PoolElementHeader* h = list->first; h;) {
        // The link is read before the element is freed. A queue has no elements array, so its
        // chain is left for the owning pool to free.
        PoolElementHeader* next = h->next;
        if (list->elements)
            std::free(h);
        h = next;
    }
    std::free(list->elements);
    std::memset(list, 0, sizeof *list);
    return 1;
}

// Takes the head element and marks it taken, with the caller's line number kept in its header. An
// empty list returns 0 without a trace, as that is a normal outcome, and the output pointer is
// then not written.
int POOL_Get(PoolList* list, void** out, uint32_t line)
{
    if (!list) {
        TRACE_Line(179);
        return 0;
    }
    if (!out) {
        TRACE_Line(185);
        return 0;
    }
    PoolElementHeader* h = list->first;
    if (!h)
        return 0;
    if (h->taken) {
        TRACE_Line(197);
        return 0;
    }
    h->taken = 1;
    h->line = line;
    list->first = h->next;
    h->next = nullptr;
    --list->count;
    // When the last element leaves, the tail must be cleared too, or POOL_PutLast would append
    // behind an element that is gone.
    if (!list->first)
        list->last = nullptr;
    *out = userOf(h);
    return 1;
}

namespace {

// The four numbers are the trace lines of the calling function. The taken test refuses an element
// that is already in a list, since linking it again would corrupt both chains.
bool putChecks(PoolList* list, void* buf, uint32_t noList, uint32_t noBuf, uint32_t full, uint32_t notTaken)
{
    if (!list) {
        TRACE_Line(noList);
        return false;
    }
    if (!buf) {
        TRACE_Line(noBuf);
        return false;
    }
    if (list->count >= list->capacity) {
        TRACE_Line(full);
        return false;
    }
    if (!headerOf(buf)->taken) {
        TRACE_Line(notTaken);
        return false;
    }
    return true;
}

} // namespace

// Makes the element the next one POOL_Get returns, so it works like a stack. An element taken from
// one list may go into another one, as long as there is room.
int POOL_PutFirst(PoolList* list, void* buf, uint32_t line)
{
    if (!putChecks(list, buf, 235, 241, 247, 254))
        return 0;
    PoolElementHeader* h = headerOf(buf);
    h->taken = 0;
    h->line = line;
    h->next = list->first;
    list->first = h;
    if (!list->last)
        list->last = h;
    ++list->count;
    return 1;
}

// Together with POOL_Get this gives first in, first out: putting A and then B returns A first.
int POOL_PutLast(PoolList* list, void* buf, uint32_t line)
{
    if (!putChecks(list, buf, 288, 294, 300, 307))
        return 0;
    PoolElementHeader* h = headerOf(buf);
    h->taken = 0;
    h->line = line;
    h->next = nullptr;
    if (list->last)
        list->last->next = h;
    else
        list->first = h;
    list->last = h;
    ++list->count;
    return 1;
}

// A null buffer starts at the head, and null comes back at the end. Read the successor before
// unlinking an element, because POOL_Unlink clears its link.
void* POOL_Next(PoolList* list, void* buf)
{
    if (!list) {
        TRACE_Line(338);
        return nullptr;
    }
    PoolElementHeader* h = buf ? headerOf(buf)->next : list->first;
    return h ? userOf(h) : nullptr;
}

// Takes an element out of the middle, given its predecessor, or null for the head. With A, B and C
// linked, unlinking C after B makes B the tail. The element ends up taken, as after POOL_Get, and
// can be put into a list again.
int POOL_Unlink(PoolList* list, void* prev, void* buf, uint32_t line)
{
    if (!list) {
        TRACE_Line(369);
        return 0;
    }
    if (!buf) {
        TRACE_Line(375);
        return 0;
    }
    PoolElementHeader* h = headerOf(buf);
    if (h->taken) {
        TRACE_Line(382);
        return 0;
    }
    PoolElementHeader* p = prev ? headerOf(prev) : nullptr;
    // Only unlink what is where the caller says, or the chain breaks.
    if ((p && p->next != h) || (!p && list->first != h)) {
        TRACE_Line(386);
        return 0;
    }
    h->taken = 1;
    h->line = line;
    if (p) {
        p->next = h->next;
        if (list->last == h)
            list->last = p;
    } else {
        list->first = h->next;
        if (!list->first)
            list->last = nullptr;
    }
    h->next = nullptr;
    --list->count;
    return 1;
}

// Tells whether a user holds the element at the moment. Null answers false.
bool POOL_IsTaken(const void* buf)
{
    return buf && reinterpret_cast<const PoolElementHeader*>(static_cast<const char*>(buf) - sizeof(PoolElementHeader))->taken;
}
