// Stand-in daemon: framing, recording, scripted rules and the control socket around a role.
#include "Daemon.h"

#include <kit/KitIo.h>
#include <tvSwitch/ByteCursor.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace standin {
namespace {

using tvswitch::ByteOrder;

// Alarms go out under this type, whatever type the request they precede or interrupt had.
constexpr uint16_t kAlarmType = 480;

// Written by the signal handler and read by the loop in run. sig_atomic_t keeps the write whole,
// and volatile makes the loop read it again on each pass.
volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int)
{
    stopRequested = 1;
}

std::string lower(std::string text)
{
    // The lambda takes an unsigned char because tolower is undefined for a negative char value
    // other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Accepts a control client that runs as root or under the daemon's own user id. A failed
// credential lookup counts as a refusal.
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
    // The names in the table are lower case, so lowering the wanted name is enough to make the
    // match case-insensitive.
    const std::string wanted = lower(name);
    for (const Role& role : roles)
        if (role.name == wanted)
            return role;
    return std::nullopt;
}

// Reads the line word by word. "503 eth2 code -2999" gives type 503, port eth2, action Code and
// value -2999, while "503 silent" leaves the port empty and so covers the whole type. Action words
// must be in lower case, and words after the last one needed are ignored.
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
        {"closeafter", Action::CloseAfter}, {"hangafter", Action::HangAfter}, {"alarms", Action::Alarms},
        {"endless", Action::Endless}, {"overcount", Action::Overcount},
    };
    // The first word is tried as an action before it is taken as a port, so a port that has the
    // name of an action cannot be named in a rule.
    auto action = actions.find(word);
    if (action == actions.end()) {
        if (word.size() > 19)
            return std::nullopt;
        rule.port = word;
        if (!(in >> word) || (action = actions.find(word)) == actions.end())
            return std::nullopt;
    }
    rule.action = action->second;
    if (rule.action == Action::Code || rule.action == Action::Length || rule.action == Action::OtherType ||
        rule.action == Action::CloseAfter || rule.action == Action::HangAfter) {
        long long value;
        if (!(in >> value) || value < INT32_MIN || value > INT32_MAX)
            return std::nullopt;
        // These values end up in 16-bit header fields or become a reply count, so they must lie in
        // 0 to 65535. Only a code may be negative.
        if (rule.action != Action::Code && (value < 0 || value > 0xFFFF))
            return std::nullopt;
        rule.value = int32_t(value);
    }
    return rule;
}

namespace {

// Flattens the answer into one body per reply, the first body followed by the further ones, and
// then bends the list for the two actions that need its layout. listHead is the offset of the
// list's value inside a body, and the row's countAt and countWidth locate the entry count after
// it.
std::vector<std::vector<uint8_t>> listBodies(const Answer& answer, Action action)
{
    std::vector<std::vector<uint8_t>> bodies{answer.body};
    bodies.insert(bodies.end(), answer.more.begin(), answer.more.end());
    const FieldRow* row = answer.listRow;
    if (!row || answer.listHead == std::string::npos || (action != Action::Endless && action != Action::Overcount))
        return bodies;
    const size_t head = answer.listHead;
    const auto word = [head](std::vector<uint8_t>& body, size_t at) { return body.data() + head + at; };
    // Only the count in the first reply changes. A list with 3 entries announces 4 while its bytes
    // still hold 3.
    if (action == Action::Overcount) {
        uint8_t* count = word(bodies.front(), row->countAt);
        tvswitch::storeUint(count, tvswitch::loadUint(count, row->countWidth, ByteOrder::Network) + 1, row->countWidth,
                            ByteOrder::Network);
        return bodies;
    }
    // The continuation is the header's first word: never 0, then empty lists that go on.
    for (std::vector<uint8_t>& body : bodies)
        if (tvswitch::loadUint(word(body, 0), row->countWidth, ByteOrder::Network) == 0)
            tvswitch::storeUint(word(body, 0), 1, row->countWidth, ByteOrder::Network);
    // Built after the loop above, so the copied list header already has a continuation other than
    // 0. The copy ends right after that header, which drops the entries.
    std::vector<uint8_t> empty(bodies.back().begin(), bodies.back().begin() + std::ptrdiff_t(head + row->value));
    // The two bytes before the list's value hold its length, which counts the 4-byte field header
    // too. A list header of 8 bytes is therefore stated as 12.
    tvswitch::storeUint(empty.data() + head - 2, 4 + row->value, 2, ByteOrder::Network);
    tvswitch::storeUint(word(empty, row->countAt), 0, row->countWidth, ByteOrder::Network);
    bodies.insert(bodies.end(), kEndlessReplies, empty);
    return bodies;
}

} // namespace

