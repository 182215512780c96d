// One pingHost for the ping scenario: prints "PID RESULT" (the pid the echo's identifier is
// taken from, and the result: µs, 0 or -1).
//   poe_ping_probe TARGET
#include "Ping.h"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: poe_ping_probe TARGET\n");
        return 2;
    }
    long long result = poe::pingHost(argv[1]);
    std::printf("%d %lld\n", static_cast<int>(getpid()), result);
    return 0;
}
