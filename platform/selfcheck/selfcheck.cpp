// tv-selfcheck: reads both identity records, writes a journal entry and reads a unit's state
// over the system bus, one status line per step ending in okay or error. Exit 0 when all pass.
// Meant for a sandbox on a simulated board (scripts/run-switch); not a deliverable.
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/profinetInfo.h"
#include "tvSwitch/services.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
// The unit read in the last step, and its object-path form.
constexpr const char* kUnit = "lighttpd.service";
// systemd escapes characters that are not allowed in D-Bus object paths as an underscore and their
// hex code, here "." as "_2e". Change it together with kUnit.
constexpr const char* kUnitPath = "lighttpd_2eservice";
// Indexed by the result of sdbusGetServiceStatus(), so the order matters: 2 prints "active". The
// range check in unitState() must follow the length.
constexpr const char* kStates[] = {"failed", "activating", "active", "deactivating", "inactive"};

bool colour = false;

// Hands ok back so that a step can print its line and return its result in one statement.
bool status(const char* step, bool ok, const std::string& detail)
{
    const char* on = colour ? (ok ? "\033[32m" : "\033[31m") : "";
    const char* off = colour ? "\033[0m" : "";
    std::printf("%-24s %s %s%s%s\n", step, detail.c_str(), on, ok ? "okay" : "error", off);
    return ok;
}

void value(const char* key, const std::string& text) { std::printf("    %s=%s\n", key, text.c_str()); }
void value(const char* key, long number) { value(key, std::to_string(number)); }

bool deviceInformation()
{
    // Static storage starts zeroed, so fields the call does not fill read as zero or empty.
    static DeviceInfoStruct info;
    if (getDeviceInfoStruct(&info) != 0)
        return status("device information", false, "getDeviceInfoStruct() failed");
    status("device information", true, "\"" + std::string(info.deviceName) + "\"");
    value("hwType", info.eepromData.hwType);
    value("hwVersion", info.eepromData.hwVersion);
    value("macAddress", info.eepromData.macAddress);
    value("serialNumber", info.eepromData.serialNumber);
    value("bootImage", info.eepromData.bootImage);
    value("bootCount", info.eepromData.bootCount);
    value("foType", info.eepromData.foType);
    value("eepromFile", info.eepromData.eepromFile);
    value("hardwareVersion", info.hardwareVersion);
    value("dapId", info.dapId);
    value("cpuPort", info.cpuPort);
    value("maxPortIndex", info.maxPortIndex);
    value("numberOfExternalPorts", info.numberOfExternalPorts);
    value("moduleType", info.moduleType);
    value("cpuType", info.cpuType);
    value("tempSensorFile", info.tempSensorFile);
    return true;
}

bool profinetIdentity()
{
    static ProfinetInfoStruct pn;
    if (getProfinetInfoStruct(&pn) != 0)
        return status("PROFINET identity", false, "getProfinetInfoStruct() failed");
    int rows = 0;
    // The first row with a zero dataDirection ends the table: if rows 0 to 2 are set and row 3 is
    // zero, the count is 3. The bound is tested first so that a full table is not read past its
    // end.
    while (rows < kBusappModConfigRows && pn.busappModConfig[rows].dataDirection != 0)
        ++rows;
    status("PROFINET identity", true, "dapId " + std::to_string(pn.dapId) + ", " + std::to_string(rows) + " module rows");
    value("dapNumber", pn.dapNumber);
    value("moduleRows", rows);
    value("orderId", pn.orderId);
    return true;
}

bool journalEntry()
{
    struct stat st;
    // The step's result rests on the socket being there; the print call returns nothing that is
    // checked here.
    bool journal = stat(kJournalSocket, &st) == 0 && S_ISSOCK(st.st_mode);
    tvSwitch_journal_print(6, "selfcheck(): journal entry from pid %d\n", static_cast<int>(getpid()));
    return status("journal entry", journal, journal ? "written to the journal" : "no journal, written to standard error");
}

bool unitState()
{
    int state = sdbusGetServiceStatus(kUnitPath);
    // Only an unreadable state fails the step. A unit in state 0, "failed", was read and therefore
    // passes.
    if (state < 0 || state > 4)
        return status("unit state", false, std::string(kUnit) + " unreadable");
    return status("unit state", true, std::string(kUnit) + " " + kStates[state]);
}

} // namespace

int main(int argc, char** argv)
{
    // Escape codes go only to a terminal, and --plain is recognised only as the first argument.
    colour = isatty(STDOUT_FILENO) && !(argc > 1 && std::strcmp(argv[1], "--plain") == 0);
    bool ok = deviceInformation();
    // The call stands left of && so that the step runs even when an earlier one failed.
    ok = profinetIdentity() && ok;
    // Standard output is buffered when piped, so it is flushed before the journal step, which may
    // write to standard error, to keep the order.
    std::fflush(stdout);
    ok = journalEntry() && ok;
    ok = unitState() && ok;
    return ok ? 0 : 1;
}
