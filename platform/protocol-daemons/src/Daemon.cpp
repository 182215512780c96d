// Stand-in daemon: request handling, NSM state, scripted rules and the control socket.
#include "Daemon.h"

#include <kit/KitIo.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace standin {
namespace {

constexpr int32_t kIfNotExist = -920;
constexpr int32_t kBridgeNotFound = -602;
constexpr uint16_t kAlarmType = 480;

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int)
{
    stopRequested = 1;
}

bool isInterfaceType(uint16_t type) { return type >= 4 && type <= 57; }
bool isFlowType(uint16_t type) { return type >= 475 && type <= 478; }
bool isBridgeType(uint16_t type) { return type >= 28 && type <= 39; }
bool bridgeTakesPort(uint16_t type)
{
    return type == 28 || type == 29 || type == 30 || type == 31 || type == 34 || type == 37 || type == 39;
}

uint32_t bandwidthOf(const std::string& speed)
{
    if (speed == "10M")
        return 10;
    if (speed == "100M")
        return 100;
    if (speed == "1G")
        return 1000;
    if (speed == "2,5G")
        return 2500;
    return 0;
}

Answer status(int32_t code)
{
    return Answer{Answer::Status, code, 2, {}};
}

Answer data(uint16_t type, const Builder& builder)
{
    return Answer{Answer::Data, 0, type, builder.body()};
}

// Requests that name only the bridge.
Answer handleBridge(Bridge& bridge, uint16_t type, const Fields& f)
{
    switch (type) {
    case 33:
    case 35:
        bridge.type = f.number(18);
        bridge.topology = f.number(17);
        return status(0);
    case 36:
        return data(type, Builder{}.text(12, f.text(12), 16).number(17, bridge.topology, 1).number(18, bridge.type, 1));
    default: return status(0);
    }
}

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool trustedPeer(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && (peer.uid == 0 || peer.uid == ::getuid());
}

} // namespace

std::optional<Role> roleByName(const std::string& name)
{
    static const Role roles[] = {
        {"nsm", "/tmp/.nsmapiserv", 1},     {"lacp", "/tmp/.lacpapiserv", 14},   {"mstp", "/tmp/.mstpapiserv", 17},
        {"rmon", "/tmp/.rmonapiserv", 23},  {"802.1x", "/tmp/.8021xapiserv", 13}, {"mrp", "/tmp/.ringvaultapiserv", 38},
    };
    const std::string wanted = lower(name);
    for (const Role& role : roles)
        if (role.name == wanted)
            return role;
    return std::nullopt;
}

std::optional<Rule> parseRule(const std::string& line)
{
    std::istringstream in(line);
    Rule rule;
    long long type = -1;
    if (!(in >> type) || type < 0 || type > 0xFFFF)
        return std::nullopt;
    rule.type = uint16_t(type);
    std::string word;
    if (!(in >> word))
        return std::nullopt;
    static const std::map<std::string, Action> actions = {
        {"code", Action::Code},     {"silent", Action::Silent},     {"close", Action::Close}, {"alarm", Action::AlarmFirst},
        {"length", Action::Length}, {"type", Action::OtherType}, {"cut", Action::Cut},
    };
    auto action = actions.find(word);
    if (action == actions.end()) {
        if (word.size() > 19)
            return std::nullopt;
        rule.port = word;
        if (!(in >> word) || (action = actions.find(word)) == actions.end())
            return std::nullopt;
    }
    rule.action = action->second;
    if (rule.action == Action::Code || rule.action == Action::Length || rule.action == Action::OtherType) {
        long long value;
        if (!(in >> value) || value < INT32_MIN || value > INT32_MAX)
            return std::nullopt;
        if (rule.action != Action::Code && (value < 0 || value > 0xFFFF))
            return std::nullopt;
        rule.value = int32_t(value);
    }
    return rule;
}

Daemon::Daemon(Role role, int ports) : role_(std::move(role))
{
    if (role_.name != "nsm")
        return;
    for (int i = 0; i <= ports; ++i) {
        Interface& port = interfaces_["eth" + std::to_string(i)];
        for (size_t b = 0; b < port.statistics.size(); ++b)
            port.statistics[b] = uint8_t(i * 16 + b);
        port.rxPause = uint32_t(i * 3);
        port.txPause = uint32_t(i * 5);
    }
    bridges_["0"];
}

const Interface* Daemon::interface(const std::string& name) const
{
    auto it = interfaces_.find(name);
    return it == interfaces_.end() ? nullptr : &it->second;
}

