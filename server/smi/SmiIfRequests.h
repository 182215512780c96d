// Interface, bridge (types 4..50) and flow-control (475..478) requests to the NSM daemon.
// Each checks its arguments before anything is sent (handle and out pointer -1959, missing
// text -1954, too long -1953, numbers by range with the NSM code), sends one record and waits
// for the reply under smiApiMutex. Result: 0, a client code or the daemon's negative status.
// Threads: any, one request at a time across all daemons: smiApiMutex (non-recursive) guards
// the NSM connection from the send to the decoded reply. Call without holding it; it is free
// again when a member returns. The group helpers are the exception, as noted at each.
#pragma once

#include "SmiClient.h"
#include "SmiIfMsg.h"

#include <cstdint>

inline constexpr size_t kIfStatisticsSize = 168;
inline constexpr size_t kIfTrafficClassSize = 56;
inline constexpr size_t kHwAddrSize = 6;

// Group helpers. send: called without smiApiMutex; takes it and keeps it when the message went
// out (0), releases it on failure (-1959 or -1955). decode_reply: called by the reply wait with
// the mutex held; out is what the reply type names (SmiIfRequests.cpp), null for none.
int smi_if_send(SmiConnection* connection, const SmiIfRecord& record, uint16_t type);
int smi_if_decode_reply(SmiConnection* connection, uint16_t type, void* out);
int smi_flowctrl_send(SmiConnection* connection, const SmiFlowCtrlRecord& record, uint16_t type);
int smi_flowctrl_decode_reply(SmiConnection* connection, uint16_t type, void* out);

int smi_if_set_mtu(SmiClient* handle, const char* port, uint32_t value);
int smi_if_get_mtu(SmiClient* handle, const char* port, uint32_t* out);
int smi_if_set_speed(SmiClient* handle, const char* port, const char* speed);
int smi_if_get_bandwidth(SmiClient* handle, const char* port, uint32_t* out);
int smi_if_request_8(SmiClient* handle, const char* port);
int smi_if_set_up(SmiClient* handle, const char* port);
int smi_if_set_down(SmiClient* handle, const char* port);
int smi_if_set_autoneg(SmiClient* handle, const char* port);
int smi_if_get_autoneg(SmiClient* handle, const char* port, uint32_t* out);
int smi_if_request_13(SmiClient* handle, const char* port);
// Out is written only when the reply carried an address; else -1959.
int smi_if_get_hw_addr(SmiClient* handle, const char* port, uint8_t* out);
int smi_if_set_duplex(SmiClient* handle, const char* port, uint32_t duplex);
int smi_if_get_duplex(SmiClient* handle, const char* port, uint32_t* out);
int smi_if_get_brief(SmiClient* handle, const char* port, SmiIfRecord* out);
int smi_if_set_mcast(SmiClient* handle, const char* port);
int smi_if_get_mcast(SmiClient* handle, const char* port, uint32_t* out);
int smi_if_unset_mcast(SmiClient* handle, const char* port);
int smi_if_get_change(SmiClient* handle, const char* port, uint32_t* out);
int smi_if_get_statistics(SmiClient* handle, const char* port, uint8_t* out);
int smi_if_clear_statistics(SmiClient* handle, const char* port);
int smi_if_set_mdix(SmiClient* handle, const char* port, uint32_t value);
int smi_if_get_mdix(SmiClient* handle, const char* port, uint32_t* out);
int smi_if_get_traffic_class_table(SmiClient* handle, const char* port, uint8_t* out);
int smi_bridge_mac_request(SmiClient* handle, const char* bridge, const char* port, const uint8_t* address,
                           uint16_t dbNum, uint8_t forward, uint16_t type);
int smi_bridge_add_mac(SmiClient* handle, const char* bridge, const char* port, const uint8_t* address,
                       uint16_t dbNum, uint8_t forward);
int smi_bridge_delete_mac(SmiClient* handle, const char* bridge, const char* port, const uint8_t* address,
                          uint16_t dbNum, uint8_t forward);
int smi_bridge_mac_override_request(SmiClient* handle, const char* bridge, const char* port, const uint8_t* address,
                                    uint16_t dbNum, uint32_t entryStats, uint8_t priority, uint16_t type);
int smi_bridge_add_mac_priority_override(SmiClient* handle, const char* bridge, const char* port,
                                         const uint8_t* address, uint16_t dbNum, uint32_t entryStats,
                                         uint8_t priority);
int smi_bridge_delete_mac_priority_override(SmiClient* handle, const char* bridge, const char* port,
                                            const uint8_t* address, uint16_t dbNum);
int smi_bridge_flush_dynamic(SmiClient* handle, const char* bridge);
int smi_bridge_set_mode(SmiClient* handle, const char* bridge, uint32_t type, uint32_t topologyType);
int smi_bridge_port_set_state(SmiClient* handle, const char* bridge, const char* port, uint8_t value);
int smi_bridge_request_35(SmiClient* handle, const char* bridge, uint32_t type, uint32_t topologyType);
// Both outs are written only when the wait succeeded.
int smi_bridge_get_protocol(SmiClient* handle, const char* bridge, uint32_t* type, uint32_t* topologyType);
int smi_bridge_get_protocol_type(SmiClient* handle, const char* bridge, uint32_t* type);
int smi_bridge_get_port_info(SmiClient* handle, const char* bridge, const char* port, uint8_t* out);
int smi_bridge_request_38(SmiClient* handle, const char* bridge);
int smi_bridge_port_request_39(SmiClient* handle, const char* bridge, const char* port);
int smi_if_get_flags(SmiClient* handle, const char* port, uint32_t* out);
int smi_if_set_lacp(SmiClient* handle, const char* port, uint32_t mode, uint32_t key);
int smi_if_request_49(SmiClient* handle, const char* port);
int smi_if_request_50(SmiClient* handle);

int smi_xstp_mode_change(SmiClient* handle, const char* bridge, uint32_t type);
int smi_xstp_enable_bridge_port(SmiClient* handle, const char* bridge, const char* port);
int smi_xstp_disable_bridge_port(SmiClient* handle, const char* bridge, const char* port);

int smi_if_set_flow_control(SmiClient* handle, const char* port, uint32_t direction);
int smi_if_unset_flow_control(SmiClient* handle, const char* port, uint32_t direction);
int smi_if_get_flow_control_stats(SmiClient* handle, const char* port, uint32_t* direction, uint32_t* rxPause,
                                  uint32_t* txPause);
int smi_if_get_flow_control(SmiClient* handle, const char* port, uint32_t* direction);
