// The data-plane process of one simulated switch: a packet socket on eth0's other end and on
// each front-port veth, link from netlink, forwarding and RMU answers by the chip model.
// Runs on one thread; every frame is outside input and only ever counted when dropped.
#pragma once

#include "tvDataplane/Forwarder.h"
#include "tvDataplane/RmuServer.h"

#include <csignal>
#include <string>
#include <vector>

namespace tvdp {

struct DataPlaneOptions {
    std::string cpuInterface = "cpu";   // the veth end paired with the programs' "eth0"
    std::string portPrefix = "p";       // front-panel port N is interface "<prefix>N"
    std::string statsFile;              // counters as "name value" lines; empty: none
    int cpuPort = 0;
    std::vector<int> portMapping;       // switch port -> front-panel number, 0 none
};

// Runs until *stop is set. Result: 0, or 1 when the sockets cannot be set up (message on stderr).
int runDataPlane(const DataPlaneOptions& options, volatile std::sig_atomic_t* stop);

} // namespace tvdp
