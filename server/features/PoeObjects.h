// The configuration server's side of the PoE segment: its one handle, bound to the server's
// file logger and opened at start-up. Main thread.
#pragma once

#include "PoeShm.h"

// The server's one handle of the PoE segment.
PoeShm& poeShm();
