// The engine's reach into its surroundings: port states, frame sends, link states, the
// two MRP multicast entries of the FDB, the flush and the state-change service. Each call
// maps engine values to the platform's, traces failures and goes on. Engine mutex held; it
// also guards the shared last-appear bytes. Platform locks are taken inside it, never around.
#pragma once

#include "MrpTypes.h"

#include <cstdint>

// Port interface.
int MRP_PortItf_T_send(MrpStack& stack, uint16_t port, uint16_t vlanId, const uint8_t* frame, uint16_t length);
void MRP_PortItf_T_setPortState(MrpStack& stack, uint16_t port, int state);
// Result: 1 DISABLED (also on a bad platform answer), 2 BLOCKING, 3 FORWARDING.
int MRP_PortItf_T_getPortState(MrpStack& stack, uint16_t port);
// Result: 1 up, 0 down, -1 unknown.
int MRP_PortItf_T_getLinkState(MrpStack& stack, uint16_t port);
void MRP_PortItf_T_INIT(MrpStack& stack);
void MRP_PortItf_T_Cleanup(MrpStack& stack);

// Forwarding-database interface; role 1 manager, 0 client.
void MRP_ForwardingDateBaseItf_T_INIT(MrpStack& stack);
void MRP_ForwardingDataBaseItf_T_initFDB(MrpStack& stack);
void MRP_ForwardingDataBaseItf_T_addMACFDB(MrpStack& stack, uint32_t role, const uint8_t testAddress[6],
                                           const uint8_t controlAddress[6], uint16_t ringPort1, uint16_t ringPort2,
                                           uint16_t vlanId);
void MRP_ForwardingDataBaseItf_T_removeMACFDB(MrpStack& stack, uint32_t role, const uint8_t testAddress[6],
                                              const uint8_t controlAddress[6], uint16_t ringPort1, uint16_t ringPort2,
                                              uint16_t vlanId);
void MRP_ForwardingDataBaseItf_T_clearLocalFDB(MrpStack& stack);
void MRP_ForwardingDataBaseItf_T_finalFDB(MrpStack& stack);
void MRP_ForwardingDataBaseItf_T_Cleanup(MrpStack& stack);

// Runs the domain's bookkeeping, then traces the event when appear changed for its type.
void MRP_StateChangeServiceItf_T_receiveStateChangeEvent(MrpStack& stack, const Uuid& domain, MrpStateChange type,
                                                        uint8_t appear);
const char* mrpStateChangeName(int type);
