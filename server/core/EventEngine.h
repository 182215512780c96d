// The event engine's cycles as the main loop calls them. The fast cycle runs the LED update
// and the progress countdown and ends by publishing the server's changes to the management
// segment; the base-MAC check and the slow cycle have nothing to do yet.
#pragma once

struct ApplicationState;

void handleFastEvents(ApplicationState& state);
void handleSlowEvents(ApplicationState& state);
void checkBaseMacInFdb(ApplicationState& state);
