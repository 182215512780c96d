// The event engine's cycles as the main loop calls them. The fast cycle runs the LED update,
// publishes the server's changes to the management segment and then counts the progress
// countdown; the base-MAC check and the slow cycle have nothing to do yet.
#pragma once

struct ApplicationState;

void handleFastEvents(ApplicationState& state);
void handleSlowEvents(ApplicationState& state);
void checkBaseMacInFdb(ApplicationState& state);
