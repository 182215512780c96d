// A queue-only task entry for the test thread.
#include "pn/testing/Mailbox.h"

#include "pn/Task.h"
#include "pn/testing/StackFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace pn::testing {
namespace {
void noBody(void*) {}
}

Mailbox::Mailbox(std::vector<uint32_t> components) : components_(std::move(components))
{
    stackOnce();    // fixtures hold mailboxes as members, made before SetUp
    EXPECT_EQ(TASK_Create(&noBody, 0, nullptr, &task_, "MBOX"), 1);
    EXPECT_EQ(MSG_QueueCreate(task_), 1);
    EXPECT_EQ(TASK_Resume(task_), 1);
    // Its thread has ended or is ending: a later thread reusing its id must not be taken for it.
    TaskTable[task_].threadId.store(0);
    for (uint32_t c : components_)
        COMP_SetTask(c, task_);
}

Mailbox::~Mailbox()
{
    drain();
    for (uint32_t c : components_)
        if (COMP_Task(c) == task_)
            COMP_SetTask(c, 0);
    TASK_Delete(task_);
}

StackMessage* Mailbox::take()
{
    StackMessage* m = nullptr;
    return MSG_Receive(task_, &m) ? m : nullptr;
}

std::vector<Taken> Mailbox::drain()
{
    std::vector<Taken> out;
    while (StackMessage* m = take()) {
        const size_t n = std::min<size_t>(std::max<uint16_t>(m->dataLength, 16), kMsgDataSize);
        out.push_back(Taken{m->destination, m->service, m->dataLength, m->context, m->context2, m->userRef,
                            std::vector<uint8_t>(m->data, m->data + n)});
        MSG_Free(&m);
    }
    return out;
}

} // namespace pn::testing
