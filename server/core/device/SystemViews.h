// Three read-only views of the device for the web front end: deviceInformation (what the
// device is and has), systemInformation (identity, time, addresses and which functions are
// on) and systemOverview (live state of the device and of every front port). They read the
// application state and the device information record; a source object whose get slot fails,
// a stub among them, gives 3 where its value belongs, never a failed view. Main thread only.
#pragma once

#include <jansson.h>

#include <functional>
#include <string>

struct ApplicationState;
struct DeviceInfoStruct;

// Port types of the port settings: copper, fibre (SFP cages included) and fibre with a
// FiberView register; 6 is the CPU port, -1 no port.
constexpr bool isCopperType(int type) { return type == 0 || type == 1 || type == 7 || type == 8; }
constexpr bool isFibreType(int type) { return (type >= 2 && type <= 5) || type == 9; }
constexpr bool isFiberViewType(int type) { return type == 2 || type == 3; }

// Whether the GPIO line map has a line of this logical name.
using LineTest = std::function<bool(const std::string& name)>;

// The views over an explicit record and line map. Result: a new object, or nullptr after
// the view's packing event.
json_t* deviceInformationJson(ApplicationState& state, const DeviceInfoStruct& record, const LineTest& hasLine);
json_t* systemInformationJson(const ApplicationState& state, const DeviceInfoStruct& record);
json_t* systemOverviewJson(const ApplicationState& state, const DeviceInfoStruct& record, int logLines);

// Rows of the object table over the process's record and line map; get slots give 0.
json_t* encodeDeviceInformation(ApplicationState& state, int form);
// Runs the other objects' get slots (by request name) and gathers the summary.
int getSystemInformation(ApplicationState& state, int row);
json_t* encodeSystemInformation(ApplicationState& state, int form);
// Runs the topology and port-statistics get slots; their results are not looked at.
int getSystemOverview(ApplicationState& state, int row);
json_t* encodeSystemOverview(ApplicationState& state, int form);
