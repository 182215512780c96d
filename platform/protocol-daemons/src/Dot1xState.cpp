// 802.1X stand-in state: system authentication, RADIUS servers, the global key, retries,
// timeout and dead time, and per front port the values the port members set. A key is kept
// for the requests but never answered, dumped or logged: the dump shows its length and digest.
#include "Digest.h"
#include "RoleState.h"

#include <tvSwitch/ByteCursor.h>

#include <algorithm>
#include <array>
#include <ostream>
#include <string>
#include <vector>

namespace standin {
namespace {

using tvswitch::ByteOrder;
using tvswitch::storeUint;

// These codes travel as the status of a reply. handle and its helpers return them on refusal, and
// 0 means the request was accepted.
constexpr int32_t kInvalidValue = -2998;
constexpr int32_t kSetError = -2999;
constexpr int32_t kPortNotExist = -2996;
constexpr int32_t kHostNotConfigured = -2995;
constexpr int32_t kKeyTooLong = -2988;
constexpr int32_t kKeyNotSet = -2987;

constexpr uint32_t kSystemMarker = 0;
constexpr uint32_t kName = 1;
constexpr uint32_t kAuthField3 = 3;
constexpr uint32_t kAuthField12 = 12;
constexpr uint32_t kRadiusPort = 14;
constexpr uint32_t kRadiusRetransmit = 15;
constexpr uint32_t kRadiusTimeout = 16;
constexpr uint32_t kRadiusKey = 17;
constexpr uint32_t kServerHead = 21;
constexpr uint32_t kServerList = 22;
constexpr uint32_t kEntryList = 23;

constexpr size_t kMaxServers = 16;
constexpr size_t kMaxKey = 64;
// A server entry: address text (64 bytes), port u32 and retry count u16, big-endian.
constexpr size_t kEntrySize = 70, kEntryAddress = 64;
constexpr size_t kServerHeadSize = 69;

// A value with members that set, remove and read it; per port or global.
struct ValueRow {
    // The three message types that act on one value. rowFor matches a request against any of them,
    // so a type may appear in one row only.
    uint16_t set;
    uint16_t unset;
    uint16_t get;
    // The request and reply field that carries the value. Rows may share it: quiet, tx, supplicant
    // and reauth all use field 10, and the message type decides which value is meant.
    uint32_t field;
    uint32_t value; // at start and after the remove
    const char* name;
};
// The row order is also the order of each port's value array, so a row's position here is its
// index in portValues_ and in the dump. Adding a row resizes the arrays by itself.
constexpr ValueRow kPortRows[] = {
    {503, 512, 504, 2, 2, "control"},     {513, 515, 514, 9, 2, "version"},
    {516, 517, 518, 10, 60, "quiet"},     {519, 521, 520, 11, 2, "maxRequests"},
    {522, 523, 524, 10, 30, "tx"},        {525, 526, 527, 10, 30, "supplicant"},
    {530, 531, 532, 10, 3600, "reauth"},
};
constexpr ValueRow kGlobalRows[] = {
    {549, 551, 550, 18, 3, "retransmit"},
    {552, 554, 553, kRadiusTimeout, 5, "timeout"},
    {555, 557, 556, 19, 0, "deadtime"},
};
// Members that name a port and are only recorded.
constexpr uint16_t kPortOnly[] = {533, 535, 536, 538};
// Port blocks: type, field, size.
struct BlockRow {
    uint16_t type;
    uint32_t field;
    size_t size;
};
constexpr BlockRow kPortBlocks[] = {{561, 24, 56}, {562, 25, 96}, {563, 26, 100}};

// Takes the array size from the table, so values and rows cannot differ in number.
template <size_t N>
std::array<uint32_t, N> startValues(const ValueRow (&rows)[N])
{
    std::array<uint32_t, N> values{};
    for (size_t i = 0; i < N; ++i)
        values[i] = rows[i].value;
    return values;
}

// Returns the row and leaves its position in index, which callers use to reach the matching value.
// Without a match the result is null and index equals N, so it must not be used then.
template <size_t N>
const ValueRow* rowFor(const ValueRow (&rows)[N], uint16_t type, size_t& index)
{
    for (index = 0; index < N; ++index)
        if (rows[index].set == type || rows[index].unset == type || rows[index].get == type)
            return &rows[index];
    return nullptr;
}

struct Server {
    std::string address;
    uint32_t port = 0;
    uint32_t retransmit = 0;
    uint32_t timeout = 0;
    std::string key;
};

std::string keyText(const std::string& key)
{
    // An unset key shows "-" rather than the digest of an empty text, which keeps it easy to tell
    // from a real one.
    return "keyLength=" + std::to_string(key.size()) + " keySha256=" + (key.empty() ? "-" : sha256Hex(key));
}

class Dot1xState : public RoleState {
public:
    explicit Dot1xState(int ports) : ports_(ports)
    {
        for (int i = 1; i <= ports; ++i)
            portValues_.push_back(startValues(kPortRows));
    }

