// Test peer of the management segment, run under the program name pn-device: it writes the
// daemon's fields and change bits as the PROFINET daemon does and reports what the server
// published. One command per line on standard input, one answer line on standard output.
#include "tvSwitch/layouts/ManagementSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// Raised by the handler alone. serveSignals compares it with seenSignals to find new signals, and
// dump reports the total.
volatile sig_atomic_t signalsReceived = 0;
void onSigusr2(int) { signalsReceived = signalsReceived + 1; }

// Selects how setField reads a value: a number, text padded with zeros, or six hex bytes parted by
// colons.
enum class Kind { Int, Text, Mac };

struct Field {
    const char* name;
    size_t offset;
    size_t size;
    Kind kind;
};

// The name a command uses is the member's own spelling: mrpRole gives "mrpRole" with its offset
// and size in the record. A member renamed in the layout stops the build here.
#define TV_FIELD(member, kind) {#member, offsetof(zulPnMgmtConfig, member), sizeof(zulPnMgmtConfig::member), kind}
// The fields that "set" and "fill" can reach. The pid and the two change words are not among them;
// "pid", "raise" and "clear" write those.
constexpr Field kFields[] = {
    TV_FIELD(stationName, Kind::Text),        TV_FIELD(location, Kind::Text),
    TV_FIELD(contactPerson, Kind::Text),      TV_FIELD(ipAddressText, Kind::Text),
    TV_FIELD(netmaskText, Kind::Text),        TV_FIELD(gatewayText, Kind::Text),
    TV_FIELD(ipSetDhcp, Kind::Int),           TV_FIELD(ipSetRemanent, Kind::Int),
    TV_FIELD(stationNameRemanent, Kind::Int), TV_FIELD(mrpRole, Kind::Int),
    TV_FIELD(mrpDomainName, Kind::Text),      TV_FIELD(mrpRingport1, Kind::Int),
    TV_FIELD(mrpRingport2, Kind::Int),        TV_FIELD(ledSignalMode, Kind::Int),
    TV_FIELD(ledSignalDuration, Kind::Int),   TV_FIELD(ledSignalOn, Kind::Int),
    TV_FIELD(arState, Kind::Int),             TV_FIELD(lldpTxInterval, Kind::Int),
    TV_FIELD(controllerMac, Kind::Mac),       TV_FIELD(controllerName, Kind::Text),
    TV_FIELD(resetMode, Kind::Int),           TV_FIELD(sysName, Kind::Text),
    TV_FIELD(errorLedOverwrite, Kind::Int),   TV_FIELD(nameChange, Kind::Int),
    // Alarm settings (bit 0x10000); the ports' alarm words are port words 6 and 8 to 12.
    TV_FIELD(temperatureLimitHigh, Kind::Int),     TV_FIELD(temperatureLimitLow, Kind::Int),
    TV_FIELD(temperatureAlarmEnabled, Kind::Int),  TV_FIELD(vdc1AlarmEnabled, Kind::Int),
    TV_FIELD(vdc1ValueAlarmEnabled, Kind::Int),    TV_FIELD(vdc1LimitHigh, Kind::Int),
    TV_FIELD(vdc1LimitLow, Kind::Int),             TV_FIELD(vdc2AlarmEnabled, Kind::Int),
    TV_FIELD(vdc2ValueAlarmEnabled, Kind::Int),    TV_FIELD(vdc2LimitHigh, Kind::Int),
    TV_FIELD(vdc2LimitLow, Kind::Int),             TV_FIELD(mrpAlarmEnabled, Kind::Int),
    TV_FIELD(shieldingRmsLimit, Kind::Int),        TV_FIELD(shieldingRmsAlarmEnabled, Kind::Int),
    TV_FIELD(shieldingPeakLimit, Kind::Int),       TV_FIELD(shieldingPeakAlarmEnabled, Kind::Int),
};
#undef TV_FIELD

// Set once in main before the first command; the functions below use it without a null check.
zulPnMgmtConfig* segment = nullptr;
// Held from "lock" to "unlock", so fields and their bits go in as one change, as the daemon
// writes them; the server's pass cannot publish over a field between the two.
std::unique_ptr<tvswitch::SharedMutexGuard> heldLock;
bool holdBits = false;

