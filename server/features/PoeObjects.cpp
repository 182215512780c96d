// The server's PoE handle and what poeConfig and poeGuardConfig share: the record lookup,
// the start-up of their files and the encoded names of the codes.
#include "PoeObjects.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "EventLog.h"
#include "Format.h"
#include "PoeObjectsInternal.h"
#include "Startup.h"

#include <unistd.h>

#include <algorithm>

PoeShm& poeShm()
{
    static PoeShm handle(serverFileLogger());
    return handle;
}

int poeRecordOf(const PoeInterface& copy, json_int_t portNumber)
{
    if (portNumber < 0 || portNumber > 255)
        return -1;
    const int published = std::min<int>(copy.portCount, kPoePortRecords);
    for (int i = 0; i < published; ++i)
        if (copy.ports[i].physicalPort == portNumber)
            return i;
    return -1;
}

namespace poeobjects {

bool refresh(ApplicationState& state)
{
    return poeShm().readPoeShm(state.poe.copy) == 1;
}

namespace {

constexpr int kEncodedPorts = 4;

int encodedRecordOf(const PoeInterface& copy, int portNumber)
{
    for (int i = 0; i < kPoePortRecords; ++i)
        if (copy.ports[i].physicalPort == portNumber)
            return i;
    return 0;
}

} // namespace

json_t* encodedPorts(const PoeInterface& copy, json_t* (*portObject)(const PoePortRecord& record))
{
    JsonPtr ports(json_array());
    if (!ports)
        return nullptr;
    for (int number = 1; number <= kEncodedPorts; ++number)
        if (json_array_append_new(ports.get(), portObject(copy.ports[encodedRecordOf(copy, number)])) != 0)
            return nullptr;
    return ports.release();
}

int startup(ApplicationState& state, int row, JsonDocument& document, const char* name,
            int (*decode)(ApplicationState&, json_t*))
{
    const std::string path = configFilePath(kFolderConfig, row);
    if (::access(path.c_str(), F_OK) != 0 && osCopyFile(configFilePath(kFolderFactory, row), path) != 0)
        return -1;
    json_error_t error;
    document.reset(json_load_file(path.c_str(), 0, &error));
    if (!document) {
        printConsole(3, "%s\n", formatText("Opening %s, Error: %s!", name, error.text).c_str());
        return -1;
    }
    // Until the daemon has published its ports there is no record to address: the daemon
    // keeps its own stored settings.
    if (!refresh(state) || state.poe.copy.portCount == 0) {
        printConsole(5, "%s: no PoE ports published yet, settings left to the PoE controller\n", name);
        return 0;
    }
    return decode(state, document.get());
}

} // namespace poeobjects
