// The radiusConfig object: one RADIUS server for port-based 802.1X, handed to the 802.1X daemon
// with its six requests (add and delete the server, system authentication on and off, port
// control set and removed per external port). A refused request fails the set. Main thread only.
#pragma once

#include <jansson.h>

struct ApplicationState;

// Loads, decodes and applies the stored object. A refused request is logged and start-up goes
// on. Result: 0, or -1 when the file cannot be loaded or decoded.
int startupRadiusConfig(ApplicationState& state, int row);
// Decodes the request and applies it; the settings stay as they were when the daemon refused a
// request. Result: 0 or -1.
int setRadiusConfig(json_t* value, ApplicationState& state, int row);
int getRadiusConfig(ApplicationState& state, int row);
// {"radius_enable": boolean (an integer in older files), "radius_ip", "radius_port",
// "radius_key", "radius_max_retries", "radius_timeout", "radius_switchports"}; not strict.
// Result: 0, or -1 (event 35069) with nothing changed.
int decodeRadiusConfig(ApplicationState& state, json_t* value);
json_t* encodeRadiusConfig(ApplicationState& state, int form);
int freeRadiusConfig(ApplicationState& state);
