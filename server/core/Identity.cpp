// Identity copies of the server, taken once from the library's records.
#include "Identity.h"

#include "ApplicationState.h"
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/profinetInfo.h"

#include <cstring>

namespace {
// Fills the server's identity fields from two library records, one with PROFINET data and one with
// device data. Both must be read before a field is set, and the order number may be replaced in
// the record before it is copied. The SFP answer is derived from the port types of the device
// record.
ProfinetInfoStruct profinetInfo;
constexpr int kSfpCage = 9;
}

int readIdentityRecords(ServerData& server)
{
    // A failure of the first read skips the second, and either one returns with the server's
    // fields untouched.
    if (getProfinetInfoStruct(&profinetInfo) != 0 || getDeviceInfoStruct(&deviceInfo) != 0)
        return -1;
    // For hardware type 12 the device's order number takes the place of the PROFINET one, so this
    // must come before orderId is copied below.
    if (deviceInfo.eepromData.hwType == 12) {
        std::strncpy(profinetInfo.orderId, deviceInfo.orderNumber, sizeof profinetInfo.orderId - 1);
        // strncpy writes no terminator when the source fills the space.
        profinetInfo.orderId[sizeof profinetInfo.orderId - 1] = '\0';
    }
    server.softwareVersionNumbers[0] = profinetInfo.swRevisionFunctionalEnhancement;
    server.softwareVersionNumbers[1] = profinetInfo.swRevisionBugFix;
    server.softwareVersionNumbers[2] = profinetInfo.swRevisionInternalChange;
    server.softwareVersionNumbers[3] = profinetInfo.swRevisionCounter;
    server.softwareVersion = std::to_string(server.softwareVersionNumbers[0]) + "."
                             + std::to_string(server.softwareVersionNumbers[1]) + "."
                             + std::to_string(server.softwareVersionNumbers[2]) + "."
                             + std::to_string(server.softwareVersionNumbers[3]);
    server.hardwareType = deviceInfo.eepromData.hwType;
    server.hardwareOptions = deviceInfo.hardwareOptions;
    server.hardwareVersion = deviceInfo.hardwareVersion;
    server.deviceName = deviceInfo.deviceName;
    server.serialNumber = deviceInfo.eepromData.serialNumber;
    server.orderId = profinetInfo.orderId;
    server.hasSfpCages = hasSfpCage(deviceInfo);
    return 0;
}

int hasSfpCage(const DeviceInfoStruct& info)
{
    // The highest index is a port too: a board whose only cage is there keeps its SFP settings.
    for (int port = 0; port <= tvswitch::highestPortIndex(info); ++port)
        if (info.portType[port] == kSfpCage && port != info.cpuPort && info.portType[port] != kCpuPortType)
            return 1;
    return 0;
}
