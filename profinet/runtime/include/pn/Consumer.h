// The consumer protocol machine (CPM, component 5): keeps an output IOCR in a table of two
// (four hash buckets), starts and stops its data-hold supervision on SCHEDULE, accepts the cyclic
// frames the classifier hands over, copies their data to the IOCR's data area (the frame buffer's
// first bytes) and through the IO data objects to the application, and reports to CMIO.
// The table and the received data are the CPM task's; the state and the received word are shared
// with SCHEDULE's supervision check as the cyclic part's atomics.
#pragma once

#include "pn/RtFrame.h"
#include "pn/StackMessage.h"

#include <cstdint>

struct Arep;
struct CRepCyclic;

enum CpmService : uint16_t {
    CPM_SVC_ADD = 0,
    CPM_SVC_DEACTIVATE = 1,
    CPM_SVC_IOXS_GET = 2,
    CPM_SVC_IGNORE = 3,
    CPM_SVC_OUTPUT_DATA_GET = 4,
    CPM_SVC_FRAME_RECEIVED = 5,
    CPM_SVC_STOP = 6,
    CPM_SVC_NOP = 7,
    CPM_SVC_JOB_ADDED = 8,
    CPM_SVC_JOB_REMOVED = 9,
    CPM_SVC_OBJECTS_DETACH = 10,
    CPM_SVC_OBJECTS_ATTACH = 11,
};
inline constexpr uint16_t kCpmServices = 12;

enum CpmState : uint16_t { CPM_IDLE = 0, CPM_RUNNING = 1 };
enum CpmReportMode : uint8_t { CPM_REPORT_FIRST = 0, CPM_REPORTED = 1, CPM_REPORT_NEXT_CHANGE = 2 };

inline constexpr int kCpmConsumers = 2;
inline constexpr int kCpmBuckets = 4;
// The expected, untagged frame: 16 header bytes, at least 40 data bytes, counter, DS, TS.
inline constexpr uint16_t kCpmHeaderLength = 16;
inline constexpr uint16_t kCpmMinData = 40;
inline constexpr uint16_t kCpmTrailerLength = 4;
inline constexpr uint16_t kCpmMaxFrame = 1518;
inline constexpr uint8_t kCpmRefusal[4] = {0x00, 0x81, 0x48, 0x00};

// Requests 2 and 4 from STTUP.
struct CpmSttupRequest {
    uint32_t userRef;
    Arep* ar;
    CRepCyclic* cyclic;
    uint16_t offset;        // into the IOCR's data
    uint16_t length;        // service 4
    uint16_t kind;          // service 2: 1 the DataStatus, otherwise the data byte at offset
};

// Answer of service 2 (STTUP 29; a refusal 30 carries the PNIO status in the first 16 bytes).
struct CpmStatusAnswer {
    uint8_t value;
    uint8_t reserved0[3];
    uint16_t frameCounter;  // cleared by the read
    uint8_t reserved1[10];
    uint16_t kind;
};
inline constexpr uint16_t kCpmStatusAnswerLength = 20;

// Answer of service 4 (STTUP 27): the new-data flag (cleared by the read) and the bytes.
struct CpmOutputAnswer {
    uint8_t reserved[16];
    uint16_t newData;
    uint8_t bytes[kMsgDataSize - 18];
};
inline constexpr uint16_t kCpmOutputHeader = 18;

// Report to CMIO service 1 (data length 12 as the receiver reads it).
struct CmioChangeReport {
    uint32_t dataChanged;
    uint16_t dataWord;      // 0xFFFF when the data changed
    uint16_t reserved0;
    uint16_t statusWord;    // 0xFFFF when the data changed
    uint16_t reserved1;
    uint32_t statusChanged;
};
inline constexpr uint16_t kCmioChangeReportLength = 12;

// Task body: creates the table, runs the shared loop for component 5, frees the table, sets the
// run flag back to 1.
void CPM_Task(void* arg);
// One message through CPM's service table, forwarded or freed as the task loop does (tests and
// benches, with the table created).
int CPM_Handle(StackMessage** msgRef);
// The task's start and exit hooks. Create result: 1, or 0 when the pool cannot be made.
int CPM_TableCreate();
void CPM_TableDestroy();
uint16_t& CPM_RunFlag();
// Bucket of (source MAC, FrameID): the 8-bit sum of the six MAC bytes and both FrameID bytes, & 3.
int CPM_HashBucket(const uint8_t* sourceMac, uint16_t frameId);
