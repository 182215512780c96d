// One worker of a kind at a time: claim under the slot's lock, free from the worker's end.
#include "JobSlot.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<const JobSlot*> slots;
};

// Never destroyed: a detached worker may still free its slot while the process exits.
Registry& registry()
{
    static Registry* slots = new Registry;
    return *slots;
}

} // namespace

JobSlot::JobSlot()
{
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    all.slots.push_back(this);
}

JobSlot::~JobSlot()
{
    waitIdle();
    Registry& all = registry();
    std::lock_guard lock(all.mutex);
    all.slots.erase(std::remove(all.slots.begin(), all.slots.end(), this), all.slots.end());
}

void JobSlot::waitAllIdle()
{
    std::vector<const JobSlot*> slots;
    {
        Registry& all = registry();
        std::lock_guard lock(all.mutex);
        slots = all.slots;
    }
    for (const JobSlot* slot : slots)
        slot->waitIdle();
}

JobSlot::Start JobSlot::start(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        if (held_)
            return Start::busy;
        held_ = true;
    }
    try {
        std::thread([this, work = std::move(work)] {
            struct Release {
                JobSlot* slot;
                ~Release() { slot->release(); }
            } release{this};
            work();
        }).detach();
    } catch (const std::system_error&) {
        release();
        return Start::noThread;
    }
    return Start::started;
}

bool JobSlot::busy() const
{
    std::lock_guard lock(mutex_);
    return held_;
}

void JobSlot::waitIdle() const
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !held_; });
}

void JobSlot::release()
{
    // Notified under the lock: a waiter that then destroys the slot finds the worker done with it.
    std::lock_guard lock(mutex_);
    held_ = false;
    idle_.notify_all();
}
