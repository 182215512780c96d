// VLAN requests (types 62..84) to the NSM daemon. Each member checks its arguments before
// anything is sent (handle and out -1959, missing name -1954, a port over 19 characters, a
// bridge over 15 or a VLAN name over 50 -1953 after the length message, a VLAN id outside
// 1..4094 -941, a port mode other than 1 or 2 -984), sends one record and waits with
// smi_client_wait_reply, which hands the reply to smi_vlan_decode_reply. 76 and 78 send any id.
// Result: 0, a client code or the daemon's negative status.
// The list read (84) keeps smiApiMutex from its send to its last reply, so no other request's
// message can slip between two replies of the list; it reads at most kVlanListRepliesMax
// replies and gives -1959 for a list that never ends.
// Threads: any; call without holding smiApiMutex; it is free again on return.
#pragma once

#include "SmiClient.h"
#include "SmiVlanMsg.h"

#include <cstdint>

// Well above the 256 replies of 16 entries that 4094 VLANs need.
inline constexpr size_t kVlanListRepliesMax = 1024;

// send: takes smiApiMutex, keeps it when the message went out (0). decode_reply: called by the
// reply wait for 60..98 with the mutex held: the whole record for 66, 72, 81 and 84 (for 84
// out takes over the list), the 512-byte block for 82, the 248-byte entry for 83.
int smi_vlan_send(SmiConnection* connection, const SmiVlanRecord& record, uint16_t type);
int smi_vlan_decode_reply(SmiConnection* connection, uint16_t type, void* out);
// Moves every entry of reply to the end of list (the caller owns them now) and frees reply.
void smi_vlan_list_append(smi::SmiList& list, smi::SmiList*& reply);

int smi_vlan_add(SmiClient* handle, uint16_t vid);
int smi_vlan_delete(SmiClient* handle, uint16_t vid);
int smi_vlan_set_name(SmiClient* handle, const char* name, uint16_t vid);
int smi_vlan_set_port_mode(SmiClient* handle, const char* port, uint32_t mode);
int smi_vlan_get_port_mode(SmiClient* handle, const char* port, uint32_t* out);
int smi_vlan_access_port_add(SmiClient* handle, const char* port, uint16_t vid);
int smi_vlan_get_port_value_72(SmiClient* handle, const char* port, uint16_t* out);
int smi_vlan_port_set_pvid(SmiClient* handle, const char* port, uint16_t vid);
int smi_vlan_port_request_76(SmiClient* handle, const char* port, uint16_t vid);
int smi_vlan_port_request_77(SmiClient* handle, const char* port);
int smi_vlan_port_request_78(SmiClient* handle, const char* port, uint16_t vid);
int smi_vlan_trunk_port_add(SmiClient* handle, const char* port, uint16_t vid);
int smi_vlan_port_request_80(SmiClient* handle, const char* port);
int smi_vlan_get_port_value_81(SmiClient* handle, const char* port, uint16_t* out);
int smi_vlan_get_bridge_block(SmiClient* handle, const char* bridge, uint8_t* out); // 512 bytes, cleared first
int smi_vlan_get_entry(SmiClient* handle, const char* bridge, uint16_t vid, SmiVlanEntry* out); // cleared first

// Called once per reply with that reply's entries (null or empty for none); it borrows them.
using SmiVlanListCallback = void (*)(const smi::SmiList* entries, void* user);
// Reads the VLANs first..last (no range check). With callback, each reply's entries go to it
// and are freed after; without, list takes them over and keeps what came before a failure.
// Result: 0, the daemon's negative status, or -1959 (no module, no list and no callback, a
// failed send or wait, a list past kVlanListRepliesMax replies).
int smi_vlan_get_list(SmiClient* handle, uint32_t first, uint32_t last, smi::SmiList* list,
                      SmiVlanListCallback callback, void* user = nullptr);
