// Start-up's hand-over of the port bytes to the measurement segment, with an injected device
// record whose hardware options name the measurement service. Runs inside a sandbox: the
// segment has the system's fixed name.
#include "ApplicationState.h"
#include "Startup.h"
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/layouts/MeasurementSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <gtest/gtest.h>

namespace {

TEST(MeasurementSegment, WithoutTheServiceNothingIsMapped)
{
    deviceInfo = DeviceInfoStruct{};
    deviceInfo.maxPortIndex = 10;
    ApplicationState state;
    EXPECT_EQ(mapMeasurementSegment(state), 0);
    EXPECT_EQ(state.server.dspMapped, 0);
    EXPECT_EQ(dspInterfaceShm, nullptr);
}

TEST(MeasurementSegment, PortBytesReachTheSegment)
{
    deviceInfo = DeviceInfoStruct{};
    deviceInfo.maxPortIndex = 10;
    deviceInfo.hardwareOptions = DSP_TMS320C5505;
    ApplicationState state;
    for (int port = 0; port < kPortSlots; ++port)
        state.port.ports[port].measurementByte = 0x20 + port;
    ASSERT_EQ(mapMeasurementSegment(state), 0);
    EXPECT_EQ(state.server.dspMapped, 1);
    auto* segment = static_cast<DspInterface*>(dspInterfaceShm);
    ASSERT_NE(segment, nullptr);
    for (int port = 0; port < kDspPortCount; ++port)
        EXPECT_EQ(segment->ports[port].portSpeed, 0x20 + port) << port;
    EXPECT_EQ(segment->ports[3].netloadLimit, 0) << "only the configuration byte is written";
    EXPECT_EQ(cleanupDspInterfacePtr(), 0);
}

} // namespace
