// PROFINET identity defaults by device-access point, and their dump.
#include "tvSwitch/profinetInfo.h"
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/identityShow.h"
#include "tvSwitch/productSettings.h"

#include <cstdio>
#include <cstring>

namespace {

// The rows differ only in their identifiers; lengths are 0 and the direction is INPUT_DATA
// throughout.
constexpr BusappModConfigEntry dapRow(uint32_t dap) { return {0, 0, 0x0001, dap, 0x20150000, 0, 0, INPUT_DATA}; }
constexpr BusappModConfigEntry interfaceRow(uint32_t dap) { return {0, 0, 0x8000, dap, 0x00002000, 0, 0, INPUT_DATA}; }
constexpr BusappModConfigEntry portRow(uint32_t dap, uint16_t port)
{
    // Port 3 becomes 0x8003, directly after the 0x8000 of interfaceRow. The sum is an int, and the
    // cast brings it back to 16 bits because brace initialisation rejects narrowing.
    return {0, 0, static_cast<uint16_t>(0x8000 + port), dap, port, 0, 0, INPUT_DATA};
}

// Does not clear the rest of the field, so it relies on the memset at the start of
// fillProfinetInfo. Text that is too long is cut to N - 1 characters.
template <size_t N>
void setText(char (&field)[N], const char* text)
{
    std::snprintf(field, N, "%s", text);
}

} // namespace

extern "C" {

const BusappModConfigEntry dap1BusappModConfig[kBusappModConfigRows] = {
    dapRow(1), interfaceRow(1), portRow(1, 1), portRow(1, 2), portRow(1, 3),
    portRow(1, 4), portRow(1, 5), portRow(1, 6), portRow(1, 7), portRow(1, 8),
};
const BusappModConfigEntry dap2BusappModConfig[kBusappModConfigRows] = {
    dapRow(2), interfaceRow(2), portRow(2, 1), portRow(2, 2), portRow(2, 3),
    portRow(2, 4), portRow(2, 5), portRow(2, 6), portRow(2, 7), portRow(2, 8),
};
// Two port rows fewer than the other tables. The remaining entries are zero-initialised, and a
// zero dataDirection is what showProfinetInfoStruct takes as the end of the table.
const BusappModConfigEntry dap3BusappModConfig[kBusappModConfigRows] = {
    dapRow(3), interfaceRow(3), portRow(3, 1), portRow(3, 2), portRow(3, 3), portRow(3, 4), portRow(3, 5), portRow(3, 6),
};
const BusappModConfigEntry dap4BusappModConfig[kBusappModConfigRows] = {
    dapRow(4), interfaceRow(4), portRow(4, 1), portRow(4, 2), portRow(4, 3),
    portRow(4, 4), portRow(4, 5), portRow(4, 6), portRow(4, 7), portRow(4, 8),
};
const BusappModConfigEntry dap5BusappModConfig[kBusappModConfigRows] = {
    dapRow(5), interfaceRow(5), portRow(5, 1), portRow(5, 2), portRow(5, 3),
    portRow(5, 4), portRow(5, 5), portRow(5, 6), portRow(5, 7), portRow(5, 8),
};
const BusappModConfigEntry dap6BusappModConfig[kBusappModConfigRows] = {
    dapRow(6), interfaceRow(6), portRow(6, 1), portRow(6, 2), portRow(6, 3),
    portRow(6, 4), portRow(6, 5), portRow(6, 6), portRow(6, 7), portRow(6, 8),
};

} // extern "C"

