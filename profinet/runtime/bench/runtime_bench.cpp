// Costs of the runtime's hot paths: buffer alloc/free, a message between two tasks, log-book
// entries, UUID text, and heap allocations while messages flow (expected 0).
#include "pn/CriticalSections.h"
#include "pn/LogBook.h"
#include "pn/Os.h"
#include "pn/StackMessage.h"
#include "pn/Task.h"
#include "pn/Uuid.h"

#include "CountingNew.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <semaphore>

namespace {

void stackOnce()
{
    // The initialiser of a local static runs once per process, so each benchmark can call this
    // even though the library enters its function repeatedly.
    static bool done = [] {
        OsSetRealtime(false);
        OsInit();
        CRIT_CreateAll();
        MSG_PoolInit();
        STACK_SetInitialised(true);
        return true;
    }();
    (void)done;
}

void BM_AllocFree(benchmark::State& state)
{
    stackOnce();
    StackMessage* m = nullptr;
    for (auto _ : state) {
        MSG_Alloc(&m);
        MSG_Free(&m);
    }
}
BENCHMARK(BM_AllocFree);

// An echo task: every message it gets goes back to the sender's reply queue.
uint16_t echoRun = 1;
uint32_t replyTask = 0;
std::binary_semaphore echoEnded{0};

// Service 1 ends the task by clearing the flag TASK_Loop was given; otherwise the same message is
// sent back, so a round trip needs one buffer.
int echo(StackMessage** m)
{
    if ((*m)->service == 1) {
        std::atomic_ref<uint16_t>(echoRun).store(0);
        return -1;
    }
    MSG_Send(0, replyTask, m, 0);
    return -1;
}
const ServiceHandler kEcho[] = {echo, echo};
const TaskComponent kEchoComponents[] = {{COMP_PPM, kEcho, 2}};

void echoBody(void*)
{
    uint32_t self = TASK_Self();
    TASK_Loop(kEchoComponents, &echoRun, true);
    TASK_Delete(self);
    // Released last, after the task has deleted itself, so the benchmark thread does not go on
    // while the body still uses shared state.
    echoEnded.release();
}

// Round trip between the benchmark thread (a queue of its own) and the echo task.
void BM_MessageRoundTrip(benchmark::State& state)
{
    stackOnce();
    uint32_t echoTask = 0;
    // The previous run's stop message left this at 0, and the library runs the function several
    // times, for each argument and to find an iteration count.
    std::atomic_ref<uint16_t>(echoRun).store(1);
    TASK_Create(echoBody, 0, nullptr, &echoTask, "echo");
    MSG_QueueCreate(echoTask);
    COMP_SetTask(COMP_PPM, echoTask);
    // The empty body is never the receiver: the task lends its id and queue, from which the
    // benchmark thread reads.
    TASK_Create([](void*) {}, 0, nullptr, &replyTask, "reply");
    MSG_QueueCreate(replyTask);
    TASK_Resume(replyTask);
    // Resumed last, when replyTask is set and both queues exist, since echo needs them for its
    // first message.
    TASK_Resume(echoTask);
    const int burst = static_cast<int>(state.range(0));
    const long before = pn::bench::heapAllocations();
    for (auto _ : state) {
        // The whole burst is sent before any reply is taken: with 1 this is strict ping-pong, with
        // 32 up to 32 buffers are in flight at once.
        for (int i = 0; i < burst; ++i) {
            StackMessage* m = nullptr;
            MSG_AllocWait(&m);
            m->destination = COMP_PPM;
            m->service = 0;
            MSG_Send(0, echoTask, &m, 0);
        }
        for (int i = 0; i < burst; ++i) {
            StackMessage* m = nullptr;
            MSG_ReceiveWait(replyTask, &m);
            MSG_Free(&m);
        }
    }
    state.counters["heapAllocations"] = static_cast<double>(pn::bench::heapAllocations() - before);
    // Counts messages, not iterations: 1000 iterations with a burst of 32 are 32000 items.
    state.SetItemsProcessed(state.iterations() * burst);
    StackMessage* stop = nullptr;
    MSG_AllocWait(&stop);
    stop->destination = COMP_PPM;
    stop->service = 1;
    MSG_Send(0, echoTask, &stop, 0);
    // Only after the echo task has ended is it certain that nothing sends to the reply queue
    // deleted next.
    echoEnded.acquire();
    TASK_Delete(replyTask);
}
// Real time, because part of the work runs in the echo task and would be missing from this
// thread's CPU time.
BENCHMARK(BM_MessageRoundTrip)->Arg(1)->Arg(32)->UseRealTime();

void BM_LogBookAdd(benchmark::State& state)
{
    stackOnce();
    uint32_t i = 0;
    for (auto _ : state)
        TRACE_Line(++i);
}
BENCHMARK(BM_LogBookAdd);

void BM_UuidText(benchmark::State& state)
{
    Uuid u{};
    char text[kUuidTextLength + 1];
    UUID_FromString("DEA00001-6C97-11D1-8271-00A02442DF7D", &u);
    for (auto _ : state) {
        // Each conversion feeds the other, so one iteration measures both directions.
        UUID_ToString(&u, text);
        UUID_FromString(text, &u);
        benchmark::DoNotOptimize(u);
    }
}
BENCHMARK(BM_UuidText);

} // namespace

BENCHMARK_MAIN();
