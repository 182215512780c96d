// Per-frame costs of the receive path: CPM_FrameReceived on an accepted frame, and
// LMPM_ClassifyFrame from the capture port through to CPM; heap allocations inside the stack
// while frames flow (expected 0).
#include "pn/Classifier.h"
#include "pn/Consumer.h"
#include "pn/StackMessage.h"
#include "pn/Task.h"
#include "pn/testing/CyclicRig.h"

#include "CountingNew.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

void BM_CpmFrameReceived(benchmark::State& state)
{
    pn::testing::cyclicRig();
    uint16_t counter = 0;
    long allocations = 0;
    const auto frame = pn::testing::consumerFrame(0, 0x35, 7);
    for (auto _ : state) {
        // The counted span covers allocating the message, filling it and handling it; the settling
        // below stays outside both the count and the timing.
        const long before = pn::bench::heapAllocations();
        StackMessage* m = nullptr;
        MSG_Alloc(&m);
        std::memcpy(m->data, frame.data(), frame.size());
        // Each frame needs a new cycle counter, written high byte first; the 16-bit value wraps,
        // 65504 + 32 giving 0.
        counter = static_cast<uint16_t>(counter + 32);
        m->data[56] = static_cast<uint8_t>(counter >> 8);
        m->data[57] = static_cast<uint8_t>(counter);
        m->destination = COMP_CPM;
        m->service = CPM_SVC_FRAME_RECEIVED;
        m->dataLength = static_cast<uint16_t>(frame.size());
        CPM_Handle(&m);
        allocations += pn::bench::heapAllocations() - before;
        state.PauseTiming();
        pn::testing::settle();
        state.ResumeTiming();
    }
    state.counters["heapAllocations"] = static_cast<double>(allocations);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CpmFrameReceived);

void BM_LmpmClassifyFrame(benchmark::State& state)
{
    Drep* drep = pn::testing::cyclicRig();
    StackMessage* held = nullptr;
    uint16_t counter = 0;
    long allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        counter = static_cast<uint16_t>(counter + 32);
        // Building the frame allocates, so it happens while timing is paused and before the
        // allocation count is read.
        auto f = pn::testing::consumerFrame(counter, 0x35, 7);
        // The four-byte trailer that follows the frame on the capture port; 0x80 0x01 stands for
        // switch port 1.
        f.insert(f.end(), {0x80, 0x01, 0x00, 0x00});
        pn::testing::queueFrame(f);
        state.ResumeTiming();
        const long before = pn::bench::heapAllocations();
        LMPM_ClassifyFrame(drep, &held);
        // Unlike in the benchmark above, settling is timed and counted here, so the work that
        // classification hands on is part of the figure.
        pn::testing::settle();
        allocations += pn::bench::heapAllocations() - before;
    }
    // The pointer is carried from one iteration to the next, so a message may still be held after
    // the last one.
    if (held)
        MSG_Free(&held);
    state.counters["heapAllocations"] = static_cast<double>(allocations);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LmpmClassifyFrame);

} // namespace

BENCHMARK_MAIN();
