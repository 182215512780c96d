// Production defaults of the management actions: the server's own rows, commands, switch
// device and flag files.
#include "ManagementActions.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "ConfigTable.h"
#include "EventLog.h"
#include "Json.h"
#include "ServerPaths.h"
#include "SwitchDevice.h"
#include "Temperature.h"

#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/frameFilters.h"
#include "tvSwitch/services.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// An unknown name returns without a message, so a misspelt row shows only as a setting that never
// reaches the configuration folder.
void storeRowDefault(ApplicationState& state, const char* name)
{
    int row = objectRowNamed(name);
    if (row < 0)
        return;
    JsonPtr value(configObjects()[static_cast<size_t>(row)].encode(state, 0));
    if (value)
        saveConfigurationToJsonFile(state, value.get(), row, kFolderConfig);
}

// Feeds the row's encoding of the current state back into its own set operation, so a caller must
// change the state before it calls this.
void applyRowDefault(ApplicationState& state, const char* name)
{
    int row = objectRowNamed(name);
    if (row < 0)
        return;
    const ConfigObject& object = configObjects()[static_cast<size_t>(row)];
    if (JsonPtr value(object.encode(state, 0)); value)
        object.set(value.get(), state, row);
}

void runCommandDefault(ApplicationState& state, const char* name)
{
    // The handler gets null as its first argument, and the temporary JsonPtr releases the result
    // at the end of the statement.
    if (const Command* command = commandNamed(name))
        JsonPtr(command->handler(nullptr, state));
}

// Below the server path root, so a unit test or fuzz run never changes the host's setting.
int writeIcmpDefault(const char* value)
{
    int fd = ::open(serverPath("/proc/sys/net/ipv4/icmp_echo_ignore_all").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t length = std::strlen(value);
    // A short write counts as a failure. The close comes first in the result's condition, so the
    // descriptor is closed whether or not the write succeeded.
    bool ok = ::write(fd, value, length) == static_cast<ssize_t>(length);
    return ::close(fd) == 0 && ok ? 0 : -1;
}

ManagementActions defaults()
{
    ManagementActions actions;
    actions.storeRow = storeRowDefault;
    actions.applyRow = applyRowDefault;
    actions.runCommand = runCommandDefault;
    actions.stationNameFilter = [](const std::string& name) {
        enablePnStationNameFilter(&switchDevice(), name.data(), static_cast<int>(name.size()));
    };
    actions.writeMacToFdb = [](const uint8_t (&mac)[6], unsigned mask) { writeMacToFdb(mac, mask, 0, 1, 15); };
    actions.deleteMacFromFdb = [](const uint8_t (&mac)[6]) { deleteMacFromFdb(mac); };
    actions.configuredByProfinet = [] { return getConfiguredByProfinet(); };
    actions.setConfiguredBy = [](bool profinet) {
        profinet ? setConfiguredByProfinet() : setConfiguredByWebinterface();
    };
    actions.signalPeer = [](pid_t pid) { ::kill(pid, SIGUSR2); };
    actions.readTemperature = [] { return getTemperature(deviceInfo.tempSensorFile); };
    actions.exitProgram = [](int status) { std::exit(status); };
    actions.writeIcmpEchoIgnoreAll = writeIcmpDefault;
    // These two call runCommandDefault directly, so a test that replaces runCommand does not
    // record them.
    actions.resetShieldingCurrentAlarm = [](ApplicationState& state) { runCommandDefault(state, "resetShieldingCurrent"); };
    actions.resetAllPortCounters = [](ApplicationState& state) {
        runCommandDefault(state, "portStatisticsResetAllCounters");
    };
    return actions;
}

} // namespace

ManagementActions& managementActions()
{
    static ManagementActions actions = defaults();
    return actions;
}

void resetManagementActions()
{
    // Assigns into the one static object, so references handed out earlier stay valid and see the
    // defaults again.
    managementActions() = defaults();
}

bool isPnDeviceProcess(pid_t pid)
{
    // Zero and negative values name process groups for kill, so they must not pass as a process.
    if (pid <= 0)
        return false;
    // The file ends with a newline, which getline strips before the comparison; for a process that
    // is gone the open fails and the result is false.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(comm, name) && name == "pn-device";
}
