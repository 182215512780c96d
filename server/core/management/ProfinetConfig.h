// The profinetConfig object: PROFINET on or off, the station name and the per-port DCP
// switches, with the read-only AR and controller information. Main thread only.
#pragma once

#include <jansson.h>

struct ApplicationState;

int startupProfinetConfig(ApplicationState& state, int row);
int setProfinetConfig(json_t* value, ApplicationState& state, int row);
int getProfinetConfig(ApplicationState& state, int row);
// Strict decode of the forms a, b and c; the state changes only when the whole value is valid.
int decodeProfinetConfig(ApplicationState& state, json_t* value);
json_t* encodeProfinetConfig(ApplicationState& state, int form);
int freeProfinetConfig(ApplicationState& state);
// Publishes the settings, forces LLDP and ping answers on with PROFINET, sets the DCP
// forwarding entries. Result: 0.
int configureProfinetProtocol(ApplicationState& state);
