// CPU time of one writeManagementShm pass on a private record: the steady pass with nothing
// to publish, and a pass where every port value changed. And an eventTrigger set of n
// triggers against m receivers: decode with the associations, then the stored encoding.
#include "ApplicationState.h"
#include "EventLists.h"
#include "Json.h"
#include "ManagementActions.h"
#include "ManagementShm.h"

#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/layouts/ManagementSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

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

namespace {

// Body of n triggers of kind 8, each naming every one of m receivers.
JsonPtr triggerBody(int n, int m)
{
    JsonPtr list(json_array());
    for (int i = 0; i < n; ++i) {
        json_t* receivers = json_array();
        for (int r = 1; r <= m; ++r)
            json_array_append_new(receivers, json_integer(r));
        json_array_append_new(list.get(), json_pack("{s:i, s:i, s:o}", "id", i + 1, "type", 8, "eventReceivers", receivers));
    }
    return list;
}

void eventTriggerSet(benchmark::State& bench)
{
    const int n = static_cast<int>(bench.range(0));
    const int m = static_cast<int>(bench.range(1));
    ApplicationState state;
    // Documents in place, so encoding loads no file.
    state.eventLists.triggerDocument.reset(json_array());
    state.eventLists.receiverDocument.reset(json_array());
    state.server.hardwareType = 12;
    for (int r = 0; r < m; ++r) {
        EventReceiver receiver;
        receiver.id = r + 1;
        receiver.kind = 1;
        state.eventLists.receivers.push_back(receiver);
    }
    JsonPtr body = triggerBody(n, m);
    for (auto _ : bench) {
        decodeEventTriggerConfig(state, body.get());
        JsonPtr stored(encodeEventTriggerConfig(state, 0));
        benchmark::DoNotOptimize(stored.get());
    }
}
BENCHMARK(eventTriggerSet)->Args({1, 1})->Args({20, 5})->Args({50, 20})->Args({500, 20});

} // namespace
