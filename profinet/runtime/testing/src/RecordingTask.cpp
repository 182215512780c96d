// Recording task bodies over the shared task loop.
#include "pn/testing/RecordingTask.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>

namespace pn::testing {
namespace {

// Runs a stack task that notes each message it gets and then calls the handler a test has set for
// that service, if there is one. The service table leads to record() for every service, and since
// that function receives nothing but the message, it finds its object through this registry by
// destination component. stop() posts a stop message and waits until body() has left the task
// loop. The object's lock guards the handlers, the received list and the end mark.
std::array<std::atomic<RecordingTask*>, kComponents> registry{};

constexpr std::array<ServiceHandler, RecordingTask::kServices> makeTable()
{
    std::array<ServiceHandler, RecordingTask::kServices> t{};
    for (auto& h : t)
        h = &RecordingTask::record;
    return t;
}
constexpr auto kTable = makeTable();

} // namespace

RecordingTask::RecordingTask(std::vector<uint32_t> components, const char* name, bool resumeNow)
    : componentIds_(std::move(components))
{
    for (uint32_t c : componentIds_)
        components_.push_back(TaskComponent{c, kTable.data(), kServices});
    EXPECT_EQ(TASK_Create(&RecordingTask::body, 0, this, &task_, name), 1);
    EXPECT_EQ(MSG_QueueCreate(task_), 1);
    // Queue and registry entries are in place before the task is resumed, so the first message
    // already finds its object.
    for (uint32_t c : componentIds_) {
        registry[c].store(this);
        COMP_SetTask(c, task_);
    }
    if (resumeNow)
        resume();
}

RecordingTask::~RecordingTask()
{
    // Returns once the task has left its loop, so no handler is still using this object when the
    // registry entries go.
    stop();
    for (uint32_t c : componentIds_) {
        registry[c].store(nullptr);
        COMP_SetTask(c, 0);
    }
}

void RecordingTask::resume()
{
    if (!resumed_ && task_) {
        resumed_ = true;
        EXPECT_EQ(TASK_Resume(task_), 1);
    }
}

void RecordingTask::onService(uint32_t component, uint16_t service, Handler h)
{
    std::lock_guard<std::mutex> g(lock_);
    handlers_[{component, service}] = std::move(h);
}

bool RecordingTask::waitFor(size_t n, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, limit, [&] { return received_.size() >= n; });
}

std::vector<Received> RecordingTask::received()
{
    std::lock_guard<std::mutex> g(lock_);
    return received_;
}

void RecordingTask::stop(bool atHead)
{
    if (stopped_ || !task_)
        return;
    stopped_ = true;
    StackMessage* m = nullptr;
    MSG_AllocWait(&m);
    m->destination = componentIds_.front();
    m->service = kStopService;
    MSG_Send(0, task_, &m, atHead ? 1 : 0);
    // A task that was never resumed would not read the stop message, and the wait below would not
    // end. Unless atHead is set, messages already queued are handled first.
    resume();
    std::unique_lock<std::mutex> g(lock_);
    cv_.wait(g, [&] { return ended_; });
}

int RecordingTask::record(StackMessage** msgRef)
{
    StackMessage* m = *msgRef;
    RecordingTask* self = m->destination < kComponents ? registry[m->destination].load() : nullptr;
    if (!self)
        return -1;
    // Handled before recording, so the stop message does not count towards waitFor().
    if (m->service == kStopService) {
        std::atomic_ref<uint16_t>(self->run_).store(0);
        return -1;
    }
    Handler h;
    {
        std::lock_guard<std::mutex> g(self->lock_);
        self->received_.push_back(Received{m, m->destination, m->service, m->dataLength, m->userRef, m->senderTask});
        auto it = self->handlers_.find({m->destination, m->service});
        if (it != self->handlers_.end())
            h = it->second;
        self->cv_.notify_all();
    }
    // Called on a copy and with the lock released, so a handler may itself call onService() or
    // received().
    return h ? h(msgRef) : -1;
}

void RecordingTask::body(void* arg)
{
    auto* self = static_cast<RecordingTask*>(arg);
    const uint32_t task = TASK_Self();
    TASK_Loop(self->components_, &self->run_, true);
    // Comes before the end mark, so the task has been deleted by the time stop() returns.
    TASK_Delete(task);
    std::lock_guard<std::mutex> g(self->lock_);
    // Mark and wake-up both happen under the lock: once it is released, stop() can return and the
    // object may be destroyed.
    self->ended_ = true;
    self->cv_.notify_all();
}

} // namespace pn::testing