Answer Daemon::handle(uint16_t type, const uint8_t* body, size_t length)
{
    if (type == 0) {
        // Service reply: version 1, kind 2, client 0, service bit 0.
        const uint8_t service[16] = {0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1};
        return Answer{Answer::Data, 0, 1, std::vector<uint8_t>(service, service + 16)};
    }
    if (role_.name == "nsm" && isInterfaceType(type)) {
        auto fields = Fields::parse(body, length, interfaceWidths());
        return fields ? handleInterface(type, *fields) : Answer{Answer::None, 0, 0, {}};
    }
    if (role_.name == "nsm" && isFlowType(type)) {
        auto fields = Fields::parse(body, length, flowCtrlWidths());
        return fields ? handleFlowControl(type, *fields) : Answer{Answer::None, 0, 0, {}};
    }
    return status(0);
}

Answer Daemon::handleInterface(uint16_t type, const Fields& f)
{
    if (type == 50)
        return status(0);
    Bridge* bridge = nullptr;
    if (isBridgeType(type)) {
        auto it = bridges_.find(f.text(12));
        if (it == bridges_.end())
            return status(kBridgeNotFound);
        bridge = &it->second;
        if (!bridgeTakesPort(type))
            return handleBridge(*bridge, type, f);
    }
    {
        const std::string name = f.text(0);
        auto it = interfaces_.find(name);
        if (it == interfaces_.end())
            return status(kIfNotExist);
        Interface& port = it->second;
        Builder reply;
        reply.text(0, name, 20);
        switch (type) {
        case 4: port.mtu = f.number(1); return status(0);
        case 5: return data(type, reply.number(1, port.mtu, 4));
        case 6: port.speed = f.text(2); return status(0);
        case 7: return data(type, reply.number(5, bandwidthOf(port.speed), 4));
        case 9: port.up = true; ++port.change; return status(0);
        case 10: port.up = false; ++port.change; return status(0);
        case 11: port.autoneg = f.number(4); return status(0);
        case 12: return data(type, reply.number(4, port.autoneg, 4));
        case 14: return data(type, reply);
        case 15: port.duplex = f.number(6); return status(0);
        case 16: return data(type, reply.number(6, port.duplex, 4));
        case 18:
            return data(type, reply.number(1, port.mtu, 4)
                                  .text(2, port.speed, 32)
                                  .number(3, port.up, 4)
                                  .number(4, port.autoneg, 4)
                                  .number(6, port.duplex, 4)
                                  .number(7, port.mcast, 4)
                                  .number(11, port.mdix, 1));
        case 19: port.mcast = 1; return status(0);
        case 20: return data(type, reply.number(7, port.mcast, 4));
        case 21: port.mcast = 0; return status(0);
        case 22: return data(type, reply.number(9, port.change, 1));
        case 23: return data(type, reply.bytes(10, port.statistics.data(), port.statistics.size()));
        case 24: port.statistics.fill(0); return status(0);
        case 25: port.mdix = f.number(11); return status(0);
        case 26: return data(type, reply.number(11, port.mdix, 1));
        case 27: {
            const uint8_t table[56] = {};
            return data(type, reply.bytes(15, table, sizeof table));
        }
        case 34: bridge->ports[name] = uint8_t(f.number(22)); return status(0);
        case 37: {
            auto member = bridge->ports.find(name);
            return data(type, Builder{}.text(12, f.text(12), 16).text(0, name, 20).number(22, member == bridge->ports.end() ? 0 : member->second, 1));
        }
        case 47: return data(type, reply.number(3, port.up, 4));
        default: return status(0);
        }
    }
}

Answer Daemon::handleFlowControl(uint16_t type, const Fields& f)
{
    const std::string name = f.text(0);
    auto it = interfaces_.find(name);
    if (it == interfaces_.end())
        return status(kIfNotExist);
    Interface& port = it->second;
    Builder reply;
    reply.text(0, name, 20);
    switch (type) {
    case 475: port.flowDirection = f.number(1); return status(0);
    case 476: port.flowDirection = 0; return status(0);
    case 477: return data(type, reply.number(1, port.flowDirection, 4).number(3, port.rxPause, 4).number(4, port.txPause, 4));
    default: return data(type, reply.number(1, port.flowDirection, 4));
    }
}

const Rule* Daemon::ruleFor(uint16_t type, const std::string& port) const
{
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it)
        if (it->type == type && (it->port.empty() || it->port == port))
            return &*it;
    return nullptr;
}

