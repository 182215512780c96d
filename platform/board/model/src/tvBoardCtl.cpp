// Control tool of the simulated board: the outside world of one switch. Sets input lines,
// inserts and removes SFP modules, reads the PHY log, sets temperature and supplies, reads
// the LEDs and plays the PoE controller's world (tvBoardPoe.cpp). Runs inside the switch's
// sandbox; --segment/--root aim it elsewhere for tests.
#include "tvBoardCtl.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace tvswitch::board;

namespace tvswitch::board::ctl {
namespace {

const char* kUsage =
    "usage: tvBoardCtl [--segment NAME --event-dir DIR --hw N [--module M]] [--root DIR] COMMAND\n"
    "  lines                          every line: chip offset level holder name\n"
    "  get LINE | set LINE 0|1        a line's level / drive an input from outside\n"
    "  sfp insert N [--part P] [--rate R] [--sm KM] [--om2 M] [--copper] [--eeprom FILE]\n"
    "  sfp remove N\n"
    "  sfp phy N REG [VALUE]          read or set a copper module's PHY register\n"
    "  sfp phy-log N                  the PHY's byte transfers: r|w REG BYTE\n"
    "  temp CELSIUS                   the lm73 reading\n"
    "  supply 1|2 MILLIVOLTS | supply 1|2 --raw R\n"
    "  leds | led NAME                LED brightness\n"
    "  poe status                     the PoE controller: reset, revision, nodes, ports\n"
    "  poe attach N CLASS [--ohm R] | poe detach N      a device on PoE port N (1-4)\n"
    "  poe load N MA [MV] | poe temp C | poe revision R\n"
    "  poe fail NODE COUNT [REG] | poe reg NODE REG [VALUE] | poe log\n";

} // namespace

int usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

bool parseLong(const char* text, long min, long max, long& out)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and leaves it alone on success, so it must be
    // cleared first. Base 0 reads "0x10" as 16 and "010" as 8, and the test of *end turns away
    // trailing text such as "12x".
    errno = 0;
    long v = std::strtol(text, &end, 0);
    if (errno || *end || v < min || v > max)
        return false;
    out = v;
    return true;
}

} // namespace tvswitch::board::ctl

