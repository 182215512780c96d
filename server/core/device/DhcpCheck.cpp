// DHCP address check; the address is taken over once the IP configuration exists.
#include "DhcpCheck.h"

void CheckDhcpIpAddress(ApplicationState&) {}
