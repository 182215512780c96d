// Runs inside a simulated switch's sandbox for the scenario tests: counts "IRQ_SWITCH" edges,
// and drives the library's RMU half (driver start, register lists, ATU dump, raw exchanges,
// the socket's filter read back and run by libpcap). One command per run; prints what it got.
#include "msdDrv.h"
#include "tvChip/ChipModel.h"
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/driverLocks.h"
#include "tvSwitch/rmu.h"
#include "tvSwitch/seams/Gpio.h"
#include "tvSwitch/switchDriver.h"

#include <pcap/pcap.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace tvswitch;

namespace {

// Offers one small command per run and prints plain text for the calling test. irq-count finds the
// interrupt line by name among the GPIO chips and counts its falling edges. The other commands go
// through startDriver first, because their exchanges need a running driver; filter also searches
// for the packet socket that the start leaves open. main chooses the command from the argument
// count and the first word, and wrong arguments end with status 2.
int irqFd()
{
    for (const std::string& chip : gpio().chipEntries()) {
        if (chip.empty() || chip[0] == '.')
            continue;
        int fd = gpio().openChip("/dev/" + chip);
        gpiochip_info ci{};
        if (fd < 0 || gpio().chipInfo(fd, ci) != 0)
            continue;
        for (unsigned i = 0; i < ci.lines; ++i) {
            gpioline_info li{};
            li.line_offset = i;
            if (gpio().lineInfo(fd, li) != 0 || std::strcmp(li.name, "IRQ_SWITCH") != 0)
                continue;
            gpioevent_request r{};
            r.lineoffset = i;
            r.handleflags = GPIOHANDLE_REQUEST_INPUT;
            r.eventflags = GPIOEVENT_REQUEST_FALLING_EDGE;
            std::snprintf(r.consumer_label, sizeof r.consumer_label, "switch_probe");
            int rc = gpio().requestEvents(fd, r);
            // The event descriptor stays valid without the chip's, so the chip can be closed
            // whether or not the request worked. On success the caller owns r.fd.
            gpio().closeChip(fd);
            return rc == 0 ? r.fd : -1;
        }
        gpio().closeChip(fd);
    }
    return -1;
}

int irqCount(int ms)
{
    int fd = irqFd();
    if (fd < 0) {
        std::printf("no line\n");
        return 1;
    }
    // Printed once the line is held, so a caller that waits for this word can cause edges without
    // losing the first. The flush is needed because stdout to a pipe is buffered.
    std::printf("ready\n");
    std::fflush(stdout);
    int edges = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN | POLLPRI, 0};
        // Short waits of 50 ms let the loop see its end time on a quiet line. One event is read
        // per pass, so edges that queue up are still counted singly.
        if (poll(&p, 1, 50) == 1) {
            gpioevent_data e{};
            if (readGpioEvent(fd, e) == 1 && e.id == GPIOEVENT_EVENT_FALLING_EDGE)
                ++edges;
        }
    }
    // Read after counting, so it tells whether the line is still held low at the end.
    gpiohandle_data v{};
    gpio().getValues(fd, v);
    std::printf("edges %d level %u\n", edges, v.values[0]);
    gpio().release(fd);
    return 0;
}

// Returns the device address, or -1 with the reason already printed, so callers just leave. The
// identity has to be read first, because the address passed to the driver comes from it.
int startDriver()
{
    if (getDeviceInfoStruct(&deviceInfo) != 0) {
        std::printf("no identity\n");
        return -1;
    }
    int dev = deviceInfo.multiChipDeviceAddress;
    if (qdStart_SingleDevice_SMI_MC(dev, dev) != 0) {
        std::printf("start failed\n");
        return -1;
    }
    return dev;
}

