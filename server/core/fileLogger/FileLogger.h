// FileLogger: time-stamped diagnostic lines in a short ring of numbered files
// (folder + ident + n + ".log") with a size limit, echoed on standard output by verbosity.
// Self-contained (clock seam only), so the PoE controller builds the same pair.
#pragma once

#include <pthread.h>

#include <cstdarg>
#include <string>

class FileLogger {
public:
    // Folder "/data/log/", no ident, 5 MiB per file, verbosity 0, one file.
    FileLogger();
    FileLogger(const std::string& folder, const std::string& ident, int fileCount, int sizeLimit, int verbosity);
    ~FileLogger();
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    // Resets to the defaults, stores the settings and picks the file to continue in.
    // folder keeps its trailing slash. Not thread-safe against concurrent logging.
    void initFileLogger(const std::string& folder, const std::string& ident, int fileCount, int sizeLimit,
                        int verbosity);

    // printf-style lines; any thread. Arguments are C values (pass c_str() for strings).
    // File lines from verbosity 1 (detail 2), echoed on the console from 3; console-only
    // lines from 3 (detail 4). Failures are never reported.
    template <typename... Args> void logToFile(const std::string& format, Args... args)
    {
        fileLine(1, format.c_str(), args...);
    }
    template <typename... Args> void logToFileDetail(const std::string& format, Args... args)
    {
        fileLine(2, format.c_str(), args...);
    }
    template <typename... Args> void logToConsole(const std::string& format, Args... args)
    {
        consoleLine(3, format.c_str(), args...);
    }
    template <typename... Args> void logToConsoleDetail(const std::string& format, Args... args)
    {
        consoleLine(4, format.c_str(), args...);
    }

    int verbosity() const { return verbosity_; }
    int sizeLimit() const { return sizeLimit_; }
    int fileCount() const { return fileCount_; }
    int currentFile() const { return currentFile_; }
    const std::string& ident() const { return ident_; }
    const std::string& folder() const { return folder_; }
    std::string logFilePath(int number) const;
    // The stamp for a wall-clock reading: "YYYY-MM-DD hh:mm:ss" and the microseconds in six
    // columns, then "µs: ".
    static std::string makeTimeStamp(long long seconds, long microseconds);

private:
    void fileLine(int minimum, const char* format, ...);
    void consoleLine(int minimum, const char* format, ...);
    std::string formatLogLine(const char* format, va_list arguments) const;
    void printLogLine(const std::string& line);
    void appendLogLine(const std::string& line);
    void removeLogFile(int number) const;
    static bool logFileExists(const std::string& path);
    bool logFileFull(const std::string& path) const;
    int findCurrentLogFile();

    pthread_mutex_t mutex_;
    int verbosity_ = 0;
    int sizeLimit_ = 5'242'880;
    int fileCount_ = 1;
    int currentFile_ = 0;
    std::string ident_;
    std::string folder_ = "/data/log/";
};
