// Round trip of one request against the NSM stand-in (p50/p99 in microseconds) and the time
// of a 10-port apply (up, autoneg, duplex, speed, flow control per port). Runs in a sandbox.
#include "SmiClient.h"
#include "SmiIfRequests.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv)
{
    if (!std::filesystem::exists("/run/tvSandbox")) {
        std::fprintf(stderr, "run inside the sandbox: tv-sandbox run -- %s\n", argv[0]);
        return 2;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const pid_t nsm = fork();
    if (nsm == 0) {
        execl(TV_STANDIN_BIN, TV_STANDIN_BIN, "--role", "nsm", "--ports", "10", nullptr);
        _exit(127);
    }
    smi_client_set_event_sink(nullptr);
    SmiClient* client = smi_client_create(1);
    smi_client_set_modules(client, kSlotNsm, nullptr);
    // The socket file appears before the stand-in listens: retry until a connect succeeds.
    bool started = false;
    for (int i = 0; i < 500 && !(started = smi_client_start_modules(client) == 0); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int status = 1;
    if (started) {
        using Clock = std::chrono::steady_clock;
        std::vector<double> us;
        us.reserve(size_t(rounds));
        for (int i = 0; i < rounds; ++i) {
            const auto start = Clock::now();
            if (smi_if_set_up(client, "eth1") != 0)
                break;
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        std::sort(us.begin(), us.end());
        const auto start = Clock::now();
        bool ok = true;
        for (int port = 1; port <= 10; ++port) {
            const std::string name = "eth" + std::to_string(port);
            ok = ok && smi_if_set_up(client, name.c_str()) == 0 && smi_if_set_autoneg(client, name.c_str()) == 0 &&
                 smi_if_set_duplex(client, name.c_str(), 1) == 0 && smi_if_set_speed(client, name.c_str(), "1G") == 0 &&
                 smi_if_set_flow_control(client, name.c_str(), 1) == 0;
        }
        const double applyMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!us.empty() && ok) {
            std::printf("round trip p50 %.1f us, p99 %.1f us over %zu requests\n", us[us.size() / 2],
                        us[std::min(us.size() - 1, us.size() * 99 / 100)], us.size());
            std::printf("10-port apply %.2f ms\n", applyMs);
            status = 0;
        }
    }
    smi_client_stop(client, kSlotNsm);
    smi_client_free(client);
    kill(nsm, SIGTERM);
    waitpid(nsm, nullptr, 0);
    return status;
}
