// The server's side of the SNMP segment: the device strings written once at start, the IP
// texts, and the agent extension's reset requests served once per main-loop pass.
#pragma once

#include <string>

struct ApplicationState;
struct SnmpInterface;

// Device type, serial number, hardware and software version and the external port count.
void writeSnmpDeviceInfo();
// IP address, netmask and gateway texts, each cut to its field.
void writeSnmpIpSettings(const std::string& address, const std::string& netmask, const std::string& gateway);
// Board readings for the agent extension, each stored under the device-part mutex. A supply
// or relay number other than 1 or 2 stores nothing.
void writeSnmpTemperature(int degrees);
void writeSnmpSupplyState(int supply, int present);
void writeSnmpSupplyVoltage(int supply, int millivolts);
void writeSnmpRelayState(int relay, int lineValue);
void writeSnmpDoorContact(int open);
void writeSnmpShieldingCurrent(int rms, int rmsMaximum, int peak, int peakMaximum);
// Serves the request bits the agent extension set: bit 0 shielding maxima, bit 1 counters.
void serveSnmpResetRequests(ApplicationState& state);

// The record worked on: the segment as the start-up mapped it, or one a test installs;
// nullptr restores the mapping.
SnmpInterface* snmpRecord();
void useSnmpRecord(SnmpInterface* record);
