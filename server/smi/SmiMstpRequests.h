// MSTP requests (types 101..180) to the MSTP daemon, with the twelve reset helpers. Each member
// checks its arguments before anything is sent (handle and out pointer -1959, missing name
// -1954, bridge over 15 or port over 19 characters -1953, numbers by range with the MSTP code),
// sends one record and waits for the reply. Result: 0, a client code or the daemon's negative
// status. A read that gets a status reply leaves its out as it was (180 excepted: it writes 0).
// Instances lie in 1..63 (-3959) unless noted.
// Threads: any, one request at a time across all daemons: smiApiMutex (non-recursive) guards
// the MSTP connection from the send to the decoded reply. Call without holding it; it is free
// again when a member returns. The group helpers are the exception, as noted at each.
#pragma once

#include "SmiClient.h"
#include "SmiMstpMsg.h"

#include <cstdint>

// Group helpers. send: called without smiApiMutex; takes it and keeps it when the message went
// out (0), releases it on failure (-1959 or -1955). decode_reply: called by the reply wait with
// the mutex held for types 101..181; copies to out what the member's row names.
int smi_xstp_send(SmiConnection* connection, const SmiMstpRecord& record, uint16_t type);
int smi_xstp_decode_reply(SmiConnection* connection, uint16_t type, void* out);

// bitmap in and out: kMstpBitmapSize bytes.
int smi_xstp_add_instance(SmiClient* handle, const char* bridge, uint32_t instance, const uint8_t* bitmap, uint8_t* out);
int smi_xstp_delete_instance(SmiClient* handle, const char* bridge, uint32_t instance, const uint8_t* bitmap,
                             uint8_t* out);
int smi_xstp_set_ageing_time(SmiClient* handle, const char* bridge, uint32_t time);
int smi_xstp_get_ageing_time(SmiClient* handle, const char* bridge, uint32_t* out);
int smi_xstp_check(SmiClient* handle, const char* bridge, const char* port);
int smi_xstp_instance_port_request(SmiClient* handle, const char* bridge, const char* port, uint32_t instance,
                                   uint16_t type);
int smi_xstp_add_instance_port(SmiClient* handle, const char* bridge, const char* port, uint32_t instance);
int smi_xstp_delete_instance_port(SmiClient* handle, const char* bridge, const char* port, uint32_t instance);
int smi_xstp_set_hello_time(SmiClient* handle, const char* bridge, uint32_t seconds);
int smi_xstp_get_hello_time(SmiClient* handle, const char* bridge, uint32_t* out);
int smi_xstp_set_max_age(SmiClient* handle, const char* bridge, uint32_t seconds);
int smi_xstp_get_max_age(SmiClient* handle, const char* bridge, uint32_t* out);
int smi_xstp_set_port_edge(SmiClient* handle, const char* bridge, const char* port, uint32_t flag);
int smi_xstp_get_port_edge(SmiClient* handle, const char* bridge, const char* port, uint32_t* out);
int smi_xstp_set_port_edge_114(SmiClient* handle, const char* bridge, const char* port, uint32_t flag);
int smi_xstp_get_port_edge_115(SmiClient* handle, const char* bridge, const char* port, uint32_t* out);
int smi_xstp_set_force_version(SmiClient* handle, const char* bridge, uint32_t version);
int smi_xstp_bridge_request_117(SmiClient* handle, const char* bridge);
int smi_xstp_get_force_version(SmiClient* handle, const char* bridge, uint32_t* out);
int smi_xstp_set_bridge_priority(SmiClient* handle, const char* bridge, uint32_t priority);
int smi_xstp_get_bridge_priority(SmiClient* handle, const char* bridge, uint32_t* out);
int smi_xstp_set_forward_delay(SmiClient* handle, const char* bridge, uint32_t seconds);
int smi_xstp_get_forward_delay(SmiClient* handle, const char* bridge, uint32_t* out);
int smi_xstp_set_instance_bridge_priority(SmiClient* handle, const char* bridge, uint32_t instance, uint32_t priority);
int smi_xstp_get_instance_bridge_priority(SmiClient* handle, const char* bridge, uint32_t instance, uint32_t* out);
int smi_xstp_set_instance_port_path_cost(SmiClient* handle, const char* bridge, const char* port, uint32_t instance,
                                         uint32_t cost);
