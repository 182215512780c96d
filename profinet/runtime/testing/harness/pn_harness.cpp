// pn-harness: starts the PROFINET stack in a simulated switch with the stand-ins of subsystems 8
// to 12 (IOD_StackInit to IOD_DeviceStart, READY=1, WATCHDOG=1) and answers a line protocol on a
// local control socket (--control PATH, mode 0600), so a scenario can start IOCRs, set links and
// read what reached the recorders. One client at a time; each reply ends with a line ".".
#include "pn/Consumer.h"
#include "pn/Hardware.h"
#include "pn/IoDataObject.h"
#include "pn/LogBook.h"
#include "pn/ObjectModel.h"
#include "pn/ScheduleRequests.h"
#include "pn/Stack.h"
#include "pn/Task.h"
#include "pn/testing/AppFake.h"
#include "pn/testing/StandIns.h"
#include "tvSwitch/UniqueFd.h"
#include "tvSwitch/cpuSocket.h"
#include "tvSwitch/deviceInfo.h"

#include <pcap/pcap.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace pn::testing;

namespace {

constexpr uint16_t kDataLength = 8;
// Service numbers of the CMSU answers that startIocr and stopIocr look for in the log. A refusal
// number is also passed on to the client as text, as in "refused 17".
constexpr uint16_t kCmsuProviderStarted = 16;
constexpr uint16_t kCmsuProviderRefused = 17;
constexpr uint16_t kCmsuProviderStopped = 18;
constexpr uint16_t kCmsuConsumerStarted = 12;
constexpr uint16_t kCmsuConsumerRefused = 13;
constexpr uint16_t kCmsuConsumerStopped = 14;

struct Harness {
    Drep* device = nullptr;
    Irep* iface = nullptr;
    // Element 0 of each list is bound to an IOCR by startIocr and named again in stopIocr's detach
    // request, so the objects can serve another start. The input objects feed the provider IOCR
    // even though main adds them with PI_ConsumerObjectAdd; the output side is the mirror image.
    ListHead inputOwner[kOwnerLists]{};
    ListHead outputOwner[kOwnerLists]{};
    uint8_t input[kDataLength] = {};
    uint8_t inputIops = 0x80;       // good
    uint8_t inputStatus = 0x35;     // the DataStatus the application gives its provider frames
    uint8_t output[kDataLength] = {};
    uint8_t outputIops = 0;
    uint8_t outputStatus = 0;       // the last DataStatus the consumer received
    // Both IOCRs are bound to this same word, so the input and output directions share it.
    uint16_t submoduleState = 0;
    bool watchdog = false;
};
Harness h;

bool parseMac(const std::string& text, uint8_t* mac)
{
    unsigned v[6];
    // Accepts one-digit groups such as "0:a:b:c:d:e". %x also takes values above a byte, hence the
    // range test below. Bytes are stored as they pass it, so mac may be partly written when the
    // result is false.
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        if (v[i] > 0xFF)
            return false;
        mac[i] = static_cast<uint8_t>(v[i]);
    }
    return true;
}

std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// Valid only once IOD_DeviceOpenIdent has filled h.device; main does that before it opens the
// control socket.
Arep* ioAr() { return &h.device->irep.arep[0]; }

// Waits for CMSU's answer to an IOCR start or stop. Result: the service, 0 on time-out.
uint16_t cmsuAnswer(size_t before, std::initializer_list<uint16_t> services)
{
    // The steady clock keeps the five-second limit unaffected by changes to the wall clock.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        auto got = standInLog().of(COMP_CMSU);
        // before is an index into CMSU's records, taken ahead of the request, so older answers of
        // the same kind are skipped. With 4 records beforehand, the search begins at the fifth.
        // The log must not be cleared between the count and this search; "clear" cannot come in
        // between because commands run on this same thread.
        for (size_t i = before; i < got.size(); ++i)
            for (uint16_t s : services)
                if (got[i].service == s)
                    return s;
        // Sleeps until one more CMSU record arrives or 100 ms pass, then searches again. Records
        // of other services also end the wait, which is why the loop looks at the service and not
        // just at the count.
        standInLog().waitFor(COMP_CMSU, -1, got.size() + 1, std::chrono::milliseconds(100));
    }
    return 0;
}

