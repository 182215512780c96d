// FileLogger: numbered log files that rotate before they reach their size limit.
// The instance's mutex covers one console print and, separately, one rotate-and-append step.
#include "FileLogger.h"

#include "tvSwitch/seams/Clock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

// A line is formatted into one stamped string before the lock is taken, then goes to the append
// step, the print step or both, depending on verbosity. Before each append the current file's size
// is read from disk; a full file hands over to the next number, wrapping to 1, and whatever that
// number held is deleted. initFileLogger stores the settings and picks the starting file without
// taking the lock, so it must finish before other threads log.
constexpr size_t kMessageBuffer = 1024;
// A file counts as full this far below its limit: with a limit of 20000 it is full from 10001
// bytes. A line stays near 1.1 kB at most, so an append after a passed check cannot cross the
// limit.
constexpr long long kHeadroom = 9999;

// File sizes that cannot be read count as empty.
long long fileSize(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return 0;
    return static_cast<long long>(status.st_size);
}

} // namespace

FileLogger::FileLogger()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    // A low-priority thread holding the lock during slow output runs at the priority of its
    // highest waiter.
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

FileLogger::FileLogger(const std::string& folder, const std::string& ident, int fileCount, int sizeLimit,
                       int verbosity)
    : FileLogger()
{
    initFileLogger(folder, ident, fileCount, sizeLimit, verbosity);
}

FileLogger::~FileLogger()
{
    pthread_mutex_destroy(&mutex_);
}

void FileLogger::initFileLogger(const std::string& folder, const std::string& ident, int fileCount, int sizeLimit,
                                int verbosity)
{
    ident_ = ident;
    folder_ = folder;
    fileCount_ = fileCount;
    sizeLimit_ = sizeLimit;
    verbosity_ = verbosity;
    // Must come last, because the search builds paths and judges fullness from the settings stored
    // above.
    currentFile_ = findCurrentLogFile();
}

std::string FileLogger::logFilePath(int number) const
{
    return folder_ + ident_ + std::to_string(number) + ".log";
}

std::string FileLogger::makeTimeStamp(long long seconds, long microseconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d %6li\xC2\xB5s: ", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, microseconds);
    return stamp;
}

std::string FileLogger::formatLogLine(const char* format, va_list arguments) const
{
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      tvswitch::clockSource().wall().time_since_epoch())
                      .count();
    long long seconds = micros / 1'000'000;
    long fraction = static_cast<long>(micros % 1'000'000);
    // Division truncates toward zero, so a reading before 1970 leaves a negative remainder: -1 µs
    // becomes second -1 with 999999 µs.
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    char message[kMessageBuffer];
    std::vsnprintf(message, sizeof message, format, arguments);
    return makeTimeStamp(seconds, fraction) + message;
}

void FileLogger::fileLine(int minimum, const char* format, ...)
{
    if (verbosity_ < minimum)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::string line = formatLogLine(format, arguments);
    va_end(arguments);
    appendLogLine(line);
    // The echo takes the lock anew, so lines of two threads may appear in a different order on the
    // console than in the file.
    if (verbosity_ >= 3)
        printLogLine(line);
}

void FileLogger::consoleLine(int minimum, const char* format, ...)
{
    if (verbosity_ < minimum)
        return;
    va_list arguments;
    va_start(arguments, format);
    std::string line = formatLogLine(format, arguments);
    va_end(arguments);
    printLogLine(line);
}

void FileLogger::printLogLine(const std::string& line)
{
    pthread_mutex_lock(&mutex_);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    pthread_mutex_unlock(&mutex_);
}

void FileLogger::appendLogLine(const std::string& line)
{
    pthread_mutex_lock(&mutex_);
    if (fileSize(logFilePath(currentFile_)) + kHeadroom >= sizeLimit_) {
        currentFile_ = currentFile_ < fileCount_ ? currentFile_ + 1 : 1;
        // The file is opened for appending, so without this the new line would join the old
        // contents of a full file.
        removeLogFile(currentFile_);
    }
    // Opening and closing for each line hands it to the kernel at once and recreates a file
    // deleted meanwhile; if opening fails, the line is dropped.
    if (std::FILE* file = std::fopen(logFilePath(currentFile_).c_str(), "ae")) {
        std::fputs(line.c_str(), file);
        std::fputc('\n', file);
        std::fclose(file);
    }
    pthread_mutex_unlock(&mutex_);
}

void FileLogger::removeLogFile(int number) const
{
    ::unlink(logFilePath(number).c_str());
}

bool FileLogger::logFileExists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

bool FileLogger::logFileFull(const std::string& path) const
{
    return fileSize(path) + kHeadroom >= sizeLimit_;
}

int FileLogger::findCurrentLogFile()
{
    for (int n = 1; n <= fileCount_; ++n) {
        std::string path = logFilePath(n);
        // Absent files are passed over, so an empty folder, or a full file 1 with no file 2, ends
        // in file 1 starting afresh.
        if (logFileExists(path) && !logFileFull(path))
            return n;
    }
    removeLogFile(1);
    return 1;
}