int Daemon::serve(kit::MessageServer::Connection& connection, uint16_t type, const uint8_t* body, size_t length)
{
    std::string port;
    if (isInterfaceType(type) || isFlowType(type))
        if (auto fields = Fields::parse(body, length, isFlowType(type) ? flowCtrlWidths() : interfaceWidths()))
            port = fields->text(0);
    requests_.push_back(std::to_string(type) + (port.empty() ? "" : " " + port));

    const Rule* rule = ruleFor(type, port);
    if (rule && rule->action == Action::Silent)
        return 0;
    if (rule && rule->action == Action::Close) {
        server_->close(connection);
        return 0;
    }
    if (rule && rule->action == Action::Length) {
        const uint8_t header[8] = {uint8_t(type >> 8), uint8_t(type), uint8_t(rule->value >> 8), uint8_t(rule->value), 0, 0, 0, 0};
        return server_->sendRaw(connection, header, sizeof header);
    }
    if (rule && rule->action == Action::AlarmFirst) {
        const std::vector<uint8_t> alarm = Builder{}
                                               .number(0, role_.protocolId, 4)
                                               .number(1, 4, 4)
                                               .number(2, 0, 4)
                                               .text(3, "scripted transport failure", 512)
                                               .body();
        server_->reply(connection, kAlarmType, alarm.data(), alarm.size());
    }
    Answer answer = rule && rule->action == Action::Code ? status(rule->value) : handle(type, body, length);
    if (answer.kind == Answer::None)
        return -1;
    if (answer.kind == Answer::Status)
        answer.body = statusBody(answer.code, answer.code == 0 ? "Value set successfully" : "Error in setting value");
    if (rule && rule->action == Action::OtherType)
        answer.type = uint16_t(rule->value);
    if (rule && rule->action == Action::Cut) {
        // The header states the cut length, so the reader meets a TLV that runs past the body.
        std::vector<uint8_t> message = frame(answer.type, answer.body);
        const size_t keep = std::min<size_t>(answer.body.size(), 6);
        message.resize(8 + keep);
        message[2] = uint8_t(message.size() >> 8);
        message[3] = uint8_t(message.size());
        return server_->sendRaw(connection, message.data(), message.size());
    }
    return server_->reply(connection, answer.type, answer.body.data(), answer.body.size());
}

std::string Daemon::dump() const
{
    std::ostringstream out;
    for (const auto& [name, p] : interfaces_)
        out << "if " << name << " up=" << p.up << " mtu=" << p.mtu << " speed=" << p.speed << " autoneg=" << p.autoneg
            << " duplex=" << p.duplex << " mcast=" << p.mcast << " mdix=" << p.mdix << " fc=" << p.flowDirection
            << " rx=" << p.rxPause << " tx=" << p.txPause << "\n";
    for (const auto& [name, b] : bridges_) {
        out << "bridge " << name << " type=" << b.type << " topology=" << b.topology << " ports=";
        for (const auto& [port, state] : b.ports)
            out << port << ":" << int(state) << ",";
        out << "\n";
    }
    for (const std::string& request : requests_)
        out << "request " << request << "\n";
    return out.str();
}

void Daemon::acceptControl()
{
    const int fd = ::accept4(controlFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (!trustedPeer(fd)) {
        ::close(fd);
        return;
    }
    controlLine(fd);
    ::close(fd);
}

void Daemon::controlLine(int fd)
{
    std::string line;
    char c;
    while (line.size() < 512 && kit::readnWithin(fd, &c, 1, 2000) == 1 && c != '\n')
        line += c;
    std::string reply;
    if (line == "dump") {
        reply = dump();
    } else if (line == "clear") {
        clearRules();
        reply = "ok\n";
    } else if (line.rfind("rule ", 0) == 0) {
        auto rule = parseRule(line.substr(5));
        if (rule)
            addRule(*rule);
        reply = rule ? "ok\n" : "bad rule\n";
    } else {
        reply = "unknown command\n";
    }
    kit::writen(fd, reply.data(), reply.size());
}

int Daemon::run(const std::string& controlPath)
{
    server_ = std::make_unique<kit::MessageServer>(loop_, role_.socketPath);
    server_->setLog([this](const char* line) { std::fprintf(stderr, "%s: %s\n", role_.name.c_str(), line); });
    server_->registerDefault([this](kit::MessageServer::Connection& connection, uint16_t type, uint32_t,
                                    const uint8_t* body, size_t length) { return serve(connection, type, body, length); });
    if (server_->start() != 0) {
        std::fprintf(stderr, "%s: cannot listen on %s: %s\n", role_.name.c_str(), role_.socketPath.c_str(), std::strerror(errno));
        return 1;
    }
    if (!controlPath.empty()) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (controlPath.size() >= sizeof address.sun_path)
            return 1;
        std::memcpy(address.sun_path, controlPath.c_str(), controlPath.size() + 1);
        controlFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::unlink(controlPath.c_str());
        const mode_t old = ::umask(0177);
        const int bound = ::bind(controlFd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::umask(old);
        if (bound != 0 || ::listen(controlFd_, 4) != 0) {
            std::fprintf(stderr, "%s: cannot listen on %s\n", role_.name.c_str(), controlPath.c_str());
            return 1;
        }
        controlPath_ = controlPath;
        loop_.addRead(controlFd_, [this] { acceptControl(); });
    }
    std::signal(SIGTERM, onStopSignal);
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGPIPE, SIG_IGN);
    while (!stopRequested)
        loop_.runOnce(200);
    server_->stop();
    if (controlFd_ >= 0) {
        ::close(controlFd_);
        ::unlink(controlPath_.c_str());
    }
    return 0;
}

} // namespace standin
