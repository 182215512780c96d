// tv-dataplane: the data-plane process of one simulated switch (run), and the small table
// commands tests use on its chip (ports, fdb, vtu). Runs inside the switch's sandbox.
#include "tvChip/ChipModel.h"
#include "tvDataplane/DataPlane.h"
#include "tvDataplane/Netns.h"
#include "tvSwitch/deviceInfo.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Written by onStop and passed by address to runDataPlane. A volatile sig_atomic_t is a type that
// a signal handler may write.
volatile std::sig_atomic_t stopFlag = 0;
void onStop(int) { stopFlag = 1; }

// Returns 2 so that callers can pass it on as the exit status. The failures reported in this file
// itself give 1.
int usage()
{
    std::fprintf(stderr, "usage: tv-dataplane run [--cpu IF] [--prefix P] [--stats FILE] [--own-netns]\n"
                         "       tv-dataplane ports\n"
                         "       tv-dataplane fdb add MAC FID VECTOR STATE | fdb list\n"
                         "       tv-dataplane vtu add VID FID TAGS   (TAGS: one digit per switch port, 3 not a member)\n");
    return 2;
}

// Base 0 lets strtol read hex and octal too: "0x10" gives 16, "010" gives 8. The end check refuses
// an empty string and trailing text such as "12a". errno is cleared first because strtol sets it
// on overflow but does not reset it on success.
bool number(const char* text, long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 0);
    return end != text && *end == '\0' && errno == 0;
}