// Works out the sends without touching a connection, so tests can check a rule's effect on its
// own. With three bodies, closeafter 2 gives two replies and a close, hangafter 2 gives the two
// replies alone, and alarms gives reply, alarm, reply, alarm, reply.
std::vector<Step> replyPlan(const Answer& answer, const Rule* rule)
{
    const Action action = rule ? rule->action : Action::Code;
    // Without a reply limit the bound is SIZE_MAX, so the loop ends with the bodies.
    const size_t stopAfter = (action == Action::CloseAfter || action == Action::HangAfter) ? size_t(rule->value) : SIZE_MAX;
    std::vector<Step> plan;
    std::vector<std::vector<uint8_t>> bodies = listBodies(answer, action);
    for (size_t i = 0; i < bodies.size() && i < stopAfter; ++i) {
        if (i > 0 && action == Action::Alarms)
            plan.push_back({Step::Alarm, {}});
        plan.push_back({Step::Reply, std::move(bodies[i])});
    }
    // The close is planned only if the answer has at least N replies. closeafter 5 on a
    // three-reply answer sends all three and leaves the connection open.
    if (action == Action::CloseAfter && stopAfter <= bodies.size())
        plan.push_back({Step::Close, {}});
    return plan;
}

// Role names without a branch here, such as lacp and rmon, keep a null state_, and the methods
// below test for that. role_ is compared because the parameter has already been moved from.
Daemon::Daemon(Role role, int ports) : role_(std::move(role))
{
    if (role_.name == "nsm")
        state_ = makeNsmState(ports);
    else if (role_.name == "mstp")
        state_ = makeMstpState(ports);
    else if (role_.name == "802.1x")
        state_ = makeDot1xState(ports);
    else if (role_.name == "mrp")
        state_ = makeMrpState(ports);
}

// Type 0 is answered before the state is looked at, so roles without a state serve it too. A type
// outside the role's family gets status 0 without its body being parsed, and a body that does not
// parse gives Answer::None, which serve turns into a failure.
Answer Daemon::handle(uint16_t type, const uint8_t* body, size_t length)
{
    if (type == 0) {
        // Service reply: version 1, kind 2, client 0, service bit 0.
        const uint8_t service[16] = {0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1};
        return answer(Answer::Data, 0, 1, std::vector<uint8_t>(service, service + 16));
    }
    const Family* family = state_ ? state_->family(type) : nullptr;
    if (!family)
        return status(0);
    auto fields = Fields::parse(body, length, *family);
    return fields ? state_->handle(type, *fields) : answer(Answer::None, 0, 0, {});
}

// An empty result stands for no state, type 0, a family without a port field or a body that does
// not parse. In these cases only rules without a port can match.
std::string Daemon::portOf(uint16_t type, const uint8_t* body, size_t length) const
{
    const Family* family = state_ && type != 0 ? state_->family(type) : nullptr;
    if (!family || family->portField == kNoPortField)
        return {};
    auto fields = Fields::parse(body, length, *family);
    return fields ? fields->text(family->portField) : std::string();
}

bool Daemon::script(const std::string& words)
{
    std::istringstream in(words);
    std::vector<std::string> split;
    for (std::string word; in >> word;)
        split.push_back(word);
    return state_ && !split.empty() && state_->script(split);
}

// Searches from the newest rule back, so a later rule overrides an earlier one. After "503 silent"
// and then "503 eth2 code -2999", eth2 gets the code and other ports get silence; added the other
// way round, the silent rule would hide the code. The pointer leads into rules_ and must not be
// kept across addRule or clearRules.
const Rule* Daemon::ruleFor(uint16_t type, const std::string& port) const
{
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it)
        if (it->type == type && (it->port.empty() || it->port == port))
            return &*it;
    return nullptr;
}

