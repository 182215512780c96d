// The data plane's own network namespace: it takes its interfaces (eth0's other end and the
// port veths) out of the programs' namespace into one that lives only as long as the process,
// so the ends vanish with it and the programs never see the ports behind the chip.
#pragma once

#include <string>
#include <vector>

namespace tvdp {

// Unshares a network namespace and moves the named interfaces of the current one into it
// (absent names are skipped); then sets lo and them up without IPv6 addresses.
// Result: 0, or -1 with a message on stderr. Call before any thread starts.
int enterOwnNetns(const std::vector<std::string>& interfaces);

} // namespace tvdp