// The segment mutex for one command, unless "lock" already holds it.
struct SegmentLock {
    std::optional<tvswitch::SharedMutexGuard> guard;
    SegmentLock()
    {
        // With "lock" in force the guard stays empty, so the mutex is not taken twice. Two
        // SegmentLocks must not be nested either, as the second one would not see the first.
        if (!heldLock)
            guard.emplace(&segment->mutex);
    }
};
int seenSignals = 0;

const Field* fieldNamed(const std::string& name)
{
    for (const Field& f : kFields)
        if (name == f.name)
            return &f;
    return nullptr;
}

// The caller holds a SegmentLock and keeps within f.size.
char* at(const Field& f)
{
    return reinterpret_cast<char*>(segment) + f.offset;
}

// Zero-pads the field and copies at most `room` bytes of the text into it. Copies by length,
// never by strncpy from a temporary: gcc -O2 (12) dropped the terminator of an empty
// temporary whose buffer is shorter than the strncpy bound, and the field then took the
// previous command's text from the stack.
void putText(char* field, size_t size, std::string_view text, size_t room)
{
    // Clearing the whole field first leaves no tail of a longer earlier text. Where room equals
    // size, a text that fills the field has no terminator.
    std::memset(field, 0, size);
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty())
        std::memcpy(field, text.data(), std::min({text.size(), room, size}));
}

// The 14 words of a port record, by word number.
constexpr int32_t MgmtPortRecord::*kPortWords[] = {
    &MgmtPortRecord::autoNegotiation,      &MgmtPortRecord::portUp,
    &MgmtPortRecord::speed,                &MgmtPortRecord::duplexMode,
    &MgmtPortRecord::autoNegotiationState, &MgmtPortRecord::linkStatus,
    &MgmtPortRecord::linkAlarmEnabled,     &MgmtPortRecord::portLoad,
    &MgmtPortRecord::portLoadLimit,        &MgmtPortRecord::portLoadAlarmEnabled,
    &MgmtPortRecord::wrongNeighbourAlarmEnabled, &MgmtPortRecord::qFactorAlarmEnabled,
    &MgmtPortRecord::qFactorLimit,         &MgmtPortRecord::qFactor,
};
// Fails the build when the record gains or loses a word and the table does not follow. It does not
// check the order of the entries.
static_assert(std::size(kPortWords) * sizeof(int32_t) == sizeof(MgmtPortRecord));