// Records the request, applies the matching rule and sends what is left of the answer. The result
// is 0 when the request was dealt with, including by silence or a close, and -1 when the body did
// not parse or a planned send failed.
int Daemon::serve(kit::MessageServer::Connection& connection, uint16_t type, const uint8_t* body, size_t length)
{
    const std::string port = portOf(type, body, length);
    // Recorded before a rule can end the request, so the dump also lists requests that got no
    // answer.
    requests_.push_back(std::to_string(type) + (port.empty() ? "" : " " + printable(port)));

    const Rule* rule = ruleFor(type, port);
    if (rule && rule->action == Action::Silent)
        return 0;
    if (rule && rule->action == Action::Close) {
        server_->close(connection);
        return 0;
    }
    if (rule && rule->action == Action::Length) {
        // Only the 8-byte header is sent, and the body it announces never follows. Type 503 with
        // length 100 goes out as 01 F7 00 64 and four zero bytes.
        const uint8_t header[8] = {uint8_t(type >> 8), uint8_t(type), uint8_t(rule->value >> 8), uint8_t(rule->value), 0, 0, 0, 0};
        return server_->sendRaw(connection, header, sizeof header);
    }
    if (rule && rule->action == Action::AlarmFirst)
        sendAlarm(connection);
    // A scripted code replaces the call to handle, so the role's state stays as it was. The type,
    // cut, alarm and list actions do go through handle, and a set request still takes effect under
    // them.
    Answer answer = rule && rule->action == Action::Code ? status(rule->value) : handle(type, body, length);
    if (answer.kind == Answer::None)
        return -1;
    // The status body must be built before the cut and the reply plan below, as both work on
    // answer.body.
    if (answer.kind == Answer::Status)
        answer.body = statusBody(answer.code, answer.code == 0 ? "Value set successfully" : "Error in setting value");
    if (rule && rule->action == Action::OtherType)
        answer.type = uint16_t(rule->value);
    if (rule && rule->action == Action::Cut) {
        // The header states the cut length, so the reader meets a TLV that runs past the body.
        std::vector<uint8_t> message = frame(answer.type, answer.body);
        // At most 6 body bytes stay. For a longer body the message shrinks to 8 + 6 = 14 bytes,
        // and 14 is written into bytes 2 and 3 because the stated length includes the header.
        const size_t keep = std::min<size_t>(answer.body.size(), 6);
        message.resize(8 + keep);
        message[2] = uint8_t(message.size() >> 8);
        message[3] = uint8_t(message.size());
        return server_->sendRaw(connection, message.data(), message.size());
    }
    // Runs the plan in order. After a close the method returns at once, so the connection is not
    // used again, and the first failed send drops the remaining steps.
    for (const Step& step : replyPlan(answer, rule)) {
        if (step.kind == Step::Close) {
            server_->close(connection);
            return 0;
        }
        const int sent = step.kind == Step::Alarm ? sendAlarm(connection)
                                                  : server_->reply(connection, answer.type, step.body.data(), step.body.size());
        if (sent != 0)
            return -1;
    }
    return 0;
}

int Daemon::sendAlarm(kit::MessageServer::Connection& connection)
{
    const std::vector<uint8_t> alarm = Builder{alarmFamily()}
                                           .number(0, role_.protocolId)
                                           .number(1, 4)
                                           .number(2, 0)
                                           .text(3, "scripted transport failure")
                                           .body();
    return server_->reply(connection, kAlarmType, alarm.data(), alarm.size());
}


std::string Daemon::dump() const
{
    std::ostringstream out;
    if (state_)
        state_->dump(out);
    for (const std::string& request : requests_)
        out << "request " << request << "\n";
    return out.str();
}

// Serves one command per connection: the descriptor is closed after the single line has been
// answered, or unanswered when the peer check refuses it.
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
    // Reads a byte at a time up to a newline, 512 characters, a timeout or the end of input. What
    // has arrived by then is taken as the command, so a final newline is not required.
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
    } else if (line.rfind("state ", 0) == 0) {
        reply = script(line.substr(6)) ? "ok\n" : "bad state\n";
    } else {
        reply = "unknown command\n";
    }
    kit::writen(fd, reply.data(), reply.size());
}

int Daemon::run(const std::string& controlPath)
{
    // The server is started before the control socket is opened, so a role socket that cannot be
    // served ends the run before the control path is touched.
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
        // The unlink that follows removes a socket file left by an earlier run, which would
        // otherwise make bind fail.
        controlFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::unlink(controlPath.c_str());
        // bind creates the socket file under this mask, which leaves mode 0600, read and write for
        // the owner only. The old mask is put back before the result is checked, so failure paths
        // restore it too.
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
    // With SIGPIPE ignored, a write to a connection the peer has closed returns an error instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    // The flag is tested between passes, and the limit given to runOnce lets an idle loop come
    // back to test it.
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
