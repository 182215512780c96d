// What the stack runtime calls, starts or sends to in subsystems 9 to 12 (discovery, alarms and
// context management; RPC; application services; LLDP): their task bodies and the direct calls.
// Defined there; test suites and the harness link the stand-ins of the stack's test support.
// The object model's calls run on the thread that builds or releases the AR, the DCP receive
// functions on the frame-receive task, the LLDP updates on the application's thread.
#pragma once

#include <cstdint>

struct Arep;
struct Drep;
struct StackMessage;

// Sets the AR's CMRDR state to idle. Result: -1.
int CMRDR_SetIdle(Arep* arep);
// Completes the AR's pending RPC call without an answer and clears it. Result: 1.
int CM_DropPendingCall(Arep* arep, uint32_t senderComponent);

// Task bodies, created by the stack start. LLDP_Task's argument is the address of its u16 run
// flag; the others take none.
void FAL_Task(void* arg);
void ALM_Task(void* arg);
void ADDIN_Task(void* arg);
void RPC_Task(void* arg);
void STTUP_Task(void* arg);
void LLDP_Task(void* arg);
void SNMP_Task(void* arg);

// Posts the add-in start (component 16 service 0). Result: 1 with *err 0; 0 with a code.
int ADDIN_ReqStart(uint32_t userRef, uint16_t* err);
// The device's chassis id, management address and port MACs to LLDP. Result: 1, or 0 with *err 66.
int CMINA_LldpChassisIdUpdate(Drep* device, uint16_t* err);
int CMINA_LldpManAddrUpdate(Drep* device, uint16_t* err);
int CMINA_LldpPortMacUpdate(Drep* device, uint16_t* err);

// Take over a message holding a received DCP frame (forwarded or freed); offset = the DCP
// header's offset in the frame. The trailer follows the frame (dataLength bytes) in the data.
void DCP_RxGetSet(StackMessage* msg, uint16_t offset);
void DCP_RxIdentifyReq(StackMessage* msg, uint16_t offset);
void DCP_RxIdentifyRsp(StackMessage* msg, uint16_t offset);
