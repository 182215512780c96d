// Bench program of the running stack (with the stand-ins, over the capture port): the time from
// IOD_StackInit to the end of IOD_DeviceStart; SCHEDULE's tick lateness (p50, p99, max, missed
// grid points) and work time, idle and with two IOCR pairs under a DCP flood; the provider's
// inter-frame gaps (and tshark's frame.time_delta over the same capture); the data-hold detection
// time. Prints its figures; real time, real-time policies where the machine grants them.
#include "pn/Arep.h"
#include "pn/CRep.h"
#include "pn/Hardware.h"
#include "pn/IoDataObject.h"
#include "pn/Schedule.h"
#include "pn/Stack.h"
#include "pn/Task.h"
#include "pn/testing/AppFake.h"
#include "pn/testing/CapturePort.h"
#include "pn/testing/StackFixture.h"
#include "pn/testing/StandIns.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace pn::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Times in nanoseconds: the grid point at which the tick was due, then when its work began and
// ended.
struct Tick {
    int64_t grid, start, end;
};
constexpr size_t kMaxTicks = 4096;
Tick ticks[kMaxTicks];
std::atomic<size_t> tickCount{0};

void observe(int64_t grid, int64_t start, int64_t end)
{
    // Claims a slot without a lock or an allocation, to disturb the measured tick little. Past
    // kMaxTicks the count still rises but the tick is dropped, so readers must clamp it.
    const size_t i = tickCount.fetch_add(1);
    if (i < kMaxTicks)
        ticks[i] = Tick{grid, start, end};
}

// Takes a copy because it sorts. The index is rounded down without interpolation: for 125 values
// and p 0.99, 0.99 * 124 = 122.76 picks v[122]; p 1.0 picks the maximum. No values give 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1)))];
}

void tickFigures(const char* phase, std::chrono::seconds length)
{
    // Restarts at slot 0, overwriting the previous phase. Two seconds of 16 ms ticks are about 125
    // entries, far below kMaxTicks.
    tickCount = 0;
    std::this_thread::sleep_for(length);
    const size_t n = std::min(tickCount.load(), kMaxTicks);
    std::vector<double> late, work;
    int missed = 0;
    for (size_t i = 0; i < n; ++i) {
        late.push_back((ticks[i].start - ticks[i].grid) / 1e3);
        work.push_back((ticks[i].end - ticks[i].start) / 1e3);
        // A tick that starts a full period or more after its grid point has let the next point
        // pass: with a 16 ms tick, from 16,000,000 ns on.
        if (ticks[i].start - ticks[i].grid >= static_cast<int64_t>(kTickMs) * 1'000'000)
            ++missed;
    }
    std::printf("%-10s ticks %zu  lateness us p50 %.0f p99 %.0f max %.0f  missed grid points %d  "
                "work us p50 %.0f p99 %.0f max %.0f\n",
                phase, n, percentile(late, 0.5), percentile(late, 0.99), percentile(late, 1.0), missed,
                percentile(work, 0.5), percentile(work, 0.99), percentile(work, 1.0));
}

constexpr uint8_t kController[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};

// An established AR with an input (provider) and an output (consumer) IOCR of 1 ms.
void startPair(Arep* ar, uint16_t inputId, uint16_t outputId)
{
    // The same address is the source of the frames consumerFrame builds, so they come from this
    // AR's controller.
    std::memcpy(ar->arParams->initiatorMac, kController, 6);
    ar->arParams->stationNameLength = 4;
    for (int side = 0; side < 2; ++side) {
        CRep* crep = ar->crep[side];
        IocrParams& p = crep->iocrParams;
        p.iocrType = side == 0 ? 1 : 2;
        p.frameId = side == 0 ? inputId : outputId;
        // 32 units of 31.25 µs with a reduction ratio of 1 make a 1 ms cycle; the watchdog factor
        // of 3 below then gives a 3 ms data hold time.
        p.sendClockFactor = 32;
        p.reductionRatio = 1;
        p.phase = 1;
        p.dataLength = 40;
        p.watchdogFactor = 3;
        CMSU_SetupIocr(crep, 0, side == 0);
        // Static because the cyclic part keeps a pointer to it after this function returns; all
        // the IOCRs share the one byte.
        static uint8_t status = 0x35;
        crep->cyclic.ioxsByte = &status;
        CMSU_StartIocr(&crep->cyclic, side == 0);
    }
}