int smi_xstp_get_instance_port_path_cost(SmiClient* handle, const char* bridge, const char* port, uint32_t instance,
                                         uint32_t* out);
int smi_xstp_set_instance_port_restricted_role(SmiClient* handle, const char* bridge, const char* port,
                                               uint32_t instance, uint32_t flag);
int smi_xstp_get_instance_port_restricted_role(SmiClient* handle, const char* bridge, const char* port,
                                               uint32_t instance, uint32_t* out);
// Any value is sent.
int smi_xstp_set_instance_port_restricted_tcn(SmiClient* handle, const char* bridge, const char* port,
                                              uint32_t instance, uint32_t value);
int smi_xstp_get_instance_port_restricted_tcn(SmiClient* handle, const char* bridge, const char* port,
                                              uint32_t instance, uint32_t* out);
int smi_xstp_set_port_path_cost(SmiClient* handle, const char* bridge, const char* port, uint32_t cost);
int smi_xstp_port_request_132(SmiClient* handle, const char* bridge, const char* port);
int smi_xstp_get_port_path_cost(SmiClient* handle, const char* bridge, const char* port, uint32_t* out);
int smi_xstp_set_port_p2p(SmiClient* handle, const char* bridge, const char* port, uint32_t flag);
int smi_xstp_get_port_p2p(SmiClient* handle, const char* bridge, const char* port, uint32_t* out);
int smi_xstp_set_port_hello_time(SmiClient* handle, const char* bridge, const char* port, uint32_t seconds);
int smi_xstp_get_port_hello_time(SmiClient* handle, const char* bridge, const char* port, uint32_t* out);
int smi_xstp_set_max_hops(SmiClient* handle, const char* bridge, uint32_t hops);
int smi_xstp_get_max_hops(SmiClient* handle, const char* bridge, uint32_t* out);
// Compared as an unsigned 16-bit number.
int smi_xstp_set_port_priority(SmiClient* handle, const char* bridge, const char* port, uint16_t priority);
int smi_xstp_get_port_priority(SmiClient* handle, const char* bridge, const char* port, uint16_t* out);
int smi_xstp_set_port_restricted_role(SmiClient* handle, const char* bridge, const char* port, uint32_t flag);
int smi_xstp_get_port_restricted_role(SmiClient* handle, const char* bridge, const char* port, int16_t* out);
int smi_xstp_set_port_restricted_tcn(SmiClient* handle, const char* bridge, const char* port, uint32_t flag);
int smi_xstp_get_port_restricted_tcn(SmiClient* handle, const char* bridge, const char* port, int16_t* out);
int smi_xstp_set_port_root_guard(SmiClient* handle, const char* bridge, const char* port, uint32_t flag);
int smi_xstp_get_port_root_guard(SmiClient* handle, const char* bridge, const char* port, uint32_t* out);
int smi_xstp_set_port_bpdu_filter(SmiClient* handle, const char* bridge, const char* port, uint32_t mode);
int smi_xstp_get_port_bpdu_filter(SmiClient* handle, const char* bridge, const char* port, uint8_t* out);
int smi_xstp_enable_bridge(SmiClient* handle, const char* bridge);
// Any value is sent.
int smi_xstp_disable_bridge(SmiClient* handle, const char* bridge, uint32_t value);
int smi_xstp_set_port_bpdu_guard(SmiClient* handle, const char* bridge, const char* port, uint32_t mode);
int smi_xstp_get_port_bpdu_guard(SmiClient* handle, const char* bridge, const char* port, uint8_t* out);
int smi_xstp_set_transmit_hold_count(SmiClient* handle, const char* bridge, uint32_t count);
int smi_xstp_get_transmit_hold_count(SmiClient* handle, const char* bridge, uint8_t* out);
int smi_xstp_set_bridge_bpdu_guard(SmiClient* handle, const char* bridge, uint32_t flag);
int smi_xstp_get_bridge_bpdu_guard(SmiClient* handle, const char* bridge, uint32_t* out);
int smi_xstp_set_bridge_errdisable_timeout(SmiClient* handle, const char* bridge, uint32_t flag);
int smi_xstp_get_bridge_errdisable_timeout(SmiClient* handle, const char* bridge, uint32_t* out);
int smi_xstp_set_bridge_errdisable_interval(SmiClient* handle, const char* bridge, uint32_t seconds);
int smi_xstp_get_bridge_errdisable_interval(SmiClient* handle, const char* bridge, uint32_t* out);
// Compared as an unsigned 16-bit number, printed signed.
int smi_xstp_set_instance_port_priority(SmiClient* handle, const char* bridge, const char* port, uint32_t instance,
                                        int16_t priority);
