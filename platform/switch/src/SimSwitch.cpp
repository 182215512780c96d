// The fixture over tv-switch: the sandbox comes from tvSandbox, the veths from tv-switch's
// building blocks, the data plane runs as a sandbox process (so it dies with the fixture).
#include "tvSwitch/switch/SimSwitch.h"
#include "tvSwitch/seams/CommandRunner.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tvswitch::simswitch {

// Controls simulated switches from the host by running commands and sandbox programs and reading
// their exit status and text. The constructor makes the sandbox, the eth0 pair and the port list;
// link then adds front ports, and start spawns the data plane and waits for its counters file.
// That file signals readiness and later feeds stats and drops. Table entries and chip registers go
// through programs run in the sandbox, while setLink enters the data plane's own namespace by its
// pid.
const char* toolPath() { return TV_SWITCH_TOOL; }

std::string portName(int front)
{
    // Built by appending: gcc 12 warns falsely (-Wrestrict) on "p" + std::to_string(...).
    std::string name("p");
    name += std::to_string(front);
    return name;
}

int host(const std::vector<std::string>& argv, std::string* output)
{
    CommandResult r = commandRunner().run(argv);
    if (output)
        *output = r.output;
    return r.exitStatus;
}

SimSwitch::SimSwitch(SwitchOptions options) : hardwareType_(options.hardwareType)
{
    sandbox::Options o;
    o.name = options.name;
    o.hardwareType = options.hardwareType;
    o.services = options.services;
    sandbox_ = std::make_unique<sandbox::Sandbox>(o);
    const std::string& ns = sandbox_->netns();
    // If this or a later step throws, the destructor does not run, but sandbox_ is already a
    // complete member and is still released.
    if (host({"ip", "-n", ns, "link", "add", "eth0", "mtu", "1508", "type", "veth", "peer", "name", "cpu", "mtu", "1508"}) != 0 ||
        host({"ip", "-n", ns, "link", "set", "eth0", "up"}) != 0)
        throw std::runtime_error("eth0 for " + sandbox_->name());
    sandbox::Result r = sandbox_->run({TV_BUILD_DIR "/bin/tv-dataplane", "ports"});
    if (!r.ok())
        throw std::runtime_error("no ports for " + sandbox_->name() + ": " + r.err);
    std::istringstream in(r.out);
    std::string word;
    // Reads a word and the numbers behind it: "cpu 0" sets cpuPort_, "port 3 1" becomes switch
    // port 3 with front number 1. Other words are passed over, and without "cpu" the port stays
    // -1.
    while (in >> word) {
        if (word == "cpu") {
            in >> cpuPort_;
        } else if (word == "port") {
            PortInfo p{};
            in >> p.switchPort >> p.front;
            ports_.push_back(p);
        }
    }
}

SimSwitch::~SimSwitch()
{
    // Assigning an empty Process gives up the data plane first, while the sandbox it runs in still
    // exists.
    plane_ = sandbox::Process();
    sandbox_.reset();
}

int SimSwitch::switchPort(int front) const
{
    for (const PortInfo& p : ports_)
        if (p.front == front)
            return p.switchPort;
    return -1;
}

void SimSwitch::link(int front, const std::string& farNetns, const std::string& farName, bool farUp)
{
    std::string own = portName(front);
    // The far end is set up only after the link command has succeeded, and not at all when farUp
    // is false.
    if (host({toolPath(), "link", netns(), own, farNetns, farName}) != 0 ||
        (farUp && host({toolPath(), "far-up", farNetns, farName}) != 0))
        throw std::runtime_error("cannot link " + own + " of " + sandbox_->name());
}

void join(SimSwitch& a, int frontA, SimSwitch& b, int frontB)
{
    // The far end takes the name b's data plane expects for that front port. It is not set up from
    // here, because it is another switch's port and not a plain host interface.
    a.link(frontA, b.netns(), portName(frontB), false);
}

