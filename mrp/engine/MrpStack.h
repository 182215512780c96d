// The instance table of one engine: init and cleanup, create and delete of domains,
// frame routing, link changes and the tick. Callers hold the engine mutex (MrpApi.h) on
// whichever thread entered the engine; nothing here locks.
#pragma once

#include "MrpTypes.h"

#include <cstdint>

int MRP_Stack_T_init(MrpStack& stack);
void MRP_Stack_T_cleanup(MrpStack& stack);
// Result: 0, 3 (table full or UUID exists), 4 (vlanId above 4094), 5 (ring port without MAC)
// or 12; on any refusal no domain is made.
int MRP_Stack_T_createManager(MrpStack& stack, const Uuid& uuid, uint16_t ringPort1, uint16_t ringPort2, uint16_t vlanId,
                              uint16_t managerPriority, const MrpManagerParams& params, uint8_t ringEvents);
int MRP_Stack_T_createClient(MrpStack& stack, const Uuid& uuid, uint16_t ringPort1, uint16_t ringPort2, uint16_t vlanId,
                             const MrpClientParams& params);
// Result: 0, or 3 when no domain has the UUID.
int MRP_Stack_T_deleteDomain(MrpStack& stack, const Uuid& uuid);
void MRP_Stack_T_deleteAll(MrpStack& stack);
MrpInstance* MRP_Stack_T_find(MrpStack& stack, const Uuid& uuid);
void MRP_Stack_T_receiveFrame(MrpStack& stack, uint16_t port, uint16_t reportedVlan, const uint8_t* frame, uint16_t length);
void MRP_Stack_T_linkChange(MrpStack& stack, uint16_t port, uint16_t link);
// Result: ms until the next timer expiry, at most 500.
uint32_t MRP_Stack_T_tick(MrpStack& stack, uint32_t elapsed);
// Multiple-managers flag, ring-open count and time of the domain named by the event.
void MRP_Stack_T_stateChangeBookkeeping(MrpStack& stack, const Uuid& uuid, MrpStateChange type, uint8_t appear);
