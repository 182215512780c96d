// Diagnostic dump of the device information record on standard output.
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/identityShow.h"

#include <cstdio>

namespace {

// Writes a whole DeviceInfoStruct to standard output as readable lines in a fixed order: EEPROM
// data, names and object ids, port arrays, capabilities, and last the table of SFP modules.
// showDeviceInfoStruct drives the dump and leaves port arrays, fibre types and SFP modes to small
// helpers in the unnamed namespace. The helpers print or return only their own piece of text, so
// the order of the calls is the layout of the dump. No state is kept between calls.
int printArray(const char* name, const int (&values)[kSwitchPorts])
{
    // The first element goes out with the opening brace, so the loop can put a comma before each
    // later one: 4, 5, 6 become {4,5,6}. The parameter accepts only arrays of exactly kSwitchPorts
    // elements, which keeps the loop inside the array.
    std::printf("%s[]={%i", name, values[0]);
    for (int i = 1; i < kSwitchPorts; ++i)
        std::printf(",%i", values[i]);
    return std::printf("}\n");
}

// Each text carries its own comma and is padded to 14 characters, so the next column lines up. A
// value without a case falls back to NO_FX_PORT.
const char* fiberTypeText(int fiberType)
{
    switch (fiberType) {
    case FX_SM_9um: return "FX_SM_9um,    ";
    case FX_MM_50um: return "FX_MM_50um,   ";
    case FX_MM_62_5um: return "FX_MM_62_5um, ";
    default: return "NO_FX_PORT,   ";
    }
}

// The named modes print without a line end, because the caller finishes the table row.
void printSfpMode(int mode)
{
    switch (mode) {
    case SFP_MODE_AUTO_MODE: std::printf("SFP_MODE_AUTO_MODE"); break;
    case SFP_MODE_SGMII_100: std::printf("SFP_MODE_SGMII_100"); break;
    case SFP_MODE_SGMII_3SPEED: std::printf("SFP_MODE_SGMII_3SPEED"); break;
    case SFP_MODE_1000BASEX: std::printf("SFP_MODE_1000BASEX"); break;
    case SFP_MODE_2500BASEX: std::printf("SFP_MODE_2500BASEX"); break;
    default: std::printf("SFP-Mode %i\n", mode); break;
    }
}

} // namespace

namespace tvswitch::identity {

// The leading newline ends a line that is still open, so the rule starts at the left margin.
int printRule() { return std::printf("\n---------------------------------------------\n"); }

} // namespace tvswitch::identity

