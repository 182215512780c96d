// The event engine's cycles as the main loop calls them (main thread). The fast cycle walks the
// event triggers, logs each state change once and hands it to the trigger's receivers, then
// runs the LED update, publishes to the management segment and counts the progress countdown.
// Evaluated so far: copper links (kind 0), temperature (2), wrong PROFINET neighbour (6), the
// SD card (8), the supply levels (12, 13) and the removal of every kind. The base-MAC check and the slow cycle have nothing to do yet.
#pragma once

#include <functional>

struct ApplicationState;

// The supply readings of a cycle, replaceable for tests: the input "VDC1"/"VDC2" (0/1) and, on
// hardware type 14, the voltage in mV (65535 when unreadable).
struct EngineInputs {
    std::function<int(int supply)> supplyInput;
    std::function<unsigned(int supply)> supplyVoltage;
};
EngineInputs& engineInputs();
void resetEngineInputs();

inline constexpr int kWarmUpCycles = 50;

void handleFastEvents(ApplicationState& state);
void handleSlowEvents(ApplicationState& state);
void checkBaseMacInFdb(ApplicationState& state);
// One walk over the triggers (after the warm-up) with the cycle's bookkeeping. Result: 0.
int evaluateEventTriggers(ApplicationState& state);
