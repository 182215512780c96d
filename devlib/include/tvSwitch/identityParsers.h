// Pure parts of the device identity: EEPROM block and boot-state text parsers, the
// hardware-type table and its application to a record, legacy serial lookup, the pid-file
// number and the "hardwareversion" scanner. No file, clock or process access here, so
// tests and fuzz targets call them on bytes. Any thread; a scanner belongs to its caller.
#pragma once

#include "tvSwitch/deviceInfo.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tvswitch::identity {

inline constexpr size_t kEepromBlockSize = 256;
inline constexpr size_t kBootVarsOffset = 256;
inline constexpr size_t kEnvironmentVarsOffset = 512;

// Block 1 ("Boot-Vars"): the first copy of the 30-byte record whose CRC holds fills boot
// image, boot count, MAC text, serial text and hwType. Copies not wholly inside the block
// (at most kEepromBlockSize bytes) are not examined. Result: true when a valid copy was found.
[[nodiscard]] bool parseBootVars(std::span<const uint8_t> block, EepromData& out);
// Block 2 ("Environment-Vars"): likewise for the 52-byte record and the eight equipment fields.
[[nodiscard]] bool parseEnvironmentVars(std::span<const uint8_t> block, EepromData& out);

enum class BootStateResult { ok, noEthaddr, noSerial, noHwtype, noFotype, noReserved0 };
// Boot-state tool output ("key=value" lines); only the first 511 characters count and a NUL
// ends the text. Fills macAddress, serialNumber, hwType, foType and hwVersion in that order;
// stops at the first missing key.
[[nodiscard]] BootStateResult parseBootStateText(std::span<const uint8_t> text, EepromData& out);
// The journal line for a failed key ("Error reading ... from EEPROM!").
const char* bootStateError(BootStateResult result);

struct HardwareTypeRow {
    int hwType;
    int portMapping[kSwitchPorts];
    int portType[kSwitchPorts];
    int fvRegister[kSwitchPorts];
    int numberOfExternalUsbPorts;
    int configModeSupported;
    int isProfinetCompliant;
    uint8_t numberOfRelays;
    int multiChipDeviceAddress;
};
// The row of a supported hardware type, or nullptr.
const HardwareTypeRow* findHardwareType(int hwType);

// Inputs of the hardware-type rules that do not come from the EEPROM record.
struct BoardFacts {
    int legacyDevice = 0;
    bool kuFerroHwString = false;  // type 12: "hardwareversion" found on the boot partition
};
// dapId and hardwareVersion text by the type's rules.
int dapIdFor(int hwType, const EepromData& eeprom, int legacyDevice);
void hardwareVersionFor(int hwType, const EepromData& eeprom, bool kuFerroHwString, char (&out)[51]);

// Steps after the identity was read: built-in settings, the type's row, the derived port
// fields and the SFP list. Prints "No device-Information for hardwareType %i!" or
// "No cpuPort defined!" on standard output. Result: 0, or -1 for an unknown type or no CPU port.
[[nodiscard]] int applyHardwareType(DeviceInfoStruct& record, bool kuFerroHwString);

// legacyDevice for a serial number text (decimal): 2 first list, 1 second list, else 0.
int legacyClassOf(const char* serialNumber);

// The decimal number at the start of a pid file's first 50 bytes; 0 for none or not positive.
int parsePid(std::span<const uint8_t> text);

// Finds "hardwareversion" in a byte stream fed chunk by chunk, keeping the last 14 bytes of
// each chunk so a match across a chunk boundary is found too.
class HwStringScanner {
public:
    static constexpr std::string_view kNeedle = "hardwareversion";
    // Result: true once the text was found; offset() then gives its position in the stream.
    bool feed(std::span<const uint8_t> chunk);
    long long offset() const { return offset_; }

private:
    uint8_t carry_[kNeedle.size() - 1]{};
    size_t carried_ = 0;
    long long consumed_ = 0;
    long long offset_ = -1;
};

} // namespace tvswitch::identity
