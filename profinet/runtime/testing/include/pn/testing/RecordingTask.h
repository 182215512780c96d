// A stack task that records every message it receives and can be told per service what to do.
// It runs the shared task loop; stop() (or the destructor) ends it and frees its task entry.
#pragma once

#include "pn/StackMessage.h"
#include "pn/Task.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace pn::testing {

struct Received {
    StackMessage* buffer;
    uint32_t destination;
    uint16_t service;
    uint16_t dataLength;
    uint32_t userRef;
    uint32_t senderTask;
};

class RecordingTask {
public:
    static constexpr uint16_t kServices = 64;
    static constexpr uint16_t kStopService = kServices - 1;
    using Handler = std::function<int(StackMessage**)>;

    // Creates the task and its queue, enters it for the components and (unless told) resumes it.
    explicit RecordingTask(std::vector<uint32_t> components, const char* name = "REC", bool resume = true);
    ~RecordingTask();
    RecordingTask(const RecordingTask&) = delete;
    RecordingTask& operator=(const RecordingTask&) = delete;

    uint32_t task() const { return task_; }
    void resume();
    // Runs after the message is recorded; its result goes to the loop (default -1).
    void onService(uint32_t component, uint16_t service, Handler h);
    bool waitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::vector<Received> received();
    // Queues the stop service (at the head: ahead of what is queued, which the drain then frees)
    // and waits for the body to end.
    void stop(bool atHead = false);

    static int record(StackMessage** msgRef);

private:
    static void body(void* arg);

    std::vector<uint32_t> componentIds_;
    std::vector<TaskComponent> components_;
    uint32_t task_ = 0;
    uint16_t run_ = 1;
    bool resumed_ = false;
    bool stopped_ = false;
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Received> received_;
    std::map<std::pair<uint32_t, uint16_t>, Handler> handlers_;
    bool ended_ = false;
};

} // namespace pn::testing
