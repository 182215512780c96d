// The basicSettings object: system name, location and contact person. Main thread only.
#pragma once

#include <jansson.h>

struct ApplicationState;

int startupBasicSettings(ApplicationState& state, int row);
int setBasicSettings(json_t* value, ApplicationState& state, int row);
int getBasicSettings(ApplicationState& state, int row);
int decodeBasicSettings(ApplicationState& state, json_t* value);
json_t* encodeBasicSettings(ApplicationState& state, int form);
int freeBasicSettings(ApplicationState& state);
