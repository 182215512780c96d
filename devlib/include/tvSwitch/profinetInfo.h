// The PROFINET identity record: vendor and device ids, identification texts, software
// revision and the module table of the device-access point, chosen by the device's dapId.
// Any thread: the functions fill or print the caller's record and read only constant tables.
#pragma once

#include <cstdint>

extern "C" {

inline constexpr int kBusappModConfigRows = 32;
inline constexpr uint8_t INPUT_DATA = 2;  // any other non-zero dataDirection is output data, 0 ends the table

struct BusappModConfigEntry {
    uint32_t api;
    uint16_t slot;
    uint16_t subslot;
    uint32_t moduleIdent;
    uint32_t submoduleIdent;
    uint16_t inputLength;
    uint16_t outputLength;
    uint8_t dataDirection;
};

struct ProfinetInfoStruct {
    int dapId;
    uint16_t defaultDeviceId;
    uint16_t defaultVendorId;
    char defaultOrderId[255];
    char defaultDeviceType[255];
    char defaultSystemName[255];
    char defaultSystemDescription[255];
    char locSysName[255];
    char locSysDesc[255];
    char orderId[255];
    uint16_t swRevisionFunctionalEnhancement;
    uint16_t swRevisionBugFix;
    uint16_t swRevisionInternalChange;
    uint16_t swRevisionCounter;
    uint16_t dapNumber;
    BusappModConfigEntry busappModConfig[kBusappModConfigRows];
};

// Module tables per device-access point; only DAP 1's is ever copied into a record.
extern const BusappModConfigEntry dap1BusappModConfig[kBusappModConfigRows];
extern const BusappModConfigEntry dap2BusappModConfig[kBusappModConfigRows];
extern const BusappModConfigEntry dap3BusappModConfig[kBusappModConfigRows];
extern const BusappModConfigEntry dap4BusappModConfig[kBusappModConfigRows];
extern const BusappModConfigEntry dap5BusappModConfig[kBusappModConfigRows];
extern const BusappModConfigEntry dap6BusappModConfig[kBusappModConfigRows];

// Fills the record from the device's dapId. Result: 0 (also for a DAP without module table);
// -1 when the device information cannot be read, the record then untouched.
int getProfinetInfoStruct(ProfinetInfoStruct* record);
// Prints a copy of the record on standard output. Result: that of the last print.
int showProfinetInfoStruct(ProfinetInfoStruct record);

} // extern "C"

namespace tvswitch::identity {
// The PROFINET record for a given dapId (steps after the device information was read).
void fillProfinetInfo(ProfinetInfoStruct& record, int dapId);
}
