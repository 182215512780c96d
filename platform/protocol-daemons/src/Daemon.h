// A protocol-daemon stand-in: one role (NSM, MSTP, 802.1X, LACP, RMON, or MRP for client unit
// tests) served on the role's socket through the kit's message server. The role's state answers
// what it reads; every role answers service requests and records every request. Scripted rules
// make a type misbehave for tests. Runs on one thread, the kit's event loop.
#pragma once

#include "RoleState.h"

#include <kit/KitLib.h>
#include <kit/KitMessage.h>

#include <cstdint>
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

// The last five act on a list read's replies: close or hang after reply N, an alarm between
// two replies, replies that never stop announcing more, a first reply announcing one entry more
// than it carries.
enum class Action { Code, Silent, Close, AlarmFirst, Length, OtherType, Cut, CloseAfter, HangAfter, Alarms, Endless, Overcount };

struct Rule {
    uint16_t type = 0;
    std::string port; // empty: every request of the type
    Action action = Action::Code;
    int32_t value = 0; // code, stated length, other type or reply count
};
// Parses "TYPE [PORT] code N|silent|close|alarm|length N|type T|cut|closeafter N|hangafter N|
// alarms|endless|overcount". Result: the rule or nothing.
std::optional<Rule> parseRule(const std::string& line);

// The continuation replies an endless list sends after its own, more than any reader takes.
inline constexpr size_t kEndlessReplies = 65536;
// One thing the daemon sends for an answer: a reply of the answer's type, an alarm, or closing
// the connection.
struct Step {
    enum Kind { Reply, Alarm, Close } kind;
    std::vector<uint8_t> body;
};
// What an answer is sent as under a rule (null: none): its replies in order, with an alarm
// between two (alarms), ending after reply N (hangafter; closeafter also closes), the list's
// continuation never reaching 0 (endless), or the first reply's entry count one above what it
// carries (overcount). The list actions leave an answer without a list unchanged.
std::vector<Step> replyPlan(const Answer& answer, const Rule* rule);

class Daemon {
public:
    // ports: the highest front-port number.
    Daemon(Role role, int ports);

    // Serves one request; pure apart from the state. Exposed for unit tests and fuzzing.
    Answer handle(uint16_t type, const uint8_t* body, size_t length);

    void addRule(const Rule& rule) { rules_.push_back(rule); }
    void clearRules() { rules_.clear(); }
    // The port a rule is matched against: the family's port field, or "".
    std::string portOf(uint16_t type, const uint8_t* body, size_t length) const;
    // A "state ..." command's text after "state ". Result: true when the role took it.
    bool script(const std::string& words);
    // One line per kept object and per recorded request.
    std::string dump() const;

    // Listens on the role's socket (and the control socket when given) and runs the loop.
    // Result: the exit status.
    int run(const std::string& controlPath);
    void stop() { loop_.stop(); }

private:
    int serve(kit::MessageServer::Connection& connection, uint16_t type, const uint8_t* body, size_t length);
    const Rule* ruleFor(uint16_t type, const std::string& port) const;
    int sendAlarm(kit::MessageServer::Connection& connection);
    void acceptControl();
    void controlLine(int fd);

    Role role_;
    std::unique_ptr<RoleState> state_; // null for roles that only record
    std::vector<std::string> requests_;
    std::vector<Rule> rules_;
    kit::EventLoop loop_;
    std::unique_ptr<kit::MessageServer> server_;
    int controlFd_ = -1;
    std::string controlPath_;
};

} // namespace standin
