// Test fixture of simulated switches: a sandbox for the programs with "eth0", the data plane
// in a namespace of its own with one veth per front port, and rings of N such switches. The
// veth plumbing is tv-switch's; this class adds lifetimes (everything goes with the object,
// or with the test process). Not thread-safe: one thread drives it.
#pragma once

#include "tvSwitch/sandbox/Sandbox.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tvswitch::simswitch {

struct SwitchOptions {
    std::string name = "sw";     // prefix; the sandbox adds the pid and a counter
    int hardwareType = 1;
    std::vector<sandbox::Service> services;
};

struct PortInfo {
    int switchPort;
    int front;                   // front-panel number; the data plane's interface is "p<front>"
};

class SimSwitch {
public:
    // Starts the sandbox and eth0; the data plane starts with start(), after the links.
    explicit SimSwitch(SwitchOptions options = {});
    ~SimSwitch();
    SimSwitch(const SimSwitch&) = delete;
    SimSwitch& operator=(const SimSwitch&) = delete;

    sandbox::Sandbox& sandbox() { return *sandbox_; }
    const std::string& netns() const { return sandbox_->netns(); }
    int cpuPort() const { return cpuPort_; }
    const std::vector<PortInfo>& ports() const { return ports_; }
    // Switch port of a front-panel number, -1 when none.
    int switchPort(int front) const;

    // Joins front port `front` to a new veth end `farName` in `farNetns`; farUp sets that end
    // up without IPv6 addresses. Before start() only. Throws std::runtime_error on failure.
    void link(int front, const std::string& farNetns, const std::string& farName, bool farUp = true);
    // Starts the data plane; throws when it does not come up.
    void start();
    // Host pid of the data plane (its netns is /proc/PID/ns/net), -1 before start().
    pid_t planePid() const { return plane_.pid(); }
    // Host path of the data plane's counters file.
    std::string statsPath() const { return sandbox_->statePath() + "/dataplane.stats"; }
    // The data plane's counters ("received", "drop.runt", "drop.kernel.p3", "link.p3", ...).
    std::map<std::string, uint64_t> stats() const;
    // Its non-zero drop counters ("drop.kernel.p1 12 drop.linkDown 1"), for a failure message
    // that says where a lost frame went.
    std::string drops() const;
    // Sets the switch's own end of a front port's link down or up. Result: true on success.
    bool setLink(int front, bool up);
    // Runs a tv-dataplane table command inside ("fdb", "add", ...). Result: its exit status.
    int table(const std::vector<std::string>& args);
    // Reads a chip register inside (tv-chip reg). Result: the value, or -1.
    int chipRegister(int smiAddress, int reg);
    // Sets a port's state in its register 4 (0 disabled .. 3 forwarding). Result: true on success.
    bool setPortState(int switchPort, int state);

private:
    std::unique_ptr<sandbox::Sandbox> sandbox_;
    sandbox::Process plane_;
    int hardwareType_;
    int cpuPort_ = -1;
    std::vector<PortInfo> ports_;
};

// Joins two switches' front ports with one veth pair (both before start()).
void join(SimSwitch& a, int frontA, SimSwitch& b, int frontB);

// N switches, port a of switch i joined to port b of switch i+1 (mod N), all started. Port b
// of the first switch starts blocking, as a ring manager's would, so floods do not loop.
class Ring {
public:
    Ring(int n, int portA, int portB, int hardwareType = 1);
    int portA() const { return a_; }
    int portB() const { return b_; }
    SimSwitch& operator[](int i) { return *switches_.at(static_cast<size_t>(i)); }
    int size() const { return static_cast<int>(switches_.size()); }
    // Link of switch i's port a (to switch i+1's port b).
    bool cut(int i) { return (*this)[i].setLink(a_, false); }
    bool restore(int i) { return (*this)[i].setLink(a_, true); }

private:
    std::vector<std::unique_ptr<SimSwitch>> switches_;
    int a_, b_;
};

// The data plane's interface name of a front port: "p<front>".
std::string portName(int front);
// Runs a host command with an argument vector. Result: its exit status (-1 not run).
int host(const std::vector<std::string>& argv, std::string* output = nullptr);
// Path of the shell tool.
const char* toolPath();

} // namespace tvswitch::simswitch
