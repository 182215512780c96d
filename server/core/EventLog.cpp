// Event log writer. One mutex covers every file append and the size limiter's rewrite, so a
// trim never loses a concurrent entry; only the request thread sets or clears the reply header.
#include "EventLog.h"

#include "Format.h"
#include "ServerPaths.h"
#include "tvSwitch/seams/Clock.h"
#include "tvSwitch/services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

// Turns an entry into a console line, a CSV line in its channel's file and, for public entries, a
// system log record and a copy on a medium. writeEventLog takes logMutex and writeLocked does the
// steps: a public entry is first written as a private one, then its own line is appended, the file
// trimmed and the lines counted. The pending reply header has its own mutex, which may be taken
// inside logMutex but not the other way round. Code that already holds logMutex must use the
// Locked functions, because the mutex is not recursive.
constexpr off_t kLogfileLimit = 1'000'000;
constexpr size_t kHeaderMessageMax = 199;
constexpr size_t kSyslogTextMax = 199;

// Atomic because printConsole reads it without taking a mutex.
std::atomic<bool> consoleToJournal{false};

std::mutex logMutex;  // files, limiter, system log, medium setting
int logToMedia = 0;
// Called while logMutex is held, so a test that writes a log entry itself would deadlock. The same
// goes for syslogOutput when an entry is being written.
std::function<bool(int)> mediumReadyTest;

std::function<void(unsigned, const std::string&)> syslogOutput;  // under logMutex

// Line count of the public file, under logMutex. The size and inode of the file as last
// counted let an append add one line; anything else (a trim, a new file) counts again.
struct PublicLines {
    int lines = 0;
    off_t size = -1;
    ino_t inode = 0;
} publicLines;

std::mutex headerMutex;
std::thread::id headerThread;  // unset: any thread
std::optional<ReplyHeader> pendingHeader;

// A default thread id stands for no thread, so until resetReplyHeader has run any caller
// qualifies. The lock ends with the function, which lets callers take headerMutex again.
bool isHeaderThread()
{
    std::lock_guard lock(headerMutex);
    return headerThread == std::thread::id() || headerThread == std::this_thread::get_id();
}

// An entry written to a file withdraws a header set earlier by the request thread. Entries from
// other threads leave it alone, so background logging cannot change a reply.
void clearHeaderFromThisThread()
{
    if (isHeaderThread()) {
        std::lock_guard lock(headerMutex);
        pendingHeader.reset();
    }
}

std::string dateText(bool withMilliseconds)
{
    auto now = tvswitch::clockSource().wall();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    std::string date = formatText("%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    if (withMilliseconds) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
        // Before 1970 the remainder is negative; adding 1000 brings it back into 0..999, for
        // example -1 to 999.
        date += formatText(":%i", static_cast<int>(ms < 0 ? ms + 1000 : ms));
    }
    return date;
}

// Creates one level, not the whole path. The result is ignored because the folder usually exists;
// a real failure shows when the file is opened.
void ensureFolder(const std::string& file)
{
    auto slash = file.rfind('/');
    if (slash != std::string::npos && slash > 0)
        ::mkdir(file.substr(0, slash).c_str(), 0755);
}

// Result: the bytes written.
size_t appendLine(const std::string& path, const std::string& line)
{
    ensureFolder(path);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        // write may take part of the data, so the loop goes on from where it stopped; an error
        // ends it and the caller learns how many bytes got in.
        ssize_t n = ::write(fd, data, left);
        if (n <= 0)
            break;
        data += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
    return line.size() - left;
}

const char* channelName(unsigned channel)
{
    switch (channel) {
    case kLogPrivate: return "PRIVATE";
    case kLogPublic: return "PUBLIC";
    case kLogTiming: return "TIMING";
    case kLogReplyHeader: return "HEADER";
    default: return nullptr;
    }
}

std::string fileOf(unsigned channel)
{
    switch (channel) {
    case kLogPrivate: return serverPath("/tmp/logs/logfile_private.csv");
    case kLogPublic: return serverPath("/tmp/logs/logfile.csv");
    case kLogTiming: return serverPath("/tmp/logs/logfile_timing.csv");
    default: return {};
    }
}

