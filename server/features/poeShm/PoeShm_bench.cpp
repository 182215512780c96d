// How long the PoE segment's mutex is held: a whole copy (readPoeShm), the daemon's take and
// its status write of four ports. Runs inside a sandbox: the segment has the system's fixed name.
#include "FileLogger.h"
#include "PoeShm.h"

#include <benchmark/benchmark.h>
#include <sys/mman.h>

namespace {

struct Segment {
    Segment()
    {
        shm_unlink(kPoeShmName);
        handle.openPoeShm();
        status.budgetMw = 120000;
        for (uint8_t i = 0; i < 4; ++i) {
            PoePortStatus port;
            port.physicalPort = static_cast<uint8_t>(i + 1);
            port.guardTarget = "192.168.1.50";
            status.ports.push_back(port);
        }
    }
    FileLogger logger;
    PoeShm handle{logger};
    PoeStatus status;
};

Segment& segment()
{
    static Segment s;
    return s;
}

void BM_ReadPoeShm(benchmark::State& state)
{
    PoeInterface copy{};
    for (auto _ : state)
        benchmark::DoNotOptimize(segment().handle.readPoeShm(copy));
}
BENCHMARK(BM_ReadPoeShm);

void BM_TakePoeSettings(benchmark::State& state)
{
    PoeInterface copy{};
    for (auto _ : state)
        benchmark::DoNotOptimize(segment().handle.takePoeSettings(copy));
}
BENCHMARK(BM_TakePoeSettings);

void BM_WritePoeStatusShm(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(segment().handle.writePoeStatusShm(segment().status));
}
BENCHMARK(BM_WritePoeStatusShm);

} // namespace

BENCHMARK_MAIN();