// regs DEV REG [VALUE] ...: reads, or writes where a value follows "=".
int regs(int argc, char** argv)
{
    int dev = startDriver();
    if (dev < 0)
        return 1;
    std::vector<MsdRegCmd> cmds;
    for (int i = 2; i < argc; ++i) {
        unsigned d = 0, r = 0, v = 0;
        MsdRegCmd c{};
        // The form with a value is tried first, since "27/4=80" would also match the shorter
        // pattern and turn into a read. Device and register are decimal, the value is hexadecimal:
        // 80 writes 128.
        if (std::sscanf(argv[i], "%u/%u=%x", &d, &r, &v) == 3)
            c = {kMsdRegWrite, static_cast<uint8_t>(d), static_cast<uint8_t>(r), static_cast<uint16_t>(v)};
        else if (std::sscanf(argv[i], "%u/%u", &d, &r) == 2)
            c = {kMsdRegRead, static_cast<uint8_t>(d), static_cast<uint8_t>(r), 0};
        else
            return 2;
        cmds.push_back(c);
    }
    // The pointers are collected after cmds is complete, because push_back may move the elements
    // and leave earlier pointers dangling.
    std::vector<MsdRegCmd*> list;
    for (auto& c : cmds)
        list.push_back(&c);
    int rc = msdRMUMultiRegAccess(static_cast<uint8_t>(dev), list.data(), static_cast<uint32_t>(list.size()));
    std::printf("rc %d seq %d\n", rc, rmuSequenceNumber);
    // The call has filled in data through the pointers, so the results are read from cmds itself.
    for (const auto& c : cmds)
        if (c.cmd == kMsdRegRead)
            std::printf("%u/%u 0x%04x\n", c.devAddr, c.regAddr, c.data);
    return rc == 0 ? 0 : 1;
}

// loop N: N reads of one register, the count of failures.
int loop(int n)
{
    int dev = startDriver();
    if (dev < 0)
        return 1;
    int failures = 0;
    // A failure does not stop the loop, so the count covers all n exchanges.
    for (int i = 0; i < n; ++i) {
        MsdRegCmd c{kMsdRegRead, 27, 3, 0};
        MsdRegCmd* list[] = {&c};
        if (msdRMUMultiRegAccess(static_cast<uint8_t>(dev), list, 1) != 0)
            ++failures;
    }
    std::printf("seq %d failures %d\n", rmuSequenceNumber, failures);
    return failures == 0 ? 0 : 1;
}

// raw LEN: one exchange of a request of LEN bytes to the chip (a register list of none).
int raw(uint32_t length)
{
    if (startDriver() < 0)
        return 1;
    // At least 28 bytes are allocated because the header below is written up to offset 21. The
    // length passed on stays as asked: raw 10 offers 10 bytes of a 28-byte buffer.
    std::vector<uint8_t> request(std::max<uint32_t>(length, 28), 0);
    const uint8_t chipMac[6] = {0x01, 0x50, 0x43, 0x00, 0x00, 0x00};
    std::memcpy(request.data(), chipMac, 6);
    request[12] = 0xED, request[13] = 0x5A, request[19] = 0x77;
    request[21] = 0x02;   // an empty register list
    std::vector<uint8_t> answer(1600);
    uint8_t* p = answer.data();
    uint32_t answerLength = static_cast<uint32_t>(answer.size());
    // The outcome is printed and not judged: the exit status is 0 even when the exchange fails, so
    // the caller has to look at rc.
    int rc = msdBspRmuTxRx(request.data(), length, &p, &answerLength);
    std::printf("rc %d length %u seq %d byte19 0x%02x\n", rc, answerLength, rmuSequenceNumber, answer[19]);
    return 0;
}

int atuDump()
{
    int dev = startDriver();
    if (dev < 0)
        return 1;
    std::vector<MsdAtuEntry> viaRmu;
    uint32_t start = 0;
    // start is input and output: the call moves it on and returns it as 0 after the last part. As
    // 0 is also the first value, the test must stand at the end of the loop.
    do {
        MsdAtuEntry entries[kMsdRmuAtuEntriesPerCall];
        uint32_t count = 0;
        if (msdRMUAtuDump(static_cast<uint8_t>(dev), &start, &count, entries) != 0) {
            std::printf("dump failed\n");
            return 1;
        }
        viaRmu.insert(viaRmu.end(), entries, entries + count);
    } while (start != 0);
    tvchip::ChipState* c = tvchip::chip();
    // Taken after the last exchange and held to the end of the function, so the table stays the
    // same during the comparison.
    tvchip::ChipLock lock(c);
    // Equal sizes are required first, which also keeps the index within the filled part of fdb.
    // Entries are compared position by position, so a different order counts as a difference.
    bool same = viaRmu.size() == c->fdbCount;
    for (size_t i = 0; same && i < viaRmu.size(); ++i)
        same = std::memcmp(viaRmu[i].macAddr, c->fdb[i].macAddr, 6) == 0 && viaRmu[i].fid == c->fdb[i].fid &&
               viaRmu[i].portVec == c->fdb[i].portVec && viaRmu[i].entryState == c->fdb[i].entryState;
    std::printf("entries %zu %s\n", viaRmu.size(), same ? "match" : "differ");
    return same ? 0 : 1;
}

