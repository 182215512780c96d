// A platform for engine tests: records every call and answers link and port states,
// send and FDB results from settable tables. Never calls back into the engine. Not locked:
// the test sets and reads it between engine calls, on the one thread that drives the engine.
#pragma once

#include "MrpTypes.h"

#include <string>
#include <vector>

struct PlatformCall {
    enum Kind { Send, SetPortState, GetPortState, GetLinkState, AddMac, DelMac, Flush, Trap };
    Kind kind = Send;
    uint16_t port = 0;
    int value = 0;  // port state, ring-open flag
    std::vector<uint8_t> frame;
    uint8_t mac[6] = {};
    uint32_t vector = 0;
    uint16_t vlan = 0;
    Uuid uuid;
};

class RecordingPlatform final : public MrpPlatform {
public:
    int zul_pkt_send(uint16_t port, const uint8_t* frame, uint16_t length) override;
    int zul_setPortStateRequest(uint16_t port, int state) override;
    int zul_getPortState(uint16_t port) override;
    int zul_getLinkState(uint16_t port) override;
    int zul_add_mac_to_fdb(const uint8_t mac[6], uint32_t portVector, uint16_t vlanId) override;
    int zul_del_mac_from_fdb(const uint8_t mac[6], uint16_t vlanId) override;
    int zul_flush_fdb() override;
    void ringvault_snmp_send_ring_trap(const Uuid& domain, int ringOpen) override;

    // The calls that change something, one short line each, joined by "; ":
    // "state 1=3", "Test@1 r0", "TC@2 i30", "LinkUp@1 r1 i80", "add 01 v=0x400", "del 02", "flush", "trap 1".
    std::string actions() const;
    std::vector<PlatformCall> sends() const;
    void clear() { calls.clear(); }

    std::vector<PlatformCall> calls;
    int linkState[16] = {};      // answers of zul_getLinkState
    int portState[16] = {};      // platform values answered by zul_getPortState
    int sendResult = 0;
    int setPortStateResult = 0;
    int failAdd = 0;             // the n-th add from now fails (1 = next), 0 none
    int failDel = 0;
    int adds = 0;
    int dels = 0;
};

// One short line for a sent MRP frame: kind, port, role or interval.
std::string describeFrame(uint16_t port, const std::vector<uint8_t>& frame);
