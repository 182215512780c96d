// Installs the board model's GPIO and i2c seams into a sandbox's processes, with the PoE
// controller's nodes on their bus; the board segment is opened on first use, so programs that
// never touch GPIO or i2c never map it.
#include "tvSwitch/board/PoeModel.h"
#include "tvSwitch/board/SimGpio.h"
#include "tvSwitch/board/SimI2c.h"
#include "tvSwitch/sim/Installers.h"

#include <mutex>

namespace tvswitch::board {
namespace {

BoardModel* sandboxModel()
{
    static std::once_flag once;
    static BoardModel* model = nullptr;
    std::call_once(once, [] { model = BoardModel::sandboxBoard(); });
    return model;
}

SimGpio simGpio(sandboxModel);
SimI2c simI2c(sandboxModel);
PoeNodeDevice poeNodes[kPoeNodes] = {{sandboxModel, 0}, {sandboxModel, 1}};
sim::SimInstaller installer([] {
    for (int n = 0; n < kPoeNodes; ++n)
        sandboxI2c().addDevice(kPoeBus, kPoeAddresses[n], &poeNodes[n]);
    setGpio(&simGpio);
    setI2c(&simI2c);
});

} // namespace

SimI2c& sandboxI2c() { return simI2c; }
} // namespace tvswitch::board
