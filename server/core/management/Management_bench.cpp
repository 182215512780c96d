// CPU time of one writeManagementShm pass on a private record: the steady pass with nothing
// to publish, and a pass where every port value changed.
#include "ApplicationState.h"
#include "ManagementActions.h"
#include "ManagementShm.h"

#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/layouts/ManagementSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

namespace {

struct Setup {
    Setup()
    {
        std::memset(static_cast<void*>(record.get()), 0, sizeof(zulPnMgmtConfig));
        pthread_mutexattr_t attr;
        tvswitch::initSharedMutex(&record->mutex, &attr);
        useManagementRecord(record.get());
        managementActions().readTemperature = [] { return 35.0; };
        managementActions().stationNameFilter = [](const std::string&) {};
        deviceInfo.maxPortIndex = 10;
        for (int p = 0; p < kSwitchPorts; ++p) {
            deviceInfo.portType[p] = p == 0 ? 6 : 0;
            deviceInfo.portMapping[p] = p;
            deviceInfo.portIndex[p] = p;
        }
        state.basic.name = "switch";
        state.profinet.deviceName = "station";
    }
    std::unique_ptr<zulPnMgmtConfig> record = std::make_unique<zulPnMgmtConfig>();
    ApplicationState state;
};

void steadyPass(benchmark::State& bench)
{
    Setup s;
    writeManagementShm(s.state);
    for (auto _ : bench) {
        writeManagementShm(s.state);
        benchmark::DoNotOptimize(s.record->updateProfinet);
    }
}
BENCHMARK(steadyPass);

void changingPass(benchmark::State& bench)
{
    Setup s;
    int value = 0;
    for (auto _ : bench) {
        ++value;
        for (int p = 1; p < kSwitchPorts; ++p)
            s.state.port.ports[p].portStatus = value & 1 ? 2 : 1;
        writeManagementShm(s.state);
        s.record->updateProfinet = 0;
    }
}
BENCHMARK(changingPass);

} // namespace

BENCHMARK_MAIN();
