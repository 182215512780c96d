// The progress record of the running maintenance job, polled by the web front end with
// getProgress. Reading it completes a job: an error is reported once, a finished job with
// phase 1 raises the restart request. Workers write; the main thread reads.
#pragma once

#include <jansson.h>

#include <mutex>
#include <string_view>

struct ApplicationState;

// Job kinds of the record.
inline constexpr int kProgressDone = 0;
inline constexpr int kProgressRunning = 1;
inline constexpr int kProgressError = 2;

// Writers (maintenance workers). They wait for the record's lock as long as it takes, so a
// final write is never lost. Result: 0.
int setProgressStatus(std::string_view key, int kind);  // key cut to 200 characters
int setProgressPercent(int value);
int addProgressPercent(int value);
int setProgressPhase(int value);
// Holds the record's lock as a writer does (several steps as one; tests).
std::unique_lock<std::mutex> lockProgressRecord();
// The percentage; 0 when the lock could not be taken in three tries 100 ms apart.
int getProgressPercent();
// The phase; 0 when the lock could not be taken likewise.
int getProgressPhase();

// Encode of the progress object: {"status","progress","statusMessage","ipAddress","useDhcp"}.
// Takes the lock with three tries 100 ms apart (event 3045 and nullptr when all fail).
// Main thread only. Result: a new object or nullptr.
json_t* encodeProgress(ApplicationState& state);

// One fast-cycle pass: while a job is in progress, counts the unread countdown down and reads
// the record itself when it reaches 0, so a finished job completes without a client.
void progressCountdownStep(ApplicationState& state);
// The unread countdown: 200 at start, 20 after every read.
int progressCountdown();
void setProgressCountdown(int passes);
// Back to the start-up state (idle record, countdown 200). Tests and start-up only.
void resetProgressRecord();
