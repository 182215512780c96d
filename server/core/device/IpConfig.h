// The ipConfig object: DHCP or a static IPv4 address on "eth0". A set is applied by one
// setter thread at a time (its job slot), which runs the DHCP client or ifconfig and route as
// argument vectors and then moves the CPU-port frame filters. The object's operations, the
// dhcpUpdate command and the DHCP address check run on the main thread.
#pragma once

#include <jansson.h>

#include <string>

struct ApplicationState;
class JobSlot;

// The decoded settings a setter thread works on: its own copy, taken when it starts.
struct IpSettings {
    int useDhcp = 0;
    std::string ipAddress;
    std::string netmask;
    std::string gateway;
};

// Rows of the object table; each 0 or -1 (encode: a new value or nullptr).
int startupIpConfig(ApplicationState& state, int row);
// Refuses the whole request (state unchanged) on a malformed or invalid address, or while a
// setter still runs, with the KEY_ message in the reply header.
int setIpConfig(json_t* request, ApplicationState& state, int row);
// The addresses "eth0" has and the default route's gateway.
int getIpConfig(ApplicationState& state, int row);
// Not strict; addresses normalised, a static address must be a dotted quad. Nothing changes
// on failure.
int decodeIpConfig(ApplicationState& state, json_t* value);
json_t* encodeIpConfig(ApplicationState& state, int form);
int freeIpConfig(ApplicationState& state);

// Command dhcpUpdate: takes over the address the DHCP client has set, moving the ARP filter to it
// as the DHCP check does. Result: a new empty object.
json_t* dhcpUpdate(json_t* value, ApplicationState& state);

// The 25 s check with DHCP on: an address "eth0" got that the ARP filter does not pass yet
// moves the filter and is taken into the state; nothing while a setter runs. Result: 1 when
// nothing had to be done or the filter moved, 0 on failure.
int CheckDhcpIpAddress(ApplicationState& state);

// The setter's slot; free operations leave it alone.
JobSlot& ipSetterSlot();
// The setter thread's work on its copy; run by writeIpConfig's thread.
void setIpAddressThread(const IpSettings& copy);

// Address and mask of the interface (SIOCGIFADDR, SIOCGIFNETMASK); one that cannot be read is
// "0.0.0.0". Result: 0, or -1 when no socket could be opened (event 6061).
int getIpAddress(const std::string& interface, std::string& address, std::string& mask);
// The interface's address. Result: 1, or 0 with "0.0.0.0".
int readInterfaceAddress(const std::string& interface, std::string& address);
