// The systemOverview view: the event engine's alarm state and thresholds, the public log's
// line count and one object per front port with link, neighbour, load, counters and alarms.
#include "SystemViews.h"

#include "ApplicationState.h"
#include "ConfigTable.h"
#include "EventLog.h"
#include "JsonFields.h"

#include "tvSwitch/deviceInfo.h"

#include <algorithm>

namespace {

// Builds one JSON object from the application state, the device record and the log's line count.
// getSystemOverview first brings the topology and the port statistics in the shared state up to
// date; encodeSystemOverview then only reads that state, so the get has to run before the encode
// for fresh values. The builder walks the record's port list and has portJson make one element per
// accepted port. A failed step is logged and gives nullptr, so a caller gets a whole object or
// none.
constexpr const char* kEncode = "encodeSystemOverview()";

// Each failure carries the same reference, so only the code tells the step: 32034 creating the
// array, 32029 packing, 32035 appending.
void packFailed(int code, const char* message)
{
    writeEventLog(3, kLogPrivate, code, message, kEncode);
}

// port indexes the arrays of both state and record without a check here, so the caller must have
// limited it to 0 to kSwitchPorts - 1. The number shown to the client is the mapped one, not this
// index.
json_t* portJson(const ApplicationState& state, const DeviceInfoStruct& record, int port)
{
    const PortSettings& settings = state.port.ports[port];
    const PortCounters& c = state.features.counters[port];
    // These values come in pairs and the view shows only the larger: {12, 40} is reported as 40.
    auto larger = [](const int (&pair)[2]) { return std::max(pair[0], pair[1]); };
    JsonFields fields;
    fields.integer("portNumber", record.portMapping[port])
        .integer("portStatus", settings.portStatus)
        .boolean("portUp", settings.portUp != 0)
        .integer("portEvent", state.events.portEvent[port])
        .text("portNeighbourIp", state.topology.ports[port].neighbourIp)
        .boolean("portNeighbourWrong", state.portStatus.portNeighbourWrong[port] != 0)
        .integer("portNetloadAlarmVal", state.events.portNetloadAlarmVal[port])
        .integer("portNetloadMaxVal", larger(c.netloadMax))
        .integer("portNetloadCurVal", larger(state.portStatus.load[port]))
        .integer("portNetloadMaxValMs", larger(c.netloadMaxMs))
        .integer("portNetloadCurValMs", larger(c.netloadCurMs))
        .integer("portDiscards", static_cast<json_int_t>(c.discards))
        .integer("portCurDiscards", static_cast<json_int_t>(c.curDiscards))
        .integer("portCrcError", static_cast<json_int_t>(c.crcErrors))
        .integer("portCurCrcErrors", static_cast<json_int_t>(c.curCrcErrors))
        .boolean("netloadAlarmRaised", c.netloadAlarm != 0)
        .boolean("discardAlarmRaised", c.discardAlarm != 0)
        .boolean("errorAlarmRaised", c.errorAlarm != 0)
        .boolean("portStateAlarmRaised", c.portStateAlarm != 0)
        .boolean("neighbourAlarmRaised", c.neighbourAlarm != 0);
    return fields.release();
}

} // namespace

json_t* systemOverviewJson(const ApplicationState& state, const DeviceInfoStruct& record, int logLines)
{
    // Owns the array and the elements appended so far, so the early returns below free them.
    JsonPtr ports(json_array());
    if (!ports) {
        packFailed(32034, "Error creating JSON-Array!");
        return nullptr;
    }
    // Keeps i inside the port arrays whatever the record says. A negative maxPortIndex means no
    // turn of the loop and an empty ports array.
    int highest = std::min<int>(record.maxPortIndex, kSwitchPorts - 1);
    for (int i = 0; i <= highest && i <= record.numberOfExternalPorts; ++i) {
        int port = record.portIndex[i];
        // The range test must stand first, because portType is indexed with the same value.
        if (port < 0 || port >= kSwitchPorts || record.portType[port] == kNoPortType
            || record.portType[port] == kCpuPortType)
            continue;
        json_t* element = portJson(state, record, port);
        if (!element) {
            packFailed(32029, "Error packing data to JSON!");
            return nullptr;
        }
        // The call takes over the element even when it fails, so freeing it here would release it
        // twice.
        if (json_array_append_new(ports.get(), element) != 0) {
            packFailed(32035, "Error appending JSON-Array!");
            return nullptr;
        }
    }
    const EventCycleData& events = state.events;
    JsonFields fields;
    // The array changes owner in the last call of this chain; ports is empty afterwards.
    fields.integer("relayActive", events.relayActive)
        .integer("syslogMessageCnt", logLines)
        .integer("alarmStatus", events.alarmStatus)
        .integer("shldCurPeakAlmVal", events.shldCurPeakAlmVal)
        .integer("shldCurRmsAlmVal", events.shldCurRmsAlmVal)
        .integer("shldCurPeakCurVal", state.board.shieldingPeak)
        .integer("shldCurRmsCurVal", state.board.shieldingRms)
        .integer("shldCurPeakMax", events.shldCurPeakMax)
        .integer("shldCurRmsMaxVal", events.shldCurRmsMaxVal)
        .add("ports", ports.release());
    json_t* value = fields.release();
    if (!value)
        packFailed(32029, "Error packing data to JSON!");
    return value;
}

int getSystemOverview(ApplicationState& state, int)
{
    runGetSlot(state, "getTopologyConfig");
    runGetSlot(state, "getPortStatistics");
    return 0;
}

// Refreshes nothing itself apart from the line count, which is read at the moment of the call.
json_t* encodeSystemOverview(ApplicationState& state, int)
{
    return systemOverviewJson(state, deviceInfo, publicLogLineCount());
}
