// Latency from a peer's change bit with SIGUSR2 to the change applied in the server's
// state, over 200 changes (p50, p99). Runs inside a sandbox; the server side waits for the
// signal the way the main loop does and then reads the segment.
#include "ApplicationState.h"
#include "ManagementActions.h"
#include "ManagementShm.h"
#include "Child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t changed = 0;
void onSigusr2(int) { changed = 1; }

using pnpeer::Child;

} // namespace

int main(int argc, char** argv)
{
    int changes = argc > 1 ? std::atoi(argv[1]) : 200;
    struct sigaction action {};
    action.sa_handler = onSigusr2;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR2, &action, nullptr);
    managementActions().storeRow = [](ApplicationState&, const char*) {};
    if (initManagementShm(0) != 0)
        return 1;
    ApplicationState state;
    Child peer({TV_PN_PEER});
    if (peer.line() != "ready")
        return 1;
    std::vector<double> micros;
    for (int i = 1; i <= changes; ++i) {
        peer.ask("set ledSignalDuration " + std::to_string(i));
        auto start = std::chrono::steady_clock::now();
        peer.ask("raise 0x80");
        while (state.led.ledTime != i + 1000) {
            if (changed) {
                changed = 0;
                readManagementShm(state);
            } else {
                ::usleep(50);
            }
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    std::printf("peer bit to applied change over %d changes: p50 %.0f us, p99 %.0f us\n", changes,
                micros[micros.size() / 2], micros[micros.size() * 99 / 100]);
    releaseManagementShm();
    return 0;
}
