// Log book ring, trace calls and PNIO status. Section 5 makes each entry whole; it is always the
// innermost section, since any failure path may trace while holding another.
#include "pn/LogBook.h"

#include "pn/Arep.h"
#include "pn/CriticalSections.h"
#include "pn/Os.h"
#include "pn/StackMessage.h"

#include <atomic>
#include <cstring>

namespace {
// Records failures in a fixed ring of entries, which LOGBOOK_Read returns newest first. The trace
// calls and PNIO_SetStatus end in LOGBOOK_Add, which fills the slot at writeIndex and steps it on.
// While the initialised flag is off, the trace calls do nothing and the ring is used without its
// section. The ring functions take the section by the quiet calls, since CRIT_Wait traces a
// failure and would lead straight back here.
std::atomic<bool> initialised{false};
LogBook book;
}

void STACK_SetInitialised(bool on) { initialised.store(on); }

bool STACK_IsInitialised() { return initialised.load(); }

void LOGBOOK_Clear()
{
    bool entered = STACK_IsInitialised() && CRIT_EnterQuiet(kCritLogBook);
    std::memset(&book, 0, sizeof book);
    if (entered)
        CRIT_LeaveQuiet(kCritLogBook);
}

void LOGBOOK_Add(const Uuid* uuid, uint8_t errorCode, uint8_t errorDecode, uint8_t errorCode1, uint8_t errorCode2,
                 uint32_t detail)
{
    const uint32_t now = OsGetTime_ms();
    // Leave only what was entered: the flag may change between the two.
    bool entered = STACK_IsInitialised() && CRIT_EnterQuiet(kCritLogBook);
    LogBookEntry& e = book.entries[book.writeIndex];
    e.timeHigh = 0;
    e.timeLow = now;
    if (uuid)
        e.arUuid = *uuid;
    else
        std::memset(&e.arUuid, 0, sizeof e.arUuid);
    e.errorCode = errorCode;
    e.errorDecode = errorDecode;
    e.errorCode1 = errorCode1;
    e.errorCode2 = errorCode2;
    e.detail = detail;
    // count stops at kLogBookEntries while writeIndex goes round, so from then on a new entry
    // replaces the oldest.
    if (book.count < kLogBookEntries)
        ++book.count;
    book.writeIndex = static_cast<uint16_t>((book.writeIndex + 1) % kLogBookEntries);
    if (entered)
        CRIT_LeaveQuiet(kCritLogBook);
}

uint16_t LOGBOOK_Read(LogBookEntry* out, uint16_t max)
{
    bool entered = STACK_IsInitialised() && CRIT_EnterQuiet(kCritLogBook);
    uint16_t n = book.count < max ? book.count : max;
    uint16_t idx = book.writeIndex;
    for (uint16_t i = 0; i < n; ++i) {
        // writeIndex is the next slot to fill, so the newest entry lies just before it. With
        // writeIndex 1 the order is slot 0, then the last slot.
        idx = idx == 0 ? kLogBookEntries - 1 : idx - 1;
        out[i] = book.entries[idx];
    }
    if (entered)
        CRIT_LeaveQuiet(kCritLogBook);
    return n;
}

void TRACE_Line(uint32_t line)
{
    // The fourth value tells the kinds of trace apart: 1 for a line, 2 for a code, 3 for an event.
    if (STACK_IsInitialised())
        LOGBOOK_Add(nullptr, 0x81, 0x81, 0xFF, 1, line);
}

void TRACE_Code(uint32_t code)
{
    if (STACK_IsInitialised())
        LOGBOOK_Add(nullptr, 0x81, 0x81, 0xFF, 2, code);
}

void TRACE_Event(uint32_t event)
{
    if (STACK_IsInitialised())
        LOGBOOK_Add(nullptr, 0x81, 0x81, 0xFF, 3, event);
}

StackMessage* PNIO_SetStatus(StackMessage* msg, const Arep* ar, uint8_t errorCode, uint8_t errorDecode,
                             uint8_t errorCode1, uint8_t errorCode2, uint32_t line)
{
    if (!msg)
        return msg;
    auto& st = msgData<PnioStatusData>(msg);
    st.errorCode = errorCode;
    st.errorDecode = errorDecode;
    st.errorCode1 = errorCode1;
    st.errorCode2 = errorCode2;
    msg->dataLength = sizeof(PnioStatusData);
    // An all-zero status is written to the message but makes no log entry.
    if (errorCode || errorDecode || errorCode1 || errorCode2) {
        // Without an AR or its parameters the entry gets a zero UUID.
        const Uuid* uuid = ar && ar->arParams ? &ar->arParams->arUuid : nullptr;
        LOGBOOK_Add(uuid, errorCode, errorDecode, errorCode1, errorCode2, line);
    }
    return msg;
}
