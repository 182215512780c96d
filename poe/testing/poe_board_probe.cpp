// Runs the PoE controller as the daemon will, inside a sandbox: the device record, the
// default configuration, the TPS23880 controller, then control turns with a measurement
// refresh each, and one status line per turn for the scenario test to wait on.
//   poe_board_probe [TURNS]   (0 or none: until killed)
#include "DeviceRecord.h"
#include "PoeControlConfig.h"
#include "Tps23880.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    long turns = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 0;
    bool record = poe::loadDeviceRecord();
    std::printf("hw %d record %d\n", record ? deviceInfo.eepromData.hwVersion : -1, record ? 1 : 0);
    std::fflush(stdout);
    FileLogger logger("/data/log/", "PoeControl", 3, 2'097'152, 3);
    poe::PoeControlConfig config(poe::kPoeConfigPath, logger);
    config.LoadDefaults();
    poe::Tps23880 controller(logger, config);
    std::printf("initialized %d\n", controller.Initialize() ? 1 : 0);
    std::fflush(stdout);
    for (long turn = 1; turns == 0 || turn <= turns; ++turn) {
        controller.Process();
        controller.UpdateMeasurements();
        std::string powered;
        std::string status;
        for (const auto& port : controller.ports) {
            powered += port->IsPowered() ? '1' : '0';
            status += (status.empty() ? "" : ",") + std::to_string(port->status);
        }
        std::printf("turn %ld powered=%s status=%s fan=%d allowed=%d\n", turn, powered.c_str(), status.c_str(),
                    controller.fanActive, controller.powerUpAllowed);
        std::fflush(stdout);
        poe::sleepMs(200);
    }
    return 0;
}
