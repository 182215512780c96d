// Engine throughput: frames per second through MRP_Api_T_receiveFrame with 1 and 5
// domains, and the cost of one tick per instance.
#include "EngineFixture.h"
#include "MrpPdu.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Sets up an enabled engine full of client domains, domain d on ports 2d and 2d+1, and builds one
// test frame that the receive benchmark sends over and over. Two external ports per domain make
// the instance table exactly as large as the number of domains.
struct Engine {
    explicit Engine(int domains) : f(2 * domains)
    {
        f.stack->trace.sink = [](int, const char*) {};
        for (int p = 0; p < 10; ++p)
            f.platform.linkState[p] = 1;
        f.startEnabled();
        for (int d = 0; d < domains; ++d)
            f.createClient(testUuid(uint8_t(d)), uint16_t(2 * d), uint16_t(2 * d + 1));
        MrpFrameHeader h;
        const uint8_t src[6] = {2, 0x77, 0, 0, 0, 1};
        const uint8_t sa[6] = {2, 0x99, 0, 0, 0, 1};
        h.destination = kMrpTestAddress;
        h.source = src;
        frame.resize(kMrpFrameBuffer);
        frame.resize(mrpBuildTest(frame.data(), h, 0x8000, sa, 0, 1, 0, 0));
        lastPort = uint16_t(2 * domains - 1);
    }
    EngineFixture f;
    std::vector<uint8_t> frame;
    uint16_t lastPort;
};

void receiveFrame(benchmark::State& state)
{
    Engine e(int(state.range(0)));
    for (auto _ : state) {
        // The last domain's port: the table walk is at its longest.
        MRP_Api_T_receiveFrame(*e.f.stack, e.lastPort, 0, e.frame.data(), uint16_t(e.frame.size()));
        // Recorded platform calls are dropped in each pass so that they do not pile up over the
        // run.
        e.f.platform.clear();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(receiveFrame)->Arg(1)->Arg(5);

void tickPerInstance(benchmark::State& state)
{
    Engine e(int(state.range(0)));
    for (auto _ : state) {
        // One elapsed millisecond per pass ages the running timers in small steps.
        benchmark::DoNotOptimize(MRP_Api_T_tick(*e.f.stack, 1));
        e.f.platform.clear();
    }
    // Multiplied by the number of domains, so the rate is per instance rather than per tick.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(tickPerInstance)->Arg(1)->Arg(5);

} // namespace

BENCHMARK_MAIN();
