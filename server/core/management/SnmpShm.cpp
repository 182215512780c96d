// The SNMP segment's device strings and the agent extension's reset requests.
#include "SnmpShm.h"

#include "ApplicationState.h"

void writeSnmpDeviceInfo() {}

void serveSnmpResetRequests(ApplicationState& /*state*/) {}