// Declared ahead because the calls form a circle: writeLocked runs the limiter, and the limiter
// reports its failures through writeLocked.
int limitLocked(const std::string& path, const std::string& backup);

int countLines(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    int lines = 0;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        for (ssize_t i = 0; i < n; ++i)
            lines += buffer[i] == '\n';
    ::close(fd);
    return lines;
}

// After a public entry of `appended` bytes (0 when nothing was written).
void countPublicLines(const std::string& path, size_t appended)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        publicLines = {};
        return;
    }
    // One line is added when the same file grew by exactly this entry: 500 bytes before and 60
    // appended must give 560. After a trim the renamed file has another size and normally another
    // inode, so it is read again in full.
    if (appended != 0 && publicLines.size >= 0 && status.st_ino == publicLines.inode
        && status.st_size == publicLines.size + static_cast<off_t>(appended))
        ++publicLines.lines;
    else
        publicLines.lines = countLines(path);
    publicLines.size = status.st_size;
    publicLines.inode = status.st_ino;
}

// Steps of one entry for the file channels; the caller holds logMutex. noLimit names the file
// whose limiter reported this entry, so its failure does not recurse.
void writeLocked(unsigned level, unsigned channel, int code, std::string_view message, std::string_view reference,
                 const std::string* noLimit)
{
    // Comes before any filtering, so entries that reach no file still show here. The precision
    // arguments are needed because a string_view need not end in a null character. A public entry
    // prints twice, as PUBLIC and as PRIVATE.
    if (const char* name = channelName(channel))
        printConsole(static_cast<int>(level), "ZUL-APP-LOG (%s): %i, \"%.*s\", \"%.*s\"\n", name, code,
                     static_cast<int>(message.size()), message.data(), static_cast<int>(reference.size()),
                     reference.data());
    // Entries at this level or above end here and leave a pending header as it is.
    if (level >= kLogConsoleOnly)
        return;
    // A header entry goes to no file. It replaces an earlier pending header, and from a thread
    // other than the request thread it is dropped.
    if (channel == kLogReplyHeader) {
        if (isHeaderThread()) {
            std::lock_guard lock(headerMutex);
            pendingHeader = ReplyHeader{code, static_cast<int>(level),
                                        std::string(message.substr(0, kHeaderMessageMax))};
        }
        return;
    }
    // The private file thus holds the public entries too. The inner call runs that file's limiter
    // and clears the header on its own.
    if (channel == kLogPublic)
        writeLocked(level, kLogPrivate, code, message, reference, noLimit);
    if (channel > kLogReplyHeader) {
        clearHeaderFromThisThread();
        return;
    }
    std::string date = dateText(channel == kLogTiming);
    std::string line = eventLogLine(date, code, message, reference, level);
    std::string path = fileOf(channel);
    size_t appended = appendLine(path, line);
    if (channel == kLogPublic) {
        writeSyslogEntry(date, code, message, reference, level);
        // The copy is made only when the chosen medium reports ready. Its result is ignored, and
        // the limiter is not run on it.
        if (logToMedia == 1 && mediumReadyTest && mediumReadyTest(1))
            appendLine(serverPath("/sdcard/logfile.csv"), line);
        else if (logToMedia == 2 && mediumReadyTest && mediumReadyTest(2))
            appendLine(serverPath("/mnt/logfile.csv"), line);
    }
    clearHeaderFromThisThread();
    // noLimit is set when this entry reports a failed trim. A failure on the public file is logged
    // privately and may still trim the private file; if that fails too, the next report names the
    // private file and the chain ends.
    if (noLimit == nullptr || *noLimit != path)
        limitLocked(path, path + ".bak");
    // Counted after the limiter, so that the number describes the file as trimmed.
    if (channel == kLogPublic)
        countPublicLines(path, appended);
}

// Reports a failure of the limiter of `limited` about `named` (the file or its backup). The
// report does not run the limiter of `limited` again: with the disk full, or a directory in
// the backup's place, it would fail the same way without end.
void limitFailure(int code, const char* format, const std::string& named, const std::string& limited)
{
    writeLocked(3, kLogPrivate, code, formatText(format, named.c_str()), "limitLogfileSize()", &limited);
}

