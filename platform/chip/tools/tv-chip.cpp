// tv-chip: makes and inspects the simulated chip of one switch.
//   tv-chip init --type N [--group G] [--id D] [--ports P] [--cpu-port C]
//   tv-chip log [--last N]      tv-chip reg SMI REG [VALUE]
//   tv-chip fail CALL COUNT [STATUS]   tv-chip delay CALL COUNT MS   tv-chip clear
//   tv-chip fail-reg SMI REG COUNT
#include "tvChip/ChipModel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace tvchip;

namespace {

// Runs one command per process against the simulated chip's segment: init creates it, and the
// other commands need it to exist. Arguments pass through number, which accepts decimal, 0x
// hexadecimal and leading-0 octal and refuses empty text, trailing characters and overflow. The
// exit status is 0 for success, 1 when the chip or a register access fails, and 2 for wrong usage.
bool number(const char* text, long& value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 0);
    return errno == 0 && *end == '\0';
}

// Returns the exit status 2, so callers can print the help and leave in one statement.
int usage()
{
    std::fprintf(stderr, "usage: tv-chip init --type N [--group G] [--id D] [--ports P] [--cpu-port C]\n"
                         "       tv-chip log [--last N] | reg SMI REG [VALUE] | fail CALL COUNT [STATUS]\n"
                         "       tv-chip delay CALL COUNT MS | fail-reg SMI REG COUNT | clear\n");
    return 2;
}

int init(int argc, char** argv)
{
    long type = -1;
    ChipIdentity id;
    // -1 means the option was not given. This works because the loop refuses negative values.
    long group = -1, devId = -1, ports = -1, cpu = -1;
    for (int i = 2; i + 1 < argc; i += 2) {
        long* target = nullptr;
        if (!std::strcmp(argv[i], "--type"))
            target = &type;
        else if (!std::strcmp(argv[i], "--group"))
            target = &group;
        else if (!std::strcmp(argv[i], "--id"))
            target = &devId;
        else if (!std::strcmp(argv[i], "--ports"))
            target = &ports;
        else if (!std::strcmp(argv[i], "--cpu-port"))
            target = &cpu;
        if (!target || !number(argv[i + 1], *target) || *target < 0)
            return usage();
    }
    // A count of ports may equal kChipPorts, but the CPU port is an index and must stay below it.
    if (type < 0 || ports > kChipPorts || cpu >= kChipPorts)
        return usage();
    // The type supplies a complete identity first; the options then override single fields of it,
    // so this has to come before them.
    id = identityForHardwareType(static_cast<uint32_t>(type));
    if (group >= 0)
        id.devGroup = static_cast<uint32_t>(group);
    if (devId >= 0)
        id.deviceId = static_cast<uint32_t>(devId);
    // A count of 0 keeps the type's own number of ports, whereas 0 is a real value for group, id
    // and CPU port.
    if (ports > 0)
        id.numPorts = static_cast<uint32_t>(ports);
    if (cpu >= 0)
        id.cpuPort = static_cast<uint32_t>(cpu);
    if (!chipCreate(id)) {
        std::fprintf(stderr, "tv-chip: cannot create %s\n", chipSegmentName());
        return 1;
    }
    std::printf("chip %s: type %u group 0x%x id 0x%x ports %u\n", chipSegmentName(), id.hardwareType, id.devGroup,
                id.deviceId, id.numPorts);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    std::string cmd = argv[1];
    if (cmd == "init")
        return init(argc, argv);
    // Checked after init, which must work without a segment, and before the other command words:
    // without a chip even an unknown command ends with 1, not 2.
    if (!chip()) {
        std::fprintf(stderr, "tv-chip: no chip segment %s\n", chipSegmentName());
        return 1;
    }
    long a = 0, b = 0, c = 0;
    if (cmd == "log") {
        long last = kCallLogSize;
        if (argc != 2 && !(argc == 4 && !std::strcmp(argv[2], "--last") && number(argv[3], last) && last >= 0))
            return usage();
        uint64_t mark = callMark();
        // Stops at 0 instead of wrapping below it: with 100 calls logged and --last 20 the listing
        // starts at 80, with 5 logged it starts at 0.
        uint64_t from = mark > static_cast<uint64_t>(last) ? mark - static_cast<uint64_t>(last) : 0;
        for (const CallRecord& r : callsSince(from))
            std::printf("%d %s %s -> %d\n", r.pid, r.call, r.args, r.result);
        return 0;
    }
    // A wrong argument count or a malformed number makes the condition false and falls through to
    // the usage text at the end.
    if (cmd == "reg" && (argc == 4 || argc == 5) && number(argv[2], a) && number(argv[3], b)) {
        if (argc == 5) {
            // Registers are 16 bits wide; a larger value would lose its upper bits in the cast
            // below.
            if (!number(argv[4], c) || c < 0 || c > 0xffff)
                return usage();
            return regWrite(static_cast<int>(a), static_cast<int>(b), static_cast<uint16_t>(c)) == 0 ? 0 : 1;
        }
        uint16_t v = 0;
        if (regRead(static_cast<int>(a), static_cast<int>(b), &v) != 0)
            return 1;
        std::printf("0x%04x\n", v);
        return 0;
    }
    // The status is parsed only when it is there; without it the failing calls return 1.
    if (cmd == "fail" && (argc == 4 || argc == 5) && number(argv[3], a) && (argc == 4 || number(argv[4], b))) {
        injectFault(argv[2], FaultMode::fail, static_cast<int>(a), argc == 5 ? static_cast<int>(b) : 1);
        return 0;
    }
    if (cmd == "delay" && argc == 5 && number(argv[3], a) && number(argv[4], b)) {
        injectFault(argv[2], FaultMode::delay, static_cast<int>(a), static_cast<int>(b));
        return 0;
    }
    if (cmd == "fail-reg" && argc == 5 && number(argv[2], a) && number(argv[3], b) && number(argv[4], c) &&
        a >= 0 && a < kSmiAddresses && b >= 0 && b < 32) {
        injectRegisterFault(static_cast<int>(a), static_cast<int>(b), static_cast<int>(c));
        return 0;
    }
    if (cmd == "clear") {
        clearFaults();
        return 0;
    }
    return usage();
}
