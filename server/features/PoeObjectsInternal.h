// What the two PoE objects share inside zulServerFeatures. Main thread.
#pragma once

#include "Json.h"
#include "PoeShm.h"

#include <jansson.h>

struct ApplicationState;

namespace poeobjects {

// Refreshes the state's copy of the segment. Result: false when there is no segment.
bool refresh(ApplicationState& state);
// The record the encode shows for a port number: the first of the four that carries it,
// else record 0.
int encodedRecordOf(const PoeInterface& copy, int portNumber);
// Start-up of a PoE object: copies a missing file from the factory folder, loads it into
// document and decodes it, unless the daemon has published no port yet (then nothing is
// written and the result is 0). Result: 0 or -1.
int startup(ApplicationState& state, int row, JsonDocument& document, const char* name,
            int (*decode)(ApplicationState&, json_t*));

} // namespace poeobjects
