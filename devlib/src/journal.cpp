// Journal output with the caller's thread id. The caller's text is formatted before it is
// wrapped, so caller data never acts as a format.
#include "tvSwitch/services.h"

#include <systemd/sd-journal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr size_t kMaxText = 999;
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

// sd_journal_print succeeds silently when no journal listens, so look for its socket first.
bool journalPresent() { return access(kJournalSocket, W_OK) == 0; }

void toStandardError(const char* text)
{
    std::fputs(text, stderr);
    size_t len = 0;
    while (text[len])
        ++len;
    if (len == 0 || text[len - 1] != '\n')
        std::fputc('\n', stderr);
}

} // namespace

extern "C" int tvSwitch_journal_printv(int level, const char* format, va_list arguments)
{
    char text[kMaxText + 1];
    va_list copy;
    va_copy(copy, arguments);
    std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    if (!journalPresent() || sd_journal_print(level, "%s", text) < 0)
        toStandardError(text);
    return 0;
}

extern "C" int tvSwitch_journal_print(int level, const char* format, ...)
{
    char text[kMaxText + 1];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    int tid = static_cast<int>(syscall(SYS_gettid));
    if (!journalPresent() || sd_journal_print(level, "TID %i: %s", tid, text) < 0) {
        char line[kMaxText + 32];
        std::snprintf(line, sizeof line, "TID %i: %s", tid, text);
        toStandardError(line);
    }
    return 0;
}
