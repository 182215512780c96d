// Trace output of the MRP engine: one level per stack, set before each line, and the
// line written to the journal (or to a test's sink) at priority 3, 4 or 6. Engine mutex
// held for every call: it guards the level between setLevel and print.
#pragma once

#include "MrpTypes.h"

#include <cstdint>

inline constexpr uint32_t kMrpTraceError = 0x20000000u;
inline constexpr uint32_t kMrpTraceWarning = 0x40000000u;
inline constexpr uint32_t kMrpTraceInfo = 0x80000000u;

// Keeps the top four bits of the category word as the stack's level.
void MRP_Trace_T_setLevel(MrpStack& stack, uint32_t category);
// Writes one line at the current level: warning 4, info 6, anything else 3.
void MRP_Trace_T_print(MrpStack& stack, const char* format, ...) __attribute__((format(printf, 2, 3)));
// setLevel and print in one call.
void MRP_Trace_T_line(MrpStack& stack, uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
