// Layout of the PoE segment "/zulPoeInterface": settings from the configuration server,
// status from the PoE controller daemon, guarded by `mutex` (every access, any thread).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// Fixes the byte positions through which separate programs exchange PoE data in shared memory. A
// device-wide block is followed by four equal port records under one lock, so a view in which
// budget and port values match needs a single hold of it. Reserved members spell out the gaps, and
// the assertions stop a build in which a checked offset has moved.
inline constexpr const char* kPoeShmName = "/zulPoeInterface";
inline constexpr int kPoePortRecords = 4;

struct PoePortRecord {
    uint8_t enabled;
    uint8_t powered;
    uint8_t physicalPort;
    uint8_t reserved3;
    uint32_t powerLimitMw;
    uint32_t voltageMv;
    uint32_t currentMa;
    uint32_t powerMw;
    uint32_t resistanceOhm;
    double reenableTemperature;
    uint32_t priority;
    // Detection, class, status and guard-state codes have their tables in poeTables.h; class code
    // 4, for example, stands for 30 W there.
    uint32_t detection;
    uint32_t requestedClass;
    uint32_t assignedClass;
    uint32_t status;
    uint8_t guardEnabled;
    char guardTarget[32];
    uint8_t reserved85;
    uint16_t guardStartDelay;
    uint8_t guardMaxMisses;
    uint8_t reserved89;
    uint16_t guardPingInterval;
    uint16_t guardOffTime;
    uint8_t reserved94[2];
    uint32_t guardState;
    // Rounds the record to 104 bytes, a multiple of 8, so `reenableTemperature` stays aligned in
    // each array element even where the ABI aligns a double to only 4.
    uint8_t reserved100[4];
};

struct PoeInterface {
    pthread_mutex_t mutex;
    uint8_t changeFlag;
    uint8_t enableSnmp;
    uint8_t reserved26[2];
    uint32_t budgetMw;
    uint32_t reservedMw;
    uint32_t consumedMw;
    uint8_t portCount;
    uint8_t reserved41[7];
    uint8_t fanActive;
    uint8_t firmwareVersion;
    uint8_t reserved50[6];
    double chipTemperature;
    PoePortRecord ports[kPoePortRecords];
};

static_assert(sizeof(PoePortRecord) == 104);
static_assert(offsetof(PoePortRecord, powerMw) == 16);
static_assert(offsetof(PoePortRecord, reenableTemperature) == 24);
static_assert(offsetof(PoePortRecord, guardTarget) == 53);
static_assert(offsetof(PoePortRecord, guardStartDelay) == 86);
static_assert(offsetof(PoePortRecord, guardPingInterval) == 90);
static_assert(offsetof(PoePortRecord, guardState) == 96);

#if __SIZEOF_POINTER__ == 4
static_assert(offsetof(PoeInterface, changeFlag) == 24);
static_assert(offsetof(PoeInterface, budgetMw) == 28);
static_assert(offsetof(PoeInterface, portCount) == 40);
static_assert(offsetof(PoeInterface, fanActive) == 48);
static_assert(offsetof(PoeInterface, chipTemperature) == 56);
static_assert(offsetof(PoeInterface, ports) == 64);
// 64 bytes before the ports plus 4 records of 104.
static_assert(sizeof(PoeInterface) == 480);
#endif