std::string jsonText(const char* text, size_t size)
{
    std::string out = "\"";
    // Stops at the first zero byte or at the field's size, so a field filled to the last byte is
    // read no further.
    for (size_t i = 0; i < size && text[i]; ++i) {
        // Plain char may be signed; a byte such as 0xe4 would then be negative and come out as
        // more than four hex digits.
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

template <typename T, size_t N> std::string jsonArray(const T (&values)[N])
{
    std::string out = "[";
    for (size_t i = 0; i < N; ++i)
        out += (i ? "," : "") + std::to_string(values[i]);
    return out + "]";
}

std::string dump()
{
    // One lock spans the whole answer, so its segment values belong to the same moment. The signal
    // count is this process's own.
    SegmentLock lock;
    const zulPnMgmtConfig& r = *segment;
    std::ostringstream o;
    o << "{\"pnPid\":" << r.pnPid << ",\"serverPid\":" << r.serverPid << ",\"updateZulApp\":" << r.updateZulApp
      << ",\"updateProfinet\":" << r.updateProfinet << ",\"nameChange\":" << r.nameChange
      << ",\"signals\":" << signalsReceived << ",\"stationName\":" << jsonText(r.stationName, sizeof r.stationName)
      << ",\"location\":" << jsonText(r.location, sizeof r.location)
      << ",\"contactPerson\":" << jsonText(r.contactPerson, sizeof r.contactPerson)
      << ",\"sysName\":" << jsonText(r.sysName, sizeof r.sysName)
      << ",\"ipAddressText\":" << jsonText(r.ipAddressText, sizeof r.ipAddressText)
      << ",\"netmaskText\":" << jsonText(r.netmaskText, sizeof r.netmaskText)
      << ",\"gatewayText\":" << jsonText(r.gatewayText, sizeof r.gatewayText) << ",\"temperature\":" << r.temperature
      << ",\"profinetEnable\":" << r.profinetEnable << ",\"lldpEnable\":" << r.lldpEnable
      << ",\"lldpTxInterval\":" << r.lldpTxInterval << ",\"dcpHelloForward\":" << jsonArray(r.dcpHelloForward)
      << ",\"dcpIdentifyForward\":" << jsonArray(r.dcpIdentifyForward) << ",\"linkStatus\":[";
    for (int p = 0; p < kMgmtPortCount; ++p)
        o << (p ? "," : "") << r.ports[p].linkStatus;
    o << "]}";
    return o.str();
}

// As the daemon does: the server's change word is cleared once the record was copied.
void serveSignals()
{
    if (signalsReceived == seenSignals)
        return;
    // Noted before the hold check, so signals that come during a hold count as served. Ending the
    // hold does not clear the word; that takes "clear" or a further signal.
    seenSignals = signalsReceived;
    if (holdBits)
        return;
    SegmentLock lock;
    segment->updateProfinet = 0;
}

std::string setField(const std::string& name, const std::string& value)
{
    const Field* f = fieldNamed(name);
    if (!f)
        return "error unknown field";
    SegmentLock lock;
    switch (f->kind) {
    case Kind::Int: {
        // Base 0 accepts 0x10 as 16 and 010 as 8; text without a number gives 0.
        int32_t v = static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 0));
        // Four bytes are written whatever the table says of the size, so Kind::Int fits four-byte
        // members.
        std::memcpy(at(*f), &v, sizeof v);
        break;
    }
    case Kind::Text:
        putText(at(*f), f->size, value, f->size);
        break;
    case Kind::Mac: {
        unsigned b[6] = {};
        // All six parts are parsed before a byte is stored, so a malformed address leaves the
        // field as it was.
        if (std::sscanf(value.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
            return "error mac";
        for (int i = 0; i < 6; ++i)
            at(*f)[i] = static_cast<char>(b[i]);
        break;
    }
    }
    return "ok";
}

std::string command(const std::string& line)
{
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "set" || verb == "fill") {
        std::string name, value;
        in >> name;
        // Takes the rest of the line, so a value may hold blanks: "set location hall 2" stores
        // "hall 2". With no value the text is empty and a text field is zeroed.
        std::getline(in >> std::ws, value);
        if (verb == "fill") {
            const Field* f = fieldNamed(name);
            if (!f || value.empty())
                return "error fill";
            // Repeats the first character to the field's exact size, which leaves a text field
            // without a terminator.
            value = std::string(f->size, value[0]);
        }
        // setField takes the lock itself, so none is held here.
        return setField(name, value);
    }
    if (verb == "port" || verb == "array") {
        std::string name;
        int p = -1;
        long word = 0, value = 0;
        if (verb == "port")
            in >> p >> word >> value;
        else
            in >> name >> p >> value;
        // A number that cannot be parsed is stored as 0 and would pass for port 0, so the stream
        // state is tested as well as the range.
        if (!in || p < 0 || p >= kMgmtPortCount)
            return "error port";
        SegmentLock lock;
        if (verb == "port") {
            if (word < 0 || word >= static_cast<long>(std::size(kPortWords)))
                return "error word";
            // Word numbers start at 0: "port 0 5 1" sets linkStatus of port 0 to 1.
            segment->ports[p].*kPortWords[word] = static_cast<int32_t>(value);
        } else if (name == "wrongNeighbour") {
            segment->wrongNeighbour[p] = static_cast<uint32_t>(value);
        } else if (name == "dcpHelloForward") {
            segment->dcpHelloForward[p] = static_cast<uint32_t>(value);
        } else if (name == "dcpIdentifyForward") {
            segment->dcpIdentifyForward[p] = static_cast<uint32_t>(value);
        } else {
            return "error array";
        }
        return "ok";
    }
    if (verb == "neighbour") {
        int p = -1;
        std::string chassis, port, address;
        in >> p >> chassis >> port >> address;
        if (!in || p < 0 || p >= kMgmtPortCount)
            return "error neighbour";
        // "-" stands for an empty text.
        auto text = [](const std::string& t) { return t == "-" ? std::string_view() : std::string_view(t); };
        SegmentLock lock;
        MgmtNeighbourRecord& n = segment->neighbours[p];
        std::memset(&n, 0, sizeof n);
        // One byte less than the field, so the terminator stays in place, unlike the address
        // below.
        putText(n.chassisId, sizeof n.chassisId, text(chassis), sizeof n.chassisId - 1);
        putText(n.portId, sizeof n.portId, text(port), sizeof n.portId - 1);
        // The address field may be full: readers take at most its 16 bytes.
        putText(n.mgmtAddress, sizeof n.mgmtAddress, text(address), sizeof n.mgmtAddress);
        return "ok";
    }
    if (verb == "raise") {
        std::string bits;
        in >> bits;
        SegmentLock lock;
        // Added to bits the server has not taken yet, and set before the signal so that a woken
        // server finds them.
        segment->updateZulApp |= static_cast<uint32_t>(std::strtoul(bits.c_str(), nullptr, 0));
        // Pid 0 would make kill signal this process's own group.
        if (segment->serverPid != 0)
            ::kill(static_cast<pid_t>(segment->serverPid), SIGUSR2);
        return "ok";
    }
    if (verb == "hold") {
        int on = 0;
        in >> on;
        holdBits = on != 0;
        return "ok";
    }
    if (verb == "clear") {
        SegmentLock lock;
        segment->updateProfinet = 0;
        return "ok";
    }
    if (verb == "lock" || verb == "unlock") {
        // Refuses "lock" when it is already held and "unlock" when it is not: for a stray "unlock"
        // both sides are false, hence equal.
        if ((verb == "lock") == (heldLock != nullptr))
            return "error " + verb;
        if (verb == "lock")
            heldLock = std::make_unique<tvswitch::SharedMutexGuard>(&segment->mutex);
        else
            heldLock.reset();
        return "ok";
    }
    if (verb == "pid") {
        long pid = 0;
        in >> pid;
        SegmentLock lock;
        // Stores whatever pid the test names, also 0 or that of another process.
        segment->pnPid = static_cast<uint32_t>(pid);
        return "ok";
    }
    if (verb == "dump")
        return dump();
    return "error unknown command";
}

} // namespace

