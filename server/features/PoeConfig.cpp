// The poeConfig object: port enable and priority and the SNMP flag into the PoE segment, the
// daemon's status out of it. A request for a port no published record carries, or a priority
// the daemon would not take, is refused whole.
#include "ApplicationState.h"
#include "PoeObjects.h"
#include "PoeObjectsInternal.h"
#include "tvSwitch/poeTables.h"

namespace {

// Turns a poeConfig request into edits of the state's copy of the PoE segment, and that copy back
// into JSON. Requests and the start-up file both end in decodePoeConfig, which edits the addressed
// records and writes once at the end, so a refusal part way leaves the segment untouched. Decode
// and encode share the one copy, and both refresh it first.
constexpr json_int_t kHighestPriority = 3;

using tvswitch::poeClassNames;
using tvswitch::poeDetectionNames;
using tvswitch::poeNameOf;
using tvswitch::poeStatusNames;

json_t* portObject(const PoePortRecord& record)
{
    // The casts give json_pack the plain int its i format reads from the argument list. Class
    // power is scaled by 1000 here: assigned class 8 yields 40 and is shown as 40000.
    return json_pack("{s:i,s:s,s:b,s:s,s:s,s:s,s:i,s:i,s:i,s:i,s:i}", "portNumber", record.physicalPort, "status",
                     poeNameOf(poeStatusNames, record.status), "isActive", record.enabled != 0, "detectionState",
                     poeNameOf(poeDetectionNames, record.detection), "requestedClass",
                     poeNameOf(poeClassNames, record.requestedClass), "assignedClass",
                     poeNameOf(poeClassNames, record.assignedClass), "current", static_cast<int>(record.currentMa),
                     "voltage", static_cast<int>(record.voltageMv), "power", static_cast<int>(record.powerMw),
                     "reservedPower", tvswitch::poeClassPowerOf(record.assignedClass) * 1000, "priority",
                     static_cast<int>(record.priority));
}

} // namespace

int startupPoeConfig(ApplicationState& state, int row)
{
    return poeobjects::startup(state, row, state.poe.configDocument, "PoeConfig", decodePoeConfig);
}

int setPoeConfig(json_t* value, ApplicationState& state, int)
{
    return decodePoeConfig(state, value);
}

int getPoeConfig(ApplicationState&, int)
{
    // Nothing to fetch here, since encodePoeConfig reads the segment itself.
    return 0;
}

int decodePoeConfig(ApplicationState& state, json_t* value)
{
    if (!poeobjects::refresh(state))
        return -1;
    PoeInterface& copy = state.poe.copy;
    json_int_t maxPower = 0;
    int enableSnmp = 0;
    json_t* ports = nullptr;
    // All three keys must be there with the right type; ports is borrowed from value and needs no
    // release. With no published port there is no record to edit.
    if (value == nullptr
        || json_unpack(value, "{s:I, s:b, s:o}", "maxPower", &maxPower, "enableSnmp", &enableSnmp, "ports", &ports) != 0
        || !json_is_array(ports) || copy.portCount == 0)
        return -1;
    copy.enableSnmp = enableSnmp ? 1 : 0;
    size_t i;
    json_t* element;
    json_array_foreach(ports, i, element) {
        json_int_t portNumber = 0, priority = 0;
        int isActive = 0;
        int record = -1;
        // The lookup runs only after a successful unpack. Priority is checked while still 64 bits
        // wide, because -1 cast to uint32_t would become 4294967295.
        if (json_unpack(element, "{s:I, s:b, s:I}", "portNumber", &portNumber, "isActive", &isActive, "priority",
                        &priority) != 0
            || (record = poeRecordOf(copy, portNumber)) < 0 || priority < 0 || priority > kHighestPriority) {
            // Earlier elements may already have changed the copy; reading the segment again drops
            // those edits.
            poeobjects::refresh(state);
            return -1;
        }
        copy.ports[record].enabled = isActive ? 1 : 0;
        copy.ports[record].priority = static_cast<uint32_t>(priority);
    }
    return poeShm().writePoeConfigShm(copy) == 1 ? 0 : -1;
}

json_t* encodePoeConfig(ApplicationState& state, int)
{
    poeobjects::refresh(state);
    const PoeInterface& copy = state.poe.copy;
    JsonPtr ports(poeobjects::encodedPorts(copy, portObject));
    JsonPtr chips(json_array());
    if (!ports || !chips)
        return nullptr;
    if (json_array_append_new(chips.get(), json_pack("{s:f,s:i}", "temperature", copy.chipTemperature, "firmware",
                                                     static_cast<int>(copy.firmwareVersion)))
        != 0)
        return nullptr;
    // The O format takes a reference of its own, so chips and ports may release theirs on return.
    return json_pack("{s:i,s:i,s:i,s:b,s:b,s:O,s:O}", "maxPower", static_cast<int>(copy.budgetMw), "reservedPower",
                     static_cast<int>(copy.reservedMw), "totalPower", static_cast<int>(copy.consumedMw), "fanActive",
                     copy.fanActive != 0, "enableSnmp", copy.enableSnmp != 0, "chips", chips.get(), "ports",
                     ports.get());
}

int freePoeConfig(ApplicationState& state)
{
    state.poe.configDocument.reset();
    return 0;
}
