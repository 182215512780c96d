// The configuration server's side of the PoE segment: its one handle, and the objects
// poeConfig (row 18: port enable, priority, the SNMP flag; the daemon's status) and
// poeGuardConfig (row 19: the port guards). Settings go into the segment with its change flag;
// everything shown comes from it. A port is addressed by a record the daemon has published;
// before it has published any, a set fails and start-up writes nothing. Main thread.
#pragma once

#include "PoeShm.h"

#include <jansson.h>

struct ApplicationState;

// The server's one handle of the PoE segment.
PoeShm& poeShm();

// The record among the daemon's published ones (the first portCount) whose physicalPort is
// portNumber. Result: its index, or -1 (also for a number outside 0..255).
int poeRecordOf(const PoeInterface& copy, json_int_t portNumber);

// Slots of poeConfig. decode: 0, or -1 with nothing written.
int startupPoeConfig(ApplicationState& state, int row);
int setPoeConfig(json_t* value, ApplicationState& state, int row);
int getPoeConfig(ApplicationState& state, int row);
int decodePoeConfig(ApplicationState& state, json_t* value);
json_t* encodePoeConfig(ApplicationState& state, int form);
int freePoeConfig(ApplicationState& state);

// Slots of poeGuardConfig. decode: 0, or -1 with nothing written (the two address refusals
// also put their key into the reply header).
int startupPoeGuardConfig(ApplicationState& state, int row);
int setPoeGuardConfig(json_t* value, ApplicationState& state, int row);
int getPoeGuardConfig(ApplicationState& state, int row);
int decodePoeGuardConfig(ApplicationState& state, json_t* value);
json_t* encodePoeGuardConfig(ApplicationState& state, int form);
int freePoeGuardConfig(ApplicationState& state);
