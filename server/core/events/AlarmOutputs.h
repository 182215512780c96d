// Alarm outputs: SNMP traps, e-mails and relays raised on events.
#pragma once

struct ApplicationState;

// The trap that announces a (re)started device.
void sendBootTrap(ApplicationState& state);