// Untagged layout: addresses, EtherType 0x8892, and the frame id at 14. The 40 data bytes that
// startPair sets fill 16 to 55, which puts the cycle counter at 56 and the data status at 58. Ids
// and counter are high byte first.
std::vector<uint8_t> consumerFrame(const uint8_t* own, uint16_t frameId, uint16_t counter)
{
    std::vector<uint8_t> f(64, 0);
    std::memcpy(f.data(), own, 6);
    std::memcpy(f.data() + 6, kController, 6);
    f[12] = 0x88, f[13] = 0x92;
    f[14] = static_cast<uint8_t>(frameId >> 8), f[15] = static_cast<uint8_t>(frameId);
    f[56] = static_cast<uint8_t>(counter >> 8), f[57] = static_cast<uint8_t>(counter);
    f[58] = 0x35;
    f[60] = 0x80, f[61] = 0x01;     // trailer: switch port 1
    return f;
}

// A DCP identify request to the multicast address, frame id 0xFEFE, marked as arriving on switch
// port 2, away from the cyclic frames on port 1.
std::vector<uint8_t> identify()
{
    std::vector<uint8_t> f(64, 0);
    const uint8_t dst[6] = {0x01, 0x0e, 0xcf, 0, 0, 0};
    std::memcpy(f.data(), dst, 6);
    std::memcpy(f.data() + 6, kController, 6);
    f[12] = 0x88, f[13] = 0x92, f[14] = 0xFE, f[15] = 0xFE, f[16] = 0x05;
    f[60] = 0x80, f[61] = 0x02;
    return f;
}

} // namespace

