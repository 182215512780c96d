// The ledConfig object: the identify request (ledState, ledTime, ledMode) that the PROFINET
// side or the web front end places, kept in memory only.
#pragma once

#include <jansson.h>

struct ApplicationState;

int startupLedConfig(ApplicationState& state, int row);
int setLedConfig(json_t* value, ApplicationState& state, int row);
int getLedConfig(ApplicationState& state, int row);
int decodeLedConfig(ApplicationState& state, json_t* value);
json_t* encodeLedConfig(ApplicationState& state, int form);
int freeLedConfig(ApplicationState& state);
