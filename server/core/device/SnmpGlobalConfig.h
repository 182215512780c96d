// The second generation of SNMP objects: snmpGlobalConfig (snmpV1V2c, snmpV3, snmpMaxIndex)
// and the list snmpListenerConfig of communities (version 0) and SNMPv3 users, with the command
// removeSnmpListenerConfig. Each set rewrites the agent's file and the createUser lines of its
// persistent file and reloads the agent. Main thread only.
#pragma once

#include <jansson.h>

struct ApplicationState;

int startupSnmpGlobalConfig(ApplicationState& state, int row);
int setSnmpGlobalConfig(json_t* value, ApplicationState& state, int row);
int getSnmpGlobalConfig(ApplicationState& state, int row);
// {"snmpV1V2c": boolean, "snmpV3": boolean, "snmpMaxIndex": integer}. Result: 0, or -1 (23031).
int decodeSnmpGlobalConfig(ApplicationState& state, json_t* value);
json_t* encodeSnmpGlobalConfig(ApplicationState& state, int form);
int freeSnmpGlobalConfig(ApplicationState& state);

int startupSnmpListenerConfig(ApplicationState& state, int row);
int setSnmpListenerConfig(json_t* value, ApplicationState& state, int row);
int getSnmpListenerConfig(ApplicationState& state, int row);
// An array of listeners (eleven keys), added or updated by number; an SNMPv3 user's security
// level, protocols and pass phrases are checked (keys 23260..23264 in the reply header); all
// elements or none. Result: 0 or -1.
int decodeSnmpListenerConfig(ApplicationState& state, json_t* value);
json_t* encodeSnmpV1toV3Object(ApplicationState& state, int form);
int freeSnmpListenerConfig(ApplicationState& state);

// [numbers]: removes those listeners. Result: an empty object, or nullptr.
json_t* removeSnmpListenerConfig(json_t* value, ApplicationState& state);
