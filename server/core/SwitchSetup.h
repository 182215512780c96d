// Switch set-up at start: port start values, the CPU port, static forwarding entries, the
// CPU-port frame filters, port LED modes and the bring-up of copper ports; the device's own
// MAC entry; and the three diagnostic dumps of the show commands.
#pragma once

#include "qdDrv.h"

#include <jansson.h>

#include <cstdint>

struct ApplicationState;

// The server's DSDT device object, filled by the driver start.
QdDev& switchDevice();
// UMSD device number: the device's multi-chip address.
uint8_t switchDeviceNumber();

int initPortConfig(ApplicationState& state);
// CPU port queues, scheduling, flow control and egress flooding. Result: 0, or -1 after
// event 2183 (start-up must end then).
int initCpuPort();
int addCpuPortFdbEntries(int state);
int initSwitchRegisters(ApplicationState& state, int entryState);
void setPortLedModes();
int writeMacToFdb(const uint8_t* address, uint32_t portVector, int prioritySelector, int replace, int entryState);
int deleteMacFromFdb(const uint8_t* address);
int baseMacInFdb(int entryState, int add);

// Output file of the dumps.
inline constexpr const char* kShowOutputFile = "/tmp/showSwitchConfigOutput";
void printShowOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
json_t* showSwitchConfiguration(json_t* value, ApplicationState& state);
json_t* showVlanConfiguration(json_t* value, ApplicationState& state);
json_t* showFdbContents(json_t* value, ApplicationState& state);
