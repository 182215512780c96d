// Round trip of one request against the NSM stand-in (p50/p99 in microseconds), the time of a
// 10-port apply (up, autoneg, duplex, speed, flow control per port), and the MRP settings
// sequence against the MRP stand-in (p50/p99 in milliseconds, beside the server's 500 ms main
// loop pass that runs it), a VLAN table read of ids 1..4095 holding 10, 100 and 4094 VLANs (time,
// replies, peak RSS) and a full QoS apply (p50/p99 beside the 500 ms pass). Runs in a sandbox.
#include "MrpContract.h"
#include "SmiClient.h"
#include "SmiIfRequests.h"
#include "SmiQosRequests.h"
#include "SmiVlanRequests.h"

#include <sys/resource.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

pid_t startStandIn(const char* role, const char* ports)
{
    const pid_t pid = fork();
    if (pid == 0) {
        execl(TV_STANDIN_BIN, TV_STANDIN_BIN, "--role", role, "--ports", ports, nullptr);
        // Reached only when execl fails. _exit ends the child without running the exit handlers or
        // flushing the stdio buffers it inherited from the parent.
        _exit(127);
    }
    return pid;
}

void stopStandIn(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// A client of one slot; the socket file appears before the stand-in listens: retry until a
// connect succeeds.
SmiClient* connectSlot(int slot)
{
    SmiClient* client = smi_client_create(1);
    smi_client_set_modules(client, uint32_t(slot), nullptr);
    for (int i = 0; i < 500; ++i) {
        if (smi_client_start_modules(client) == 0)
            return client;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The client is freed before null is returned, so a failed connect leaves the caller nothing
    // to own.
    smi_client_free(client);
    return nullptr;
}

// Takes the null that connectSlot returns on failure, so the callers run one cleanup path whether
// or not they connected.
void release(SmiClient* client, int slot)
{
    if (client) {
        smi_client_stop(client, uint32_t(slot));
        smi_client_free(client);
    }
}

// Works on a copy, so the sort does not disturb the caller's order. The vector must not be empty,
// because size() - 1 would wrap; callers ask only after at least one successful round.
template <typename T>
T percentile(std::vector<T> values, int p)
{
    std::sort(values.begin(), values.end());
    // For 2000 values and p 99 the index is 2000 * 99 / 100 = 1980. The min matters at p 100,
    // where the index would equal the size.
    return values[std::min(values.size() - 1, values.size() * size_t(p) / 100)];
}

bool nsmRounds(int rounds)
{
    const pid_t nsm = startStandIn("nsm", "10");
    SmiClient* client = connectSlot(kSlotNsm);
    bool ok = client != nullptr;
    std::vector<double> us;
    // The first failed request ends the loop. Its time is still pushed, but nothing is printed
    // once ok is false.
    for (int i = 0; ok && i < rounds; ++i) {
        const auto start = Clock::now();
        ok = smi_if_set_up(client, "eth1") == 0;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const auto start = Clock::now();
    for (int port = 1; ok && port <= 10; ++port) {
        const std::string name = "eth" + std::to_string(port);
        ok = smi_if_set_up(client, name.c_str()) == 0 && smi_if_set_autoneg(client, name.c_str()) == 0 &&
             smi_if_set_duplex(client, name.c_str(), 1) == 0 && smi_if_set_speed(client, name.c_str(), "1G") == 0 &&
             smi_if_set_flow_control(client, name.c_str(), 1) == 0;
    }
    const double applyMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (ok) {
        std::printf("round trip p50 %.1f us, p99 %.1f us over %zu requests\n", percentile(us, 50), percentile(us, 99),
                    us.size());
        std::printf("10-port apply %.2f ms\n", applyMs);
    }
    release(client, kSlotNsm);
    stopStandIn(nsm);
    return ok;
}

long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool vlanReads()
{
    const pid_t nsm = startStandIn("nsm", "10");
    SmiClient* client = connectSlot(kSlotNsm);
    bool ok = client != nullptr;
    uint16_t held = 1; // VLAN 1 is there from the start
    // One table grows through the three sizes, so they must stay in ascending order: held only
    // goes up and no VLAN is removed between reads.
    for (const uint16_t size : {uint16_t(10), uint16_t(100), uint16_t(4094)}) {
        // Adds the missing ids before the clock starts: 2 to 10 for the first size, 11 to 100 for
        // the second, 101 to 4094 for the third.
        while (ok && held < size)
            ok = smi_vlan_add(client, ++held) == 0;
        struct Count {
            size_t replies = 0, entries = 0;
        } count;
        const auto start = Clock::now();
        // The lambda captures nothing, so it can be passed as a plain function pointer, and count
        // reaches it through the user argument. A reply with a null list counts as a reply with no
        // entries.
        ok = ok && smi_vlan_get_list(
                       client, 1, 4095, nullptr,
                       [](const smi::SmiList* l, void* user) {
                           auto* c = static_cast<Count*>(user);
                           ++c->replies;
                           c->entries += l ? l->size() : 0;
                       },
                       &count) == 0;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (ok)
            std::printf("VLAN read of %u VLANs: %.2f ms, %zu replies, %zu entries, peak RSS %ld kB\n", size, ms,
                        count.replies, count.entries, peakRssKb());
    }
    release(client, kSlotNsm);
    stopStandIn(nsm);
    return ok;
}

// What the QoS feature applies: the CoS and DSCP maps, then mode, trust and default CoS per port.
bool qosApply(SmiClient* client)
{
    bool ok = smi_qos_enable(client) == 0;
    // Halving maps the eight CoS values to queues 0 to 3, two to a queue: CoS 6 and 7 both go to
    // queue 3.
    for (uint32_t cos = 0; ok && cos < 8; ++cos)
        ok = smi_qos_set_cos_queue(client, cos, cos / 2) == 0;
    // Dividing by 8 maps the 64 DSCP values to queues 0 to 7, so DSCP 63 goes to queue 7.
    for (uint32_t dscp = 0; ok && dscp < 64; ++dscp)
        ok = smi_qos_set_dscp_queue(client, dscp, dscp / 8) == 0;
    // Three calls on each of ten ports give 30; with 1 enable, 8 CoS and 64 DSCP calls that is the
    // 103 printed by qosApplies, a fixed text that must change along with these loops.
    for (int port = 1; ok && port <= 10; ++port) {
        const std::string name = "eth" + std::to_string(port);
        ok = smi_qos_set_port_mode(client, name.c_str(), 1) == 0 && smi_qos_set_port_trust(client, name.c_str(), 1) == 0 &&
             smi_qos_set_default_cos(client, name.c_str(), 0) == 0;
    }
    return ok;
}

bool qosApplies(int rounds)
{
    const pid_t nsm = startStandIn("nsm", "10");
    SmiClient* client = connectSlot(kSlotNsm);
    bool ok = client != nullptr;
    std::vector<double> ms;
    const auto total = Clock::now();
    for (int i = 0; ok && i < rounds; ++i) {
        const auto start = Clock::now();
        ok = qosApply(client);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double totalMs = std::chrono::duration<double, std::milli>(Clock::now() - total).count();
    if (ok)
        std::printf("full QoS apply (103 requests) p50 %.3f ms, p99 %.3f ms over %zu runs (%.1f ms in all), beside "
                    "the 500 ms main-loop pass\n",
                    percentile(ms, 50), percentile(ms, 99), ms.size(), totalMs);
    release(client, kSlotNsm);
    stopStandIn(nsm);
    return ok;
}

bool mrpSequences(int rounds)
{
    const pid_t mrp = startStandIn("mrp", "4");
    SmiClient* client = connectSlot(kSlotMrp);
    const MrpDomainSettings domain = smitest::mrpTestManager(1, "bench");
    bool ok = client != nullptr;
    std::vector<double> ms;
    std::vector<uint16_t> types;
    for (int i = 0; ok && i < rounds; ++i) {
        // Four domains beside the configured one, as a controller may leave them.
        ok = smi_mrp_set_enable(client, 1) == 0;
        // Instances 2 to 5 are set again before each run and outside the timed span, so their cost
        // is not in the figures.
        for (int n = 2; ok && n <= 5; ++n) {
            MrpDomainSettings other = smitest::mrpTestDomain(n);
            other.create = 1;
            ok = smi_mrp_set_domain_instance(client, &other) == 0;
        }
        // Cleared each round, so the size printed at the end covers the last sequence and not the
        // sum of the runs.
        types.clear();
        const auto start = Clock::now();
        ok = ok && smitest::runMrpSettingsSequence(client, true, domain, &types) == 0;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (ok)
        std::printf("MRP settings sequence (%zu requests) p50 %.3f ms, p99 %.3f ms over %zu runs, beside the 500 ms "
                    "main-loop pass\n",
                    types.size(), percentile(ms, 50), percentile(ms, 99), ms.size());
    release(client, kSlotMrp);
    stopStandIn(mrp);
    return ok;
}

} // namespace

// Exits with 2 outside the sandbox, 1 when some part failed and 0 when the four parts succeeded.
int main(int argc, char** argv)
{
    if (!std::filesystem::exists("/run/tvSandbox")) {
        std::fprintf(stderr, "run inside the sandbox: tv-sandbox run -- %s\n", argv[0]);
        return 2;
    }
    // atoi gives 0 for text that is no number, and max lifts that to one round, which percentile
    // needs. The default of 2000 leads to 200 MRP runs and 100 QoS runs.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    smi_client_set_event_sink(nullptr);
    // Each result is kept in its own variable and joined only at the end, so a failed part does
    // not keep the later ones from running.
    const bool nsm = nsmRounds(rounds);
    const bool mrp = mrpSequences(std::max(1, rounds / 10));
    const bool vlan = vlanReads();
    const bool qos = qosApplies(std::max(1, rounds / 20));
    return nsm && mrp && vlan && qos ? 0 : 1;
}