    const Family* family(uint16_t type) const override
    {
        // The whole range shares one field family. For a type outside it the null result makes
        // Daemon answer status 0 without asking this state.
        return type >= 501 && type <= 565 ? &dot1xFamily() : nullptr;
    }

    Answer handle(uint16_t type, const Fields& f) override;
    void dump(std::ostream& out) const override;

private:
    using PortValues = std::array<uint32_t, std::size(kPortRows)>;
    // The port's values, or null for a name that is no front port.
    PortValues* port(const std::string& name)
    {
        // The name is checked first, as stoi and the index rely on it. "eth5" loses its first
        // three characters and gives index 4. The pointer stays valid because portValues_ is
        // filled in the constructor and not resized later.
        return isFrontPort(name, ports_) ? &portValues_[size_t(std::stoi(name.substr(3)) - 1)] : nullptr;
    }
    Answer handlePort(uint16_t type, const Fields& f);
    Answer addServer(const Fields& f);
    Answer serverList() const;

    int ports_;
    std::vector<PortValues> portValues_;
    std::array<uint32_t, std::size(kGlobalRows)> globals_ = startValues(kGlobalRows);
    bool systemAuth_ = false;
    std::string key_;
    std::vector<Server> servers_;
};

// A reply of a member that names no port: the system marker first.
Builder systemReply()
{
    Builder reply{dot1xFamily()};
    reply.number(kSystemMarker, 0);
    return reply;
}

// Members whose request names a port.
bool namesPort(uint16_t type)
{
    // Only whether a row exists matters here, so the index is dropped. handlePort looks it up
    // again.
    size_t index = 0;
    return rowFor(kPortRows, type, index) || type == 534 || type == 537 ||
           std::find(std::begin(kPortOnly), std::end(kPortOnly), type) != std::end(kPortOnly) ||
           std::any_of(std::begin(kPortBlocks), std::end(kPortBlocks), [type](const BlockRow& b) { return b.type == type; });
}

// The port is checked before the type, so a request for an unknown port changes nothing and gets
// kPortNotExist. Replies with data repeat the port name ahead of the value.
Answer Dot1xState::handlePort(uint16_t type, const Fields& f)
{
    const std::string name = f.text(kName);
    PortValues* values = port(name);
    if (!values)
        return status(kPortNotExist);
    Builder reply{dot1xFamily()};
    reply.text(kName, name);
    size_t index = 0;
    if (const ValueRow* row = rowFor(kPortRows, type, index)) {
        if (type == row->get)
            return data(type, reply.number(row->field, (*values)[index]));
        // A set without its field is refused and the old value stays. Otherwise the value is
        // stored as sent, with no range check, and a remove restores the start value: 516 with 90
        // makes quiet 90, and 517 brings it back to 60.
        if (type == row->set && !f.has(row->field))
            return status(kInvalidValue);
        (*values)[index] = type == row->set ? f.number(row->field) : row->value;
        return status(0);
    }
    if (type == 534)
        return data(type, reply.number(kAuthField3, 0));
    if (type == 537)
        return data(type, reply.number(kAuthField12, 0));
    for (const BlockRow& block : kPortBlocks)
        if (block.type == type) {
            std::vector<uint8_t> bytes(block.size, 0);
            // The first byte carries the port number, so a block for eth12 starts with 12 and the
            // rest stays zero.
            bytes[0] = uint8_t(std::stoi(name.substr(3)));
            return data(type, reply.bytes(block.field, bytes.data(), bytes.size()));
        }
    // Reached by the types in kPortOnly, which change no value and are simply acknowledged.
    return status(0);
}

// Address and port together identify a server, so the same address with another port is a second
// entry.
Answer Dot1xState::addServer(const Fields& f)
{
    Server server{f.text(kName), f.number(kRadiusPort), f.number(kRadiusRetransmit), f.number(kRadiusTimeout),
                  f.text(kRadiusKey)};
    if (server.address.empty())
        return status(kInvalidValue);
    for (Server& known : servers_)
        if (known.address == server.address && known.port == server.port) {
            // The whole entry is replaced, key and timeout included, and it keeps its place in the
            // list. This comes before the limit check, so a known server can still be updated when
            // 16 are stored.
            known = server;
            return status(0);
        }
    if (servers_.size() >= kMaxServers)
        return status(kSetError);
    servers_.push_back(server);
    return status(0);
}

// Sends the head block with the server count and then one 70-byte entry per server. A server's
// timeout and key are left out.
Answer Dot1xState::serverList() const
{
    std::array<uint8_t, kServerHeadSize> head{};
    // The count fits in one byte because addServer stops at kMaxServers.
    head[0] = uint8_t(servers_.size());
    std::vector<std::vector<uint8_t>> entries;
    for (const Server& server : servers_) {
        std::vector<uint8_t> entry(kEntrySize, 0);
        // At most 63 characters are copied, so the 64-byte address text keeps a terminating zero.
        std::copy_n(server.address.begin(), std::min(server.address.size(), kEntryAddress - 1), entry.begin());
        // The port fills bytes 64 to 67, so 1812 is written as 00 00 07 14. The retry count takes
        // bytes 68 and 69.
        storeUint(entry.data() + kEntryAddress, server.port, 4, ByteOrder::Network);
        storeUint(entry.data() + kEntryAddress + 4, server.retransmit, 2, ByteOrder::Network);
        entries.push_back(std::move(entry));
    }
    return data(558, systemReply().bytes(kServerHead, head.data(), head.size()).list(kServerList, entries));
}

// Tries the global value table first, then the members that name a port, and leaves the rest to
// the switch. Types in the family that nothing claims are acknowledged with status 0.
Answer Dot1xState::handle(uint16_t type, const Fields& f)
{
    size_t index = 0;
    if (const ValueRow* row = rowFor(kGlobalRows, type, index)) {
        if (type == row->get)
            return data(type, systemReply().number(row->field, globals_[index]));
        if (type == row->set && !f.has(row->field))
            return status(kInvalidValue);
        globals_[index] = type == row->set ? f.number(row->field) : row->value;
        return status(0);
    }
    if (namesPort(type))
        return handlePort(type, f);
    switch (type) {
    // Both types share one statement: 539 turns system authentication on and 540 turns it off.
    case 539:
    case 540: systemAuth_ = type == 539; return status(0);
    case 541: return data(type, systemReply().number(kAuthField12, systemAuth_));
    case 544: return addServer(f);
    case 545:
        // Erasing inside the loop is fine because the method returns at once and the invalidated
        // iterator is not used again.
        for (auto it = servers_.begin(); it != servers_.end(); ++it)
            if (it->address == f.text(kName) && it->port == f.number(kRadiusPort)) {
                servers_.erase(it);
                return status(0);
            }
        return status(kHostNotConfigured);
    case 546:
        if (!f.has(kRadiusKey))
            return status(kInvalidValue);
        // A key of 64 characters is accepted and one of 65 is refused. The refusal comes before
        // the assignment, so the earlier key stays in force.
        if (f.text(kRadiusKey).size() > kMaxKey)
            return status(kKeyTooLong);
        key_ = f.text(kRadiusKey);
        return status(0);
    case 547: // the key is never read back: the answer only says that one is set
        return key_.empty() ? status(kKeyNotSet) : data(type, systemReply());
    case 548: key_.clear(); return status(0);
    case 558: return serverList();
    case 560: return data(type, systemReply().list(kEntryList, {}));
    default: return status(0);
    }
}

// Writes one system line, then one line per server and one per port. The value names come from the
// same tables that handle uses, so a new row shows up here without further work.
void Dot1xState::dump(std::ostream& out) const
{
    out << "system auth=" << systemAuth_ << " " << keyText(key_);
    for (size_t i = 0; i < std::size(kGlobalRows); ++i)
        out << " " << kGlobalRows[i].name << "=" << globals_[i];
    out << "\n";
    for (const Server& server : servers_)
        out << "server " << printable(server.address) << " port=" << server.port << " retransmit=" << server.retransmit
            << " timeout=" << server.timeout << " " << keyText(server.key) << "\n";
    for (size_t p = 0; p < portValues_.size(); ++p) {
        out << "port eth" << p + 1;
        for (size_t i = 0; i < std::size(kPortRows); ++i)
            out << " " << kPortRows[i].name << "=" << portValues_[p][i];
        out << "\n";
    }
}

} // namespace

std::unique_ptr<RoleState> makeDot1xState(int ports)
{
    return std::make_unique<Dot1xState>(ports);
}

} // namespace standin