bool mac(const char* text, uint8_t* out)
{
    unsigned b[6];
    char tail;
    // The %c catches anything behind the last byte: it would raise the count to 7, so exactly 6
    // means a full match with nothing left over.
    if (std::sscanf(text, "%x:%x:%x:%x:%x:%x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        // %x takes more than two digits, so "1:2:3:4:5:100" passes sscanf and fails here. By then
        // the first five bytes of out are written; callers must not use out after a false result.
        if (b[i] > 0xFF)
            return false;
        out[i] = static_cast<uint8_t>(b[i]);
    }
    return true;
}

bool identity(DeviceInfoStruct& info)
{
    if (getDeviceInfoStruct(&info) != 0) {
        std::fprintf(stderr, "tv-dataplane: no device identity\n");
        return false;
    }
    return true;
}

int run(int argc, char** argv)
{
    tvdp::DataPlaneOptions o;
    bool ownNetns = false;
    for (int i = 2; i < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--own-netns") {
            ownNetns = true;
            // This option has no value, so half of the loop's step is taken back: from i = 2 the
            // next option read is at 3.
            --i;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        if (opt == "--cpu")
            o.cpuInterface = argv[i + 1];
        else if (opt == "--prefix")
            o.portPrefix = argv[i + 1];
        else if (opt == "--stats")
            o.statsFile = argv[i + 1];
        else
            return usage();
    }
    DeviceInfoStruct info{};
    if (!identity(info))
        return 1;
    o.cpuPort = info.cpuPort;
    o.portMapping.assign(info.portMapping, info.portMapping + kSwitchPorts);
    if (ownNetns) {
        // Interface names carry the mapped number, not the switch index: prefix "p" with
        // portMapping[3] = 7 gives "p7". Ports mapped to 0 or below are left out, and the CPU port
        // goes in under its own interface name.
        std::vector<std::string> names{o.cpuInterface};
        for (int s = 0; s < kSwitchPorts; ++s)
            if (info.portMapping[s] > 0 && s != info.cpuPort)
                names.push_back(o.portPrefix + std::to_string(info.portMapping[s]));
        if (tvdp::enterOwnNetns(names) != 0)
            return 1;
    }
    std::signal(SIGTERM, onStop);
    std::signal(SIGINT, onStop);
    std::signal(SIGHUP, onStop);
    // An edge listener that goes away while the interrupt line moves must not end us.
    std::signal(SIGPIPE, SIG_IGN);
    return tvdp::runDataPlane(o, &stopFlag);
}

int ports()
{
    DeviceInfoStruct info{};
    if (!identity(info))
        return 1;
    std::printf("cpu %d\n", info.cpuPort);
    for (int s = 0; s < kSwitchPorts; ++s)
        if (info.portMapping[s] > 0 && s != info.cpuPort)
            std::printf("port %d %d\n", s, info.portMapping[s]);
    return 0;
}

int fdb(int argc, char** argv)
{
    if (argc == 3 && !std::strcmp(argv[2], "list")) {
        tvchip::ChipState* c = tvchip::chip();
        tvchip::ChipLock lock(c);
        for (uint32_t i = 0; i < c->fdbCount; ++i) {
            const MsdAtuEntry& e = c->fdb[i];
            std::printf("%02x:%02x:%02x:%02x:%02x:%02x fid %u vec 0x%x state %u\n", e.macAddr[0], e.macAddr[1],
                        e.macAddr[2], e.macAddr[3], e.macAddr[4], e.macAddr[5], e.fid, e.portVec, e.entryState);
        }
        return 0;
    }
    long fid, vec, state;
    MsdAtuEntry e{};
    // The order matters: argc is tested before any argv is read, and each range test comes after
    // the conversion that sets its variable. The vector limit 0x7FF leaves bits 0 to 10, one per
    // chip port.
    if (argc != 7 || std::strcmp(argv[2], "add") || !mac(argv[3], e.macAddr) || !number(argv[4], fid) ||
        !number(argv[5], vec) || !number(argv[6], state) || fid < 0 || fid > 4095 || vec < 0 || vec > 0x7FF ||
        state < 0 || state > 15)
        return usage();
    e.fid = static_cast<uint16_t>(fid);
    e.portVec = static_cast<uint32_t>(vec);
    e.entryState = static_cast<uint8_t>(state);
    return tvchip::fdbAdd(e) == 0 ? 0 : 1;
}

int vtu(int argc, char** argv)
{
    long vid, fid;
    if (argc != 6 || std::strcmp(argv[2], "add") || !number(argv[3], vid) || !number(argv[4], fid) || vid < 1 ||
        vid > 4095 || fid < 0 || fid > 4095 || std::strlen(argv[5]) > static_cast<size_t>(tvchip::kChipPorts))
        return usage();
    MsdVtuEntry e{};
    e.vid = static_cast<uint16_t>(vid);
    e.fid = static_cast<uint16_t>(fid);
    for (int p = 0; p < tvchip::kChipPorts; ++p) {
        char t = argv[5][p] ? argv[5][p] : '3';
        if (t < '0' || t > '3')
            return usage();
        e.memberTagP[p] = static_cast<uint32_t>(t - '0');
    }
    tvchip::ChipState* c = tvchip::chip();
    tvchip::ChipLock lock(c);
    // A VID keeps a single slot: the search stops at its entry, or at vtuCount when there is none.
    // With VIDs 10 and 20 stored, adding 20 overwrites slot 1, while adding 30 fills slot 2 and
    // raises the count to 3. In a full table a known VID can still be replaced.
    uint32_t i = 0;
    while (i < c->vtuCount && c->vtu[i].vid != e.vid)
        ++i;
    if (i >= static_cast<uint32_t>(tvchip::kVtuCapacity))
        return 1;
    c->vtu[i] = e;
    if (i == c->vtuCount)
        ++c->vtuCount;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    std::string cmd = argv[1];
    if (cmd == "run")
        return run(argc, argv);
    if (cmd == "ports")
        return ports();
    // fdb and vtu use the chip pointer without testing it, so this check must stay ahead of them.
    // An unknown command also lands here first and ends with 1 instead of 2 when there is no
    // segment.
    if (!tvchip::chip()) {
        std::fprintf(stderr, "tv-dataplane: no chip segment %s\n", tvchip::chipSegmentName());
        return 1;
    }
    if (cmd == "fdb")
        return fdb(argc, argv);
    if (cmd == "vtu")
        return vtu(argc, argv);
    return usage();
}
