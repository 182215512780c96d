// Switch set-up at start: port start values, the CPU port, static forwarding entries, the
// CPU-port frame filters, port LED modes and the bring-up of copper ports; and the three
// diagnostic dumps of the show commands. Main thread only.
#pragma once

#include "SwitchDevice.h"

#include <jansson.h>

#include <cstdint>

struct ApplicationState;

int initPortConfig(ApplicationState& state);
// CPU port queues, scheduling, flow control and egress flooding. Result: 0, or -1 after
// event 2183 (start-up must end then).
int initCpuPort();
int addCpuPortFdbEntries(int state);
int initSwitchRegisters(ApplicationState& state, int entryState);
void setPortLedModes();

// Output file of the dumps.
inline constexpr const char* kShowOutputFile = "/tmp/showSwitchConfigOutput";
void printShowOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
json_t* showSwitchConfiguration(json_t* value, ApplicationState& state);
json_t* showVlanConfiguration(json_t* value, ApplicationState& state);
json_t* showFdbContents(json_t* value, ApplicationState& state);
