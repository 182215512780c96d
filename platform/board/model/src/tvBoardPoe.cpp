// `tv-board poe`: the PoE controller's outside world from the command line. Attaches and
// detaches devices, sets loads, the die temperature and the revision after reset, injects bus
// faults, reads or forces registers and prints the register log. Every argument is checked
// before anything changes.
#include "tvBoardCtl.h"
#include "tvSwitch/board/PoeModel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tvswitch::board::ctl {
namespace {

// A node by index (0, 1) or by its bus address (0x3e, 0x3f).
bool parseNode(const std::string& text, int& node)
{
    // The limit 0x7F is the highest 7-bit bus address. Index and address can share one argument
    // because 0 and 1 do not clash with 0x3e and 0x3f: "1", "0x3f" and "63" all give node 1.
    long v = 0;
    if (!parseLong(text.c_str(), 0, 0x7F, v))
        return false;
    for (int n = 0; n < kPoeNodes; ++n) {
        if (v == n || v == kPoeAddresses[n]) {
            node = n;
            return true;
        }
    }
    return false;
}

// The port stays 1-based in the result, which is the form handed on to attach, detach and setLoad.
// A refused text leaves port unchanged.
bool parsePort(const std::string& text, int& port)
{
    long v = 0;
    if (!parseLong(text.c_str(), 1, kPoePorts, v))
        return false;
    port = static_cast<int>(v);
    return true;
}

const char* kindText(PoeLogKind kind)
{
    switch (kind) {
    case PoeLogKind::Write: return "w";
    case PoeLogKind::Read: return "r";
    case PoeLogKind::Select: return "s";
    case PoeLogKind::Reset: return "reset";
    }
    // Reached only for a value outside the enumerators, since each listed case returns.
    return "?";
}

// One line per transfer: "MS NODE r|w|s REG VALUE [xCOUNT]", "MS NODE r REG fail",
// "MS reset LEVEL".
void printLog(PoeModel& poe)
{
    for (const PoeLogEntry& e : poe.log()) {
        // A reset concerns the whole chip, so its line has no node or register, and the value is
        // the level.
        if (e.kind == PoeLogKind::Reset) {
            std::printf("%lld reset %u\n", static_cast<long long>(e.ms), e.value);
            continue;
        }
        // The remainder keeps the index inside the address table whatever the entry holds.
        std::printf("%lld 0x%02x %s 0x%02x", static_cast<long long>(e.ms), kPoeAddresses[e.node % kPoeNodes], kindText(e.kind), e.reg);
        // A failed transfer has no value worth showing, and a select carries only the register
        // number, so the value is printed for successful reads and writes.
        if (!e.ok)
            std::printf(" fail");
        else if (e.kind != PoeLogKind::Select)
            std::printf(" 0x%02x", e.value);
        if (e.count > 1)
            std::printf(" x%u", e.count);
        std::printf("\n");
    }
}

void printStatus(BoardModel& board, PoeModel& poe)
{
    // The fan is a board line and not part of PoeChip, so it is read separately and may be a
    // moment older than the chip values printed beside it.
    int fan = board.getLine(kFanLine);
    poe.inspect([&](const PoeChip& c) {
        // The revision and temperature on the chip line are those of node 0.
        std::printf("chip %s revision=0x%02x resetRevision=0x%02x temperature=%.2f fan=%d\n",
                    c.inReset ? "reset" : "running", c.nodes[0].regs[poereg::kRevision], c.resetRevision,
                    PoeModel::celsius(c.nodes[0].regs[poereg::kTemperature]), fan);
        std::printf("download finished=%u good=%u\n", c.download.finished, c.download.lastGood);
        for (int n = 0; n < kPoeNodes; ++n) {
            const PoeNode& node = c.nodes[n];
            std::printf("node %d 0x%02x power=0x%02x mode=0x%02x interrupt=0x%02x fail=%d", n, kPoeAddresses[n],
                        node.regs[poereg::kPowerStatus], node.regs[poereg::kMode], node.regs[poereg::kInterrupt], node.failCount);
            // The register is shown only while failures are still pending and one was named; "poe
            // fail" passes -1 when none was given.
            if (node.failCount > 0 && node.failRegister >= 0)
                std::printf(" failRegister=0x%02x", node.failRegister);
            std::printf("\n");
        }
        for (int p = 0; p < kPoePorts; ++p) {
            const PoeDevice& d = c.devices[p];
            const PoeNode& node = c.nodes[p / kPoePortsPerNode];
            // Each port owns two neighbouring channels, and so two neighbouring bits of its node's
            // power status. The second port of a node has first = 2, channels 2 and 3, and the
            // mask 3 << 2 = 0x0C.
            int first = p % kPoePortsPerNode * 2;
            // One powered channel of the pair is enough for the port to count as powered.
            bool on = node.regs[poereg::kPowerStatus] & (3 << first);
            std::printf("port %d node=0x%02x channels=%d,%d powered=%d", p + 1, kPoeAddresses[p / kPoePortsPerNode], first,
                        first + 1, on ? 1 : 0);
            if (d.attached)
                std::printf(" class=%u ohm=%u load=%umA/%umV\n", d.pdClass, d.ohm, d.loadMa, d.loadMv);
            else
                std::printf(" empty\n");
        }
        return 0;
    });
}

// Reports a well-formed command that the model turned down. It exits with 1, while malformed
// commands exit with 2 through usage.
int refused(const char* what)
{
    std::fprintf(stderr, "tvBoardCtl: poe: %s\n", what);
    return 1;
}

} // namespace

