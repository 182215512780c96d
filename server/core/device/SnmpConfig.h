// The first generation of SNMP objects: snmpConfig (snmpVersion, snmpMaxIndex) and the
// community list snmpListeners, with the command removeSnmpListeners. Each set rewrites the
// agent's file from the communities and reloads the agent. Main thread only.
#pragma once

#include <jansson.h>

struct ApplicationState;

int startupSnmpConfig(ApplicationState& state, int row);
int setSnmpConfig(json_t* value, ApplicationState& state, int row);
int getSnmpConfig(ApplicationState& state, int row);
// {"snmpVersion": integer, "snmpMaxIndex": integer}, not strict. Result: 0, or -1 (event 23031).
int decodeSnmpConfig(ApplicationState& state, json_t* value);
json_t* encodeSnmpConfig(ApplicationState& state, int form);
int freeSnmpConfig(ApplicationState& state);

int startupSnmpListeners(ApplicationState& state, int row);
int setSnmpListeners(json_t* value, ApplicationState& state, int row);
int getSnmpListeners(ApplicationState& state, int row);
// An array of {"listenerNumber", "password", "readAccess", "readWriteAccess", "entryActivated"},
// added or updated by number; all elements or none. Result: 0, or -1 (event 23031).
int decodeSnmpListeners(ApplicationState& state, json_t* value);
json_t* encodeSnmpObject(ApplicationState& state, int form);
int freeSnmpListeners(ApplicationState& state);

// [numbers]: removes those listeners. Result: an empty object, or nullptr.
json_t* removeSnmpListeners(json_t* value, ApplicationState& state);
