// The hardware-type table and the rules that turn an identity into the rest of the record:
// port layout, derived port fields, dapId, hardware version and features. No I/O but the
// two refusal lines on standard output.
#include "tvSwitch/identityParsers.h"
#include "tvSwitch/productSettings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace tvswitch::identity {
namespace {

// Rows: type, portMapping, portType, fvRegister, USB ports, ConfigMode, PROFINET, relays, multi-chip address.
constexpr HardwareTypeRow kRows[] = {
    {1, {8, 7, 5, 6, 3, 4, 1, 2, 0, 0, 0}, {2, 2, 0, 0, 0, 0, 0, 0, 6, -1, -1},
     {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, 1, 2, 0},
    {2, {8, 7, 5, 6, 3, 4, 1, 2, 0, 0, 0}, {2, 2, 0, 0, 0, 0, 0, 0, 6, -1, -1},
     {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, 1, 2, 0},
    {3, {8, 7, 6, 5, 3, 4, 1, 2, 0, 0, 0}, {2, 2, 2, 2, 0, 0, 0, 0, 6, -1, -1},
     {4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0}, 1, 1, 1, 2, 0},
    {4, {8, 7, 5, 6, 3, 4, 1, 2, 0, 0, 0}, {2, 2, 0, 0, 0, 0, 0, 0, 6, -1, -1},
     {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, 1, 2, 0},
    {5, {5, 6, 3, 4, 1, 2, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, -1, -1, 6, -1, -1},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, 1, 2, 0},
    {6, {8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 6, -1, -1},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, 1, 2, 0},
    {7, {5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, -1, -1, -1, 6, -1, -1},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 1, 1, 2, 0},
    {8, {5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 2, -1, -1, -1, 6, -1, -1},
     {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 0, 1, 1, 2, 0},
    {9, {4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 2, 0, -1, -1, -1, -1, 6, -1, -1},
     {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 1, 1, 2, 0},
    {12, {5, 6, 1, 4, 3, 0, 2, 0, 0, 0, 0}, {5, 5, 8, 1, 1, 6, 8, -1, -1, -1, -1},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, 0},
    {13, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {6, 1, 1, 1, 1, 1, 1, 1, 1, 5, 5},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, 1, 1, 2},
    {15, {0, 1, 2, 3, 4, 5, 6, 0, 0, 8, 7}, {6, 1, 1, 1, 1, 1, 1, -1, -1, 9, 9},
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 1, 1, 1, 2},
};

// Both ends of a range belong to it, and an empty list matches nothing.
bool inList(const productSettings::SerialList& list, long serial)
{
    for (int i = 0; i < list.count; ++i)
        if (serial >= list.ranges[i].first && serial <= list.ranges[i].last)
            return true;
    return false;
}

// The array reference lets the compiler supply the field size. Clearing first removes leftovers
// behind a shorter text; a longer one is cut to N - 1 characters and still terminated.
template <size_t N>
void setText(char (&field)[N], const char* text)
{
    std::memset(field, 0, N);
    std::snprintf(field, N, "%s", text);
}

} // namespace

// The result points into the constant table, so it stays valid and must not be freed. Types
// without a row, such as 10, 11 and 14, give null.
const HardwareTypeRow* findHardwareType(int hwType)
{
    for (const HardwareTypeRow& row : kRows)
        if (row.hwType == hwType)
            return &row;
    return nullptr;
}

// Returns -1 for types that have a table row but no device-access point, such as 4 and 7 to 9, so
// -1 does not mean an unknown type.
int dapIdFor(int hwType, const EepromData& eeprom, int legacyDevice)
{
    bool fibre = eeprom.foType == 1;
    switch (hwType) {
    case 1: return 1;
    case 2:
        // For type 2 the legacy class overrides the fibre setting: class 1 is always 5 and class 2
        // always 1. Only class 0 looks at foType.
        if (legacyDevice == 1)
            return 5;
        if (legacyDevice == 2)
            return 1;
        return fibre ? 5 : 1;
    case 3: return fibre ? 6 : 2;
    case 5: return 3;
    case 6: return 4;
    case 12: return 1;
    case 13: return fibre ? 8 : 7;
    case 15: return 9;
    default: return -1;
    }
}

// Types not named in the switch get "1". For 12 the boot partition scan decides between "3" and
// "1", and for 13 and 15 the EEPROM number is used.
void hardwareVersionFor(int hwType, const EepromData& eeprom, bool kuFerroHwString, char (&out)[51])
{
    char text[16] = "1";
    switch (hwType) {
    case 1: case 2: case 4: case 5: std::strcpy(text, "2"); break;
    case 12: std::strcpy(text, kuFerroHwString ? "3" : "1"); break;
    case 13: case 15:
        // Zero counts as not set and keeps the "1". The 16-byte buffer holds any 32-bit int, at
        // most 11 characters and the terminator.
        if (eeprom.hwVersion != 0)
            std::snprintf(text, sizeof text, "%d", eeprom.hwVersion);
        break;
    default: break;
    }
    setText(out, text);
}

// Expects eepromData and legacyDevice to be filled in already. The general fields are set before
// the table lookup, so an unknown type still leaves vendor, contact and software version in the
// record although the result is -1.
int applyHardwareType(DeviceInfoStruct& record, bool kuFerroHwString)
{
    setText(record.vendorName, productSettings::vendorName);
    setText(record.contact, productSettings::contact);
    std::snprintf(record.softwareVersion, sizeof record.softwareVersion, "%d.%d.%d.%d", 1, 0, 0, 190);
    record.enterpriseOid = productSettings::enterpriseOid;
    // These three are defaults that remain only for an unknown type; a table row replaces them
    // further down.
    record.isProfinetCompliant = 1;
    record.numberOfRelays = 2;
    record.multiChipDeviceAddress = 0;

    int hwType = record.eepromData.hwType;
    const HardwareTypeRow* row = findHardwareType(hwType);
    if (!row) {
        std::printf("No device-Information for hardwareType %i!\n", hwType);
        return -1;
    }
    // The lengths are those of the record's arrays, so the row's arrays must be at least as large.
    std::memcpy(record.portMapping, row->portMapping, sizeof record.portMapping);
    std::memcpy(record.portType, row->portType, sizeof record.portType);
    std::memcpy(record.fvRegister, row->fvRegister, sizeof record.fvRegister);
    record.dapId = dapIdFor(hwType, record.eepromData, record.legacyDevice);
    hardwareVersionFor(hwType, record.eepromData, kuFerroHwString, record.hardwareVersion);
    setText(record.deviceName, productSettings::modelDesignation(hwType));
    setText(record.orderNumber, hwType == 12 ? productSettings::orderNumberType12 : "");
    record.numberOfExternalUsbPorts = row->numberOfExternalUsbPorts;
    record.configModeSupported = row->configModeSupported;
    record.isProfinetCompliant = row->isProfinetCompliant;
    record.numberOfRelays = row->numberOfRelays;
    record.multiChipDeviceAddress = row->multiChipDeviceAddress;
    record.familyOid = 1;
    record.deviceOid = 1;
    record.sysObjectId = 1;
    record.useDefaultAndMgmtVlan = 1;

    // Ends as the highest index that has a port type; 10 stays only if no entry has one.
    record.maxPortIndex = 10;
    for (int i = 0; i < kSwitchPorts; ++i)
        if (record.portType[i] != kNoPortType)
            record.maxPortIndex = static_cast<uint8_t>(i);

    // Turns the mapping round, from switch index to external number into external number to switch
    // index. Type 12 maps index 2 to port 1, so portIndex[1] becomes 2, and its six nonzero
    // entries give six external ports. The search starts at 1 because 0 marks an index without an
    // external port.
    record.numberOfExternalPorts = 0;
    for (int k = 1; k < kSwitchPorts; ++k)
        for (int j = 0; j < kSwitchPorts; ++j)
            if (record.portMapping[j] == k) {
                record.portIndex[k] = j;
                ++record.numberOfExternalPorts;
            }

    // Slot 0 of portIndex, which the loop above never writes, is used for the CPU port. If two
    // entries had the CPU type, the later one would win.
    record.cpuPort = -1;
    for (int i = 0; i < kSwitchPorts; ++i)
        if (record.portType[i] == kCpuPortType) {
            record.cpuPort = i;
            record.portIndex[0] = i;
        }

    // Copies the whole list by its own size, so sfpModules must have room for every row of
    // sfpModuleList.
    std::memcpy(record.sfpModules, sfpModuleList, sizeof sfpModuleList);

    // Tested last, so the record is otherwise complete when this returns -1.
    if (record.cpuPort == -1) {
        std::printf("No cpuPort defined!\n");
        return -1;
    }
    return 0;
}

// Class 2 is tested first, so a serial number found in both lists is class 2. Text that does not
// start with a number is looked up as 0.
int legacyClassOf(const char* serialNumber)
{
    long serial = std::strtol(serialNumber, nullptr, 10);
    if (inList(productSettings::legacySerialsClass2, serial))
        return 2;
    if (inList(productSettings::legacySerialsClass1, serial))
        return 1;
    return 0;
}

} // namespace tvswitch::identity