// Each branch parses its arguments inside its own condition, so a bad number makes the branch fail
// and control falls through to the usage text at the end. The model is called only after the
// parsing has succeeded. args must hold at least the verb.
int poeCommand(BoardModel& board, const std::vector<std::string>& args)
{
    PoeModel poe(board);
    const std::string& verb = args[0];
    size_t n = args.size();
    int port = 0, node = 0;
    long a = 0, b = 0;
    if (verb == "status" && n == 1) {
        printStatus(board, poe);
        return 0;
    }
    if (verb == "log" && n == 1) {
        printLog(poe);
        return 0;
    }
    if (verb == "attach" && (n == 3 || n == 5) && parsePort(args[1], port) && parseLong(args[2].c_str(), 0, 15, a)) {
        // Without --ohm the device gets kPoeValidOhm. The option and its value come as a pair,
        // which is why only 3 or 5 words are accepted.
        b = kPoeValidOhm;
        if (n == 5 && (args[3] != "--ohm" || !parseLong(args[4].c_str(), 0, 10000000, b)))
            return usage();
        return poe.attach(port, static_cast<int>(a), static_cast<uint32_t>(b)) == 0 ? 0 : refused("attach failed");
    }
    if (verb == "detach" && n == 2 && parsePort(args[1], port))
        return poe.detach(port) == 0 ? 0 : refused("detach failed");
    if (verb == "load" && (n == 3 || n == 4) && parsePort(args[1], port) && parseLong(args[2].c_str(), 0, kPoeMaxPortMa, a)) {
        // The voltage is optional and starts from kPoeDefaultMv; parseLong overwrites it only if
        // the fourth word is valid.
        b = kPoeDefaultMv;
        if (n == 4 && !parseLong(args[3].c_str(), 0, kPoeMaxMv, b))
            return usage();
        return poe.setLoad(port, static_cast<uint32_t>(a), static_cast<uint32_t>(b)) == 0 ? 0 : refused("no device on that port");
    }
    if (verb == "temp" && n == 2) {
        char* end = nullptr;
        double c = std::strtod(args[1].c_str(), &end);
        // No range is tested here: the model judges the temperature, and its refusal is answered
        // with the usage text like any other bad argument.
        if (args[1].empty() || *end || !std::isfinite(c) || poe.setTemperature(c) != 0)
            return usage();
        return 0;
    }
    if (verb == "revision" && n == 2 && parseLong(args[1].c_str(), 0, 255, a))
        return poe.setResetRevision(static_cast<int>(a)) == 0 ? 0 : refused("revision refused");
    if (verb == "fail" && (n == 3 || n == 4) && parseNode(args[1], node) && parseLong(args[2].c_str(), 0, 1000000, a)) {
        // -1 stands for no particular register. It lies outside the accepted 0 to 255, so it
        // cannot be typed by accident.
        b = -1;
        if (n == 4 && !parseLong(args[3].c_str(), 0, 255, b))
            return usage();
        return poe.failNext(node, static_cast<int>(a), static_cast<int>(b)) == 0 ? 0 : refused("fail refused");
    }
    if (verb == "reg" && (n == 3 || n == 4) && parseNode(args[1], node) && parseLong(args[2].c_str(), 0, 255, a)) {
        // Four words force the register to a value, three read it. The new value is parsed before
        // poke, so a bad one leaves the register alone.
        if (n == 4) {
            if (!parseLong(args[3].c_str(), 0, 255, b))
                return usage();
            return poe.poke(node, static_cast<int>(a), static_cast<uint8_t>(b)) == 0 ? 0 : refused("reg refused");
        }
        std::printf("0x%02x\n", poe.peek(node, static_cast<int>(a)));
        return 0;
    }
    return usage();
}

} // namespace tvswitch::board::ctl
