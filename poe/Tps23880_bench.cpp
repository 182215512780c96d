// Times of the controller on the board model's TPS23880 with the real clock, so every register
// read pays its 30 ms pause: one control turn over two nodes, one measurement refresh of four
// ports, the firmware download, and how long an attached device waits for power (turns back
// to back; the daemon adds its loop pause after each).
#include "DeviceRecord.h"
#include "PoeControlConfig.h"
#include "Tps23880.h"
#include "tvSwitch/board/TestBoard.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

namespace {

using namespace poe;

// A private board with the type-15 profile, a quiet logger and an initialised controller.
class Bench {
public:
    Bench() : board_(tvswitch::board::profileFor(15))
    {
        char dir[] = "/tmp/poeBench-XXXXXX";
        folder_ = mkdtemp(dir) ? dir : "/tmp";
        logger_ = std::make_unique<FileLogger>(folder_ + "/", "PoeBench", 1, 1'000'000, 0);
        deviceInfo.eepromData.hwVersion = 2;
        markDeviceRecordFilled(true);
        PoeControlConfig config(folder_ + "/Poe-Config.json", *logger_);
        config.LoadDefaults();
        controller_ = std::make_unique<Tps23880>(*logger_, config);
        controller_->systemTemperatureFile = folder_ + "/missing";
        controller_->Initialize();
    }
    ~Bench()
    {
        controller_.reset();
        markDeviceRecordFilled(false);
        std::filesystem::remove_all(folder_);
    }
    Tps23880& controller() { return *controller_; }
    tvswitch::board::PoeModel poe() { return board_.poe(); }

private:
    tvswitch::board::TestBoard board_;
    std::string folder_;
    std::unique_ptr<FileLogger> logger_;
    std::unique_ptr<Tps23880> controller_;
};

void controlTurn(benchmark::State& state)
{
    Bench bench;
    bench.poe().attach(1, 4);
    for (auto _ : state)
        bench.controller().Process();
}
BENCHMARK(controlTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void measurementRefresh(benchmark::State& state)
{
    Bench bench;
    for (auto _ : state)
        bench.controller().UpdateMeasurements();
}
BENCHMARK(measurementRefresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void firmwareDownload(benchmark::State& state)
{
    Bench bench;
    if (!builtInFirmware().present()) {
        state.SkipWithError("no firmware images in this build");
        return;
    }
    for (auto _ : state)
        if (!bench.controller().UpdateFirmware())
            state.SkipWithError("download failed");
}
BENCHMARK(firmwareDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// From attach to power: control turns with their refreshes, back to back.
void timeToPower(benchmark::State& state)
{
    Bench bench;
    bench.controller().Process();
    bench.controller().UpdateMeasurements();
    double turns = 0;
    int port = 1;
    for (auto _ : state) {
        bench.poe().attach(port + 1, 4);
        int n = 0;
        while (!bench.controller().ports[port]->IsPowered() && n < 10) {
            bench.controller().Process();
            bench.controller().UpdateMeasurements();
            ++n;
        }
        turns += n;
        ++port;
    }
    state.counters["turns"] = benchmark::Counter(turns, benchmark::Counter::kAvgIterations);
}
BENCHMARK(timeToPower)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

BENCHMARK_MAIN();
