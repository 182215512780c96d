// takeLock/giveLock pairs alone and contended by a second process, and one chip-model
// register access through the simulated MII seam. Runs inside a sandbox.
#include "SandboxedTest.h"
#include "tvChip/ChipModel.h"
#include "tvSwitch/driverLocks.h"
#include "tvSwitch/switchDriver.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Times a free lock pair, the same pair while a forked process keeps taking the lock, and a
// register read through gtBspReadMii. Set-up comes before each state loop and so stays out of the
// measured time.
void LockPairAlone(benchmark::State& state)
{
    initSharedMemory();
    uint32_t h = createLock(0, "TBL_REGS_SEM");
    for (auto _ : state) {
        takeLock(h, 0);
        giveLock(h);
    }
}
BENCHMARK(LockPairAlone);

void LockPairAcrossTwoProcesses(benchmark::State& state)
{
    initSharedMemory();
    uint32_t h = createLock(0, "STATS_REGS_SEM");
    pid_t other = fork();
    if (other == 0) {
        // This loop has no exit; the child runs until the parent kills it after the timed loop.
        for (;;) {
            takeLock(h, 0);
            giveLock(h);
        }
    }
    for (auto _ : state) {
        takeLock(h, 0);
        giveLock(h);
    }
    kill(other, SIGKILL);
    // Reaps the child, as the library may call this function several times and each call forks a
    // new one.
    waitpid(other, nullptr, 0);
}
BENCHMARK(LockPairAcrossTwoProcesses);

void ModelRegisterReadViaMii(benchmark::State& state)
{
    // The model is created first so that the reads below have a chip to answer them.
    tvchip::chipCreate(tvchip::identityForHardwareType(13));
    unsigned value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(gtBspReadMii(nullptr, 3, 4, &value));
}
BENCHMARK(ModelRegisterReadViaMii);

} // namespace

int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

int main(int argc, char** argv) { return tvswitch::testing::sandboxedMain(argc, argv, 13, true, runBenchmarks); }
