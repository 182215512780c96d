// Reading the device information and PROFINET identity records at start-up and keeping the
// server's copies of the items it uses.
#pragma once

struct DeviceInfoStruct;
struct ServerData;

// Reads both records from libTvSwitch and fills the copies. Result: 0, or -1 when either
// record cannot be read.
int readIdentityRecords(ServerData& server);

// 1 when a port up to the highest index, other than the CPU port, is an SFP cage.
int hasSfpCage(const DeviceInfoStruct& info);