// Takes the record by value, so the dump works on its own copy. The text fields must be terminated
// strings, since %s reads up to the null byte. The result is that of the last printf alone, not a
// total.
extern "C" int showDeviceInfoStruct(DeviceInfoStruct r)
{
    const EepromData& e = r.eepromData;
    tvswitch::identity::printRule();
    std::printf("showDeviceInfoStruct()-version: %s\n\n", tvswitch::identity::kBuildStamp);
    std::printf("tempSensorFile:%s\n", r.tempSensorFile);
    std::printf("\neepromFile:%s\n", e.eepromFile);
    std::printf("Boot-Vars:\n");
    std::printf("\neepromData.hwType=%i\n", e.hwType);
    std::printf("eepromData.hwVersion=%i\n", e.hwVersion);
    std::printf("eepromData.macAddress=%s\n", e.macAddress);
    std::printf("eepromData.serialNumber=%s\n", e.serialNumber);
    std::printf("eepromData.bootCount=%i\n", e.bootCount);
    std::printf("eepromData.bootImage=%i\n", e.bootImage);
    std::printf("eepromData.altBootImage=%i\n", e.altBootImage);
    std::printf("Environment-Vars:\n");
    std::printf("eepromData.foType=%u\n", e.foType);
    std::printf("eepromData.pwr1SupplyType=%u\n", e.pwr1SupplyType);
    std::printf("eepromData.pwr2SupplyType=%u\n", e.pwr2SupplyType);
    std::printf("eepromData.ioType=%u\n", e.ioType);
    std::printf("eepromData.relayType=%u\n", e.relayType);
    std::printf("eepromData.sdSupported=%u\n", e.sdSupported);
    std::printf("eepromData.dipSupported=%u\n", e.dipSupported);
    std::printf("eepromData.serialPortSupported=%u\n", e.serialPortSupported);
    std::printf("\ndeviceName[]=\"%s\"\n", r.deviceName);
    std::printf("vendorName[]=\"%s\"\n", r.vendorName);
    std::printf("contact[]=\"%s\"\n", r.contact);
    std::printf("enterpriseOid=%i\n", r.enterpriseOid);
    // The cast makes the argument match %lu whatever integer type the field has.
    std::printf("familyOid=%lu\n", static_cast<unsigned long>(r.familyOid));
    std::printf("deviceOid=%lu\n", static_cast<unsigned long>(r.deviceOid));
    std::printf("sysObjectId=%lu\n", static_cast<unsigned long>(r.sysObjectId));
    printArray("portMapping", r.portMapping);
    printArray("portIndex", r.portIndex);
    printArray("portType", r.portType);
    printArray("fvRegister", r.fvRegister);
    std::printf("softwareVersion[]=\"%s\"\n", r.softwareVersion);
    std::printf("hardwareVersion[]=\"%s\"\n", r.hardwareVersion);
    std::printf("orderNumber[]=\"%s\"\n", r.orderNumber);
    std::printf("dapId=%i\n", r.dapId);
    std::printf("numberOfExternalPorts=%i\n", r.numberOfExternalPorts);
    std::printf("numberOfExternalUsbPorts=%i\n", r.numberOfExternalUsbPorts);
    std::printf("numberOfSdCardSlots=%i\n", r.numberOfSdCardSlots);
    std::printf("leakageCurrentSupported=%i\n", r.leakageCurrentSupported);
    std::printf("portStatSupported=%i\n", r.portStatSupported);
    // Both tables are indexed by the raw number, so their order must follow the values 0 to 3: a
    // cpuType of 2 prints CPU_IMX287.
    static constexpr const char* kCpuNames[] = {"CPU_UNKNOWN", "CPU_IMX283", "CPU_IMX287", "CPU_IMX6UL_ULL"};
    static constexpr const char* kModuleNames[] = {"MODULE_UNKNOWN", "MODULE_TQMA28", "MODULE_TQMA28L",
                                                   "MODULE_PHYCORE_IMX6UL"};
    // The range test protects the index. A value such as -1 or 4 prints no line at all, and a
    // longer table needs a higher limit here.
    if (r.cpuType >= 0 && r.cpuType <= 3)
        std::printf("cpuType=%s\n", kCpuNames[r.cpuType]);
    if (r.moduleType >= 0 && r.moduleType <= 3)
        std::printf("moduleType=%s\n", kModuleNames[r.moduleType]);
    std::printf("cpuPort=%i\n", r.cpuPort);
    std::printf("hardwareOptions: %08lx\n", static_cast<unsigned long>(r.hardwareOptions));
    // "none" appears only when the whole word is zero. Other bits without the DSP bit add no text,
    // so only the hex value above shows them.
    if (r.hardwareOptions == 0)
        std::printf("   none\n");
    else if (r.hardwareOptions & DSP_TMS320C5505)
        std::printf((r.hardwareOptions & DSP_TMS320C5505_V2) ? "   DSP_TMS320C5505_V2: DSP at ttyAPP0 with CTS/RTS\n"
                                                              : "   DSP_TMS320C5505_V1: DSP at ttyAPP1 w/o CTS/RTS\n");
    std::printf("legacyDevice: %i\n", r.legacyDevice);
    std::printf("leakageCurrentSupported: %i\n", r.leakageCurrentSupported);
    std::printf("portStatSupported: %i\n", r.portStatSupported);
    std::printf("configModeSupported: %i\n", r.configModeSupported);
    std::printf("isProfinetCompliant: %i\n", r.isProfinetCompliant);
    std::printf("multiChipDeviceAddress: %i\n", r.multiChipDeviceAddress);
    std::printf("List of possible SFP-Modules:\n");
    // Goes through all rows of the table, without a test for unused ones.
    for (int i = 0; i < kSfpModuleRows; ++i) {
        const SfpModule& m = r.sfpModules[i];
        // Pads on the right to 17 characters and cuts after 20: a 9-character part number gets 8
        // spaces, while one of 18 to 20 prints whole and shifts the row.
        std::printf("%-17.20s: ", m.partNumber);
        std::printf("%s", fiberTypeText(m.fiberType));
        std::printf("pnSubmoduleId 0x%08lx, ", static_cast<unsigned long>(m.pnSubmoduleId));
        std::printf("setDownshift %i, ", m.setDownshift);
        printSfpMode(m.sfpMode);
        std::printf("\n");
    }
    return std::printf("useDefaultAndMgmtVlan: %i\n", r.useDefaultAndMgmtVlan);
}
