// The engine's thread-safe interface. Every operation takes the stack's engine mutex for
// its whole run and answers with an MrpResult code (the tick with ms to wait). Each has
// two forms: on a given stack, and on the daemon's one stack set by MRP_Api_T_useStack.
// Any thread may call (the daemon: its main thread for domains and getters, its timer
// thread for receive, link change and tick). Callers never hold the mutex; platform
// callbacks run with it held and must not call back in.
#pragma once

#include "MrpTypes.h"

#include <cstdint>

// The daemon's stack (nullptr: none; every operation then answers 1, the tick 500). Set
// before the threads that call the daemon forms start; the stack outlives their calls.
void MRP_Api_T_useStack(MrpStack* stack);

// Result: 0, or 1 when the table cannot be made. A start of a started engine first stops
// and frees every domain, as deleting it would.
int MRP_Api_T_start(MrpStack& s);
int MRP_Api_T_stop(MrpStack& s);
int MRP_Api_T_setEnabled(MrpStack& s, uint8_t on);
// Results of both creates: 0, 1, 2, 3 (table full or UUID exists), 4 (vlanId above 4094),
// 5 (ring port without MAC) or 12; a refusal makes no domain.
int MRP_Api_T_createManager(MrpStack& s, Uuid uuid, uint16_t ringPort1, uint16_t ringPort2, uint16_t vlanId,
                            uint16_t managerPriority, uint16_t topChgT, uint16_t topNRmax, uint16_t tstShortT,
                            uint16_t tstDefaultT, uint16_t tstNRmax, uint16_t tstExtNRmax, uint8_t reactOnLinkChange,
                            uint8_t ringEvents);
int MRP_Api_T_createClient(MrpStack& s, Uuid uuid, uint16_t ringPort1, uint16_t ringPort2, uint16_t vlanId,
                           uint16_t lnkDownT, uint16_t lnkUpT, uint16_t lnkNRmax, uint8_t blocked);
int MRP_Api_T_deleteDomain(MrpStack& s, Uuid uuid);
// Getters write *out only when they answer 0; 3 no such domain, 10 / 11 wrong role.
int MRP_Api_T_getRingPort1(MrpStack& s, Uuid uuid, uint16_t* out);
int MRP_Api_T_getRingPort2(MrpStack& s, Uuid uuid, uint16_t* out);
int MRP_Api_T_getVlanId(MrpStack& s, Uuid uuid, uint16_t* out);
int MRP_Api_T_getManagerPriority(MrpStack& s, Uuid uuid, uint16_t* out);
int MRP_Api_T_getManagerRole(MrpStack& s, Uuid uuid, uint16_t* out);
int MRP_Api_T_getRingState(MrpStack& s, Uuid uuid, uint16_t* out);
int MRP_Api_T_getPortState1(MrpStack& s, Uuid uuid, uint16_t* out);
int MRP_Api_T_getPortState2(MrpStack& s, Uuid uuid, uint16_t* out);
int MRP_Api_T_getReactOnLinkChange(MrpStack& s, Uuid uuid, uint8_t* out);
int MRP_Api_T_getRole(MrpStack& s, Uuid uuid, uint16_t* out);
int MRP_Api_T_getRingOpenAge(MrpStack& s, Uuid uuid, uint32_t* out);
int MRP_Api_T_restartRingOpenAge(MrpStack& s, Uuid uuid);
int MRP_Api_T_getRoundTripMin(MrpStack& s, Uuid uuid, uint32_t* out);
int MRP_Api_T_getRoundTripMax(MrpStack& s, Uuid uuid, uint32_t* out);
int MRP_Api_T_resetRoundTrip(MrpStack& s, Uuid uuid);
int MRP_Api_T_getRingOpenCount(MrpStack& s, Uuid uuid, uint32_t* out);
int MRP_Api_T_takeMultipleManagers(MrpStack& s, Uuid uuid, uint16_t* out);
// A dropped frame also answers 0.
int MRP_Api_T_receiveFrame(MrpStack& s, uint16_t port, uint16_t vlanId, const uint8_t* frame, uint16_t length);
int MRP_Api_T_linkChange(MrpStack& s, uint16_t port, uint16_t link);
uint32_t MRP_Api_T_tick(MrpStack& s, uint32_t elapsed);

int MRP_Api_T_start();
int MRP_Api_T_stop();
int MRP_Api_T_setEnabled(uint8_t on);
int MRP_Api_T_createManager(Uuid uuid, uint16_t ringPort1, uint16_t ringPort2, uint16_t vlanId, uint16_t managerPriority,
                            uint16_t topChgT, uint16_t topNRmax, uint16_t tstShortT, uint16_t tstDefaultT,
                            uint16_t tstNRmax, uint16_t tstExtNRmax, uint8_t reactOnLinkChange, uint8_t ringEvents);
int MRP_Api_T_createClient(Uuid uuid, uint16_t ringPort1, uint16_t ringPort2, uint16_t vlanId, uint16_t lnkDownT,
                           uint16_t lnkUpT, uint16_t lnkNRmax, uint8_t blocked);
int MRP_Api_T_deleteDomain(Uuid uuid);
int MRP_Api_T_getRingPort1(Uuid uuid, uint16_t* out);
int MRP_Api_T_getRingPort2(Uuid uuid, uint16_t* out);
int MRP_Api_T_getVlanId(Uuid uuid, uint16_t* out);
int MRP_Api_T_getManagerPriority(Uuid uuid, uint16_t* out);
int MRP_Api_T_getManagerRole(Uuid uuid, uint16_t* out);
int MRP_Api_T_getRingState(Uuid uuid, uint16_t* out);
int MRP_Api_T_getPortState1(Uuid uuid, uint16_t* out);
int MRP_Api_T_getPortState2(Uuid uuid, uint16_t* out);
int MRP_Api_T_getReactOnLinkChange(Uuid uuid, uint8_t* out);
int MRP_Api_T_getRole(Uuid uuid, uint16_t* out);
int MRP_Api_T_getRingOpenAge(Uuid uuid, uint32_t* out);
int MRP_Api_T_restartRingOpenAge(Uuid uuid);
int MRP_Api_T_getRoundTripMin(Uuid uuid, uint32_t* out);
int MRP_Api_T_getRoundTripMax(Uuid uuid, uint32_t* out);
int MRP_Api_T_resetRoundTrip(Uuid uuid);
int MRP_Api_T_getRingOpenCount(Uuid uuid, uint32_t* out);
int MRP_Api_T_takeMultipleManagers(Uuid uuid, uint16_t* out);
int MRP_Api_T_receiveFrame(uint16_t port, uint16_t vlanId, const uint8_t* frame, uint16_t length);
int MRP_Api_T_linkChange(uint16_t port, uint16_t link);
uint32_t MRP_Api_T_tick(uint32_t elapsed);