namespace {
using namespace tvswitch::board::ctl;

// These paths begin with a slash and are appended to --root as they are, so an empty root means
// the paths themselves.
constexpr const char* kTempInput = "/sys/bus/i2c/devices/0-0049/hwmon/hwmon0/temp1_input";
// Indexed by supply number minus one: supply 1 is input 5 and supply 2 is input 4.
constexpr const char* kSupplyInputs[] = {"/sys/bus/iio/devices/iio:device0/in_voltage5_raw",
                                         "/sys/bus/iio/devices/iio:device0/in_voltage4_raw"};
constexpr const char* kLedDir = "/sys/class/leds";

// Written to a new file and renamed over the old one, so readers never see half a value.
int writeValueFile(const std::string& path, const std::string& text)
{
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The steps run in this order and stop at the first failure, so the rename happens only after
    // the whole text was written and the file closed. The old value stays readable until then.
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || close(fd) != 0 ||
        rename(tmp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "tvBoardCtl: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        unlink(tmp.c_str());
        return 1;
    }
    return 0;
}

// A kept descriptor appends "1\0" or "0\0" on every write: the last token is the brightness.
std::string ledBrightness(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string last, token;
    // A token counts as finished when a separator follows it, and empty ones are skipped. The
    // bytes "1\0" "0\0" leave last at "0".
    for (char ch : all) {
        if (ch == '\0' || ch == '\n' || ch == ' ') {
            if (!token.empty())
                last = token;
            token.clear();
        } else {
            token += ch;
        }
    }
    // Text after the final separator is the newest value even without a terminator of its own. An
    // empty result means the file could not be opened or held no token.
    return token.empty() ? last : token;
}

// An empty segment selects the sandbox's own board; eventDir, hw and module matter only when a
// segment is named. The root applies to the value files and LEDs, not to the board segment.
struct Options {
    std::string segment;
    std::string eventDir = kBoardEventDir;
    std::string root;
    int hw = 0;
    int module = 0;
};

// Wraps the model in a unique_ptr, so it is released when the command ends. The message for a
// missing board is printed here, and callers only need to test for null.
std::unique_ptr<BoardModel> openBoard(const Options& o)
{
    BoardModel* m = o.segment.empty() ? BoardModel::sandboxBoard()
                                      : BoardModel::open(o.segment, profileFor(o.hw, o.module), o.eventDir);
    if (!m)
        std::fprintf(stderr, "tvBoardCtl: no board segment\n");
    return std::unique_ptr<BoardModel>(m);
}

// Takes the words after "sfp": the verb, the cage number, then the verb's own arguments. The
// number is parsed before the board is opened, so a malformed one gives the usage text even
// without a board.
int sfpCommand(const Options& o, std::vector<std::string> args)
{
    long number = 0;
    // The range 1 to 99 is only a check of the syntax. Whether the board has such a cage is
    // decided by the model call further down.
    if (args.size() < 2 || !parseLong(args[1].c_str(), 1, 99, number))
        return usage();
    auto board = openBoard(o);
    if (!board)
        return 1;
    const std::string& verb = args[0];
    if (verb == "insert") {
        std::string part = "TVSIM-SFP";
        long rate = 13, sm = 0, om2 = 0;
        bool copper = false;
        std::string eepromFile;
        // An option that needs a value matches only if another word follows and, for numbers, only
        // if it parses. Otherwise it falls through to the usage text: "--rate 300" is over 255, so
        // no branch takes it and nothing is inserted.
        for (size_t i = 2; i < args.size(); ++i) {
            bool more = i + 1 < args.size();
            if (args[i] == "--copper")
                copper = true;
            else if (args[i] == "--part" && more)
                part = args[++i];
            else if (args[i] == "--rate" && more && parseLong(args[i + 1].c_str(), 0, 255, rate))
                ++i;
            else if (args[i] == "--sm" && more && parseLong(args[i + 1].c_str(), 0, 255, sm))
                ++i;
            else if (args[i] == "--om2" && more && parseLong(args[i + 1].c_str(), 0, 255, om2))
                ++i;
            else if (args[i] == "--eeprom" && more)
                eepromFile = args[++i];
            else
                return usage();
        }
        SfpImage image = makeSfpImage(part, static_cast<int>(rate), static_cast<int>(sm), static_cast<int>(om2), copper);
        if (!eepromFile.empty()) {
            std::ifstream in(eepromFile, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "tvBoardCtl: cannot read %s\n", eepromFile.c_str());
                return 1;
            }
            // A file replaces the generated image entirely, so --part, --rate, --sm and --om2 have
            // no effect with it and only --copper carries over. A file shorter than the EEPROM
            // leaves the remaining bytes as SfpImage{} set them; a longer one is cut off.
            image = SfpImage{};
            image.copper = copper;
            in.read(reinterpret_cast<char*>(image.eeprom), sizeof image.eeprom);
        }
        if (board->insertSfp(static_cast<int>(number), image) != 0) {
            std::fprintf(stderr, "tvBoardCtl: no SFP cage %ld\n", number);
            return 1;
        }
        return 0;
    }
    if (verb == "remove") {
        if (board->removeSfp(static_cast<int>(number)) != 0) {
            std::fprintf(stderr, "tvBoardCtl: no SFP cage %ld\n", number);
            return 1;
        }
        return 0;
    }
    if (verb == "phy-log") {
        for (const PhyLogEntry& e : board->phyLog(static_cast<int>(number)))
            std::printf("%c %u 0x%02x\n", e.write ? 'w' : 'r', e.reg, e.byte);
        return 0;
    }
    if (verb == "phy") {
        long reg = 0, value = 0;
        if (args.size() < 3 || !parseLong(args[2].c_str(), 0, kPhyRegisters - 1, reg))
            return usage();
        // A fourth word makes this a write of the whole 16-bit register. It goes straight to the
        // model, without the two-byte sequence that programs use on the bus.
        if (args.size() == 4) {
            if (!parseLong(args[3].c_str(), 0, 0xFFFF, value))
                return usage();
            return board->setPhyRegister(static_cast<int>(number), static_cast<int>(reg), static_cast<uint16_t>(value)) == 0 ? 0 : 1;
        }
        // Register values span 0 to 0xFFFF, so a negative result is free to mean failure.
        int v = board->getPhyRegister(static_cast<int>(number), static_cast<int>(reg));
        if (v < 0)
            return 1;
        std::printf("0x%04x\n", v);
        return 0;
    }
    return usage();
}

