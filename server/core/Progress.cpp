// Progress record: one process-wide record under one mutex. Writers block on it; readers try
// three times and give up, so the main loop never stalls behind a worker.
#include "Progress.h"

#include "ApplicationState.h"
#include "ConfigFiles.h"
#include "ConfigTable.h"
#include "EventLog.h"
#include "tvSwitch/seams/Clock.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

namespace {

// Keeps how far a maintenance job has got and turns the read of a finished job into its
// completion. Workers change percent, phase and status through setters that take the mutex one
// call at a time; encodeProgress() builds the reply from these values before it clears them or
// raises the restart request. A running job should set the done kind last, after percent and
// phase, because a read between two setters already acts on what it finds.
constexpr size_t kStatusMax = 200;
constexpr int kFirstCountdown = 200;
constexpr int kReadCountdown = 20;

struct ProgressRecord {
    std::mutex mutex;
    int kind = kProgressDone;
    std::string status;
    int percent = 0;
    int phase = 0;
};

ProgressRecord record;
std::atomic<int> unreadCountdown{kFirstCountdown};

// Three try-locks, 100 ms apart.
std::unique_lock<std::mutex> tryLockBounded()
{
    std::unique_lock lock(record.mutex, std::try_to_lock);
    for (int attempt = 1; !lock.owns_lock() && attempt < 3; ++attempt) {
        tvswitch::clockSource().sleepFor(std::chrono::milliseconds(100));
        lock.try_lock();
    }
    // With the tries at 0, 100 and 200 ms, a failed call takes 300 ms and returns a lock that owns
    // nothing, so callers test owns_lock() before they touch the record.
    if (!lock.owns_lock())
        tvswitch::clockSource().sleepFor(std::chrono::milliseconds(100));
    return lock;
}

const char* statusWord(int kind)
{
    switch (kind) {
    case kProgressDone: return "OK";
    case kProgressRunning: return "BUSY";
    case kProgressError: return "ERROR";
    default: return "";
    }
}

// After a job finished, an address that a PROFINET controller set without a connection is
// dropped in favour of the stored one.
bool reloadStoredIpConfig(const ApplicationState& state)
{
    // rfind() from position 0 tests the beginning alone: "Online" keeps the address, "Offline" or
    // an empty status lets the stored one return.
    return state.profinet.profinetEnabled && state.profinet.arStatus.rfind("On", 0) != 0 && state.ip.ipSetByDcp
           && !state.ip.useDhcp;
}

} // namespace

int setProgressStatus(std::string_view key, int kind)
{
    std::lock_guard lock(record.mutex);
    record.status = std::string(key.substr(0, kStatusMax));
    record.kind = kind;
    return 0;
}

int setProgressPercent(int value)
{
    std::lock_guard lock(record.mutex);
    record.percent = value;
    return 0;
}

// The sum is not limited. encodeProgress() completes a job at exactly 100, so 90 plus 20 gives 110
// and the job stays open.
int addProgressPercent(int value)
{
    std::lock_guard lock(record.mutex);
    record.percent += value;
    return 0;
}

int setProgressPhase(int value)
{
    std::lock_guard lock(record.mutex);
    record.phase = value;
    return 0;
}

std::unique_lock<std::mutex> lockProgressRecord()
{
    return std::unique_lock(record.mutex);
}

int getProgressPercent()
{
    auto lock = tryLockBounded();
    return lock.owns_lock() ? record.percent : 0;
}

int getProgressPhase()
{
    auto lock = tryLockBounded();
    return lock.owns_lock() ? record.phase : 0;
}

json_t* encodeProgress(ApplicationState& state)
{
    unreadCountdown = kReadCountdown;
    // Held until the return, the file load included. The mutex is not recursive, so nothing called
    // in between may use the record's functions.
    auto lock = tryLockBounded();
    if (!lock.owns_lock()) {
        writeEventLog(3, kLogPrivate, 3045, "Data blocked by Mutex!", "encodeProgress()");
        return nullptr;
    }
    // Done before the packing, so that the reply already carries the address as the reload left
    // it.
    if (record.kind == kProgressDone && record.percent == 100 && reloadStoredIpConfig(state)) {
        const ConfigObject& ipRow = configObjects()[kIpConfigRow];
        ipRow.free(state);
        if (json_t* stored = loadConfigurationFromJsonFile(0, kIpConfigRow)) {
            ipRow.decode(state, stored);
            state.ip.document.reset(stored);
        }
    }
    json_t* value = json_pack("{s:s, s:i, s:s, s:s, s:b}", "status", statusWord(record.kind), "progress",
                              record.percent, "statusMessage", record.status.c_str(), "ipAddress",
                              state.ip.ipAddress.c_str(), "useDhcp", 0);
    if (value == nullptr) {
        writeEventLog(3, kLogPrivate, 3029, "Error packing data to JSON!", "encodeProgress()");
        return nullptr;
    }
    if (record.kind == kProgressError) {
        record.kind = kProgressDone;
        record.percent = 0;
        record.status = "NO_STATUS_AVAILABLE";
    } else if (record.kind == kProgressDone && record.percent == 100) {
        // Percent stays at 100 here, which keeps handleJsonObject() refusing other requests and
        // lets a later read raise the request again.
        if (record.phase == 1) {
            state.server.restartRequest = 1;
        } else {
            record.percent = 0;
            record.status = "NO_STATUS_AVAILABLE";
        }
    }
    return value;
}

void progressCountdownStep(ApplicationState& state)
{
    // A percentage of 0 also comes back when the lock could not be taken, and such a pass does not
    // count.
    if (getProgressPercent() == 0)
        return;
    if (unreadCountdown > 0) {
        --unreadCountdown;
        return;
    }
    json_decref(encodeProgress(state));
}

int progressCountdown()
{
    return unreadCountdown;
}

void setProgressCountdown(int passes)
{
    unreadCountdown = passes;
}

void resetProgressRecord()
{
    std::lock_guard lock(record.mutex);
    record.kind = kProgressDone;
    record.status.clear();
    record.percent = 0;
    record.phase = 0;
    unreadCountdown = kFirstCountdown;
}