int main()
{
    // Line buffering shows each figure as soon as it is printed, even when the output goes to a
    // pipe or file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool realtime = fifoAllowed();
    // Must be settled before IOD_StackInit, which starts the measured stack.
    OsSetRealtime(realtime);
    useTestDevice();
    appFake().reset();
    CapturePort port;
    uint16_t err = 0;
    Drep* device = nullptr;
    Irep* iface = nullptr;
    std::vector<uint8_t> ident(kIdentBlockLength, ' ');
    ident[21] = 20, ident[39] = 16, ident[46] = 5, ident[60] = 9, ident[87] = 25;
    SCHED_SetTickObserver(&observe);
    const auto t0 = Clock::now();
    // The chain stops at the first call that fails, so err printed below belongs to that call.
    if (!IOD_StackInit(&err) ||
        !IOD_DeviceOpenIdent(&device, nullptr, 1, 1, "bench", "switch", 1, 1, 0, 0, 0, 0, ident.data(), 0, &err) ||
        !IOD_SubmodulesAdd(device, &iface, 1, 1, 0, nullptr, &err) || !IOD_DeviceStart(device, &err)) {
        std::printf("stack start failed: %u\n", err);
        return 1;
    }
    const auto t1 = Clock::now();
    std::printf("policies   %s\n", realtime ? "SCHED_FIFO" : "SCHED_OTHER (FIFO refused)");
    std::printf("start      IOD_StackInit to end of IOD_DeviceStart %.2f ms\n",
                std::chrono::duration<double, std::milli>(t1 - t0).count());

    // Taken before any IOCR runs, as the baseline for the loaded phase.
    tickFigures("idle", std::chrono::seconds(2));

    startPair(&iface->arep[0], 0x8001, 0x8002);
    startPair(&iface->arep[1], 0x8003, 0x8004);
    standInLog().waitFor(COMP_CMSU, 12, 2);
    standInLog().waitFor(COMP_CMSU, 16, 2);
    std::atomic<bool> feeding{true}, feedFirst{true};
    std::thread feeder([&] {
        uint16_t counter = 0;
        const auto dcp = identify();
        auto next = Clock::now();
        while (feeding) {
            // Advances by 32 per 1 ms round, in step with the send clock factor; both consumer
            // frames of a round carry the same value.
            counter = static_cast<uint16_t>(counter + 32);
            // Read anew each round, so the main thread can silence the first pair while the second
            // pair and the DCP flood continue.
            if (feedFirst)
                port.queue(consumerFrame(device->deviceMac, 0x8002, counter));
            port.queue(consumerFrame(device->deviceMac, 0x8004, counter));
            // Ten requests per 1 ms round are about 10,000 a second.
            for (int i = 0; i < 10; ++i)
                port.queue(dcp);
            // An absolute deadline keeps the time spent queueing from adding up; a late round is
            // followed by shorter waits until the feeder has caught up.
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
    });
    port.clear();
    tickFigures("loaded", std::chrono::seconds(2));

    auto sent = port.sent();
    std::vector<double> gaps;
    uint64_t last = 0;
    std::vector<CapturedFrame> first;
    for (const CapturedFrame& f : sent) {
        // Keeps the first pair's provider frames, id 0x8001. The id sits at 18 rather than 14
        // because sent frames carry a four-byte VLAN tag; the size check keeps both reads in
        // range.
        if (f.bytes.size() < 20 || f.bytes[18] != 0x80 || f.bytes[19] != 0x01)
            continue;
        // Zero means no earlier frame: the first one only sets the reference, so n frames give n -
        // 1 gaps, and the print adds the one back.
        if (last)
            gaps.push_back(static_cast<double>(f.timeUs - last));
        last = f.timeUs;
        first.push_back(f);
    }
    std::printf("provider   frames %zu  inter-frame gap us p50 %.0f p99 %.0f max %.0f (16 sent back to back per tick)\n",
                gaps.size() + 1, percentile(gaps, 0.5), percentile(gaps, 0.99), percentile(gaps, 1.0));
    // The process id keeps runs at the same time from sharing a capture file.
    const std::string pcap = "/tmp/pn_stack_bench_" + std::to_string(getpid()) + ".pcap";
    port.writePcap(pcap);
    // The displayed delta counts from the previous frame that passed the filter, so it is the gap
    // between 0x8001 frames, not to whatever was sent just before. Without tshark no lines arrive
    // and the figures print as 0.
    const std::string cmd = "tshark -r " + pcap +
                            " -Y 'pn_rt.frame_id == 0x8001' -T fields -e frame.time_delta_displayed 2>/dev/null";
    std::vector<double> tsharkGaps;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[64];
        while (std::fgets(line, sizeof line, p))
            tsharkGaps.push_back(std::atof(line) * 1e6);
        pclose(p);
    }
    // The first displayed frame has no predecessor, so its delta is not a gap.
    if (!tsharkGaps.empty())
        tsharkGaps.erase(tsharkGaps.begin());
    std::printf("tshark     frame.time_delta us p50 %.0f p99 %.0f max %.0f over %zu frames\n",
                percentile(tsharkGaps, 0.5), percentile(tsharkGaps, 0.99), percentile(tsharkGaps, 1.0),
                tsharkGaps.size() + 1);
    std::remove(pcap.c_str());

    // Data hold: the first controller falls silent.
    const size_t reports = standInLog().count(COMP_CMIO, 2);
    // Taken before the flag changes, so the result may include the feeder's round in progress. A 3
    // ms hold time checked at 16 ms ticks can take about 19 ms to be noticed.
    const auto silent = Clock::now();
    feedFirst = false;
    // Asks for one report more than before the silence, so earlier ones do not count; the limit of
    // five seconds turns a missing report into a failed run.
    const bool seen = standInLog().waitFor(COMP_CMIO, 2, reports + 1, std::chrono::seconds(5));
    std::printf("data hold  %s after %.1f ms (factor 3 of 1 ms, checked once a 16 ms tick)\n",
                seen ? "reported" : "NOT reported", std::chrono::duration<double, std::milli>(Clock::now() - silent).count());
    feeding = false;
    // The feeder uses port and device by reference, so it must end before the stack is stopped and
    // main returns.
    feeder.join();
    SCHED_SetTickObserver(nullptr);
    const int left = stopStackTasks(device);
    // Success needs all stack tasks gone and the data hold reported; the timing figures do not
    // affect the exit code.
    return left == 0 && seen ? 0 : 1;
}
