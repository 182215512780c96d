// The server's side of the SNMP segment: the device strings written once at start and the
// agent extension's reset requests served once per main-loop pass.
#pragma once

struct ApplicationState;

// Device type, serial number, hardware and software version and the external port count.
void writeSnmpDeviceInfo();
// Serves the request bits the agent extension set.
void serveSnmpResetRequests(ApplicationState& state);
