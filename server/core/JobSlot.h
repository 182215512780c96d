// JobSlot: one worker of a kind at a time. The requester claims the slot on its own thread
// before the worker thread exists, so a second request fails at once instead of slipping in;
// the worker frees it as its last act. A slot outlives the objects' free operations (keep it
// in a function-local static), so a worker may still end after its object was freed.
// Threads: any thread starts, asks and waits.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

class JobSlot {
public:
    enum class Start {
        started,   // the worker runs and holds the slot
        busy,      // a worker of this kind still runs; nothing was started
        noThread,  // the thread could not be created; the slot is free again
    };

    JobSlot();
    // Waits for a running worker first.
    ~JobSlot();
    JobSlot(const JobSlot&) = delete;
    JobSlot& operator=(const JobSlot&) = delete;

    // Claims the slot and runs work on a detached thread that frees the slot when work returns.
    [[nodiscard]] Start start(std::function<void()> work);
    bool busy() const;
    // Blocks until no worker holds the slot.
    void waitIdle() const;
    // Blocks until no worker of any slot runs (tests end with it, before their fakes go).
    static void waitAllIdle();

private:
    void release();

    mutable std::mutex mutex_;
    mutable std::condition_variable idle_;
    bool held_ = false;
};
