// Board profiles: which GPIO chips and named lines, and which SFP cages, a hardware type has.
// Lines of the older modules sit where their sysfs numbers put them (chip = n / 32, offset = n % 32).
#include "tvSwitch/board/BoardModel.h"

#include <cstring>

namespace tvswitch::board {
namespace {

// Turns a hardware type and an optional module type into the list of GPIO lines and SFP cages a
// simulated board has, and builds EEPROM contents for a plugged SFP. profileFor settles the module
// type first, copies that module's base table and then, for two hardware types, a cage table on
// top. The tables are constant and a Profile holds copies of their rows, so a profile can be
// changed without affecting later ones. This helper lets the older tables keep sysfs numbers: 89
// becomes chip 2, offset 25.
constexpr LineRow at(int sysfsNumber, const char* name, int level)
{
    return {sysfsNumber / 32, sysfsNumber % 32, name, level};
}

// Inputs rest high (active-low buttons and interrupts, supplies present); outputs low, so the
// PoE controller sits in reset ("RSTOUT_POE") and the fan ("FAN") stands still until driven.
const LineRow kTqma28[] = {
    at(89, "Power1", 1), at(77, "Power2", 1),
    at(7, "DIP1", 1), at(26, "DIP2", 1), at(17, "DIP3", 1), at(55, "DIP4", 1), at(53, "DIP5", 1),
    at(51, "DIP6", 1), at(49, "DIP7", 1), at(47, "DIP8", 1), at(45, "DIP9", 1),
    at(76, "RST_Taster", 1), at(16, "Fehler 1", 0), at(90, "Fehler 2", 0),
    at(88, "RSTOUT#_SWITCH", 1), at(78, "IRQ_SWITCH", 1), at(70, "RSTOUT_POE", 0), at(71, "FAN", 0),
};
// Type 1 wires the second supply and the button elsewhere.
const LineRow kTqma28Type1[] = {
    at(89, "Power1", 1), at(6, "Power2", 1),
    at(7, "DIP1", 1), at(26, "DIP2", 1), at(17, "DIP3", 1), at(55, "DIP4", 1), at(53, "DIP5", 1),
    at(51, "DIP6", 1), at(49, "DIP7", 1), at(47, "DIP8", 1), at(45, "DIP9", 1),
    at(54, "RST_Taster", 1), at(16, "Fehler 1", 0), at(90, "Fehler 2", 0),
    at(88, "RSTOUT#_SWITCH", 1), at(78, "IRQ_SWITCH", 1), at(70, "RSTOUT_POE", 0), at(71, "FAN", 0),
};
// Table for module type 2. Numbers such as 16 also occur in the module 1 tables under other names,
// which causes no clash because a profile takes only one base table.
const LineRow kTqma28l[] = {
    at(44, "VDC1", 1), at(40, "VDC2", 1), at(16, "RELAY1", 0), at(50, "RELAY2", 0),
    at(81, "DIP1", 1), at(27, "DIP2", 1), at(126, "DIP3", 1), at(119, "DIP4", 1), at(24, "DIP5", 1),
    at(56, "DIP6", 1), at(49, "DIP7", 1), at(59, "DIP8", 1), at(55, "DIP9", 1),
    at(46, "RST_Taster", 1), at(51, "RSTOUT#_DSP", 1), at(53, "RSTOUT#_PHY", 1),
    at(52, "RSTOUT#_SWITCH", 1), at(38, "IRQ_SWITCH", 1),
    at(60, "IRQ_POE", 1), at(61, "TK", 1), at(62, "IRQ_PHY2", 1), at(63, "IRQ_PHY6", 1),
    at(64, "RSTOUT_POE", 0), at(65, "FAN", 0),
};
// Rows for module type 3 give chip and offset directly instead of going through at().
const LineRow kPhycore[] = {
    {0, 3, "power1", 1}, {0, 4, "power2", 1}, {1, 9, "relay1", 0},
    {3, 18, "reset_button", 1}, {4, 5, "IRQ_SWITCH", 1}, {1, 20, "RSTOUT_POE", 0}, {1, 21, "FAN", 0},
};
// Uses the same four positions as the table for cages 9 and 10, so a profile may take only one of
// the two.
const LineRow kPhycoreSfp78[] = {
    {2, 10, "sfp7_read_gpio", 0}, {2, 11, "sfp8_read_gpio", 0},
    {2, 12, "detect_sfp7", 1}, {2, 13, "detect_sfp8", 1},
};
const LineRow kPhycoreSfp910[] = {
    {2, 10, "sfp9_read_gpio", 0}, {2, 11, "sfp10_read_gpio", 0},
    {2, 12, "detect_sfp9", 1}, {2, 13, "detect_sfp10", 1},
};

// Taking the array by reference lets the compiler deduce N, so the row count follows the table
// when rows are added.
template <size_t N> void add(Profile& p, const LineRow (&rows)[N]) { p.lines.insert(p.lines.end(), rows, rows + N); }

} // namespace

// Types 1 to 9 give module 1, 10 to 12 give module 2, and 13 upwards module 3. Zero and negative
// types give 0, which selects no table.
int usualModule(int hwType)
{
    if (hwType >= 13)
        return 3;
    if (hwType == 10 || hwType == 11 || hwType == 12)
        return 2;
    return hwType >= 1 ? 1 : 0;
}

Profile profileFor(int hwType, int moduleType)
{
    Profile p;
    p.hwType = hwType;
    // A module type of 0 means "not given" and falls back to the usual one; a nonzero value wins
    // even if it is unusual for the hardware type.
    p.moduleType = moduleType ? moduleType : usualModule(hwType);
    switch (p.moduleType) {
    case 1:
        if (hwType == 1)
            add(p, kTqma28Type1);
        else
            add(p, kTqma28);
        break;
    case 2:
        add(p, kTqma28l);
        break;
    case 3:
        add(p, kPhycore);
        // Cages depend on the hardware type within module 3, so type 13 gets the base lines and no
        // cages added.
        if (hwType == 15) {
            add(p, kPhycoreSfp78);
            p.cages = {7, 8};
        } else if (hwType == 14) {
            add(p, kPhycoreSfp910);
            p.cages = {9, 10};
        }
        break;
    // An unknown module type is not an error: the profile keeps both type numbers but gets no
    // lines or cages here.
    default:
        break;
    }
    return p;
}

// The numbers go into single bytes and wrap above 255, so callers must pass them already scaled:
// 103 stands for 10300 MBd, while 256 would be stored as 0.
SfpImage makeSfpImage(const std::string& partNumber, int rate100MBd, int singleModeKm, int om2Length, bool copper)
{
    SfpImage image;
    image.eeprom[0] = 0x03;   // SFP or SFP+
    image.eeprom[1] = 0x04;
    image.eeprom[12] = static_cast<uint8_t>(rate100MBd);
    image.eeprom[14] = static_cast<uint8_t>(singleModeKm);
    image.eeprom[16] = static_cast<uint8_t>(om2Length);
    std::memset(image.eeprom + 20, ' ', 16);   // vendor name
    std::memcpy(image.eeprom + 20, "TVSIM", 5);
    // The field is filled with spaces before the copy, so a short part number stays padded. A
    // longer one is cut at 16 characters and no terminator is written.
    std::memset(image.eeprom + 40, ' ', 16);
    std::memcpy(image.eeprom + 40, partNumber.data(), partNumber.size() < 16 ? partNumber.size() : 16);
    image.copper = copper;
    return image;
}

} // namespace tvswitch::board
