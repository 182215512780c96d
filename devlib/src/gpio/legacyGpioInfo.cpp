// GpioInfoStruct: sysfs GPIO numbers of LEDs, DIP switches, relays, supplies, resets and
// interrupts of the older CPU modules, chosen by the CPU module of the device information.
#include "legacyGpioTable.h"

#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/identityShow.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Picks a fixed row of GPIO numbers by module and hardware type and can print it.
// getLegacyGpioInfo reads both types from the device information and hands them to
// legacyGpioInfoFor, which copies the row. Rows, struct fields and kLabels are matched by position
// alone, so their order must change together. The value 255 marks an entry that is not in use.
constexpr uint8_t kNone = 255;

constexpr GpioInfoStruct kTqma28Type1 = {35, 37, kNone, 39, 41, 43, 7, 26, 17, 55, 53, 51, 49, 47, 45,
                                         16, 90, 89, 6, 54, kNone, kNone, 88, 78, kNone};
// Differs from the type 1 row in led1, vdc2 and reset_taster_n: 91, 77 and 76 instead of 35, 6 and
// 54.
constexpr GpioInfoStruct kTqma28 = {91, 37, kNone, 39, 41, 43, 7, 26, 17, 55, 53, 51, 49, 47, 45,
                                    16, 90, 89, 77, 76, kNone, kNone, 88, 78, kNone};
constexpr GpioInfoStruct kTqma28l = {54, 48, 47, 42, 20, 117, 81, 27, 126, 119, 24, 56, 49, 59, 55,
                                     16, 50, 44, 40, 46, 51, 53, 52, 38, kNone};

// The one read of the device information this table needs. Result: 0 with the module and type.
int readModule(int* moduleType, int* hwType)
{
    auto record = std::make_unique<DeviceInfoStruct>();
    std::memset(record.get(), 0, sizeof *record);
    if (getDeviceInfoStruct(record.get()) != 0)
        return -1;
    *moduleType = record->moduleType;
    *hwType = record->eepromData.hwType;
    return 0;
}

// showGpioInfoStruct indexes this by byte offset, so a byte added to the struct needs its label at
// the same position.
const char* const kLabels[25] = {
    "led1", "led2", "led2alt", "led3", "led4", "led5", "dip1_n", "dip2_n", "dip3_n", "dip4_n", "dip5_n",
    "dip6_n", "dip7_n", "dip8_n", "dip9_n", "relay1", "relay2", "vdc1", "vdc2", "reset_taster_n",
    "reset_dsp_n", "reset_phy_n", "reset_switch_n", "switch_int_n", "phy_int_n",
};

} // namespace

extern "C" {

int legacyGpioInfoFor(int moduleType, int hwType, GpioInfoStruct* record)
{
    if (!record)
        return -1;
    switch (moduleType) {
    case MODULE_TQMA28:
        *record = hwType == 1 ? kTqma28Type1 : kTqma28;
        return 0;
    case MODULE_TQMA28L:
        *record = kTqma28l;
        return 0;
    // Known module without numbers: the record is all zero as for an unknown one, and only the
    // result 0 tells them apart.
    case MODULE_PHYCORE_IMX6UL:
        *record = GpioInfoStruct{};
        return 0;
    default:
        *record = GpioInfoStruct{};
        return -1;
    }
}

int getLegacyGpioInfo(GpioInfoStruct* record)
{
    if (!record)
        return -1;
    int moduleType = MODULE_UNKNOWN;
    int hwType = 0;
    // A failed read also clears the record, so the caller does not go on with old numbers.
    if (readModule(&moduleType, &hwType) != 0) {
        *record = GpioInfoStruct{};
        return -1;
    }
    return legacyGpioInfoFor(moduleType, hwType, record);
}

int getGpioInfoStruct(GpioInfoStruct* record) { return getLegacyGpioInfo(record); }

int showGpioInfoStruct(GpioInfoStruct record)
{
    uint8_t bytes[sizeof record];
    std::memcpy(bytes, &record, sizeof bytes);
    tvswitch::identity::printRule();
    std::printf("showGpioInfoStruct()-version: %s\n\n", tvswitch::identity::kBuildStamp);
    for (size_t i = 0; i < sizeof bytes; ++i) {
        // Zero is printed as a number, so an all-zero record does not show as "not in use".
        if (bytes[i] == kNone)
            std::printf("gpioInfo.%s=not in use\n", kLabels[i]);
        else
            std::printf("gpioInfo.%s=%i\n", kLabels[i], bytes[i]);
    }
    return 0;
}

} // extern "C"