std::string startIocr(bool provider, std::istringstream& args)
{
    unsigned frameId = 0, scf = 0, rr = 0, phase = 1, factor = 3;
    // The frame ID is read as hex and the rest as decimal: "input 8001 32 4 1" means frame ID
    // 0x8001, send clock factor 32, reduction ratio 4 and phase 1.
    args >> std::hex >> frameId >> std::dec >> scf >> rr;
    // The fourth number is the phase for a provider and the watchdog factor for a consumer. It is
    // required, since a failed read makes the argument check below answer with an error; the
    // preset values serve the direction that does not read that field.
    if (provider)
        args >> phase;
    else
        args >> factor;
    if (!args || !frameId || !scf || !rr)
        return "error arguments";
    Arep* ar = ioAr();
    CRep* crep = ar->crep[provider ? 0 : 1];
    // The station name length stays the marker that "ar" has been given, so an IOCR is not started
    // without the AR parameters.
    if (!crep || !ar->arParams || !ar->arParams->stationNameLength)
        return "error no AR";
    IocrParams& p = crep->iocrParams;
    p.iocrType = provider ? 1 : 2;
    p.frameId = static_cast<uint16_t>(frameId);
    p.sendClockFactor = static_cast<uint16_t>(scf);
    p.reductionRatio = static_cast<uint16_t>(rr);
    p.phase = static_cast<uint16_t>(phase);
    p.dataLength = kDataLength + 1;     // data and its IOPS
    p.watchdogFactor = static_cast<uint16_t>(factor);
    CMSU_SetupIocr(crep, provider ? 0x1001 : 0x1002, provider);
    CRepCyclic& c = crep->cyclic;
    // One status byte per direction: the provider IOCR gets the application's DataStatus, and the
    // consumer IOCR gets the byte that "getoutput" shows.
    c.ioxsByte = provider ? &h.inputStatus : &h.outputStatus;
    STTUP_BindObjects(&c, provider ? &h.inputOwner[0] : &h.outputOwner[0], provider, &h.submoduleState);
    // Counted before the request goes out, so an answer that arrives at once still lies at or
    // after this index.
    const size_t before = standInLog().count(COMP_CMSU);
    CMSU_StartIocr(&c, provider, c.savedUserRef);
    const uint16_t got = cmsuAnswer(before, provider ? std::initializer_list<uint16_t>{kCmsuProviderStarted, kCmsuProviderRefused}
                                                     : std::initializer_list<uint16_t>{kCmsuConsumerStarted, kCmsuConsumerRefused});
    // "refused 17" and "refused 13" are real refusals, while "refused 0" means that no answer came
    // within the time limit.
    return got == kCmsuProviderStarted || got == kCmsuConsumerStarted ? "started" : "refused " + std::to_string(got);
}

std::string stopIocr(bool provider)
{
    CRepCyclic& c = ioAr()->crep[provider ? 0 : 1]->cyclic;
    const size_t before = standInLog().count(COMP_CMSU);
    CMSU_StopIocr(&c, provider);
    const uint16_t got = cmsuAnswer(before, {provider ? kCmsuProviderStopped : kCmsuConsumerStopped});
    // The objects go back to their owner list for a later start.
    StackMessage* m = nullptr;
    MSG_AllocWait(&m);
    // The destination also selects the receiving task in MSG_Send below: SCHEDULE for the
    // provider's objects, CPM for the consumer's.
    m->destination = provider ? COMP_SCHEDULE : COMP_CPM;
    m->service = SCHED_SVC_OBJECTS_DETACH;
    m->context2 = &c;
    // The request is cleared before its one field is set, so no leftover buffer content reaches
    // the receiver in the others.
    msgData<IoObjectsRequest>(m) = IoObjectsRequest{};
    msgData<IoObjectsRequest>(m).objects = provider ? &h.inputOwner[0] : &h.outputOwner[0];
    MSG_Send(COMP_STTUP, COMP_Task(m->destination), &m, 0);
    standInLog().waitFor(COMP_STTUP, 62, standInLog().count(COMP_STTUP, 62) + 1, std::chrono::seconds(2));
    // Reports on the CMSU stop answer alone; the detach request is sent even when that answer did
    // not come.
    return got ? "stopped" : "no answer";
}