void SimSwitch::start()
{
    std::string stats = sandbox_->statePath() + "/dataplane.stats";
    // A file left by an earlier run would pass the readiness check below before the new process is
    // up.
    std::remove(stats.c_str());
    // The path given here is the sandbox's view of the file that the host reads under statePath().
    plane_ = sandbox_->spawn({TV_BUILD_DIR "/bin/tv-dataplane", "run", "--own-netns", "--stats", "/run/tvSandbox/dataplane.stats"});
    // Waits up to 400 times 25 ms, ten seconds, but stops early when the process has died; its
    // error output goes into the exception.
    for (int i = 0; i < 400; ++i) {
        if (std::ifstream(stats).good())
            return;
        if (!plane_.running())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("data plane of " + sandbox_->name() + " did not start: " + plane_.err());
}

std::map<std::string, uint64_t> SimSwitch::stats() const
{
    std::map<std::string, uint64_t> out;
    std::ifstream in(sandbox_->statePath() + "/dataplane.stats");
    std::string name;
    uint64_t value;
    // Stops at the first pair that does not parse; a missing file gives an empty map.
    while (in >> name >> value)
        out[name] = value;
    return out;
}

std::string SimSwitch::drops() const
{
    std::string out;
    for (const auto& [name, value] : stats()) {
        // rfind with position 0 matches at the start of the name only, so this is a prefix test.
        if (name.rfind("drop.", 0) != 0 || value == 0)
            continue;
        if (!out.empty())
            out += ' ';
        out += name + ' ' + std::to_string(value);
    }
    return out.empty() ? "no drops" : out;
}

bool SimSwitch::setLink(int front, bool up)
{
    // The /proc path below needs a living process, and the front ports are in its namespace, not
    // in the sandbox's.
    if (!plane_.running())
        return false;
    std::string netnsPath("--net=/proc/");
    netnsPath += std::to_string(plane_.pid());
    netnsPath += "/ns/net";
    return host({"nsenter", netnsPath, "ip", "link", "set", portName(front), up ? "up" : "down"}) == 0;
}

int SimSwitch::table(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{TV_BUILD_DIR "/bin/tv-dataplane"};
    argv.insert(argv.end(), args.begin(), args.end());
    return sandbox_->run(argv).exitCode;
}

int SimSwitch::chipRegister(int smiAddress, int reg)
{
    sandbox::Result r = sandbox_->run({TV_BUILD_DIR "/bin/tv-chip", "reg", std::to_string(smiAddress), std::to_string(reg)});
    // The tool's text is read as hexadecimal, so "0080" gives 128. Register values are not
    // negative, which leaves -1 free for failure.
    return r.ok() ? static_cast<int>(std::strtol(r.out.c_str(), nullptr, 16)) : -1;
}

bool SimSwitch::setPortState(int switchPort, int state)
{
    // Type 12's chip keeps its port blocks at 16 + port, the others at the port's own address.
    int smi = hardwareType_ == 12 ? 16 + switchPort : switchPort;
    int value = chipRegister(smi, 4);
    if (value < 0)
        return false;
    // Replaces the two state bits and keeps the rest: 0x007F with state 1 becomes 0x007D.
    value = (value & ~3) | (state & 3);
    return sandbox_->run({TV_BUILD_DIR "/bin/tv-chip", "reg", std::to_string(smi), "4", std::to_string(value)}).ok();
}

Ring::Ring(int n, int portA, int portB, int hardwareType) : a_(portA), b_(portB)
{
    // The order matters: a join needs both switches to exist, and link is allowed only before
    // start. With n = 3 the joins are 0 to 1, 1 to 2 and 2 to 0.
    for (int i = 0; i < n; ++i) {
        SwitchOptions o;
        o.name = "ring";
        o.name += std::to_string(i + 1);
        o.hardwareType = hardwareType;
        switches_.push_back(std::make_unique<SimSwitch>(o));
    }
    for (int i = 0; i < n; ++i)
        join(*switches_[static_cast<size_t>(i)], a_, *switches_[static_cast<size_t>((i + 1) % n)], b_);
    // Done before the first data plane runs, so the ring is never closed for forwarding while it
    // comes up.
    if (!switches_[0]->setPortState(switches_[0]->switchPort(b_), 1))
        throw std::runtime_error("cannot block the first ring port");
    for (auto& s : switches_)
        s->start();
}

} // namespace tvswitch::simswitch