int main()
{
    struct sigaction action {};
    action.sa_handler = onSigusr2;
    // SA_RESTART resumes an interrupted read, but poll still returns early, which brings the loop
    // back to serveSignals at once.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR2, &action, nullptr);
    segment = static_cast<zulPnMgmtConfig*>(getZulPnMgmtStatusPtr());
    if (!segment) {
        std::fprintf(stderr, "pn-device: no management segment\n");
        return 1;
    }
    {
        SegmentLock lock;
        // Published after the handler is installed, as SIGUSR2 would otherwise end the process,
        // and before "ready", so a test that has read that line finds the pid.
        segment->pnPid = static_cast<uint32_t>(::getpid());
    }
    // endl flushes; on a pipe the line could otherwise stay in the buffer while the test waits for
    // it.
    std::cout << "ready" << std::endl;
    std::string pending;
    for (;;) {
        serveSignals();
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // The 20 ms limit also catches a signal that lands between serveSignals and poll.
        int ready = ::poll(&input, 1, 20);
        if (ready <= 0)
            continue;
        char buffer[4096];
        // Reads the descriptor directly, since input buffered inside std::cin would be invisible
        // to poll.
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of input, the usual way for a test to stop the peer.
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        bool quit = false;
        // One read may bring several commands or part of one: "clear\ndu" runs "clear" and keeps
        // "du" until its newline arrives.
        for (size_t end; !quit && (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // A signal that has already arrived is served first, so the command sees its effect.
            serveSignals();
            if (line == "quit")
                quit = true;
            else
                std::cout << command(line) << std::endl;
        }
        if (quit)
            break;
    }
    // Input may end between "lock" and "unlock"; the mutex is given back here and then taken
    // afresh for the last write.
    heldLock.reset();
    SegmentLock lock;
    // A pid put there by the "pid" command or by another process is left alone.
    if (segment->pnPid == static_cast<uint32_t>(::getpid()))
        segment->pnPid = 0;
    return 0;
}