// The attached filter read back and run by libpcap over frames of each kind.
std::string filterCheck()
{
    sock_filter code[64];
    const int n = tvswitch::cpuSocketFilter(rawSocketGet(), code, 64);
    if (n <= 0)
        return "error no filter";
    std::vector<bpf_insn> program;
    // sock_filter and bpf_insn are separate types with the same four fields, so the program is
    // copied field by field for libpcap.
    for (int i = 0; i < n; ++i)
        program.push_back(bpf_insn{code[i].code, code[i].jt, code[i].jf, code[i].k});
    std::ostringstream out;
    out << "instructions " << n;
    for (const char* which : {"lldp", "own", "identify", "hello", "other", "ipv4"}) {
        // A minimum Ethernet frame of 60 bytes, zero apart from the destination address and
        // EtherType set below. The kinds therefore differ to the filter only in those two fields.
        std::vector<uint8_t> f(60, 0);
        const std::string w = which;
        const uint8_t lldp[6] = {0x01, 0x80, 0xc2, 0, 0, 0x0e};
        const uint8_t identify[6] = {0x01, 0x0e, 0xcf, 0, 0, 0};
        const uint8_t hello[6] = {0x01, 0x0e, 0xcf, 0, 0, 1};
        const uint8_t other[6] = {0x02, 0, 0, 0, 0, 1};
        // "own" and "ipv4" both fall through to the device's MAC, so comparing them shows whether
        // the filter looks at the EtherType as well as the address.
        std::memcpy(f.data(), w == "lldp" ? lldp : w == "identify" ? identify : w == "hello" ? hello
                              : w == "other"  ? other : h.device->deviceMac, 6);
        // Gives 0x88CC for LLDP, 0x0800 for IPv4 and 0x8892 (PROFINET) for the rest.
        f[12] = w == "lldp" ? 0x88 : w == "ipv4" ? 0x08 : 0x88;
        f[13] = w == "lldp" ? 0xCC : w == "ipv4" ? 0x00 : 0x92;
        // bpf_filter returns the number of bytes to keep, and 0 means the frame is dropped, so the
        // reply shows 1 for pass and 0 for drop.
        out << " " << which << "=" << (bpf_filter(program.data(), f.data(), 60, 60) ? 1 : 0);
    }
    return out.str();
}

std::string records(std::istringstream& args)
{
    uint32_t component = 0;
    int service = -1;
    args >> component;
    // A word that is not a number would leave 0 in service, so -1 is put back to ask without a
    // particular service.
    if (!(args >> service))
        service = -1;
    std::ostringstream out;
    for (const StandInRecord& r : standInLog().of(component, service))
        out << r.service << " port=" << r.port << " id=" << std::hex << r.frameId << std::dec
            << " len=" << r.dataLength << " data=" << hex(r.data.data(), std::min<size_t>(r.data.size(), 64)) << "\n";
    std::string s = out.str();
    // serve adds its own line break before the closing ".", so the last one is dropped here to
    // avoid a blank line in the reply.
    if (!s.empty())
        s.pop_back();
    return s;
}

