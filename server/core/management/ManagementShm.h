// The server's side of the management segment shared with the PROFINET daemon: mapping at
// start and release at stop, the per-pass writer of the server's values and the reader that
// applies what the daemon changed. Main thread only; the segment mutex is held only while
// copying or comparing, never while settings are applied.
#pragma once

struct ApplicationState;
struct zulPnMgmtConfig;

// Maps the segment and stores the server's pid at 28. Result: 0, or -1 after event 27146.
int initManagementShm(int flag);
// Clears the server's pid and drops the mapping; the segment stays for the daemon.
void releaseManagementShm();
// Applies the daemon's changes when its change word is set. Result: 0.
int readManagementShm(ApplicationState& state);
// Publishes the server's values and signals the daemon while bits are pending. Result: 0.
int writeManagementShm(ApplicationState& state);

// The record the functions above work on: the mapped segment, or one a test installs
// (with its mutex set up by the caller); nullptr restores the mapping.
zulPnMgmtConfig* managementRecord();
void useManagementRecord(zulPnMgmtConfig* record);
