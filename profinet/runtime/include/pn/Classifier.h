// The frame-receive task LMPM (component 10): the only reader of the raw socket. Each frame the
// hardware layer accepts is handed, inside a stack message, to DCP (direct calls), ALM, CPM or
// LLDP by its EtherType and FrameID. The task keeps at most one message between calls; it runs
// while the device's frame-receive run flag is non-zero and then deletes its own task entry.
#pragma once

#include "pn/StackMessage.h"

#include <cstdint>

struct Drep;

// Reason codes entered with TRACE_Code.
enum ClassifierCode : uint32_t {
    LMPM_REFUSED = 1,           // multicast other than Identify, or a zero address in Get/Set
    LMPM_DCP_GETSET = 2,
    LMPM_DCP_IDENTIFY_RSP = 5,
    LMPM_ALARM = 6,
    LMPM_OTHER_ETHERTYPE = 7,
};

inline constexpr uint16_t kLmpmReceiveSize = 1518;
inline constexpr uint16_t kLmpmBufferReserve = 5;   // receives only with at least this many free

// Task body; argument the device record.
void LMPM_Task(void* drep);
// One receive and dispatch step; *held is the message kept between calls.
void LMPM_ClassifyFrame(Drep* drep, StackMessage** held);
