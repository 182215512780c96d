// IGMP snooping requests (types 481..499) to the NSM daemon. A VLAN interface is named
// "vlan0.<id>" (only the first six characters are compared; 497 and 499 also take a name that
// begins with "all"): a missing name gives -1954, another one -1952, each before anything is
// sent and in the member's own order against the connection check (-1959). Names are kept to
// 254 characters. Replies go through smi_igmp_wait_reply.
// The list reads (497, 498, 499) keep smiApiMutex from the send to the last reply and read at
// most kIgmpListRepliesMax replies; any failed wait, a negative status or a list that never
// ends gives -1959. Their callbacks take each reply's list over (free it with smiListFree);
// without one, the caller's list takes the entries and keeps what came before a failure.
// Threads: any; call without holding smiApiMutex; it is free again on return.
#pragma once

#include "SmiClient.h"
#include "SmiIgmpMsg.h"

#include <cstdint>

inline constexpr size_t kIgmpListRepliesMax = 1024;

// send: takes smiApiMutex, keeps it when the message went out (0), releases it on failure.
// wait_reply: entered with the mutex held, releases it on every path; -1944 when the raw wait
// stored no type; out receives the whole record for 492, 493, 497, 498 and 499 (and takes
// over its lists), nothing for other types.
int smi_igmp_send(SmiConnection* connection, const SmiIgmpRecord& record, uint16_t type);
int smi_igmp_wait_reply(SmiConnection* connection, uint16_t type, void* out);

int smi_igmp_snoop_enable(SmiClient* handle);
int smi_igmp_snoop_disable(SmiClient* handle);
int smi_igmp_snoop_if_enable(SmiClient* handle, const char* ifName);
int smi_igmp_snoop_if_disable(SmiClient* handle, const char* ifName);
int smi_igmp_snoop_if_fast_leave_enable(SmiClient* handle, const char* ifName);
int smi_igmp_snoop_if_fast_leave_disable(SmiClient* handle, const char* ifName);
int smi_igmp_snoop_if_add_static_port(SmiClient* handle, const char* ifName, const char* port);
int smi_igmp_snoop_if_delete_static_port(SmiClient* handle, const char* ifName, const char* port);
int smi_igmp_snoop_if_querier_enable(SmiClient* handle, const char* ifName);
// value 1..18000 (-526 after the name check).
int smi_igmp_snoop_if_set_value_490(SmiClient* handle, const char* ifName, uint32_t value);
int smi_igmp_snoop_if_request_491(SmiClient* handle, const char* ifName);
// After a failure the out is 0 or the empty text.
int smi_igmp_snoop_if_get_value_492(SmiClient* handle, const char* ifName, uint32_t* out);
int smi_igmp_snoop_if_get_text_493(SmiClient* handle, const char* ifName, char* out); // 255 bytes
int smi_igmp_snoop_if_querier_disable(SmiClient* handle, const char* ifName);
int smi_igmp_snoop_if_report_suppression_enable(SmiClient* handle, const char* ifName);
int smi_igmp_snoop_if_report_suppression_disable(SmiClient* handle, const char* ifName);

// Called once per reply with a list of that reply's entries (empty for none); it owns it.
using SmiIgmpListCallback = void (*)(smi::SmiList* entries, void* user);
// Entries of 408 bytes (SmiIgmpIfEntry); ifName "vlan0.<id>" or "all".
int smi_igmp_snoop_get_if_info(SmiClient* handle, const char* ifName, smi::SmiList* list,
                               SmiIgmpListCallback callback, void* user = nullptr);
// Entries of 28 bytes (SmiIgmpStaticPortEntry); ifName "vlan0.<id>" only.
int smi_igmp_snoop_get_static_ports(SmiClient* handle, const char* ifName, smi::SmiList* list,
                                    SmiIgmpListCallback callback, void* user = nullptr);
// Entries of 1312 bytes; ifName "vlan0.<id>" or "all".
int smi_igmp_snoop_get_entries_499(SmiClient* handle, const char* ifName, smi::SmiList* list,
                                   SmiIgmpListCallback callback, void* user = nullptr);
