// Stand-ins for the stack's subsystems 9 to 12 until they land: the task bodies the stack start
// creates (FAL, STTUP, RPC, ALM, ADDIN, LLDP, SNMP), the DCP receive functions and the calls of the
// device start, all recording what reaches them; a test CMSU that sets an IOCR up and starts it,
// a test CMIO that asks for the next change and re-arms the data-hold report, a STTUP binder that
// places IO data objects in an IOCR's frame, and FALM service 37 creating the frame-receive task.
// The log is locked; hooks run on the stand-in's task.
#pragma once

#include "pn/CRep.h"
#include "pn/StackMessage.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

struct Drep;

namespace pn::testing {

// Pseudo services under which the DCP receive functions record.
inline constexpr uint16_t kDcpGetSetRecord = 100;
inline constexpr uint16_t kDcpIdentifyReqRecord = 101;
inline constexpr uint16_t kDcpIdentifyRspRecord = 102;
// ADDIN_ReqStart records under this service the states of the ten stack tasks (one byte each,
// in creation order) as it found them: the tasks resumed before the add-in start.
inline constexpr uint16_t kAddInStartRecord = 103;
// A service of any stand-in component that ends its task.
inline constexpr uint16_t kStandInStop = 127;

struct StandInRecord {
    uint32_t component;
    uint16_t service;
    uint16_t dataLength;
    uint32_t userRef;
    void* context;
    void* context2;
    uint32_t port;                  // frames: the ingress port (LLDP's word, else the trailer), 0 when none
    uint16_t frameId;               // frames: the FrameID, 0 otherwise
    std::vector<uint8_t> data;      // the first dataLength bytes
};

class StandInLog {
public:
    void add(StandInRecord r);
    std::vector<StandInRecord> of(uint32_t component, int service = -1);
    size_t count(uint32_t component, int service = -1);
    // Waits (bounded) until at least n records of component/service exist.
    bool waitFor(uint32_t component, int service, size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
    void clear();

private:
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<StandInRecord> records_;
};

StandInLog& standInLog();

// Runs after the record on the stand-in's task; its result goes to the loop (default -1).
using StandInHook = std::function<int(StackMessage**)>;
void setStandInHook(uint32_t component, uint16_t service, StandInHook hook);
void clearStandInHooks();

// Test CMSU: fills the cyclic part from the IOCR block as the IOCR set-up does (provider: device
// MAC to the AR's initiator; consumer: the reverse), then starts or stops it (PPM 1/2, CPM 0/1).
void CMSU_SetupIocr(CRep* crep, uint32_t userRef, bool provider);
int CMSU_StartIocr(CRepCyclic* c, bool provider, uint32_t userRef = 0);
int CMSU_StopIocr(CRepCyclic* c, bool provider, uint32_t userRef = 0);

// STTUP binder: gives each object of `objects` its position in the IOCR's frame (side 1: from the
// provider frame's data offset; side 2: in the consumer's data area) one after another, frame
// length = application length, and the submodule state word; then SCHEDULE service 11 (provider)
// or CPM service 11 (consumer) moves them into the IOCR. Result: 1 when posted.
int STTUP_BindObjects(CRepCyclic* c, ListHead* objects, bool provider, uint16_t* submoduleState);

// FALM service 37: creates and resumes the frame-receive task "LMPM"+letters for the device.
int FALM_CreateLmpmTask(Drep* drep);

// Ends every task the stack start (and FALM) created and waits for them. Result: threads left.
int stopStackTasks(Drep* drep);

} // namespace pn::testing
