// The device information record: board identity from the EEPROM or the boot-state store,
// the hardware-type table and the detection inputs, plus the SFP module list, CRC-32, the MAC
// parser and the IPv4 configuration check. Plain C-linkage structures and functions.
// Threads: `deviceInfo` is filled by the main thread at start, before other threads run (the
// RMU set-up of qdStart_SingleDevice_SMI_MC refills it with the same values); afterwards any
// thread reads it, no lock. The functions work on the caller's record: any thread.
#pragma once

#include <cstdint>

extern "C" {

enum ModuleType { MODULE_UNKNOWN = 0, MODULE_TQMA28 = 1, MODULE_TQMA28L = 2, MODULE_PHYCORE_IMX6UL = 3 };
enum CpuType { CPU_UNKNOWN = 0, CPU_IMX283 = 1, CPU_IMX287 = 2, CPU_IMX6UL_ULL = 3 };
enum FiberType { NO_FX_PORT = 0, FX_SM_9um = 1, FX_MM_50um = 2, FX_MM_62_5um = 3 };
enum SfpMode {
    SFP_MODE_AUTO_MODE = 0,
    SFP_MODE_SGMII_100 = 1,
    SFP_MODE_SGMII_3SPEED = 2,
    SFP_MODE_1000BASEX = 3,
    SFP_MODE_2500BASEX = 4,
};

// hardwareOptions bits.
inline constexpr unsigned int DSP_TMS320C5505 = 1u << 0;     // a measurement DSP is fitted
inline constexpr unsigned int DSP_TMS320C5505_V2 = 1u << 1;  // set: V2 on ttyAPP0 with CTS/RTS; clear: V1
inline constexpr unsigned int SD_CARD_SUPPORT = 1u << 2;

inline constexpr int kSwitchPorts = 11;
// portType values with a meaning of their own; the others are copper and fibre kinds.
inline constexpr int kNoPortType = -1;
inline constexpr int kCpuPortType = 6;
inline constexpr int kSfpModuleRows = 23;
inline constexpr int kSfpModuleSlots = 30;

struct SfpModule {
    char partNumber[20];
    int fiberType;              // FiberType; other values: not a fibre module
    unsigned int pnSubmoduleId;
    int setDownshift;
    int sfpMode;                // SfpMode
};

struct EepromData {
    char eepromFile[256];
    int hwType;
    int hwVersion;
    int bootCount;
    int bootImage;              // 3 or 5, 0 when unknown
    int altBootImage;
    char serialNumber[51];
    char macAddress[53];        // "xx:xx:xx:xx:xx:xx"
    unsigned int foType;        // 1: fibre variant of the hardware type
    unsigned int pwr1SupplyType;
    unsigned int pwr2SupplyType;
    unsigned int ioType;
    unsigned int relayType;
    unsigned int sdSupported;
    unsigned int dipSupported;
    unsigned int serialPortSupported;
};

struct DeviceInfoStruct {
    char deviceName[256];
    char vendorName[51];
    char contact[53];
    int enterpriseOid;
    int portMapping[kSwitchPorts];  // switch port -> front-panel number 1..10, 0 none
    int portIndex[kSwitchPorts];    // [0] CPU switch port; [k] switch port of front-panel port k
    int portType[kSwitchPorts];     // kNoPortType, kCpuPortType, 0/1/7/8 copper, 2/3 fibre with FiberView, 4/5/9 fibre
    int cpuPort;
    int fvRegister[kSwitchPorts];
    char softwareVersion[51];
    char hardwareVersion[51];
    char orderNumber[54];
    int dapId;                      // -1: no PROFINET device
    uint8_t maxPortIndex;
    int numberOfExternalPorts;
    int numberOfExternalUsbPorts;
    int numberOfSdCardSlots;
    EepromData eepromData;
    char tempSensorFile[256];
    int moduleType;                 // ModuleType
    int cpuType;                    // CpuType
    unsigned int hardwareOptions;
    int legacyDevice;               // 0 none, 1 or 2
    int leakageCurrentSupported;
    int portStatSupported;
    int configModeSupported;
    int isProfinetCompliant;
    uint8_t numberOfRelays;
    unsigned int familyOid;
    unsigned int deviceOid;
    unsigned int sysObjectId;
    int multiChipDeviceAddress;
    SfpModule sfpModules[kSfpModuleSlots];
    int useDefaultAndMgmtVlan;
};

// The process-wide record shared by the program and the library.
extern DeviceInfoStruct deviceInfo;
// The SFP modules known to the system.
extern const SfpModule sfpModuleList[kSfpModuleRows];

// Fills the record from EEPROM, detection inputs and the hardware-type table.
// Result: 0; -1 when no EEPROM yields an identity, the type is unknown or has no CPU port.
int getDeviceInfoStruct(DeviceInfoStruct* record);
// Prints a copy of the record on standard output. Result: that of the last print.
int showDeviceInfoStruct(DeviceInfoStruct record);

// Tries the three EEPROM paths in order, each into eepromFile. Result: 0 at the first success, else -1.
int findAndReadEepromData(EepromData* eepromData);
// Reads the identity for the path already in eepromFile. Result: 0 or -1.
int findAndReadEepromDirectly(EepromData* eepromData);
// Fills tempSensorFile with the first LM73 input found. Result: 0, or -1 when none.
int findTemperatureSensor(DeviceInfoStruct* record);
// Board straps by sysfs GPIO. Result: 0, or -1 when the GPIO cannot be read (field unchanged).
int detectModuleVersion(DeviceInfoStruct* record);
int detectCpuVersion(DeviceInfoStruct* record);
// Module, then the processor unless the module is MODULE_TQMA28. Result: always 0.
int detectModuleAndCpu(DeviceInfoStruct* record);
// Sets legacyDevice from the serial number. Result: always 0.
int checkLegacyDevices(DeviceInfoStruct* record);
// Result: 0 when "hardwareversion" occurs on /dev/mmcblk0p2, else 1.
int ku_ferro_hw_string_found();

// Standard reflected CRC-32, the running value complemented before and after; crc32(0, p, n)
// is the CRC of n bytes. Types match the common zlib prototype so both can share a process.
unsigned long crc32(unsigned long crc, const unsigned char* data, unsigned int length);
// Parses "xx:xx:xx:xx:xx:xx". Result: 0; -1 for null or a length other than 17 (bytes zeroed)
// or a missing colon (bytes untouched).
int string_to_ethaddr(const char* text, unsigned char* bytes);
// IPv4 configuration check; values in network order unless hostOrder is non-zero.
// Result: 0 valid, 1 address is network/broadcast, 2 mask not contiguous,
// 3 gateway is network/broadcast, 4 gateway outside the address's subnet.
int tvSwitchTestIpConfigurationUnsignedLong(unsigned long address, unsigned long gateway, unsigned long mask,
                                            int hostOrder);
// The same on dotted texts (inet_network; an invalid text counts as 255.255.255.255).
int tvSwitchTestIpConfigurationString(const char* address, const char* gateway, const char* mask);

} // extern "C"

namespace tvswitch {

// Highest switch port index of the record, kept inside its port arrays.
inline int highestPortIndex(const DeviceInfoStruct& record = deviceInfo)
{
    return record.maxPortIndex < kSwitchPorts ? record.maxPortIndex : kSwitchPorts - 1;
}

// A port that exists and is not the CPU port; index 0..kSwitchPorts-1.
inline bool isFrontPort(int index, const DeviceInfoStruct& record = deviceInfo)
{
    return record.portType[index] != kNoPortType && record.portType[index] != kCpuPortType;
}

} // namespace tvswitch
