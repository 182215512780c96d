// Fuzz target of the daemon's settings pass: any bytes as the segment copy it takes (change
// flag raised) reach four ports, their guards and a saved "Poe-Config.json" without a crash;
// no port ends with a priority the controller does not take, no guard with a longer target.
// The file lives on /dev/shm, where a flush costs nothing.
#include "DeviceRecord.h"
#include "PoeDaemon.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

struct Setup {
    Setup()
    {
        char folder[] = "/dev/shm/poeSettingsFuzz.XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        path = folder;
        poe::markDeviceRecordFilled(true);
        config.path = path + "/Poe-Config.json";
        config.LoadDefaults();
        controller = std::make_unique<poe::PoeChipControl>(logger, config);
        for (const poe::PortConfig& setting : config.ports) {
            auto port = std::make_unique<poe::PoePort>(nullptr);
            port->priority = setting.priority;
            port->guard = std::make_unique<poe::PortGuard>(*port, setting.guard);
            controller->ports.push_back(std::move(port));
        }
        daemon = std::make_unique<poe::PoeDaemon>(logger, config, *controller, segment, false);
    }
    ~Setup()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }

    std::string path;
    FileLogger logger{"/nonexistent/", "PoeFuzz", 1, 100'000, 0};
    poe::PoeControlConfig config{"", logger};
    PoeShm segment{logger};
    std::unique_ptr<poe::PoeChipControl> controller;
    std::unique_ptr<poe::PoeDaemon> daemon;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    PoeInterface copy{};
    std::memcpy(&copy, data, std::min(size, sizeof copy));
    copy.changeFlag = 1;
    setup.daemon->applySettings(copy);
    for (const auto& port : setup.controller->ports)
        if (port->priority > poe::kPriorityCrit || port->guard->GetIpAddress().size() > poe::kGuardTargetLength)
            std::abort();
    if (setup.config.ports.size() != setup.controller->ports.size())
        std::abort();
    return 0;
}
