// Ring bench on the virtual clock: for rings of 4, 16 and 50 switches, a cut beside the
// manager (its primary link) or opposite it, with reactOnLinkChange 1 or 0 and a port-state
// delay of 5 or 0 ms. Counters are virtual milliseconds from the cut: ring open, the
// blocked port FORWARDING, the first probe across the cut (recovery), and from the restore
// to the ring closed again (reclose). Each hop takes 10 us; times are sampled every 0.1 ms,
// probes sent every 1 ms.
#include "MrpApi.h"
#include "RingWire.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

struct Times {
    double open = -1, forwarding = -1, recovery = -1, reclose = -1;
};

uint16_t ringState(RingWire& w)
{
    uint16_t s = 9;
    MRP_Api_T_getRingState(*w.sw(0).stack, w.domain, &s);
    return s;
}

Times runCase(int n, bool opposite, uint8_t react, uint64_t delayMs)
{
    tvswitch::fakes::FakeClock clock;
    RingWire w(n, clock);
    w.portStateDelayUs = delayMs * 1000;
    w.hopDelayUs = 10;
    MrpManagerParams m;
    m.reactOnLinkChange = react;
    w.startManager(0, m);
    for (int i = 1; i < n; ++i)
        w.startClient(i);
    w.runForMs(500);
    const int k = opposite ? n / 2 : n - 1;  // link n-1 ends at the manager's primary port
    const int a = k, b = (k + 1) % n;
    w.sendProbe(a, b);
    w.sendProbe(b, a);
    w.runForMs(5);

    Times t;
    const uint64_t cut = w.nowUs();
    uint64_t forwardingUs = 0;
    w.onPortState = [&](int sw, uint16_t port, int state) {
        if (sw == 0 && port == kRingPortB && state == 3 && forwardingUs == 0)
            forwardingUs = w.nowUs();
    };
    w.cutLink(k);
    std::vector<std::pair<uint32_t, uint64_t>> probes;
    for (int step = 0; step < 10000 && (t.open < 0 || t.recovery < 0); ++step) {
        if (step % 10 == 0)
            probes.emplace_back(w.sendProbe(a, b), w.nowUs());
        w.runUntilUs(w.nowUs() + 100);
        if (t.open < 0 && ringState(w) == 0)
            t.open = double(w.nowUs() - cut) / 1000;
        for (auto& [id, sent] : probes) {
            auto got = w.probeArrivals(id);
            if (t.recovery < 0 && std::count(got.begin(), got.end(), b) > 0)
                t.recovery = double(sent - cut) / 1000;
        }
    }
    if (forwardingUs != 0)
        t.forwarding = double(forwardingUs - cut) / 1000;
    w.runForMs(500);
    const uint64_t restore = w.nowUs();
    w.restoreLink(k);
    for (int step = 0; step < 20000 && ringState(w) != 1; ++step)
        w.runUntilUs(w.nowUs() + 100);
    if (ringState(w) == 1)
        t.reclose = double(w.nowUs() - restore) / 1000;
    return t;
}

void ring(benchmark::State& state)
{
    Times t;
    for (auto _ : state)
        t = runCase(int(state.range(0)), state.range(1) != 0, uint8_t(state.range(2)), uint64_t(state.range(3)));
    state.counters["open_ms"] = t.open;
    state.counters["fwd_ms"] = t.forwarding;
    state.counters["recovery_ms"] = t.recovery;
    state.counters["reclose_ms"] = t.reclose;
}
BENCHMARK(ring)
    ->ArgNames({"N", "opposite", "react", "delay"})
    ->ArgsProduct({{4, 16, 50}, {0, 1}, {1, 0}, {5, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
