// An AR record: two IO ARs (slots 0 and 1) and the device-access AR (slot 2) inside the interface.
// Blocks known here only by size are allocated zero-filled; their users give them their fields.
// Each field is written by the task owning its machine; the record has no lock.
#pragma once

#include "pn/PoolList.h"
#include "pn/Uuid.h"

#include <cstdint>

struct CRep;
struct Irep;
struct StackMessage;
struct TimerEntry;

inline constexpr int kArRequestBuffers = 5;
inline constexpr uint32_t kStationNameMax = 240;

// The AR block of the connect request in host form. Established while the station name length is non-zero.
struct ArParams {
    uint16_t arType;
    Uuid arUuid;
    uint16_t sessionKey;
    uint8_t initiatorMac[6];
    Uuid initiatorObjectUuid;
    uint32_t arProperties;
    uint16_t activityTimeoutFactor;
    uint16_t initiatorUdpPort;
    uint16_t stationNameLength;
    char stationName[kStationNameMax];
};

struct AlarmCrParams { uint8_t bytes[20]; };
struct McrParams { uint8_t bytes[292]; };
inline constexpr int kMcrParamsReleased = 250;     // what a release clears of it
struct FsuParams { uint8_t bytes[20]; };
struct ArExtraBlock {
    uint8_t flag1;
    uint8_t area1[32];
    uint8_t flag2;
    uint8_t area2[32];
    uint8_t rest[6];
};
struct ClientCallSlot { uint8_t bytes[112]; };

// One pending record read or write.
struct RecordRequest {
    TimerEntry* timer;          // the 6000 ms time-out, none while not running
    uint32_t seqNumber;         // the time-out's user word; an expiry carrying another is stale
    StackMessage* heldMessage;  // the request still to be answered
    void* responseBuffer;       // from the record buffer pool, or inside heldMessage
    uint32_t responseLength;
    uint8_t rest[44];
};

// Frame id, role and the two sequence words of one priority.
struct AlarmChannel {
    uint8_t role;           // 0 responder, 1 initiator
    uint16_t frameId;       // 0xFC01 high, 0xFE01 low
    uint16_t* seqWords[2];
    uint8_t rest[76];
};

// Element of the held-message queue: its first word refers to a buffer of the record pool.
struct ArIoEntryNode {
    void* entry;
};

inline constexpr uint16_t kAlarmFrameIdHigh = 0xFC01;
inline constexpr uint16_t kAlarmFrameIdLow = 0xFE01;
inline constexpr uint16_t kAlarmPriorityLow = 5;

struct Arep {
    uint32_t arIndex;                   // slot 0 or 1; 0 for the device-access AR
    ArParams* arParams;
    AlarmCrParams* alarmCrParams;
    McrParams* mcrParams;
    FsuParams* fsuParams;
    ArExtraBlock* extraBlock;
    uint16_t lowAlarmSpecifier;         // low priority: 11-bit counters in the low bits
    uint16_t plugAlarmSeq;
    uint16_t highAlarmSpecifier;        // high priority
    uint16_t highAlarmSpecSent;
    ClientCallSlot* clientCallSlots[kArRequestBuffers];
    void* serverCallBuffer;             // the pending RPC call, none when idle
    uint32_t afterPendingCall;
    uint16_t cmdevState;
    uint16_t cmrdrState;
    uint16_t cmwrrState;
    uint16_t cmpbeState;
    uint16_t cmsmState;
    uint16_t cmdevdaState;
    uint16_t cmioState;
    uint16_t cmdmcState;
    uint16_t cmsuState;
    uint16_t cmdevEvent;
    AlarmChannel* alarmResponderHigh;
    AlarmChannel* alarmResponderLow;
    AlarmChannel* alarmInitiatorHigh;
    AlarmChannel* alarmInitiatorLow;
    RecordRequest* writeRequest;
    RecordRequest* readRequest;
    uint8_t blockVersions[10];
    PoolList* ioEntryList;              // held-message queue
    uint8_t ioEntriesOwned;             // 1 at init and after a release
    CRep* crep[2];                      // IO ARs only
    Irep* interfaceRecord;
    uint8_t twoIocrs;
    uint8_t spare1;
    uint8_t spare2;
};
