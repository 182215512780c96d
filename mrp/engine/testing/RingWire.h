// In-process ring of switches for engine tests and benches, on virtual time. Each switch
// has ring ports 0 and 1, an end-device port 2 and the CPU port 10. MRP frames follow the
// static entries the engine programmed, other frames go by port state with learning.
// Every delivery to an engine is queued; nothing calls back into an engine from a call.
// One thread drives the wire and its engines; nothing here is locked beyond the engines' own.
#pragma once

#include "MrpTypes.h"

#include "tvSwitch/fakes/FakeClock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <queue>
#include <vector>

class RingWire;

inline constexpr uint16_t kRingPortA = 0;  // towards the previous switch
inline constexpr uint16_t kRingPortB = 1;  // towards the next switch
inline constexpr uint16_t kEndPort = 2;
inline constexpr uint16_t kCpuPort = 10;
inline constexpr int kWirePorts = 11;

struct WireSwitch final : MrpPlatform {
    WireSwitch(RingWire& wire, int index);

    int zul_pkt_send(uint16_t port, const uint8_t* frame, uint16_t length) override;
    int zul_setPortStateRequest(uint16_t port, int state) override;
    int zul_getPortState(uint16_t port) override;
    int zul_getLinkState(uint16_t port) override;
    int zul_add_mac_to_fdb(const uint8_t mac[6], uint32_t portVector, uint16_t vlanId) override;
    int zul_del_mac_from_fdb(const uint8_t mac[6], uint16_t vlanId) override;
    int zul_flush_fdb() override;
    void ringvault_snmp_send_ring_trap(const Uuid& domain, int ringOpen) override;

    RingWire& wire;
    int index;
    MrpDeviceFacts facts;
    std::unique_ptr<MrpStack> stack;
    int requested[kWirePorts] = {};
    int applied[kWirePorts] = {};  // platform values: 0 disabled, 1 blocking, 2 learning, 3 forwarding
    int reportedLink[kWirePorts] = {};
    uint16_t untaggedVlan = 0;     // VLAN reported for untagged frames
    std::map<uint64_t, uint32_t> staticFdb;
    std::map<uint64_t, int> learned;
    uint64_t lastTickUs = 0;
    uint64_t nextTickUs = 0;
    int flushes = 0;
    std::vector<int> traps;
};

struct WireLink {
    int a, b;  // switch a port 1 <-> switch b port 0
    bool up = true;
};

struct WireEvent {
    uint64_t timeUs;
    uint64_t seq;
    enum Kind { Arrive, ApplyPortState, LinkReport, Tick } kind;
    int sw;
    uint16_t port;
    int value;
    std::shared_ptr<const std::vector<uint8_t>> frame;
    bool operator>(const WireEvent& o) const { return timeUs != o.timeUs ? timeUs > o.timeUs : seq > o.seq; }
};

struct CapturedFrame {
    uint64_t timeUs;
    int sw;
    uint16_t port;
    std::vector<uint8_t> bytes;
};

class RingWire {
public:
    RingWire(int switches, tvswitch::fakes::FakeClock& clock);

    WireSwitch& sw(int i) { return *switches_[size_t(i)]; }
    int size() const { return int(switches_.size()); }
    uint64_t nowUs() const { return nowUs_; }
    uint64_t nowMs() const { return nowUs_ / 1000; }

    // Starts the engine of switch i and creates its one domain (defaults of a new domain).
    int startManager(int i, const MrpManagerParams& p = {}, uint16_t vlanId = 0, uint16_t priority = 0x8000);
    int startClient(int i, const MrpClientParams& p = {}, uint16_t vlanId = 0);
    // Hands the engine its next tick; call after calling into an engine from outside.
    void settle(int i);

    void runUntilUs(uint64_t timeUs);
    void runForMs(uint64_t ms) { runUntilUs(nowUs_ + ms * 1000); }

    // Link k joins switch k (port 1) and switch k+1 (port 0). Takes effect now.
    void cutLink(int k);
    void restoreLink(int k);

    // An end-device frame from switch from's end port; to < 0 broadcasts. Returns its id.
    uint32_t sendProbe(int from, int to = -1);
    // Switches whose end device got probe id, in arrival order.
    std::vector<int> probeArrivals(uint32_t id) const;
    bool probeCirculated(uint32_t id) const;

    uint64_t portStateDelayUs = 5000;
    uint64_t linkDetectUs = 0;
    uint64_t hopDelayUs = 0;
    bool capture = false;
    std::vector<CapturedFrame> captured;
    // Called for each frame an engine sends and for each applied port state.
    std::function<void(int sw, uint16_t port, const std::vector<uint8_t>&)> onEngineSend;
    std::function<void(int sw, uint16_t port, int state)> onPortState;
    Uuid domain{0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

private:
    friend struct WireSwitch;
    void push(WireEvent e);
    void egress(int sw, uint16_t port, std::shared_ptr<const std::vector<uint8_t>> frame);
    void ingress(int sw, uint16_t port, const std::shared_ptr<const std::vector<uint8_t>>& frame);
    void tickTo(int sw);
    void scheduleTick(int sw, uint32_t waitMs);
    WireLink* linkAt(int sw, uint16_t port, int& peer, uint16_t& peerPort);

    tvswitch::fakes::FakeClock& clock_;
    std::chrono::nanoseconds clockBase_;
    std::vector<std::unique_ptr<WireSwitch>> switches_;
    std::vector<WireLink> links_;
    std::priority_queue<WireEvent, std::vector<WireEvent>, std::greater<>> events_;
    uint64_t nowUs_ = 0;
    uint64_t seq_ = 0;
    uint32_t nextProbe_ = 1;
    std::map<uint32_t, std::vector<int>> probeArrivals_;
    std::map<uint32_t, int> probeHops_;
};

uint64_t wireMacKey(const uint8_t* mac);
