// The stack's user interface: the application (and, for neighbour data, the LLDP agent) starts
// the stack, opens the one device, adds its interface and submodules, starts it and posts its
// requests to STTUP. Every operation runs in the caller's thread, checks its arguments and the
// stack's state before changing anything, and returns 1 with *err 0 or 0 with an error code
// (Errors.h); without an error output it returns 0 and writes nothing. No operation waits for
// the stack to act; only the waiting allocation may wait.
#pragma once

#include "pn/Drep.h"
#include "pn/SttupRequests.h"

#include <cstdint>

inline constexpr uint16_t kIdentBlockLength = 98;
inline constexpr uint8_t kSenderStackUser = 3;

// Starts the stack: OS layer, raw socket, sections, pools, the ten tasks (suspended) and their
// queues. 51 when already initialised (the running log book is left alone), 66 on any failure.
int IOD_StackInit(uint16_t* err);

int IOD_DeviceOpen(Drep** outDevice, void* appContext, uint32_t appRef, uint32_t interfaceId,
                   const char* stationName, const char* typeName, uint16_t deviceId, uint16_t vendorId,
                   uint8_t ipStatus, uint32_t ipAddress, uint32_t netmask, uint32_t gateway, uint16_t rpcPort,
                   uint16_t* err);
// The same with the 98-byte identification block, checked and copied into the device record.
int IOD_DeviceOpenIdent(Drep** outDevice, void* appContext, uint32_t appRef, uint32_t interfaceId,
                        const char* stationName, const char* typeName, uint16_t deviceId, uint16_t vendorId,
                        uint8_t ipStatus, uint32_t ipAddress, uint32_t netmask, uint32_t gateway,
                        const uint8_t* identBlock, uint16_t rpcPort, uint16_t* err);
int IOD_SubmodulesAdd(Drep* device, Irep** outInterface, uint32_t ifaceRef, uint16_t instance, uint32_t count,
                      const IodSubmodule* list, uint16_t* err);
// The first start resumes the tasks in their order and tells SCHEDULE and the add-ins once.
int IOD_DeviceStart(Drep* device, uint16_t* err);

// Handle checks: 1 when the handle may be used (err 32 until the operation succeeds).
int IOD_CheckDevice(const Drep* device, uint16_t* err);
int IOD_CheckAr(const Arep* ar, uint16_t* err);
int IOD_CheckInterface(const Irep* iface, uint16_t* err);

// The diagnosis a channel add carries.
struct IodChannelDiag {
    uint16_t usi;               // 0x8000, 0x8002 or 0x8003
    uint8_t channelType;
    uint8_t maintenance;        // 0 to 3
    uint8_t direction;          // 0 to 3
    uint8_t accumulative;
    uint16_t errorType;
    uint16_t extErrorType;
    uint32_t extAddValue;
    uint32_t qualifier;
};

// Requests to STTUP.
int IOD_SubmodulePlug(Irep* iface, uint32_t api, uint16_t slot, uint16_t subslot, uint32_t moduleIdent,
                      uint32_t submoduleIdent, uint16_t inLen, uint16_t outLen, void* ioData, uint32_t userRef,
                      uint16_t* err);
int IOD_SubmodulePull(Irep* iface, uint32_t api, uint16_t slot, uint16_t subslot, uint32_t userRef, uint16_t* err);
int IOD_ApplicationReady(Arep* ar, uint16_t* err);
int IOD_DcpHelloSet(Drep* device, uint8_t mode, uint16_t delay, uint16_t interval, uint16_t retries, uint16_t* err);
int IOD_PortStateSet(Drep* device, uint32_t api, uint16_t slot, uint16_t subslot, uint16_t mauType, uint8_t link,
                     uint8_t portState, uint32_t userRef, uint16_t* err);
int IOD_DiagChannelAdd(Irep* iface, uint32_t api, uint16_t slot, uint16_t subslot, uint16_t channel,
                       uint32_t errorKey, const IodChannelDiag* diag, uint32_t userRef, uint16_t* err);
int IOD_DiagChannelRemove(Irep* iface, uint32_t api, uint16_t slot, uint16_t subslot, uint16_t channel,
                          uint32_t errorKey, uint32_t userRef, uint16_t* err);
// Peer requests from the LLDP agent; port numbers are 1-based.
int IOD_PeerAliasAdd(Drep* device, const char* alias, uint8_t port, uint16_t* err);
int IOD_PeerAliasUpdate(Drep* device, const char* newAlias, const char* oldAlias, uint8_t port, uint16_t* err);
int IOD_PeerAliasRemove(Drep* device, const char* alias, uint8_t port, uint16_t* err);
int IOD_PeerRemove(Drep* device, const uint8_t* mac, uint8_t port, uint32_t userRef, uint16_t* err);
int IOD_PeerMauTypeSet(Drep* device, const uint8_t* mac, uint8_t port, uint16_t mauType, uint32_t userRef,
                       uint16_t* err);
int IOD_PeerMrpSet(Drep* device, const uint8_t* mac, uint8_t port, const uint8_t* domainUuid, uint16_t mrrtStatus,
                   uint32_t userRef, uint16_t* err);

// The LLDP task's run flag (1 when created) and the two device-record pools of the stack start.
uint16_t* IOD_LldpRunFlag();
// Task numbers of the stack start in creation order (SCHEDULE, LLDP, FAL, STTUP, RPC, ALM, ADDIN,
// PPM, CPM, SNMP), 0 before it.
uint32_t IOD_TaskNumber(int step);
inline constexpr int kStackTasks = 10;
