// The DHCP address check of the IP configuration, run by the slow main-loop check.
#pragma once

struct ApplicationState;

void CheckDhcpIpAddress(ApplicationState& state);
