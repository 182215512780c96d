// The SFP modules known to the system; three part numbers are product article numbers.
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/productSettings.h"

#include <cstddef>

namespace {

// Being constexpr, it lets the list be built at compile time; the name is copied in a loop because
// the C string functions cannot run in a constant expression.
constexpr SfpModule row(const char* partNumber, int fiberType, unsigned int pnSubmoduleId, int setDownshift,
                        int sfpMode)
{
    // Zeroing first supplies the terminator: the loop stops one short of the field, so a longer
    // part number is cut but still ends in NUL.
    SfpModule m{};
    for (std::size_t i = 0; i + 1 < sizeof m.partNumber && partNumber[i]; ++i)
        m.partNumber[i] = partNumber[i];
    m.fiberType = fiberType;
    m.pnSubmoduleId = pnSubmoduleId;
    m.setDownshift = setDownshift;
    m.sfpMode = sfpMode;
    return m;
}

} // namespace

namespace ps = tvswitch::productSettings;

// applyHardwareType copies this list into each record it completes. Rows beyond kSfpModuleRows do
// not compile, and too few leave zeroed entries at the end, so the constant must change together
// with the list.
extern "C" const SfpModule sfpModuleList[kSfpModuleRows] = {
    row("SFP-SGMII-100LX", 1, 0x0A, 0, 1),
    row("DN-81001", 1, 0x0D, 0, 3),
    row(ps::sfpArticleRow3, 2, 0x0C, 0, 3),
    row("ATR-S0200DT", 2, 0x0C, 0, 3),
    row("SW2825DI-142", 2, 0x11, 0, 3),
    row(ps::sfpArticleRow6, 2, 0x0F, 0, 4),
    row(ps::sfpArticleRow7, 1, 0x10, 0, 4),
    row("SFP-SGMII-100FX", 2, 0x09, 0, 1),
    row("SW-SFP-1000M", 0, 0x0B, 1, 2),
    row("SFP-SGMII-GE-100", 0, 0x0B, 1, 2),
    row("SFP-10/100/1000M", 0, 0x0B, 1, 2),
    row("SFP-T", 0, 0x0B, 1, 2),
    row("GLC-T", 0, 0x0B, 1, 2),
    row("MUNSFP1GSL1310I", 1, 0xFF, 0, 1),
    row("MUNSFP155SL1315I", 1, 0xFF, 0, 1),
    row("MUNSFP1GML850.5I", 2, 0x0C, 0, 3),
    row("MUNSFP1GML132I", 2, 0xFF, 0, 3),
    row("MUNSFP155ML132I", 2, 0xFF, 0, 1),
    row("CT-1250TSP-MB2LA", 2, 0xFF, 0, 3),
    row("MUNSFP1GRJ45AIS", 0, 0xFF, 0, 3),
    row("MUNSFP1GRJ45AIM", 0, 0xFF, 0, 3),
    row("MUNSFP1GRJ45AFIS", 0, 0xFF, 0, 3),
    row("TS-SF-T25-02-1", 0, 0x0E, 0, 4),
};