bool readWhole(const std::string& path, std::string& content)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    content.clear();
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    // read gives 0 at the end of the file and -1 on an error. Taking a partial read for the whole
    // would make the limiter drop the unread rest.
    return n == 0;
}

// Writes the bytes to a temporary file beside the target and renames it over the target.
// Result: 0, 2006 when writing failed, 2005 when closing failed.
int replaceFile(const std::string& path, std::string_view content)
{
    // The temporary file lies in the same folder because rename cannot cross file systems. Readers
    // see the old content or the new, not a half-written file.
    std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return 2006;
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n <= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return 2006;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        ::unlink(temporary.c_str());
        return 2005;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return 2006;
    }
    return 0;
}

// Copies the whole log to the backup, replacing the previous one, then keeps the newest lines. The
// caller holds logMutex, so no entry can be added between reading the file and replacing it.
int limitLocked(const std::string& path, const std::string& backup)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        limitFailure(2003, "Error determining filesize of %s!", path, path);
        return -1;
    }
    // A file of exactly 1,000,000 bytes is left as it is.
    if (status.st_size <= kLogfileLimit)
        return 0;
    std::string content;
    if (!readWhole(path, content)) {
        limitFailure(2004, "File %s not found!", path, path);
        return -1;
    }
    // The backup has to succeed first; otherwise the log stays untrimmed and no lines are lost.
    if (int code = replaceFile(backup, content); code != 0) {
        limitFailure(code, code == 2005 ? "Error closing file %s!" : "Error creating file %s!", backup, path);
        return -1;
    }
    // For 1,050,063 bytes the cut starts at 50,063 and moves on to just behind the next line end.
    // With lines of 93 bytes that is 50,127, which leaves 999,936 bytes beginning with a whole
    // line. Without a line end from there on, nothing is kept.
    size_t start = content.size() > static_cast<size_t>(kLogfileLimit) ? content.size() - kLogfileLimit : 0;
    size_t lineEnd = content.find('\n', start);
    start = lineEnd == std::string::npos ? content.size() : lineEnd + 1;
    if (int code = replaceFile(path, std::string_view(content).substr(start)); code != 0) {
        limitFailure(code, code == 2005 ? "Error closing file %s!" : "Error creating file %s!", path, path);
        return -1;
    }
    return 0;
}

// Doubles quotes and turns line breaks into spaces, so a field cannot end early and an entry stays
// on one line, which the line count and the trim rely on. The text a"b becomes a""b.
std::string csvText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '"')
            out += "\"\"";
        else if (c == '\r' || c == '\n')
            out += ' ';
        else
            out += c;
    }
    return out;
}

} // namespace

std::string eventLogLine(const std::string& date, int code, std::string_view message, std::string_view reference,
                         unsigned level)
{
    return formatText("%s,%i,\"%s\",\"%s\",%u\n", date.c_str(), code, csvText(message).c_str(),
                      csvText(reference).c_str(), level);
}

// Gives 0 in any case: a file that cannot be written is not reported to the caller.
int writeEventLog(unsigned level, unsigned channel, int code, std::string_view message, std::string_view reference)
{
    std::lock_guard lock(logMutex);
    writeLocked(level, channel, code, message, reference, nullptr);
    return 0;
}

int printConsole(int level, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result;
    if (consoleToJournal) {
        // The level is brought into the journal's range 0..7, since console-only entries may carry
        // a higher one.
        result = tvSwitch_journal_printv(level > 7 ? 7 : (level < 0 ? 0 : level), format, arguments);
    } else {
        result = std::vprintf(format, arguments);
        // Flushed at once so that a line is not held in the buffer when stdout is a pipe or a
        // file.
        std::fflush(stdout);
    }
    va_end(arguments);
    return result;
}

void setConsoleToJournal(bool toJournal)
{
    consoleToJournal = toJournal;
}

// Called by the thread that handles requests, before each one: it makes the caller the header's
// owner and drops what an earlier request left.
void resetReplyHeader()
{
    std::lock_guard lock(headerMutex);
    headerThread = std::this_thread::get_id();
    pendingHeader.reset();
}

// The swap hands the header over and leaves none, so a second call gives an empty result.
std::optional<ReplyHeader> takeReplyHeader()
{
    std::lock_guard lock(headerMutex);
    std::optional<ReplyHeader> header;
    header.swap(pendingHeader);
    return header;
}

