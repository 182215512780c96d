// Layout of the measurement segment "/zulDspInterface", filled by the measurement service and
// read by the configuration server and the PROFINET daemon. Every access, from any thread,
// holds `mutex`.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

inline constexpr const char* kDspInterfaceShmName = "/zulDspInterface";
inline constexpr int kDspPortCount = 11;

struct DspPortEntry {
    uint8_t netloadLimit;       // +0, written by the event engine
    uint8_t overLimit;          // +1
    uint8_t value2;             // +2
    uint8_t reserved3[2];
    uint8_t value5;             // +5
    uint8_t reserved6[2];
    uint8_t value8;             // +8
    uint8_t portSpeed;          // +9, configured speed code
};

struct DspLoadEntry {
    uint8_t rxMin;              // +0
    uint8_t rxFurther1;         // +1
    uint8_t rxAverage;          // +2
    uint8_t rxCurrent;          // +3
    uint8_t rxMax;              // +4
    uint8_t rxFurther5;         // +5
    uint8_t rxFurther6;         // +6
    uint8_t reserved7[2];
    uint8_t txMin;              // +9
    uint8_t txFurther10;        // +10
    uint8_t txAverage;          // +11
    uint8_t txCurrent;          // +12
    uint8_t txMax;              // +13
    uint8_t txFurther14;        // +14
    uint8_t txFurther15;        // +15
    uint8_t reserved16[2];
};

// The used part of a counter block; blocks repeat every 536 bytes.
struct DspCounterData {
    uint64_t extraCounters[4];
    uint8_t reserved32[32];
    uint32_t dsdtCounters[40];
    uint32_t umsdCounters[66];
};

struct DspCounterBlock {
    DspCounterData data;
    uint8_t reserved[48];
};

struct DspInterface {
    uint32_t resetRequest;
    uint32_t netloadSampleRate;
    uint32_t shieldingFilterResolution;
    pthread_mutex_t mutex;
    DspPortEntry ports[kDspPortCount];
    DspLoadEntry load[kDspPortCount];
    uint8_t reserved344[48];
    // The last block's unused tail would overlap the alarm values, so it is declared short.
    DspCounterBlock counters[kDspPortCount - 1];
    DspCounterData lastCounters;
    int32_t lowestPeakAlarmLevel;
    int32_t lowestRmsAlarmLevel;
    int32_t alarmPeak;
    int32_t alarmRms;
    int32_t alarmTime;
    uint8_t reserved6260[4];
    int32_t rmsNow;
    int32_t peakNow;
    uint8_t reserved6272[8];
};

// Counter block of port index i, the last one included.
inline DspCounterData& dspCounters(DspInterface& shm, int i)
{
    return i == kDspPortCount - 1 ? shm.lastCounters : shm.counters[i].data;
}

static_assert(sizeof(DspPortEntry) == 10);
static_assert(sizeof(DspLoadEntry) == 18);
static_assert(sizeof(DspCounterData) == 488);
static_assert(sizeof(DspCounterBlock) == 536);

#if __SIZEOF_POINTER__ == 4
static_assert(offsetof(DspInterface, mutex) == 12);
static_assert(offsetof(DspInterface, ports) == 36);
static_assert(offsetof(DspInterface, ports[1].portSpeed) == 55);
static_assert(offsetof(DspInterface, load) == 146);
static_assert(offsetof(DspInterface, counters) == 392);
static_assert(offsetof(DspInterface, lastCounters) == 392 + 536 * 10);
static_assert(offsetof(DspInterface, lowestPeakAlarmLevel) == 6240);
static_assert(offsetof(DspInterface, lowestRmsAlarmLevel) == 6244);
static_assert(offsetof(DspInterface, alarmPeak) == 6248);
static_assert(offsetof(DspInterface, alarmTime) == 6256);
static_assert(offsetof(DspInterface, rmsNow) == 6264);
static_assert(offsetof(DspInterface, peakNow) == 6268);
static_assert(sizeof(DspInterface) == 6280);
#endif