// filter: the attached program read back and run by libpcap over a table of frames.
int filter()
{
    if (startDriver() < 0)
        return 1;
    // Tries descriptors 3 to 63, past the standard streams, and takes the first packet socket.
    // Numbers that are closed or no sockets fail getsockopt and are passed over.
    int fd = -1;
    for (int i = 3; i < 64 && fd < 0; ++i) {
        int type = 0;
        socklen_t len = sizeof type;
        sockaddr_storage a{};
        socklen_t alen = sizeof a;
        if (getsockopt(i, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && getsockname(i, reinterpret_cast<sockaddr*>(&a), &alen) == 0 &&
            a.ss_family == AF_PACKET)
            fd = i;
    }
    sock_filter insns[32];
    socklen_t count = 32;   // SO_GET_FILTER counts instructions
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_GET_FILTER, insns, &count) != 0) {
        std::printf("no filter\n");
        return 1;
    }
    // The kernel's and libpcap's instruction types are distinct, so the four fields are copied one
    // by one.
    std::vector<bpf_insn> program(count);
    for (socklen_t i = 0; i < count; ++i)
        program[i] = {insns[i].code, insns[i].jt, insns[i].jf, insns[i].k};
    const uint8_t seq = static_cast<uint8_t>(rmuSequenceNumber);
    struct Row {
        const char* name;
        std::vector<uint8_t> frame;
    };
    // A frame as the chip would answer: to the host's address, from the chip's, type bytes 0xED
    // 0x5A and the current sequence number at 19. The next three rows change one byte each, so a
    // wrong result points to one check.
    std::vector<uint8_t> good(60, 0);
    const uint8_t chip[6] = {0x60, 0x55, 0x44, 0x33, 0x22, 0x10};
    std::memcpy(good.data(), macAddress, 6);
    std::memcpy(good.data() + 6, chip, 6);
    good[12] = 0xED, good[13] = 0x5A, good[19] = seq;
    std::vector<Row> rows = {{"answer", good}};
    rows.push_back({"other sequence", good});
    // The cast wraps 255 to 0, which still differs from seq.
    rows.back().frame[19] = static_cast<uint8_t>(seq + 1);
    rows.push_back({"other source", good});
    rows.back().frame[11] = 0x11;
    rows.push_back({"other type", good});
    rows.back().frame[13] = 0x5B;
    // Ends before offset 19; a load beyond the frame makes bpf_filter return 0.
    rows.push_back({"18 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 18)});
    std::printf("instructions %u\n", count);
    for (const Row& r : rows) {
        // The result is the number of bytes to keep, 0 for a rejected frame. Both lengths are
        // equal because the frame is not truncated.
        u_int pass = bpf_filter(program.data(), r.frame.data(), static_cast<u_int>(r.frame.size()), static_cast<u_int>(r.frame.size()));
        std::printf("%s %u\n", r.name, pass);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "irq-count" && argc == 3)
        return irqCount(std::atoi(argv[2]));
    if (cmd == "regs" && argc >= 3)
        return regs(argc, argv);
    if (cmd == "loop" && argc == 3)
        return loop(std::atoi(argv[2]));
    if (cmd == "raw" && argc == 3)
        return raw(static_cast<uint32_t>(std::atoi(argv[2])));
    if (cmd == "atu-dump")
        return atuDump();
    if (cmd == "filter")
        return filter();
    std::fprintf(stderr, "usage: switch_probe irq-count MS | regs D/R[=V]... | loop N | raw LEN | atu-dump | filter\n");
    return 2;
}