std::string command(const std::string& line)
{
    std::istringstream args(line);
    std::string cmd;
    args >> cmd;
    if (cmd == "ping")
        return "ok";
    if (cmd == "ar") {
        std::string mac;
        args >> mac;
        ArParams* p = ioAr()->arParams;
        if (!p || !parseMac(mac, p->initiatorMac))
            return "error mac";
        p->arType = 1;
        // Makes the AR's UUID differ from nil.
        p->arUuid.timeLow = 0x0A0A0A0A;
        std::memcpy(p->stationName, "controller", 10);
        // The name is copied without a terminator, so this length is what delimits it. It is also
        // what startIocr tests before it starts an IOCR.
        p->stationNameLength = 10;
        return "ok";
    }
    if (cmd == "input" || cmd == "output")
        return startIocr(cmd == "input", args);
    if (cmd == "stop") {
        std::string which;
        args >> which;
        return stopIocr(which == "input");
    }
    if (cmd == "setinput") {
        std::string v;
        args >> v;
        // Takes whole digit pairs, at most eight. "0102" sets the first two bytes and keeps the
        // other six, and an odd last digit is ignored.
        for (size_t i = 0; i < kDataLength && 2 * i + 1 < v.size(); ++i)
            h.input[i] = static_cast<uint8_t>(std::stoi(v.substr(2 * i, 2), nullptr, 16));
        return "ok";
    }
    if (cmd == "getoutput")
        return hex(h.output, kDataLength) + " " + hex(&h.outputIops, 1) + " " + hex(&h.outputStatus, 1);
    if (cmd == "mac")
        return hex(h.device->deviceMac, 6);
    if (cmd == "link") {
        int port = 0;
        std::string state;
        args >> port >> state;
        if (port < 1 || port > kAppPorts)
            return "error port";
        // Ports count from 1 on the control socket and from 0 in the array. Any state other than
        // "up" sets the link down.
        appFake().link[port - 1] = state == "up" ? 1 : 2;
        return "ok";
    }
    if (cmd == "records")
        return records(args);
    if (cmd == "count") {
        uint32_t component = 0;
        int service = -1;
        args >> component >> service;
        return std::to_string(standInLog().count(component, service));
    }
    if (cmd == "clear") {
        standInLog().clear();
        return "ok";
    }
    if (cmd == "filter")
        return filterCheck();
    if (cmd == "codes") {
        // The classifier's reason codes in the log book, newest first.
        LogBookEntry e[kLogBookEntries];
        const uint16_t n = LOGBOOK_Read(e, kLogBookEntries);
        std::string out;
        // Entries whose errorCode2 is not 2 come from elsewhere in the stack and are left out.
        for (uint16_t i = 0; i < n; ++i)
            if (e[i].errorCode2 == 2)
                out += std::to_string(e[i].detail) + " ";
        return out.empty() ? "none" : out;
    }
    if (cmd == "controller") {
        std::string mac;
        uint8_t m[6];
        args >> mac;
        if (!parseMac(mac, m))
            return "error mac";
        const int ok = HW_setControllerMac(m);
        // Taken only after HW_setControllerMac has returned, so that call never runs with this
        // lock held by the harness. It guards the vector whose size is read next.
        std::lock_guard<std::mutex> g(appFake().lock);
        return "result " + std::to_string(ok) + " stored " + std::to_string(appFake().controllerMacs.size());
    }
    return "error unknown command";
}

