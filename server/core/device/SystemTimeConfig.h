// The systemTimeConfig object: the clock set by hand or by the system's SNTP client, the time
// zone from a UTC offset, through timedatectl (argument vectors) and timesyncd's configuration
// file. Its get slot reports uptime and local time. Main thread only.
#pragma once

#include <jansson.h>

struct ApplicationState;

// Rows of the object table; each 0 or -1 (encode: a new value or nullptr). A refused request
// (event 8031, 8083, 8084, 8098 or 8099) changes nothing and runs no command.
int startupSystemTimeConfig(ApplicationState& state, int row);
int setSystemTimeConfig(json_t* request, ApplicationState& state, int row);
int getSystemTimeConfig(ApplicationState& state, int row);
int decodeSystemTimeConfig(ApplicationState& state, json_t* value);
json_t* encodeSystemTimeConfig(ApplicationState& state, int form);
int freeSystemTimeConfig(ApplicationState& state);
