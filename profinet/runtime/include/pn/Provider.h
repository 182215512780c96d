// The provider protocol machine (PPM, component 6): builds an input IOCR's cyclic real-time frame
// in its frame buffer, starts and stops its job on the SCHEDULE wheel and answers CMSU and STTUP.
// The PPM task writes the cyclic part's state on activation and job answers; the SCHEDULE thread
// on every send (SCHED_ProviderSend); the state transitions keep the two apart.
#pragma once

#include "pn/RtFrame.h"
#include "pn/StackMessage.h"

#include <cstdint>

struct CRepCyclic;

enum PpmService : uint16_t {
    PPM_SVC_NOP = 0,
    PPM_SVC_ACTIVATE = 1,
    PPM_SVC_DEACTIVATE = 2,
    PPM_SVC_INPUT_DATA_SET = 3,
    PPM_SVC_IOCS_SET = 4,
    PPM_SVC_IGNORE = 5,
    PPM_SVC_STOP = 6,
    PPM_SVC_JOB_ADDED = 7,
    PPM_SVC_JOB_REMOVED = 8,
    PPM_SVC_STATION_PROBLEM = 9,
};
inline constexpr uint16_t kPpmServices = 10;

// Provider states of the cyclic part.
enum PpmState : uint16_t { PPM_IDLE = 0, PPM_RUNNING = 1, PPM_SENDING = 2, PPM_REMOVED_WHILE_SENDING = 3 };

// Frame layout: tagged header of 20 bytes, IO data (at least 40), cycle counter, DataStatus,
// TransferStatus.
inline constexpr uint16_t kPpmHeaderLength = 20;
inline constexpr uint16_t kPpmMinData = 40;
inline constexpr uint16_t kPpmTrailerLength = 4;
inline constexpr uint16_t kPpmMinFrameLength = kPpmHeaderLength + kPpmMinData + kPpmTrailerLength;
inline constexpr uint16_t kPpmFrameArea = 1518;
inline constexpr uint16_t kPpmMaxData = kPpmFrameArea - kPpmHeaderLength - kPpmTrailerLength;
inline constexpr uint16_t kPpmVlanTci = 0xC000;     // priority 6, VLAN 0
// The provider's refusal status, entered in the log book.
inline constexpr uint8_t kPpmRefusal[4] = {0x00, 0x81, 0x49, 0x00};

// Requests 3 and 4 from STTUP.
struct PpmSttupRequest {
    uint32_t userRef;
    CRepCyclic* cyclic;
};

// Task body: the shared task loop for component 6; the run flag is set back to 1 at its end.
void PPM_Task(void* arg);
// One message through PPM's service table, forwarded or freed as the task loop does (tests).
int PPM_Handle(StackMessage** msgRef);
uint16_t& PPM_RunFlag();

// Clears the frame area, state 0, writes the frame with the current cycle counter, DataStatus
// 0x25, station-problem indicator 1. Result: 1, or 0 without a frame buffer or with a data
// length the area cannot hold (traced).
int PPM_BuildFrame(CRepCyclic* c);
// cycle counter += step (16-bit), written big-endian into the frame (SCHEDULE thread).
void PPM_NextCycleCounter(CRepCyclic* c);