int listenAt(const char* path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (fd < 0 || std::strlen(path) >= sizeof a.sun_path)
        return -1;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
    // bind fails when the path already exists, so a socket file left by an earlier run is removed
    // first.
    unlink(path);
    // The mask applies at the moment bind creates the file, so group and others have no access
    // even briefly, as they could with a later chmod. It holds for the whole process, so it is
    // restored straight after bind, whether or not bind succeeded.
    const mode_t old = umask(0077);
    const int rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    umask(old);
    if (rc != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One client: lines in, replies out, until it closes or says "quit". Result: true on quit.
bool serve(int client)
{
    // Collects bytes across reads, because a line may arrive in pieces and one read may bring
    // several lines.
    std::string buffer;
    char chunk[512];
    for (;;) {
        pollfd p{client, POLLIN, 0};
        // An idle half second is used to notify the watchdog, so a silent client does not let it
        // expire.
        if (poll(&p, 1, 500) == 0) {
            if (h.watchdog)
                zul_watchdog_notify(1);
            continue;
        }
        const ssize_t n = read(client, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(n));
        // Complete lines are removed after every read, so what builds up to this limit is a line
        // without its end.
        if (buffer.size() > 4096)
            return false;   // not a line protocol client
        size_t eol;
        while ((eol = buffer.find('\n')) != std::string::npos) {
            const std::string line = buffer.substr(0, eol);
            buffer.erase(0, eol + 1);
            if (line == "quit") {
                (void)!write(client, "bye\n.\n", 6);
                return true;
            }
            const std::string reply = command(line) + "\n.\n";
            // A short write would leave the client with a cut-off reply, so it ends the connection
            // like an error does.
            if (write(client, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
                return false;
        }
    }
}

// The code is only printed; the process exit status on failure is 1 for every caller.
int fail(const char* what, int code)
{
    std::fprintf(stderr, "pn-harness: %s (%d)\n", what, code);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* control = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--control") == 0)
            control = argv[i + 1];
    if (!control)
        return fail("usage: pn-harness --control PATH", 2);
    // Line buffering sends the "ready" line at once even when stdout is a pipe that a scenario is
    // reading.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (getDeviceInfoStruct(&deviceInfo) != 0)
        return fail("no device information", 0);
    // Replaces the fake's default of four ports with the device's own count before the stack
    // starts.
    appFake().portCount = deviceInfo.numberOfExternalPorts;
    API_BusPNEnable();
    API_BusLLDPEnable();
    if (zul_mac_fdb_init() != 0)
        return fail("switch driver start", 0);
    uint16_t err = 0;
    if (!IOD_StackInit(&err))
        return fail("IOD_StackInit", err);
    std::vector<uint8_t> ident(kIdentBlockLength, ' ');
    ident[21] = 20, ident[39] = 16, ident[46] = 5, ident[60] = 9, ident[87] = 25, ident[96] = 'V';
    if (!IOD_DeviceOpenIdent(&h.device, nullptr, 1, 1, "pn-harness", "switch", 0x0203, 0x0405, 0, 0, 0, 0,
                             ident.data(), 0, &err))
        return fail("IOD_DeviceOpenIdent", err);
    static IodSubmodule list[2] = {};
    list[0] = IodSubmodule{0, 1, 1, 0x20, 0x21, kDataLength, 0, 2, {}};
    list[1] = IodSubmodule{0, 2, 1, 0x30, 0x31, 0, kDataLength, 1, {}};
    if (!IOD_SubmodulesAdd(h.device, &h.iface, 1, 1, 2, list, &err))
        return fail("IOD_SubmodulesAdd", err);
    // The application's IO data objects: input data and IOPS go into the provider frame, output
    // data and IOPS come from the consumer frames.
    if (!PI_ObjectPoolCreate(384, &err) ||
        !PI_ConsumerObjectAdd(h.inputOwner, &API_CB_IODataCopy, IO_DATA, h.input, kDataLength, 0, &err) ||
        !PI_ConsumerObjectAdd(h.inputOwner, &API_CB_IODataCopy, IO_IOPS, &h.inputIops, 1, 0, &err) ||
        !PI_ProviderObjectAdd(h.outputOwner, &API_CB_IODataCopy, IO_DATA, h.output, kDataLength, 0, &err) ||
        !PI_ProviderObjectAdd(h.outputOwner, &API_CB_IODataCopy, IO_IOPS, &h.outputIops, 1, 0, &err))
        return fail("IO data objects", err);
    // Comes after the submodules and IO objects are in place, so the device starts with its
    // configuration complete.
    if (!IOD_DeviceStart(h.device, &err))
        return fail("IOD_DeviceStart", err);
    int enabled = 0;
    zul_watchdog_enabled(&enabled);
    h.watchdog = enabled != 0;
    zul_ready_notify();
    tvswitch::UniqueFd listener(listenAt(control));
    if (listener.get() < 0)
        return fail("control socket", errno);
    // Printed once the socket is listening, so a client that waits for this line can connect
    // straight away.
    std::printf("pn-harness ready\n");
    for (;;) {
        pollfd p{listener.get(), POLLIN, 0};
        if (poll(&p, 1, 500) == 0) {
            if (h.watchdog)
                zul_watchdog_notify(1);
            continue;
        }
        // serve runs on this thread, so further clients wait in the listen backlog until the
        // current one is done. The descriptor closes at the end of each pass.
        tvswitch::UniqueFd client(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.get() >= 0 && serve(client.get()))
            break;
    }
    unlink(control);
    const int left = stopStackTasks(h.device);
    std::printf("pn-harness stopped, %d threads left\n", left);
    // Threads still alive after the stop make the exit status 1, so a scenario notices an
    // unfinished shutdown.
    return left == 0 ? 0 : 1;
}
