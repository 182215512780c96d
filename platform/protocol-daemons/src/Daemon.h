// A protocol-daemon stand-in: one role (NSM, MSTP, 802.1X, LACP, RMON, or MRP for client unit
// tests) served on the role's socket through the kit's message server. NSM keeps interface and
// bridge state; every role answers service requests and records every other request. Scripted
// rules make a type misbehave for tests. Runs on one thread, the kit's event loop.
#pragma once

#include "WireRecord.h"

#include <kit/KitLib.h>
#include <kit/KitMessage.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace standin {

struct Role {
    std::string name;
    std::string socketPath;
    uint32_t protocolId;
};
// Result: the role of that name (case-insensitive), or nothing.
std::optional<Role> roleByName(const std::string& name);

enum class Action { Code, Silent, Close, AlarmFirst, Length, OtherType, Cut };

struct Rule {
    uint16_t type = 0;
    std::string port; // empty: every request of the type
    Action action = Action::Code;
    int32_t value = 0; // code, stated length or other type
};
// Parses "TYPE [PORT] code N|silent|close|alarm|length N|type T|cut". Result: the rule or nothing.
std::optional<Rule> parseRule(const std::string& line);

struct Interface {
    bool up = false;
    uint32_t mtu = 1500;
    std::string speed = "1G";
    uint32_t autoneg = 1;
    uint32_t duplex = 1;
    uint32_t mcast = 0;
    uint32_t mdix = 0;
    uint32_t flowDirection = 0;
    uint32_t rxPause = 0;
    uint32_t txPause = 0;
    uint32_t change = 0;
    std::array<uint8_t, 168> statistics{};
};

struct Bridge {
    uint32_t type = 0;
    uint32_t topology = 0;
    std::map<std::string, uint8_t> ports; // membership value per port
};

// What a request gets back.
struct Answer {
    enum Kind { Status, Data, None } kind = Status;
    int32_t code = 0;
    uint16_t type = 0;
    std::vector<uint8_t> body;
};

class Daemon {
public:
    Daemon(Role role, int ports);

    // Serves one request; pure apart from the state. Exposed for unit tests and fuzzing.
    Answer handle(uint16_t type, const uint8_t* body, size_t length);

    void addRule(const Rule& rule) { rules_.push_back(rule); }
    void clearRules() { rules_.clear(); }
    // One line per interface, per bridge and per recorded request.
    std::string dump() const;

    // Listens on the role's socket (and the control socket when given) and runs the loop.
    // Result: the exit status.
    int run(const std::string& controlPath);
    void stop() { loop_.stop(); }

    const Interface* interface(const std::string& name) const;

private:
    Answer handleInterface(uint16_t type, const Fields& fields);
    Answer handleFlowControl(uint16_t type, const Fields& fields);
    int serve(kit::MessageServer::Connection& connection, uint16_t type, const uint8_t* body, size_t length);
    const Rule* ruleFor(uint16_t type, const std::string& port) const;
    void acceptControl();
    void controlLine(int fd);

    Role role_;
    std::map<std::string, Interface> interfaces_;
    std::map<std::string, Bridge> bridges_;
    std::vector<std::string> requests_;
    std::vector<Rule> rules_;
    kit::EventLoop loop_;
    std::unique_ptr<kit::MessageServer> server_;
    int controlFd_ = -1;
    std::string controlPath_;
};

} // namespace standin
