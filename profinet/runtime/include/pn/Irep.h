// The interface record: one per device, holding the two IO AR records and the device-access AR.
// Part of the device record and, like it, without a lock: each field belongs to one task's machine.
#pragma once

#include "pn/Arep.h"
#include "pn/Uuid.h"

#include <cstdint>

struct Drep;

inline constexpr int kArSlots = 3;
inline constexpr int kDeviceAccessSlot = 2;

struct Irep {
    uint16_t index;
    Uuid objectUuid;
    uint32_t interfaceRef;      // the application's interface handle
    uint16_t inUse;             // 1 claimed
    Arep arep[kArSlots];
    Drep* owner;
};
