// What the two PoE objects share inside zulServerFeatures. Main thread.
#pragma once

#include "Json.h"
#include "PoeShm.h"

#include <jansson.h>

struct ApplicationState;

namespace poeobjects {

// Refreshes the state's copy of the segment. Result: false when there is no segment.
bool refresh(ApplicationState& state);
// The encode's array of port objects for port numbers 1 to 4, each made by portObject from the
// first of the four records that carries the number, else from record 0. Result: a new array
// or nullptr.
json_t* encodedPorts(const PoeInterface& copy, json_t* (*portObject)(const PoePortRecord& record));
// Start-up of a PoE object: copies a missing file from the factory folder, loads it into
// document and decodes it, unless the daemon has published no port yet (then nothing is
// written and the result is 0). Result: 0 or -1.
int startup(ApplicationState& state, int row, JsonDocument& document, const char* name,
            int (*decode)(ApplicationState&, json_t*));

} // namespace poeobjects
