// The configuration server's event log: one writer for every module, routing an entry by its
// channel to the console, the CSV files under "/tmp/logs/", the system logger, the log medium
// or the header of the next JSON reply. Also the console printer and the logEntry command.
#pragma once

#include <jansson.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct ApplicationState;

// Channels of writeEventLog.
inline constexpr unsigned kLogPrivate = 0;      // "/tmp/logs/logfile_private.csv"
inline constexpr unsigned kLogPublic = 1;       // private file, "/tmp/logs/logfile.csv", system log, log medium
inline constexpr unsigned kLogTiming = 2;       // "/tmp/logs/logfile_timing.csv", milliseconds in the date
inline constexpr unsigned kLogReplyHeader = 3;  // header of the next JSON reply (main thread only)
// Levels are syslog severities 0..7; this one prints on the console and goes nowhere else.
inline constexpr unsigned kLogConsoleOnly = 8;

// Writes one entry. level: 0..7 or kLogConsoleOnly; code: module x 1000 + message number;
// reference: the reporting function's name with "()". Any thread; entries of one thread keep
// their order. A reply-header entry from a thread other than the request thread is printed only.
// Result: 0.
int writeEventLog(unsigned level, unsigned channel, int code, std::string_view message, std::string_view reference);

// printf-style console line: standard output, or the journal at that level in service mode.
int printConsole(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The service flag of the command line: console lines go to the journal when set.
void setConsoleToJournal(bool toJournal);

// Pending reply header: written by a channel-3 entry, cleared by every file entry of the
// request thread, consumed by the reply.
struct ReplyHeader {
    int code = 0;
    int level = 0;
    std::string message;  // at most 199 characters
};
// Clears the pending header and makes the calling thread the request thread.
void resetReplyHeader();
// The pending header, if any, which is then cleared. Request thread only.
std::optional<ReplyHeader> takeReplyHeader();

// Copy of public entries onto a medium (logToMedia of the log file configuration):
// 0 none, 1 "/sdcard/logfile.csv", 2 "/mnt/logfile.csv". The ready test says whether the
// medium is mounted (and, for the USB stick, allowed); without one the copy is skipped.
void setLogToMedia(int medium, std::function<bool(int medium)> mediumReady = {});

// Lines of "/tmp/logs/logfile.csv", counted after each public entry. Any thread.
int publicLogLineCount();
// The count is 0 again: the file was found missing.
void clearPublicLogLineCount();
// Removes "/tmp/logs/logfile.csv" and sets the count to 0; the next public entry starts a new
// file. Any thread.
void removePublicLog();

// One system-log entry, ident "zul-Protocol-Daemon", facility daemon, levels 0..6 only. Result: 0.
int writeSyslogEntry(const std::string& date, int code, std::string_view message, std::string_view reference,
                     unsigned level);

// Where system-log texts go; empty restores syslog(3). Tests and fuzzing keep the host's
// system log clean with this.
void setSyslogOutput(std::function<void(unsigned level, const std::string& text)> output);

// Keeps a file at most 1,000,000 bytes, beginning with a whole line; the whole file is first
// copied to the backup. Both are replaced by rename. Result: 0, or -1 after a private entry.
int limitLogfileSize(const std::string& path, const std::string& backup);

// One CSV line: date,code,"message","reference",level and a newline. Quotes are doubled and
// line breaks become blanks, so every entry stays one parsable record.
std::string eventLogLine(const std::string& date, int code, std::string_view message, std::string_view reference,
                         unsigned level);

// The logEntry request body.
struct LogEntryRecord {
    bool isPublic = false;
    int eventCode = 0;
    std::string message;
    std::string message2;
    int color = 0;  // the entry's level, 0..8
};
// Exactly the members "public", "eventCode", "message", "message2" and "color" (0..8).
// Result: 0, or -1 after event 2031.
int decodeLogEntry(LogEntryRecord& record, const json_t* value);
// Command handler: writes the entry. Result: a new empty object, or nullptr when refused.
json_t* logEntry(json_t* value, ApplicationState& state);
