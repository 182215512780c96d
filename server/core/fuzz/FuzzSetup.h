// Shared set-up of the server's fuzz targets: fixed paths under a private folder on a tmpfs
// (the configuration files and event log then live in memory, and flushing them is free), and
// the console, replies and system log silenced and outside programs answered without running,
// so a run spends its time in the parsers, changes nothing on the machine and leaves nothing
// behind. Fuzzing thread only.
#pragma once

// Once per process (later calls do nothing).
void setUpServerFuzzing();
// At the start of every input: keeps the event-log files small, so entries stay cheap appends.
void beginFuzzInput();