void setLogToMedia(int medium, std::function<bool(int)> mediumReady)
{
    std::lock_guard lock(logMutex);
    logToMedia = medium;
    mediumReadyTest = std::move(mediumReady);
}

// The number dates from the last public entry. It is 0 after start, even when the file already
// holds lines, until such an entry counts them.
int publicLogLineCount()
{
    std::lock_guard lock(logMutex);
    return publicLines.lines;
}

// Resets the number, not the file. The stored size becomes -1, so the next public entry counts the
// file from its beginning.
void clearPublicLogLineCount()
{
    std::lock_guard lock(logMutex);
    publicLines = {};
}

void removePublicLog()
{
    // Removing the file and resetting the count under one lock keeps an entry from landing between
    // the two.
    std::lock_guard lock(logMutex);
    ::unlink(fileOf(kLogPublic).c_str());
    publicLines = {};
}

int writeSyslogEntry(const std::string& date, int code, std::string_view message, std::string_view reference,
                     unsigned level)
{
    std::string text = formatText("Date/Time: %s, Code: %i, Description: \"%.*s\", Reference: \"%.*s\"",
                                  date.c_str(), code, static_cast<int>(message.size()), message.data(),
                                  static_cast<int>(reference.size()), reference.data());
    // Cuts the finished text to 199 bytes, so a long message can push out the reference at its
    // end.
    if (text.size() > kSyslogTextMax)
        text.resize(kSyslogTextMax);
    // An installed output takes the place of the system log. Otherwise the mask 127 lets
    // priorities 0 to 6 through and drops 7.
    if (syslogOutput) {
        syslogOutput(level, text);
        return 0;
    }
    ::openlog("zul-Protocol-Daemon", 0, LOG_DAEMON);
    ::setlogmask(127);
    ::syslog(static_cast<int>(level & 7), "%s", text.c_str());
    ::closelog();
    return 0;
}

void setSyslogOutput(std::function<void(unsigned, const std::string&)> output)
{
    std::lock_guard lock(logMutex);
    syslogOutput = std::move(output);
}

// The entry point for callers that do not hold logMutex; from inside writeLocked it would
// deadlock.
int limitLogfileSize(const std::string& path, const std::string& backup)
{
    std::lock_guard lock(logMutex);
    return limitLocked(path, backup);
}

int decodeLogEntry(LogEntryRecord& record, const json_t* value)
{
    // An int because json_unpack writes a boolean through an int pointer; a bool here would be
    // overrun.
    int isPublic = 0;
    int eventCode = 0;
    const char* message = nullptr;
    const char* message2 = nullptr;
    int color = 0;
    json_error_t error;
    // All five keys must be present with the right type, and JSON_STRICT refuses extra ones. The
    // colour is later used as an unsigned level, so a negative value must not pass. The record is
    // filled after these checks, so a failure leaves it unchanged.
    if (value == nullptr
        || json_unpack_ex(const_cast<json_t*>(value), &error, JSON_STRICT, "{s:b, s:i, s:s, s:s, s:i}", "public",
                          &isPublic, "eventCode", &eventCode, "message", &message, "message2", &message2, "color",
                          &color)
               != 0
        || color < 0 || color > static_cast<int>(kLogConsoleOnly)) {
        writeEventLog(3, kLogPrivate, 2031, "Error unpacking JSON!", "decodeLogEntry()");
        return -1;
    }
    record.isPublic = isPublic != 0;
    record.eventCode = eventCode;
    record.message = message;
    record.message2 = message2;
    record.color = color;
    return 0;
}

json_t* logEntry(json_t* value, ApplicationState&)
{
    LogEntryRecord record;
    if (decodeLogEntry(record, value) != 0)
        return nullptr;
    // The colour serves as the entry's level, so a request at the top of the allowed range appears
    // on the console and in no file.
    writeEventLog(static_cast<unsigned>(record.color), record.isPublic ? kLogPublic : kLogPrivate, record.eventCode,
                  record.message, record.message2);
    // The empty object is a new reference that stands for success, since nullptr means failure to
    // the caller.
    return json_object();
}
