// The board's outputs at start: the LED and GPIO line tables of the hardware type, then the
// relays, SFP selects and LEDs in their start states. Start-up thread only, before any other
// server thread runs.
#pragma once

// Fills the LED and GPIO line tables from the device information and sets the initial outputs.
void initBoardOutputs();
// Relays on, SFP selects low with their speed LEDs on, the front-panel LEDs in their start
// states (priority 5).
void setInitialOutputs();
