// The PoE MIB sub-agent alone over the PoE segment, for the MIB scenario: opens the segment,
// prints "open", waits for a line on standard input (the test fills the segment meanwhile),
// then Init, prints "base OID" and polls until SIGTERM.
//   poe_snmp_probe [PORT_SETTINGS]   (default: the defaults' four)
#include "DeviceRecord.h"
#include "PoeControlConfig.h"
#include "PoeShm.h"
#include "PoeSnmpHandler.h"
#include "StopSignal.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

namespace {

poe::StopSignal* stopSignal = nullptr;

void onSignal(int signal)
{
    stopSignal->request(signal);
}

} // namespace

int main(int argc, char** argv)
{
    poe::StopSignal stop;
    stopSignal = &stop;
    signal(SIGTERM, onSignal);
    poe::loadDeviceRecord();
    // File lines only: the console is the test's.
    FileLogger logger("/tmp/", "PoeSnmpProbe", 1, 1'000'000, 2);
    poe::PoeControlConfig config(poe::kPoeConfigPath, logger);
    config.LoadDefaults();
    if (argc > 1)
        config.ports.resize(static_cast<size_t>(std::strtoul(argv[1], nullptr, 10)));
    PoeShm segment(logger);
    if (segment.openPoeShm() != 1)
        return 1;
    std::printf("open\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);

    poe::PoeSnmpHandler handler(logger, segment, config);
    handler.Init();
    std::string base;
    for (oid part : handler.baseOid())
        base += "." + std::to_string(part);
    std::printf("base %s\n", base.c_str());
    std::fflush(stdout);
    while (!stop.requested())
        handler.Poll(stop.fd());
    handler.Shutdown();
    return 0;
}