int smi_xstp_get_instance_port_priority(SmiClient* handle, const char* bridge, const char* port, uint32_t instance,
                                        int16_t* out);
int smi_xstp_set_revision_number(SmiClient* handle, const char* bridge, uint32_t number);
int smi_xstp_get_revision_number(SmiClient* handle, const char* bridge, uint16_t* out);
// Block outs of their sizes (SmiMstpMsg.h); read them with the accessors there.
int smi_xstp_get_bridge_details(SmiClient* handle, const char* bridge, uint8_t* out);
int smi_xstp_get_port_details(SmiClient* handle, const char* port, uint8_t* out);
// Any instance number is sent.
int smi_xstp_get_instance_details(SmiClient* handle, const char* bridge, uint32_t instance, uint8_t* out);
int smi_xstp_get_mst_config(SmiClient* handle, const char* bridge, uint8_t* out);
int smi_xstp_set_port_auto_edge(SmiClient* handle, const char* bridge, const char* port, uint32_t flag);
int smi_xstp_get_port_auto_edge(SmiClient* handle, const char* bridge, const char* port, uint32_t* out);
// The region name is cut to 31 characters.
int smi_xstp_set_region_name(SmiClient* handle, const char* bridge, const char* region);
int smi_xstp_get_region_name(SmiClient* handle, const char* bridge, char* out);
int smi_xstp_get_mst_details(SmiClient* handle, const char* bridge, uint32_t instance, uint8_t* out);
int smi_xstp_get_port_mst_details(SmiClient* handle, const char* port, uint32_t instance, uint8_t* out);
int smi_xstp_set_bridge_bpdu_filter(SmiClient* handle, const char* bridge, uint32_t flag);
int smi_xstp_get_bridge_bpdu_filter(SmiClient* handle, const char* bridge, uint32_t* out);
// out receives bridgeStatus of the reply, 0 after a status reply or a failed wait.
int smi_xstp_get_bridge_status(SmiClient* handle, const char* bridge, uint32_t* out);

// Reset helpers: the member with its default value.
int smi_xstp_reset_ageing_time(SmiClient* handle, const char* bridge);                          // 300
int smi_xstp_reset_hello_time(SmiClient* handle, const char* bridge);                           // 2
int smi_xstp_reset_max_age(SmiClient* handle, const char* bridge);                              // 20
int smi_xstp_reset_bridge_priority(SmiClient* handle, const char* bridge);                      // 32768
int smi_xstp_reset_forward_delay(SmiClient* handle, const char* bridge);                        // 15
int smi_xstp_reset_port_hello_time(SmiClient* handle, const char* bridge, const char* port);    // 2
int smi_xstp_reset_max_hops(SmiClient* handle, const char* bridge);                             // 20
int smi_xstp_reset_port_priority(SmiClient* handle, const char* bridge, const char* port);      // 128
int smi_xstp_reset_port_bpdu_filter(SmiClient* handle, const char* bridge, const char* port);   // 2
int smi_xstp_reset_port_bpdu_guard(SmiClient* handle, const char* bridge, const char* port);    // 2
int smi_xstp_reset_transmit_hold_count(SmiClient* handle, const char* bridge);                  // 3
int smi_xstp_reset_bridge_errdisable_interval(SmiClient* handle, const char* bridge);           // 300
