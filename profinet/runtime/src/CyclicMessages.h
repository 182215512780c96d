// The message steps the provider and consumer machines share: the IOCR a message concerns, an
// answer to CMSU, and a refusal with the machine's PNIO status entered in the log book.
#pragma once

#include "pn/CRep.h"
#include "pn/LogBook.h"
#include "pn/StackMessage.h"
#include "pn/Task.h"

#include <cstdint>

namespace pn::cyclic {

// The cyclic part in context2; none is traced.
inline CRepCyclic* iocrOf(StackMessage* m, uint32_t line)
{
    auto* c = static_cast<CRepCyclic*>(m->context2);
    if (!c)
        TRACE_Line(line);
    return c;
}

inline int toCmsu(StackMessage* m, uint16_t service, uint32_t userRef, void* context, void* context2)
{
    return MSG_Forward(m, COMP_CMSU, service, userRef, context, context2);
}

inline int refuse(StackMessage* m, uint16_t service, uint32_t userRef, Arep* ar, void* context2,
                  const uint8_t (&status)[4], uint32_t line)
{
    toCmsu(m, service, userRef, ar, context2);
    PNIO_SetStatus(m, ar, status[0], status[1], status[2], status[3], line);
    return 0;
}

} // namespace pn::cyclic
