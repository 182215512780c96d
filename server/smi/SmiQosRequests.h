// QoS and rate-limit requests (types 400..459) to the NSM daemon. Each member checks its
// arguments before anything is sent, in its own order (handle and out pointers -1959, missing
// name -1954, a name over 19 characters (a bridge over 15) -1953 after the length message, or
// cut to 19 where a member takes any length; numbers by range with the QoS code after the range
// message), sends one record and waits with smi_client_wait_reply, which hands the reply to
// smi_qos_decode_reply. Result: 0, a client code or the daemon's negative status. A single-out
// read leaves its out as it was after a failure; the multi-out reads (411, 414, 450, 457) set
// every out to 0; the table reads (429, 432, 444) clear theirs first.
// Threads: any, one request at a time across all daemons (smiApiMutex from the send to the
// decoded reply). Call without holding it; it is free again on return.
#pragma once

#include "SmiClient.h"
#include "SmiQosMsg.h"

#include <cstdint>

// Group helpers. send: called without smiApiMutex; takes it and keeps it when the message went
// out (0), releases it on failure. decode_reply: called by the reply wait for 400..472 with the
// mutex held; copies the type's field to out (411: match mode then traffic type, two u32; 414,
// 450, 457: the whole record), nothing for other types. Result: 0, -1955 or -1959.
int smi_qos_send(SmiConnection* connection, const SmiQosRecord& record, uint16_t type);
int smi_qos_decode_reply(SmiConnection* connection, uint16_t type, void* out);

int smi_qos_enable(SmiClient* handle);
int smi_qos_disable(SmiClient* handle);
int smi_qos_get_status(SmiClient* handle, uint8_t* out);
int smi_qos_set_policy_map(SmiClient* handle, const char* policyMap);
// out: 200 bytes. A missing name gives -1959.
int smi_qos_get_policy_map_names(SmiClient* handle, uint8_t* out, uint32_t index, const char* policyMap);
int smi_qos_get_policy_map(SmiClient* handle, const char* policyMap, uint8_t* out); // 204 bytes
int smi_qos_delete_policy_map(SmiClient* handle, const char* policyMap);
int smi_qos_set_class_map(SmiClient* handle, const char* classMap);
int smi_qos_get_class_map(SmiClient* handle, const char* classMap, uint8_t* out); // 184 bytes
int smi_qos_delete_class_map(SmiClient* handle, const char* classMap);
int smi_qos_class_map_match_set(SmiClient* handle, const char* classMap, uint32_t trafficType, uint32_t matchMode);
// matchMode: in, the mode sent (0..3); out, the mode of the reply.
int smi_qos_class_map_match_get(SmiClient* handle, const char* classMap, uint32_t* matchMode, uint32_t* trafficType);
int smi_qos_class_map_match_unset(SmiClient* handle, const char* classMap, uint32_t trafficType);
// Exceed action 1 or 3; any other gives -614 without a message.
int smi_qos_set_police(SmiClient* handle, const char* classMap, const char* policyMap, uint32_t rateValue,
                       uint32_t rateUnit, uint32_t commitBurst, uint32_t excessBurst, uint32_t exceedAction,
                       uint32_t fcMode);
int smi_qos_get_police(SmiClient* handle, const char* classMap, const char* policyMap, uint32_t* rateValue,
                       uint32_t* rateUnit, uint32_t* commitBurst, uint32_t* excessBurst, uint32_t* exceedAction,
                       uint32_t* fcMode);
