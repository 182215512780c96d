// Fuzz target: arbitrary record contents and change bits from the PROFINET daemon through
// readManagementShm and back through writeManagementShm. Every action outside the state is
// a no-op; the factory reset runs against a private folder with a fake reboot.
#include "Application.h"
#include "ApplicationState.h"
#include "FuzzSetup.h"
#include "ManagementActions.h"
#include "ManagementShm.h"
#include "TopologyConfig.h"

#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/fakes/FakeClock.h"
#include "tvSwitch/fakes/RecordingCommandRunner.h"
#include "tvSwitch/fakes/RecordingRebootHook.h"
#include "tvSwitch/layouts/ManagementSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

void setUp()
{
    setUpServerFuzzing();
    registerApplication();
    static tvswitch::fakes::FakeClock clock;
    static tvswitch::fakes::RecordingRebootHook reboot;
    ManagementActions& a = managementActions();
    a.storeRow = [](ApplicationState&, const char*) {};
    a.applyRow = [](ApplicationState&, const char*) {};
    a.runCommand = [](ApplicationState&, const char*) {};
    a.stationNameFilter = [](const std::string&) {};
    a.writeMacToFdb = [](const uint8_t (&)[6], unsigned) {};
    a.deleteMacFromFdb = [](const uint8_t (&)[6]) {};
    a.configuredByProfinet = [] { return 1; };
    a.setConfiguredBy = [](bool) {};
    a.signalPeer = [](pid_t) {};
    a.readTemperature = [] { return 40.0; };
    a.exitProgram = [](int) {};
    a.writeIcmpEchoIgnoreAll = [](const char*) { return 0; };
    deviceInfo.maxPortIndex = 10;
    deviceInfo.isProfinetCompliant = 1;
    for (int p = 0; p < kSwitchPorts; ++p) {
        deviceInfo.portType[p] = p == 0 ? 6 : (p == 10 ? 9 : p % 5);
        deviceInfo.portMapping[p] = p;
        deviceInfo.portIndex[p] = p;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (setUp(), true);
    (void)ready;
    beginFuzzInput();
    // One runner per input: a process-long one would keep every call of every input.
    tvswitch::fakes::RecordingCommandRunner runner;
    static pthread_mutexattr_t attr;
    auto record = std::make_unique<zulPnMgmtConfig>();
    std::memset(static_cast<void*>(record.get()), 0, sizeof(zulPnMgmtConfig));
    // The fuzz bytes go after the mutex; the first four choose the change bits.
    constexpr size_t kAfterMutex = offsetof(zulPnMgmtConfig, pnPid);
    std::memcpy(reinterpret_cast<uint8_t*>(record.get()) + kAfterMutex, data,
                std::min(size, sizeof(zulPnMgmtConfig) - kAfterMutex));
    if (size >= 4)
        std::memcpy(&record->updateZulApp, data, 4);
    record->pnPid = 0;
    tvswitch::initSharedMutex(&record->mutex, &attr);
    useManagementRecord(record.get());
    ApplicationState state;
    readManagementShm(state);
    readTopologyNeighbours(state, record.get());
    writeManagementShm(state);
    useManagementRecord(nullptr);
    return 0;
}
