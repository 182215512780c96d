// The event engine's cycles: only what exists so far runs in them.
#include "EventEngine.h"

#include "Leds.h"
#include "ManagementShm.h"
#include "Progress.h"

void handleFastEvents(ApplicationState& state)
{
    leds().updateLeds();
    writeManagementShm(state);
    progressCountdownStep(state);
}

void handleSlowEvents(ApplicationState&) {}

void checkBaseMacInFdb(ApplicationState&) {}
