// The logFileConfig object: forwarding of the system log to a remote syslog server by the
// system logger syslogd, started and stopped by one worker at a time (its job slot), the
// event log's medium copy, the check that the public log file exists, and the command
// logFileReset. Main thread, except the worker.
#pragma once

#include <jansson.h>

#include <string>

struct ApplicationState;
class JobSlot;

// What a syslogd worker acts on: its own copy, taken when it starts.
struct SyslogForwarding {
    int logOnServer = 0;
    std::string logOnServerIp;  // a dotted IPv4 address while logOnServer is on
};

// Rows of the object table; each 0 or -1 (encode: a new value or nullptr). A refused set
// (unpack, medium or address failure, or a worker still running) changes nothing.
int startupLogFileConfig(ApplicationState& state, int row);
int setLogFileConfig(json_t* request, ApplicationState& state, int row);
int getLogFileConfig(ApplicationState& state, int row);
int decodeLogFileConfig(ApplicationState& state, json_t* value);
json_t* encodeLogFileConfig(ApplicationState& state, int form);
int freeLogFileConfig(ApplicationState& state);

// Command logFileReset: a new public log whose first line is event 4040. Result: a new empty
// object.
json_t* logFileReset(json_t* value, ApplicationState& state);

// The worker's slot; free operations leave it alone.
JobSlot& syslogdSlot();
// The worker's work on its copy: syslogd stopped, then started with -R when forwarding is on.
void startSyslogdThread(const SyslogForwarding& copy);