int smi_qos_delete_police(SmiClient* handle, const char* classMap, const char* policyMap);
int smi_qos_set_port_mode(SmiClient* handle, const char* port, uint32_t mode);
int smi_qos_get_port_mode(SmiClient* handle, const char* port, uint8_t* out);
int smi_qos_set_mode(SmiClient* handle, uint32_t mode);
int smi_qos_get_mode(SmiClient* handle, uint8_t* out);
int smi_qos_set_default_user_prio(SmiClient* handle, const char* port, uint32_t priority);
int smi_qos_clear_default_user_prio(SmiClient* handle, const char* port); // 420 with 0
int smi_qos_get_default_user_prio(SmiClient* handle, const char* port, uint32_t* out);
int smi_qos_set_regen_user_prio(SmiClient* handle, const char* port, uint32_t userPrio, uint32_t regenPrio);
int smi_qos_get_regen_user_prio(SmiClient* handle, const char* port, uint32_t userPrio, uint32_t* out);
// The queue is checked first (short range message), then the CoS.
int smi_qos_set_cos_queue(SmiClient* handle, uint32_t cos, uint32_t queue);
int smi_qos_unset_cos_queue(SmiClient* handle, uint32_t cos);
int smi_qos_set_default_cos(SmiClient* handle, const char* port, uint32_t cos);
int smi_qos_unset_default_cos(SmiClient* handle, const char* port);
int smi_qos_get_default_cos(SmiClient* handle, const char* port, uint8_t* out);
int smi_qos_get_cos_queue_map(SmiClient* handle, uint8_t* out); // 8 bytes
int smi_qos_set_dscp_queue(SmiClient* handle, uint32_t dscp, uint32_t queue);
int smi_qos_unset_dscp_queue(SmiClient* handle, uint32_t dscp);
int smi_qos_get_dscp_queue_map(SmiClient* handle, uint8_t* out); // 64 bytes
int smi_qos_set_port_trust(SmiClient* handle, const char* port, uint32_t state);
int smi_qos_set_port_trust_0(SmiClient* handle, const char* port);
int smi_qos_set_port_trust_1(SmiClient* handle, const char* port);
int smi_qos_set_port_trust_2(SmiClient* handle, const char* port);
int smi_qos_set_port_trust_3(SmiClient* handle, const char* port);
int smi_qos_get_port_trust(SmiClient* handle, const char* port, uint32_t* out);
int smi_qos_set_port_trust_option(SmiClient* handle, const char* port, uint8_t forceTrustCos);
int smi_qos_port_trust_option_on(SmiClient* handle, const char* port);
int smi_qos_port_trust_option_off(SmiClient* handle, const char* port);
int smi_qos_get_port_trust_option(SmiClient* handle, const char* port, uint8_t* out);
int smi_qos_set_frame_type_prio(SmiClient* handle, uint32_t frameType, uint32_t queue);
// The VLAN id (1..4094, -610) is checked before the bridge name.
int smi_qos_set_vlan_prio(SmiClient* handle, const char* bridge, uint32_t vid, uint32_t priority);
int smi_qos_get_vlan_prio(SmiClient* handle, const char* bridge, uint32_t vid, uint8_t* out);
int smi_qos_unset_vlan_prio(SmiClient* handle, const char* bridge, uint32_t vid);
int smi_qos_set_port_vlan_prio_override(SmiClient* handle, const char* port, uint32_t mode);
int smi_qos_get_port_vlan_prio_override(SmiClient* handle, const char* port, uint32_t* out);
int smi_qos_set_queue_weight(SmiClient* handle, uint32_t queue, uint32_t weight);
int smi_qos_get_queue_weights(SmiClient* handle, uint8_t* out); // 32 bytes
int smi_qos_set_port_policy_map(SmiClient* handle, const char* port, const char* policyMap);
int smi_qos_unset_port_policy_map(SmiClient* handle, const char* port, const char* policyMap);
int smi_qos_get_port_policy_map(SmiClient* handle, const char* port, char* out); // 20 bytes
int smi_qos_set_traffic_shape(SmiClient* handle, const char* port, uint32_t rateValue, uint8_t rateUnit);
int smi_qos_unset_traffic_shape(SmiClient* handle, const char* port);
int smi_qos_get_traffic_shape(SmiClient* handle, const char* port, uint32_t* rateValue, uint32_t* rateUnit);
int smi_qos_set_port_da_mode(SmiClient* handle, const char* port, uint32_t mode);
int smi_qos_get_port_da_mode(SmiClient* handle, const char* port, uint32_t* out);
// Missing names give -1959.
int smi_qos_delete_class_from_policy_map(SmiClient* handle, const char* classMap, const char* policyMap);

// Rate limits: the port name is cut to 19 characters, never refused for its length.
int smi_ratelimit_set_mode(SmiClient* handle, const char* port, uint32_t mode);
int smi_ratelimit_clear_mode(SmiClient* handle, const char* port);
int smi_ratelimit_get_mode(SmiClient* handle, const char* port, uint32_t* out);
// Rate 0 clears the limit and skips the flags; else 64..4000000 (-630) and flags 0 or 1
// (-622, -621, -620).
int smi_ratelimit_set_ingress(SmiClient* handle, const char* port, uint32_t rate, uint32_t flag0, uint32_t flag1,
                              uint32_t flag2);
int smi_ratelimit_clear_ingress(SmiClient* handle, const char* port);
int smi_ratelimit_get_ingress(SmiClient* handle, const char* port, uint32_t* rate, uint32_t* flag0, uint32_t* flag1,
                              uint32_t* flag2);
// Rate 0 or 64..5000000 (-629).
int smi_ratelimit_set_egress(SmiClient* handle, const char* port, uint32_t rate);
int smi_ratelimit_clear_egress(SmiClient* handle, const char* port);
int smi_ratelimit_get_egress(SmiClient* handle, const char* port, uint32_t* out);
