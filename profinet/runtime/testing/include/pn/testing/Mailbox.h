// A task entry with a queue and no running body, served by the components it is given: the test
// thread takes what the stack sends there (MSG_Receive), so answers are read in order without
// waiting on another thread. Also SCHEDULE's queue when a test drives SCHED_Dispatch itself.
// One thread (the test's) uses it.
#pragma once

#include "pn/StackMessage.h"

#include <cstdint>
#include <vector>

namespace pn::testing {

// What a message carried when it was taken.
struct Taken {
    uint32_t destination;
    uint16_t service;
    uint16_t dataLength;
    void* context;
    void* context2;
    uint32_t userRef;
    std::vector<uint8_t> data;      // the first dataLength bytes (at least 16)
};

class Mailbox {
public:
    explicit Mailbox(std::vector<uint32_t> components);
    ~Mailbox();
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    uint32_t task() const { return task_; }
    // The next message, none when the queue is empty; the caller owns it.
    StackMessage* take();
    // Takes, records and frees everything queued.
    std::vector<Taken> drain();

private:
    std::vector<uint32_t> components_;
    uint32_t task_ = 0;
};

} // namespace pn::testing
