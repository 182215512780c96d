// Stack messages: fixed 1648-byte buffers (on the target) from one pool of 70, addressed to a
// component id with a service code, queued to tasks and forwarded in place. Nothing is allocated
// after MSG_PoolInit. Each service's data is a typed struct laid over the 1612-byte data area.
// Any thread allocates, frees and sends; section 1 guards the pool, each task's queue lock its
// queue, and neither is taken inside the other. Only the owning task receives from its queue.
#pragma once

#include "pn/PoolList.h"

#include <cstddef>
#include <cstdint>

inline constexpr uint16_t kMsgPoolBuffers = 70;
inline constexpr size_t kMsgDataSize = 1612;
inline constexpr uint32_t kMaxTask = 20;

struct StackMessage {
    uint8_t tag[2];             // 2, 1
    uint16_t reserved0;
    uint16_t bufferSize;        // sizeof(StackMessage)
    uint16_t reserved1;
    uint32_t reserved2;
    uint32_t destination;       // component id of the receiver, below 256
    uint32_t senderTask;        // written by MSG_Send
    void* context;              // the record a request concerns, or a word the service defines
    void* context2;             // a second reference, per service
    uint32_t userRef;           // handed back unchanged in confirmations
    uint16_t service;           // index into the receiver's service table
    uint16_t dataLength;        // as the sender states it
    alignas(void*) uint8_t data[kMsgDataSize];
};

#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(StackMessage) == 1648);
static_assert(offsetof(StackMessage, destination) == 12);
static_assert(offsetof(StackMessage, context) == 20);
static_assert(offsetof(StackMessage, service) == 32);
static_assert(offsetof(StackMessage, data) == 36);
#endif

// The typed view of a service's data.
template <class T> T& msgData(StackMessage* msg)
{
    static_assert(sizeof(T) <= kMsgDataSize, "service data must fit the message");
    static_assert(alignof(T) <= alignof(void*), "service data is aligned like a pointer");
    return *reinterpret_cast<T*>(msg->data);
}

// Rewrites a message in place for its next receiver (a handler then returns 0 to forward it).
// The full form also sets userRef and both contexts and clears dataLength. Result: 0.
inline int MSG_Forward(StackMessage* m, uint32_t destination, uint16_t service)
{
    m->destination = destination;
    m->service = service;
    return 0;
}
inline int MSG_Forward(StackMessage* m, uint32_t destination, uint16_t service, uint32_t userRef, void* context,
                       void* context2)
{
    m->userRef = userRef;
    m->context = context;
    m->context2 = context2;
    m->dataLength = 0;
    return MSG_Forward(m, destination, service);
}

// Creates the pool once (later calls return 1). Result: 1, or 0 when it cannot be created.
int MSG_PoolInit();
// Under section 1, without waiting. Result: 1, or 0 when the pool is empty (trace 136).
int MSG_Alloc(StackMessage** out);
// Retries every 10 ms without limit (trace 221 every 1,000,001st miss); clears dataLength. Result: 1.
int MSG_AllocWait(StackMessage** out);
// Back to the head of the pool under section 1, then *msgRef = none. Result: 1 (0 for none).
int MSG_Free(StackMessage** msgRef);
// Free buffers, read without the lock.
uint16_t MSG_FreeCount();
// Queues *msgRef to task (at the head when atHead is 1) and clears *msgRef. A task number outside
// 1 to 20 (trace 323) or no message (329) is refused and *msgRef kept; a refused put (no queue,
// list refusal) returns the buffer to the pool and clears *msgRef. sender is not used.
// Result: 1 when queued, else 0.
int MSG_Send(uint32_t sender, uint32_t task, StackMessage** msgRef, int atHead);
// Takes the next message without waiting. Result: 1, or 0 when the queue is empty.
int MSG_Receive(uint32_t task, StackMessage** out);
// Waits for the next message (one event signal per queued message). Result: 1, or 0 on a refused
// argument or an inconsistent queue (trace 485); task loops test it.
int MSG_ReceiveWait(uint32_t task, StackMessage** out);
// Gives the task its event, lock and empty queue (capacity 70, element size 1648); a second call
// reuses the event and lock and returns what the old queue still held to the pool. Called by the
// thread that creates the task, before it is resumed.
// Result: 1, or 0 (trace 522).
int MSG_QueueCreate(uint32_t task);
// Handler for unused service-table slots: trace 572, counted. Result: -1.
int MSG_UnknownService(StackMessage** msgRef);
uint32_t MSG_UnknownServiceCount();
