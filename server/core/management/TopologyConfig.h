// The topologyConfig object: LLDP on or off and its transmit interval, with the neighbours
// the PROFINET daemon's LLDP agent found. Main thread only.
#pragma once

#include <jansson.h>

struct ApplicationState;
struct zulPnMgmtConfig;

int startupTopologyConfig(ApplicationState& state, int row);
int setTopologyConfigProtocol(json_t* value, ApplicationState& state, int row);
int readTopologyProtocolConfiguration(ApplicationState& state, int row);
int decodeTopologyConfig(ApplicationState& state, json_t* value);
// form 1: reply with the neighbours; 0: file form.
json_t* encodeTopologyConfig(ApplicationState& state, int form);
int freeTopologyConfig(ApplicationState& state);
// LLDP stays on while PROFINET is on; publishes the settings. Result: 0.
int configureTopologyConfigProtocol(ApplicationState& state);
// The neighbour records of the segment into the state's port records.
void readTopologyNeighbours(ApplicationState& state, zulPnMgmtConfig* record);
