// The stack's log book, a ring of its last 40 failure records, with the trace calls that fill it
// and the PNIO status writer. Entries are written under numbered section 5 while the stack is
// initialised; the record encoder reads them newest first with LOGBOOK_Read. Any thread may trace,
// also while holding another section: 5 is taken last and nothing is entered under it.
#pragma once

#include "pn/Uuid.h"

#include <cstdint>

struct StackMessage;
struct Arep;

// Set by the stack start; traces are written only while it is set.
void STACK_SetInitialised(bool on);
bool STACK_IsInitialised();

// Multi-byte fields little-endian, as the record encoder expects them.
struct LogBookEntry {
    uint32_t timeHigh;      // always 0
    uint32_t timeLow;       // OsGetTime_ms at entry time
    Uuid arUuid;            // zero when no AR
    uint8_t errorCode;
    uint8_t errorDecode;
    uint8_t errorCode1;
    uint8_t errorCode2;
    uint32_t detail;        // the number that names the failing check, or an event or code number
};
static_assert(sizeof(LogBookEntry) == 32);

inline constexpr uint16_t kLogBookEntries = 40;

struct LogBook {
    LogBookEntry entries[kLogBookEntries];
    uint16_t writeIndex;    // slot of the next entry
    uint16_t count;         // 0 to 40
};

void LOGBOOK_Clear();
void LOGBOOK_Add(const Uuid* uuid, uint8_t errorCode, uint8_t errorDecode, uint8_t errorCode1, uint8_t errorCode2,
                 uint32_t detail);
// Copies at most max entries, newest first, under section 5. Result: entries copied.
uint16_t LOGBOOK_Read(LogBookEntry* out, uint16_t max);

// Failing check, reason code, event: status 0x81 0x81 0xFF with ErrorCode2 1, 2 or 3. Only while
// the stack is initialised; no effect otherwise.
void TRACE_Line(uint32_t line);
void TRACE_Code(uint32_t code);
void TRACE_Event(uint32_t event);

// Data of a message after PNIO_SetStatus.
struct PnioStatusData {
    uint32_t errorCode;
    uint32_t errorDecode;
    uint32_t errorCode1;
    uint32_t errorCode2;
};

// Writes the four status words (data length 16); a non-zero status also enters the log book with
// the AR's UUID (zeros without AR). Result: msg.
StackMessage* PNIO_SetStatus(StackMessage* msg, const Arep* ar, uint8_t errorCode, uint8_t errorDecode,
                             uint8_t errorCode1, uint8_t errorCode2, uint32_t line);
