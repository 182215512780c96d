// Engine trace lines to tvSwitch_journal_printv, or formatted into a test's sink.
#include "MrpTrace.h"

#include "tvSwitch/services.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Both print and line end in emit, which derives the priority from the level stored in the stack.
// Print relies on the level left by the last call that set one, while line sets it first and
// leaves it in place.
int priorityOf(uint32_t level)
{
    if (level == kMrpTraceWarning)
        return 4;
    if (level == kMrpTraceInfo)
        return 6;
    return 3;
}

void emit(MrpStack& stack, const char* format, va_list arguments)
{
    int priority = priorityOf(stack.trace.level);
    if (stack.trace.sink) {
        // Text for the sink is cut to 999 characters plus the terminator.
        char text[1000];
        std::vsnprintf(text, sizeof text, format, arguments);
        stack.trace.sink(priority, text);
        return;
    }
    tvSwitch_journal_printv(priority, format, arguments);
}

} // namespace

// The low 28 bits are dropped: 0x80000005 is stored as 0x80000000.
void MRP_Trace_T_setLevel(MrpStack& stack, uint32_t category) { stack.trace.level = category & 0xF0000000u; }

void MRP_Trace_T_print(MrpStack& stack, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    emit(stack, format, arguments);
    va_end(arguments);
}

void MRP_Trace_T_line(MrpStack& stack, uint32_t level, const char* format, ...)
{
    MRP_Trace_T_setLevel(stack, level);
    va_list arguments;
    va_start(arguments, format);
    emit(stack, format, arguments);
    va_end(arguments);
}
