// The deviceInformation view: port counts by kind, inputs and outputs, features and the
// device's current name and address.
#include "SystemViews.h"

#include "ApplicationState.h"
#include "EventLog.h"
#include "GpioLines.h"
#include "JsonFields.h"

#include "tvSwitch/deviceInfo.h"

#include <algorithm>

// Builds one JSON object from three sources: the port types and settings in the state, the device
// record, and a test that tells which GPIO lines exist. The record and the line test are
// parameters, so the result depends on no global device data here; encodeDeviceInformation passes
// the live ones. Ports are counted first, then all members are packed in one chain whose outcome
// is checked once at the end.
json_t* deviceInformationJson(ApplicationState& state, const DeviceInfoStruct& record, const LineTest& hasLine)
{
    int copper = 0;
    int fibre = 0;
    int fiberView = 0;
    // maxPortIndex is the last index, not a count, so the loop includes it. The cap keeps port
    // below kSwitchPorts whatever the record says, and a negative value leaves all three counts at
    // 0.
    int highest = std::min<int>(record.maxPortIndex, kSwitchPorts - 1);
    for (int port = 0; port <= highest; ++port) {
        int type = state.port.ports[port].portType;
        // A type outside -1..9 is logged and counted nowhere; the remaining ports are still
        // counted.
        if (type < -1 || type > 9) {
            writeEventLog(3, kLogPublic, 29185, "Missing case-statement!", "encodeDeviceInformation");
            continue;
        }
        copper += isCopperType(type);
        fibre += isFibreType(type);
        fiberView += isFiberViewType(type);
    }
    // Gives 1 or 0 so that lines can be summed: with VDC1 present and VDC2 absent,
    // numberOfVoltages is 1.
    auto present = [&hasLine](const char* name) { return hasLine(name) ? 1 : 0; };
    JsonFields fields;
    fields.integer("numberOfTxPorts", copper)
        .integer("numberOfFxPorts", fibre)
        .integer("numberOfFxFiberViewPorts", fiberView)
        .integer("numberOfVoltages", present("VDC1") + present("VDC2"))
        .integer("numberOfRelais", present("RELAY1") + present("RELAY2"))
        .integer("numberOfUsbPorts", record.numberOfExternalUsbPorts)
        .integer("numberOfSdCardSlots", record.numberOfSdCardSlots)
        .integer("numberOfFans", 1)
        .integer("numberOfPoeChips", 1)
        .text("deviceType", record.deviceName)
        .integer("leakageCurrentSupported", record.leakageCurrentSupported)
        .integer("portStatSupported", record.portStatSupported)
        .integer("doorContactSupported", present("TK"))
        .integer("numberOfResetTaster", present("RST_BTN"))
        .integer("hardwareType", record.eepromData.hwType)
        .boolean("isProfinetCompliant", record.isProfinetCompliant == 1)
        .integer("webAppLoginTimeout", state.access.webAppLoginTimeout)
        .text("ipAddress", state.ip.ipAddress)
        .text("name", state.profinet.profinetEnabled ? state.profinet.deviceName : state.basic.name)
        .text("location", state.basic.location);
    // Null means that packing failed; it is logged with the failed member and passed on to the
    // caller.
    json_t* value = fields.release();
    if (!value)
        writeEventLog(3, kLogPrivate, 29030, "Error packing data to JSON! " + fields.failedMember(),
                      "encodeDeviceInformation()");
    return value;
}

json_t* encodeDeviceInformation(ApplicationState& state, int)
{
    return deviceInformationJson(state, deviceInfo, [](const std::string& name) { return gpioLines().contains(name); });
}
