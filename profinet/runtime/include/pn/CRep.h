// An IOCR record: the IOCR block of the connect request (parameter part) and its cyclic part,
// which PPM, CPM and SCHEDULE receive as the second context of their messages.
// Written by the task that owns the machine each field belongs to; no lock of its own. The words
// SCHEDULE shares with PPM, CPM and CMIO (state, received, missCount, dataHoldReportState,
// stationProblem) are atomics; the record is constructed in place by CM_IoArInit.
#pragma once

#include "pn/List.h"

#include <atomic>
#include <cstdint>

struct Arep;
struct CRepCyclic;
struct StackMessage;
struct TimerEntry;

inline constexpr uint32_t kFrameBufferSize = 1522;

// Start and stop callbacks of an IOCR side: rewrite the message as a SCHEDULE request and return 0,
// or -1 when refused.
using IocrRequestFn = int (*)(CRepCyclic* c, StackMessage** msgRef);

// The IOCR block in host form, written by the connect parser.
struct IocrParams {
    uint8_t head[20];
    uint16_t iocrType;          // 1 input, 2 output
    uint16_t iocrReference;
    uint16_t lt;
    uint32_t iocrProperties;
    uint16_t dataLength;
    uint16_t frameId;
    uint16_t sendClockFactor;
    uint16_t reductionRatio;
    uint16_t phase;
    uint16_t sequence;
    uint32_t frameSendOffset;
    uint16_t watchdogFactor;
    uint8_t rest[48];           // further fields of the connect parser
};

struct CRepCyclic {
    Arep* ar;
    uint8_t* frame;             // frameBuffer + 4
    uint8_t* frameBuffer;       // kFrameBufferSize bytes
    uint32_t word0;
    TimerEntry* jobHandle;      // none while no job runs
    std::atomic<uint32_t> received;     // consumer: accepted frames since the last check
    uint32_t savedUserRef;
    uint32_t sendHandle;
    uint32_t ioDataLockArg;
    ListHead objectList;        // IO data objects bound to this IOCR
    uint8_t* ioxsByte;
    uint32_t word1;
    uint32_t supervisionPeriod; // ms
    uint32_t requestSequence;
    uint16_t sendClockFactor;
    uint16_t reductionRatio;
    uint16_t phase;
    uint32_t frameSendOffset;
    uint16_t dataLength;
    uint16_t frameId;
    uint16_t frameLength;
    uint16_t cycleCounter;
    std::atomic<uint16_t> state;        // provider / consumer machine state
    uint16_t dataHoldFactor;
    uint16_t frameCounter;
    uint16_t newData;
    std::atomic<uint16_t> dataHoldReportState;  // 1 while a data-hold report waits for CMIO
    uint16_t sendFailureReported;
    uint8_t srcMac[6];
    uint8_t dstMac[6];
    uint8_t dataStatus;
    uint8_t reportMode;
    uint8_t changeAccu[2];
    std::atomic<uint32_t> missCount;
    uint8_t pairExclusion;      // non-zero hides the IOCR from CM_ArIocrPair
    std::atomic<uint8_t> stationProblem;   // 1: no problem (DataStatus bit 5 set)
    IocrRequestFn providerStart;
    IocrRequestFn providerStop;
    IocrRequestFn consumerStart;
    IocrRequestFn consumerStop;
    uint16_t cycleCounterOffset;
    uint16_t cycleCounterStep;
    uint8_t supervision;
    uint16_t crepFree;          // 1 while the IOCR is not part of an AR
};

struct CRep {
    IocrParams iocrParams;
    CRepCyclic cyclic;
};