namespace tvswitch::identity {

// The defaults are set for every dapId, but dapNumber, the module table and orderId only for 1.
// For other values they stay zeroed and a line is printed; as nothing is returned, a caller has to
// look at the record to tell.
void fillProfinetInfo(ProfinetInfoStruct& record, int dapId)
{
    namespace ps = productSettings;
    std::memset(&record, 0, sizeof record);
    record.dapId = dapId;
    record.defaultDeviceId = 1;
    record.defaultVendorId = ps::profinetVendorId;
    setText(record.defaultOrderId, ps::profinetOrderId);
    setText(record.defaultDeviceType, ps::profinetDeviceType);
    setText(record.defaultSystemName, ps::profinetDeviceType);
    setText(record.defaultSystemDescription, ps::profinetSystemDescription);
    setText(record.locSysName, ps::profinetLocSysName);
    setText(record.locSysDesc, ps::profinetLocSysDesc);
    record.swRevisionFunctionalEnhancement = 1;
    record.swRevisionBugFix = 0;
    record.swRevisionInternalChange = 0;
    record.swRevisionCounter = 190;
    if (dapId == 1) {
        record.dapNumber = 1;
        // Copies the full table by the size of the destination, including zeroed rows.
        std::memcpy(record.busappModConfig, dap1BusappModConfig, sizeof record.busappModConfig);
        setText(record.orderId, ps::profinetOrderId);
    } else {
        std::printf("No Profinet-Information for dapId %i! No Profinet-device?\n", dapId);
    }
}

} // namespace tvswitch::identity

extern "C" int getProfinetInfoStruct(ProfinetInfoStruct* record)
{
    if (!record)
        return -1;
    // Needs no initialiser, because getDeviceInfoStruct clears the record before filling it. The
    // hardware is read again on each call.
    DeviceInfoStruct device;
    if (getDeviceInfoStruct(&device) != 0)
        return -1;
    // Reached only after the device was identified, so a failure leaves the caller's record
    // untouched. A dapId without PROFINET data still ends in 0.
    tvswitch::identity::fillProfinetInfo(*record, device.dapId);
    return 0;
}

// Takes the structure by value, so the caller's record cannot be changed and the whole table is
// copied for each call.
extern "C" int showProfinetInfoStruct(ProfinetInfoStruct r)
{
    tvswitch::identity::printRule();
    std::printf("showProfinetInfoStruct()-version: %s\n\n", tvswitch::identity::kBuildStamp);
    std::printf("\nprofinetInfo.defaultDeviceId=%x\n", r.defaultDeviceId);
    std::printf("profinetInfo.defaultVendorId=%x\n", r.defaultVendorId);
    // The precision limits output to 254 characters, so printf stops there even if a field has no
    // terminator.
    std::printf("profinetInfo.defaultOrderId=\"%.254s\"\n", r.defaultOrderId);
    std::printf("profinetInfo.defaultDeviceType=\"%.254s\"\n", r.defaultDeviceType);
    std::printf("profinetInfo.defaultSystemName=\"%.254s\"\n", r.defaultSystemName);
    std::printf("profinetInfo.defaultSystemDescription=\"%.254s\"\n", r.defaultSystemDescription);
    std::printf("profinetInfo.locSysName=\"%.254s\"\n", r.locSysName);
    std::printf("profinetInfo.locSysDesc=\"%.254s\"\n", r.locSysDesc);
    std::printf("dapId=%i\n", r.dapId);
    std::printf("profinetInfo.orderId=\"%.254s\"\n", r.orderId);
    std::printf("busappModConfig[]={\n");
    // The index is tested before the entry is read, so a completely filled table ends by its row
    // count and a shorter one at its first zero direction.
    for (int i = 0; i < kBusappModConfigRows && r.busappModConfig[i].dataDirection != 0; ++i) {
        const BusappModConfigEntry& e = r.busappModConfig[i];
        // The separator is printed before each row but the first, which avoids a trailing comma.
        if (i > 0)
            std::printf(",\n");
        // The casts match the %lx conversions, which need unsigned long whatever the field types
        // are. The blank after INPUT_DATA makes both direction names 11 characters wide.
        std::printf("{ 0x%02lx, 0x%04x, 0x%04x, 0x%08lx, 0x%08lx, %6i, %6i, %s }", static_cast<unsigned long>(e.api),
                    e.slot, e.subslot, static_cast<unsigned long>(e.moduleIdent),
                    static_cast<unsigned long>(e.submoduleIdent), e.inputLength, e.outputLength,
                    e.dataDirection == INPUT_DATA ? "INPUT_DATA " : "OUTPUT_DATA");
    }
    std::printf("\n}");
    return tvswitch::identity::printRule();
}
