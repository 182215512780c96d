// The event engine's cycles as the main loop calls them (main thread). The fast cycle walks the
// event triggers, logs each state change once and hands it to the trigger's receivers, then
// runs the LED update, publishes to the management segment and counts the progress countdown.
// Evaluated so far: copper links (kind 0), temperature (2), wrong PROFINET neighbour (6), the
// SD card (8) and the removal of every kind. The base-MAC check and the slow cycle have nothing to do yet.
#pragma once

struct ApplicationState;

inline constexpr int kWarmUpCycles = 50;

void handleFastEvents(ApplicationState& state);
void handleSlowEvents(ApplicationState& state);
void checkBaseMacInFdb(ApplicationState& state);
// One walk over the triggers (after the warm-up) with the cycle's bookkeeping. Result: 0.
int evaluateEventTriggers(ApplicationState& state);
