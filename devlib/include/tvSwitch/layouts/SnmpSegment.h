// Layout of the SNMP segment "/zulSnmpInterface": device data for the SNMP agent extension
// under `deviceMutex`, the forwarding-database copy (fdb*) under `fdbMutex`; any thread that
// holds the one its fields belong to.
#pragma once

#include "msdDrv.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

// Lays out one shared block with two separately locked parts: device values and texts first, then
// a large table of forwarding entries. Copying the table therefore need not hold up a reader of
// the device values. Holding one lock says nothing about the other part, so values from both are
// not a common snapshot.
inline constexpr const char* kSnmpInterfaceShmName = "/zulSnmpInterface";
inline constexpr int kSnmpFdbEntries = 4128;

struct SnmpInterface {
    pthread_mutex_t deviceMutex;
    uint8_t reserved24[8];
    // Setting or clearing one bit reads and rewrites the whole word, so without the lock a bit
    // raised at the same moment by another program could be lost.
    uint32_t requestBits;            // bit 0 reset shielding maxima, bit 1 reset port counters
    uint8_t reserved36[8];
    char ipAddress[56];
    char netmask[56];
    // Four bytes shorter than the two texts before it: `deviceType` begins at 156 + 52 = 208, and
    // a copy sized for 56 would run into it.
    char gateway[52];
    char deviceType[4];
    char serialNumber[51];
    char hardwareVersion[51];
    char softwareVersion[51];
    // The three 51-byte texts end at 212 + 153 = 365; these bytes bring the next integer to 368.
    uint8_t reserved365[3];
    int32_t numberOfExternalPorts;
    int32_t temperature;
    int32_t supply1Present;
    int32_t supply2Present;
    int32_t supply1Voltage;
    int32_t supply2Voltage;
    int32_t relay1;
    int32_t relay2;
    int32_t doorContact;
    int32_t shieldingRms;
    int32_t shieldingRmsMax;
    int32_t shieldingPeak;
    int32_t shieldingPeakMax;
    int32_t shieldingResetWord;
    uint8_t reserved424[264];
    int32_t counterResetWord;
    pthread_mutex_t fdbMutex;
    uint32_t fdbPage;
    uint32_t fdbEntriesPerPage;
    uint16_t fdbCount;
    uint16_t reserved726;
    MsdAtuEntry fdbEntries[kSnmpFdbEntries];
};

#if __SIZEOF_POINTER__ == 4
static_assert(offsetof(SnmpInterface, requestBits) == 32);
static_assert(offsetof(SnmpInterface, ipAddress) == 44);
static_assert(offsetof(SnmpInterface, netmask) == 100);
static_assert(offsetof(SnmpInterface, gateway) == 156);
static_assert(offsetof(SnmpInterface, deviceType) == 208);
static_assert(offsetof(SnmpInterface, serialNumber) == 212);
static_assert(offsetof(SnmpInterface, hardwareVersion) == 263);
static_assert(offsetof(SnmpInterface, softwareVersion) == 314);
static_assert(offsetof(SnmpInterface, numberOfExternalPorts) == 368);
static_assert(offsetof(SnmpInterface, doorContact) == 400);
static_assert(offsetof(SnmpInterface, shieldingResetWord) == 420);
static_assert(offsetof(SnmpInterface, counterResetWord) == 688);
static_assert(offsetof(SnmpInterface, fdbMutex) == 692);
static_assert(offsetof(SnmpInterface, fdbPage) == 716);
static_assert(offsetof(SnmpInterface, fdbCount) == 724);
static_assert(offsetof(SnmpInterface, fdbEntries) == 728);
// 728 + 4128 entries of 24 bytes, so a changed size of MsdAtuEntry stops the build here.
static_assert(sizeof(SnmpInterface) == 99800);
#endif
