// Reading the device information and PROFINET identity records at start-up and keeping the
// server's copies of the items it uses.
#pragma once

struct ServerData;

// Reads both records from libTvSwitch and fills the copies. Result: 0, or -1 when either
// record cannot be read.
int readIdentityRecords(ServerData& server);
