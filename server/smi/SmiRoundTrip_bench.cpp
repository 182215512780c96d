// Round trip of one request against the NSM stand-in (p50/p99 in microseconds), the time of a
// 10-port apply (up, autoneg, duplex, speed, flow control per port), and the MRP settings
// sequence against the MRP stand-in (p50/p99 in milliseconds, beside the server's 500 ms main
// loop pass that runs it). Runs in a sandbox.
#include "MrpContract.h"
#include "SmiClient.h"
#include "SmiIfRequests.h"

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
    smi_client_free(client);
    return nullptr;
}

void release(SmiClient* client, int slot)
{
    if (client) {
        smi_client_stop(client, uint32_t(slot));
        smi_client_free(client);
    }
}

template <typename T>
T percentile(std::vector<T> values, int p)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * size_t(p) / 100)];
}

bool nsmRounds(int rounds)
{
    const pid_t nsm = startStandIn("nsm", "10");
    SmiClient* client = connectSlot(kSlotNsm);
    bool ok = client != nullptr;
    std::vector<double> us;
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
        for (int n = 2; ok && n <= 5; ++n) {
            MrpDomainSettings other = smitest::mrpTestDomain(n);
            other.create = 1;
            ok = smi_mrp_set_domain_instance(client, &other) == 0;
        }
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

int main(int argc, char** argv)
{
    if (!std::filesystem::exists("/run/tvSandbox")) {
        std::fprintf(stderr, "run inside the sandbox: tv-sandbox run -- %s\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    smi_client_set_event_sink(nullptr);
    const bool nsm = nsmRounds(rounds);
    const bool mrp = mrpSequences(std::max(1, rounds / 10));
    return nsm && mrp ? 0 : 1;
}