// Needs at least the command word in args, which main ensures. Most branches test the word count
// along with the name, so a known command with the wrong number of words drops through to the
// usage text at the end.
int run(const Options& o, const std::vector<std::string>& args)
{
    const std::string& cmd = args[0];
    if (cmd == "lines") {
        auto board = openBoard(o);
        if (!board)
            return 1;
        // Printing inside the locked call lists the lines from one state of the board rather than
        // from a mix of moments.
        board->locked([](BoardState& s) {
            for (const Line& l : s.lines) {
                // A negative chip marks an unused slot. The holder column shows "-" for a line
                // nobody requested and "?" for one requested without a label.
                if (l.chip >= 0)
                    std::printf("gpiochip%d %2u %u %-8s %s\n", l.chip, l.offset, l.level,
                                l.request == Request::None ? "-" : l.consumer[0] ? l.consumer : "?", l.name);
            }
        });
        return 0;
    }
    if (cmd == "get" && args.size() == 2) {
        auto board = openBoard(o);
        // A missing board and an unknown line both end up as -1 and take the same error exit.
        int level = board ? board->getLine(args[1]) : -1;
        if (level < 0) {
            std::fprintf(stderr, "tvBoardCtl: no line \"%s\"\n", args[1].c_str());
            return 1;
        }
        std::printf("%d\n", level);
        return 0;
    }
    if (cmd == "set" && args.size() == 3) {
        long level = 0;
        // The level is checked before the board is opened, so a bad value changes nothing.
        if (!parseLong(args[2].c_str(), 0, 1, level))
            return usage();
        auto board = openBoard(o);
        if (!board || board->setLine(args[1], static_cast<int>(level)) != 0) {
            std::fprintf(stderr, "tvBoardCtl: no line \"%s\"\n", args[1].c_str());
            return 1;
        }
        return 0;
    }
    if (cmd == "sfp" && args.size() >= 3)
        return sfpCommand(o, std::vector<std::string>(args.begin() + 1, args.end()));
    if (cmd == "poe" && args.size() >= 2) {
        // The board is owned here and lent to poeCommand by reference, so it stays open until that
        // call returns.
        auto board = openBoard(o);
        return board ? poeCommand(*board, std::vector<std::string>(args.begin() + 1, args.end())) : 1;
    }
    if (cmd == "temp" && args.size() == 2) {
        char* end = nullptr;
        double c = std::strtod(args[1].c_str(), &end);
        // strtod accepts an empty string, trailing text, "nan" and "inf" without an error, so each
        // is excluded here. NaN would also slip past the two range comparisons, as both are false
        // for it.
        if (args[1].empty() || *end || !std::isfinite(c) || c < -273.0 || c > 1000.0)
            return usage();
        // The file holds whole millidegrees, rounded: 45.5 is written as 45500.
        return writeValueFile(o.root + kTempInput, std::to_string(std::lround(c * 1000.0)) + "\n");
    }
    if (cmd == "supply" && (args.size() == 3 || args.size() == 4)) {
        long n = 0, value = 0;
        if (!parseLong(args[1].c_str(), 1, 2, n))
            return usage();
        if (args.size() == 4) {
            // A raw value is written unconverted and may go up to 65535, beyond the 4095 that the
            // millivolt form stops at.
            if (args[2] != "--raw" || !parseLong(args[3].c_str(), 0, 65535, value))
                return usage();
        } else {
            if (!parseLong(args[2].c_str(), 0, 100000, value))
                return usage();
            // The board's divider: 11:1 into a 12-bit converter with a 3.3 V reference.
            value = std::lround(static_cast<double>(value) * 4096.0 / (3300.0 * 11.0));
            // 24000 mV gives 24000 * 4096 / 36300 = 2708 and passes unchanged. From 36300 mV
            // upwards the formula yields 4096 or more, which a 12-bit converter cannot report, so
            // the value stays at its top code.
            if (value > 4095)
                value = 4095;
        }
        return writeValueFile(o.root + kSupplyInputs[n - 1], std::to_string(value) + "\n");
    }
    if (cmd == "leds" && args.size() == 1) {
        std::string dir = o.root + kLedDir;
        DIR* d = opendir(dir.c_str());
        if (!d) {
            std::fprintf(stderr, "tvBoardCtl: no %s\n", dir.c_str());
            return 1;
        }
        std::vector<std::string> names;
        while (dirent* e = readdir(d)) {
            // Skips the "." and ".." entries along with anything hidden.
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        }
        closedir(d);
        // readdir returns names in no defined order; sorting keeps the output the same from run to
        // run.
        std::sort(names.begin(), names.end());
        for (const auto& name : names)
            std::printf("%s %s\n", name.c_str(), ledBrightness(dir + "/" + name + "/brightness").c_str());
        return 0;
    }
    if (cmd == "led" && args.size() == 2) {
        // The name becomes one component of a path, so a slash or a leading dot is refused to keep
        // the lookup within kLedDir.
        if (args[1].empty() || args[1].find('/') != std::string::npos || args[1][0] == '.')
            return usage();
        std::string value = ledBrightness(o.root + kLedDir + "/" + args[1] + "/brightness");
        if (value.empty()) {
            std::fprintf(stderr, "tvBoardCtl: no LED \"%s\"\n", args[1].c_str());
            return 1;
        }
        std::printf("%s\n", value.c_str());
        return 0;
    }
    return usage();
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    std::vector<std::string> args;
    // Options are recognised only ahead of the command. The first word that is not one goes into
    // args with everything after it, and setting i to argc ends the loop, so "--part" or "--ohm"
    // reach their own command untouched.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        long v = 0;
        // An option without its value, or with a number out of range, matches none of these
        // branches and lands in args as if it were the command. run knows no such command and
        // prints the usage text.
        if (a == "--segment" && more)
            o.segment = argv[++i];
        else if (a == "--event-dir" && more)
            o.eventDir = argv[++i];
        else if (a == "--root" && more)
            o.root = argv[++i];
        else if (a == "--hw" && more && parseLong(argv[i + 1], 0, 99, v))
            o.hw = static_cast<int>(v), ++i;
        else if (a == "--module" && more && parseLong(argv[i + 1], 0, 3, v))
            o.module = static_cast<int>(v), ++i;
        else if (a == "-h" || a == "--help")
            return usage();
        else
            args.assign(argv + i, argv + argc), i = argc;
    }
    if (args.empty())
        return usage();
    return run(o, args);
}
