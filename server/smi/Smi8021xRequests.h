// 802.1X requests (types 503..563) to the 802.1X daemon. Each member checks its arguments
// before anything is sent (handle and out pointer -1959, missing text -1954, numbers by range
// with the 802.1X code after the range message; a key over 64 characters -2988 without one),
// copies texts cut to 254 characters, sends one record and waits with smi_8021x_wait_reply.
// Result: 0, a client code or the daemon's negative status. A read stores its field only after
// a data reply; a status reply leaves the out as it was. The RADIUS key (544, 546) goes to the
// daemon and nowhere else: no log, message or tool line shows it.
// Threads: any, one request at a time across all daemons: smiApiMutex guards the 802.1X
// connection from the send to the decoded reply. Call without holding it; it is free again on
// return. The group helpers are the exception, as noted at each.
#pragma once

#include "Smi8021xMsg.h"
#include "SmiClient.h"

#include <cstdint>

// Group helpers. send: called without smiApiMutex; takes it and keeps it when the message went
// out (0), releases it on failure. wait_reply: entered with the mutex held, releases it on every
// path; out by type: the whole record (504 .. 556 reads; its lists are not handed over), an
// Smi8021xServerList (558, a new list the caller frees), an SmiListField (560, likewise), the
// 56, 96 or 100 bytes of 561, 562, 563; other types copy nothing.
int smi_8021x_send(SmiConnection* connection, const Smi8021xRecord& record, uint16_t type);
int smi_8021x_wait_reply(SmiConnection* connection, uint16_t type, void* out);

int smi_8021x_set_port_control(SmiClient* handle, const char* port, uint32_t value);
int smi_8021x_get_port_control(SmiClient* handle, const char* port, int* out);
int smi_8021x_unset_port_control(SmiClient* handle, const char* port);
int smi_8021x_set_port_protocol_version(SmiClient* handle, const char* port, uint32_t value);
int smi_8021x_get_port_protocol_version(SmiClient* handle, const char* port, char* out);
int smi_8021x_unset_port_protocol_version(SmiClient* handle, const char* port);
int smi_8021x_set_quiet_period(SmiClient* handle, const char* port, uint32_t value);
int smi_8021x_unset_quiet_period(SmiClient* handle, const char* port);
int smi_8021x_get_quiet_period(SmiClient* handle, const char* port, int* out);
int smi_8021x_set_max_requests(SmiClient* handle, const char* port, uint32_t value);
int smi_8021x_get_max_requests(SmiClient* handle, const char* port, int* out);
int smi_8021x_unset_max_requests(SmiClient* handle, const char* port);
int smi_8021x_set_tx_period(SmiClient* handle, const char* port, uint32_t value);
int smi_8021x_unset_tx_period(SmiClient* handle, const char* port);
int smi_8021x_get_tx_period(SmiClient* handle, const char* port, int* out);
int smi_8021x_set_supplicant_timeout(SmiClient* handle, const char* port, uint32_t value);
int smi_8021x_unset_supplicant_timeout(SmiClient* handle, const char* port);
int smi_8021x_get_supplicant_timeout(SmiClient* handle, const char* port, int* out);
// Every value but 0 is sent.
int smi_8021x_set_reauth_period(SmiClient* handle, const char* port, uint32_t value);
int smi_8021x_unset_reauth_period(SmiClient* handle, const char* port);
int smi_8021x_get_reauth_period(SmiClient* handle, const char* port, int* out);
int smi_8021x_port_request_533(SmiClient* handle, const char* port);
int smi_8021x_get_port_value_534(SmiClient* handle, const char* port, int* out);
int smi_8021x_port_request_535(SmiClient* handle, const char* port);
int smi_8021x_port_request_536(SmiClient* handle, const char* port);
int smi_8021x_get_port_value_537(SmiClient* handle, const char* port, int* out);
int smi_8021x_port_request_538(SmiClient* handle, const char* port);
int smi_8021x_enable_system_auth(SmiClient* handle);
int smi_8021x_disable_system_auth(SmiClient* handle);
int smi_8021x_get_system_value_541(SmiClient* handle, int* out);
int smi_8021x_add_radius_server(SmiClient* handle, const char* server, uint32_t port, const char* key,
                                uint16_t retries, uint32_t timeout);
int smi_8021x_delete_radius_server(SmiClient* handle, const char* server, uint32_t port);
int smi_8021x_set_radius_key(SmiClient* handle, const char* key);
// out: k8021xTextSize bytes. No caller: the key is never read back into a reply, log or dump.
int smi_8021x_get_radius_key(SmiClient* handle, char* out);
int smi_8021x_unset_radius_key(SmiClient* handle);
int smi_8021x_set_radius_retransmit(SmiClient* handle, uint16_t value);
int smi_8021x_get_radius_retransmit(SmiClient* handle, uint16_t* out);
int smi_8021x_unset_radius_retransmit(SmiClient* handle);
int smi_8021x_set_radius_timeout(SmiClient* handle, uint32_t value);
int smi_8021x_get_radius_timeout(SmiClient* handle, int* out);
int smi_8021x_unset_radius_timeout(SmiClient* handle);
int smi_8021x_set_radius_deadtime(SmiClient* handle, uint32_t value);
int smi_8021x_get_radius_deadtime(SmiClient* handle, int* out);
int smi_8021x_unset_radius_deadtime(SmiClient* handle);
// out must hold no list; after 0 the caller owns out->list (smi_8021x_free_server_list).
int smi_8021x_get_radius_servers(SmiClient* handle, Smi8021xServerList* out);
int smi_8021x_get_port_block_561(SmiClient* handle, const char* port, uint8_t* out); // 56 bytes
int smi_8021x_get_port_block_562(SmiClient* handle, const char* port, uint8_t* out); // 96 bytes
int smi_8021x_get_port_block_563(SmiClient* handle, const char* port, uint8_t* out); // 64, then 36 bytes
