// Small services every program takes from libTvSwitch: journal output, a monotonic sleep,
// systemd and update-service calls over the system bus, the outside watchdog signal,
// the debug-file size limit and the two "configured by" flag files.
// All functions may be called from any thread; sdbusGetInstallProgress keeps its connection
// under a lock of its own.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {

// One journal entry at syslog level (0..7), text "TID <tid>: <formatted text>", the
// formatted text cut to 999 characters. Without a journal the entry goes to standard error.
// Result: always 0.
int tvSwitch_journal_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same with a ready argument list and without the thread-id prefix. Result: always 0.
int tvSwitch_journal_printv(int level, const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));

// Sleeps the given microseconds on the clock seam (the monotonic clock, resumed after
// signals; a fake clock only advances). Result: always 0.
int waitUs(uint32_t microseconds);

// Unit and update-service control over the system bus. command: 0 StartUnit, 1 StopUnit,
// 2 RestartUnit, 3 ResetFailedUnit, 4 Install (name is the bundle path); others make no call.
// Result: 0, or -1 when the bus cannot be opened or the call fails.
int sdbusSetCommand(const char* name, int command);
// ActiveState of a unit given in escaped object-path form. Result: failed 0, activating 1,
// active 2, deactivating 3, inactive 4; -1 for any other state or a failed read.
int sdbusGetServiceStatus(const char* unit);
// Update-service progress with a kept connection; step selects open/read/close.
// message points to at least 51 bytes. Result: negative on failure, else 0 or positive.
int sdbusGetInstallProgress(int step, int32_t* depth, int32_t* percentage, char* message);

// SIGUSR1 to the outside watchdog handler. Result: 0 when signalled, -1 when no pid is known.
int tvSwitchSignalToWatchdog();
// Renames a file over 1,000,000 bytes to "<path>_bak". Result: 0, or -1 when it cannot be examined.
int tvSwitchLimitDebugPrintfFilesize(const char* path);
// Debug output hooks: write nothing. Result: 0.
int tvSwitchDebugPrintfTimed(const char* path, const char* format, ...) __attribute__((format(printf, 2, 3)));
int tvSwitchDebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Flag files "/data/etc/zulServer/configuredByWebinterface" and ".../configuredByProfinet".
int getConfiguredByWebinterface();
int getConfiguredByProfinet();
void enableConfiguredByWebinterface();
void setConfiguredByWebinterface();
void setConfiguredByProfinet();

} // extern "C"
