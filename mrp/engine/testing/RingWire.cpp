// Ring wire: a virtual-time event queue of frame arrivals, applied port states, link
// reports and engine ticks; a data plane per switch with static MRP entries and learning.
#include "RingWire.h"

#include "MrpApi.h"
#include "MrpPdu.h"

#include <cstring>

namespace {

constexpr uint16_t kProbeType = 0x88B5;
constexpr uint32_t kCpuBit = 1u << kCpuPort;
// Limit on the ingress steps of one probe, summed over its copies. With hopDelayUs at 0 a probe in
// a closed forwarding ring would otherwise keep runUntilUs busy at one instant without end.
constexpr int kMaxProbeHops = 10000;

void endMac(int sw, uint8_t mac[6])
{
    const uint8_t m[6] = {0x02, 0xEE, 0x00, 0x00, uint8_t(sw >> 8), uint8_t(sw)};
    std::memcpy(mac, m, 6);
}

// 18 bytes are the 14-byte Ethernet header plus the 4-byte id that probeId reads, so this check
// must come before probeId.
bool isProbe(const std::vector<uint8_t>& f) { return f.size() >= 18 && (f[12] << 8 | f[13]) == kProbeType; }

uint32_t probeId(const std::vector<uint8_t>& f) { return uint32_t(f[14]) << 24 | f[15] << 16 | f[16] << 8 | f[17]; }

} // namespace

// Packs the address with its first byte highest: 02:EE:00:00:00:03 becomes 0x02EE00000003.
uint64_t wireMacKey(const uint8_t* mac)
{
    uint64_t k = 0;
    for (int i = 0; i < 6; ++i)
        k = k << 8 | mac[i];
    return k;
}

WireSwitch::WireSwitch(RingWire& w, int i) : wire(w), index(i)
{
    facts.maxPortIndex = 10;
    facts.cpuPort = kCpuPort;
    facts.numberOfExternalPorts = 8;
    for (int p = 0; p < 10; ++p)
        facts.portMapping[p] = p + 1;
    const uint8_t base[6] = {0x02, 0x00, 0x00, uint8_t(i >> 8), uint8_t(i), 0x00};
    std::memcpy(facts.baseMac, base, 6);
    stack = std::make_unique<MrpStack>(*this, facts);
    // Ports start out forwarding, so the ring is a loop for ordinary frames until a port state
    // request has been applied.
    for (int p = 0; p < kWirePorts; ++p)
        applied[p] = requested[p] = 3;
    reportedLink[kRingPortA] = reportedLink[kRingPortB] = reportedLink[kEndPort] = 1;
    // What the platform layer programs at start: MRP frames cross all front ports.
    uint32_t front = 0x3FF;
    // 0x3FF covers ports 0 to 9 but not CPU port 10. MRP frames therefore cross the switch without
    // reaching its engine until an entry with kCpuBit replaces this one.
    staticFdb[wireMacKey(kMrpTestAddress)] = front;
    staticFdb[wireMacKey(kMrpControlAddress)] = front;
}

int WireSwitch::zul_pkt_send(uint16_t port, const uint8_t* frame, uint16_t length)
{
    if (port >= kWirePorts || length > 1496)
        return -1;
    auto bytes = std::make_shared<std::vector<uint8_t>>(frame, frame + length);
    // Short frames are padded with zeros to 60 bytes, the Ethernet minimum without its checksum.
    // The capture, the hook and the peer all see the padded form.
    if (bytes->size() < 60)
        bytes->resize(60, 0);
    if (wire.capture)
        wire.captured.push_back(CapturedFrame{wire.nowUs_, index, port, *bytes});
    if (wire.onEngineSend)
        wire.onEngineSend(index, port, *bytes);
    // Frames from the CPU leave by the port named, whatever its state but DISABLED.
    if (applied[port] != 0)
        wire.egress(index, port, bytes);
    return 0;
}

int WireSwitch::zul_setPortStateRequest(uint16_t port, int state)
{
    if (port >= kWirePorts)
        return -1;
    requested[port] = state;
    // The event carries no state: when it fires, the latest requested value is applied. With a
    // delay of 5 ms, a request for 1 at 0 ms and one for 3 at 2 ms put the port in state 3 at 5
    // ms, and the event at 7 ms changes nothing.
    wire.push(WireEvent{wire.nowUs_ + wire.portStateDelayUs, 0, WireEvent::ApplyPortState, index, port, 0, nullptr});
    return 0;
}

int WireSwitch::zul_getPortState(uint16_t port) { return port < kWirePorts ? applied[port] : 0; }

int WireSwitch::zul_getLinkState(uint16_t port) { return port < kWirePorts ? reportedLink[port] : 0; }

int WireSwitch::zul_add_mac_to_fdb(const uint8_t mac[6], uint32_t portVector, uint16_t)
{
    // Bits above the highest port are dropped; with maxPortIndex 10 the mask is 0x7FF.
    staticFdb[wireMacKey(mac)] = portVector & ((1u << (facts.maxPortIndex + 1)) - 1);
    return 0;
}

int WireSwitch::zul_del_mac_from_fdb(const uint8_t mac[6], uint16_t)
{
    staticFdb.erase(wireMacKey(mac));
    return 0;
}

int WireSwitch::zul_flush_fdb()
{
    learned.clear();
    ++flushes;
    return 0;
}

void WireSwitch::ringvault_snmp_send_ring_trap(const Uuid&, int ringOpen) { traps.push_back(ringOpen); }

RingWire::RingWire(int n, tvswitch::fakes::FakeClock& clock) : clock_(clock), clockBase_(clock.monotonic())
{
    for (int i = 0; i < n; ++i)
        switches_.push_back(std::make_unique<WireSwitch>(*this, i));
    // Link i joins switch i to its successor, and the modulo closes the ring: with 4 switches,
    // link 3 joins 3 and 0.
    for (int i = 0; i < n; ++i)
        links_.push_back(WireLink{i, (i + 1) % n, true});
}

int RingWire::startManager(int i, const MrpManagerParams& p, uint16_t vlanId, uint16_t priority)
{
    MrpStack& s = *sw(i).stack;
    if (MRP_Api_T_start(s) != 0 || MRP_Api_T_setEnabled(s, 1) != 0)
        return -1;
    int r = MRP_Api_T_createManager(s, domain, kRingPortA, kRingPortB, vlanId, priority, p.topChgT, p.topNRmax,
                                    p.tstShortT, p.tstDefaultT, p.tstNRmax, p.tstExtNRmax, p.reactOnLinkChange, 1);
    // Starts this switch's chain of Tick events, which does not exist before the first settle. It
    // runs even when the create call was refused.
    settle(i);
    return r;
}

int RingWire::startClient(int i, const MrpClientParams& p, uint16_t vlanId)
{
    MrpStack& s = *sw(i).stack;
    if (MRP_Api_T_start(s) != 0 || MRP_Api_T_setEnabled(s, 1) != 0)
        return -1;
    int r = MRP_Api_T_createClient(s, domain, kRingPortA, kRingPortB, vlanId, p.lnkDownT, p.lnkUpT, p.lnkNRmax, p.blocked);
    settle(i);
    return r;
}

void RingWire::push(WireEvent e)
{
    // The number breaks ties between events of equal time, so they are served in the order they
    // were pushed; the priority queue alone does not promise that.
    e.seq = seq_++;
    events_.push(std::move(e));
}

void RingWire::scheduleTick(int i, uint32_t waitMs)
{
    WireSwitch& s = sw(i);
    // A zero wait would spin at one instant; the next millisecond serves it.
    s.nextTickUs = s.lastTickUs + uint64_t(waitMs == 0 ? 1 : waitMs) * 1000;
    // Ticks queued earlier stay in the queue. They no longer match nextTickUs, and runUntilUs
    // skips them.
    push(WireEvent{s.nextTickUs, 0, WireEvent::Tick, i, 0, 0, nullptr});
}

// Only whole milliseconds are handed to the engine, and the rest carries over. With lastTickUs
// 1000 and now 3700, the engine gets 2 ms, lastTickUs becomes 3000 and the 700 us count towards
// the next call. As that rest is below 1 ms, the new tick lies after now.
void RingWire::tickTo(int i)
{
    WireSwitch& s = sw(i);
    uint32_t elapsed = uint32_t((nowUs_ - s.lastTickUs) / 1000);
    s.lastTickUs += uint64_t(elapsed) * 1000;
    scheduleTick(i, MRP_Api_T_tick(*s.stack, elapsed));
}

void RingWire::settle(int i) { tickTo(i); }

WireLink* RingWire::linkAt(int i, uint16_t port, int& peer, uint16_t& peerPort)
{
    int n = size();
    if (port == kRingPortB) {
        peer = (i + 1) % n;
        peerPort = kRingPortA;
        return &links_[size_t(i)];
    }
    if (port == kRingPortA) {
        // Adding n - 1 steps back one switch without going negative: with n = 4, switch 0 gets
        // peer 3, whose number is also the link's index.
        peer = (i + n - 1) % n;
        peerPort = kRingPortB;
        return &links_[size_t(peer)];
    }
    return nullptr;
}

void RingWire::egress(int i, uint16_t port, std::shared_ptr<const std::vector<uint8_t>> frame)
{
    // The end port has no link behind it: a probe is noted as arrived at this switch and anything
    // else ends here.
    if (port == kEndPort) {
        if (isProbe(*frame))
            probeArrivals_[probeId(*frame)].push_back(i);
        return;
    }
    int peer = 0;
    uint16_t peerPort = 0;
    WireLink* link = linkAt(i, port, peer, peerPort);
    if (link == nullptr || !link->up)
        return;
    push(WireEvent{nowUs_ + hopDelayUs, 0, WireEvent::Arrive, peer, peerPort, 0, std::move(frame)});
}

void RingWire::ingress(int i, uint16_t port, const std::shared_ptr<const std::vector<uint8_t>>& frame)
{
    WireSwitch& s = sw(i);
    const std::vector<uint8_t>& f = *frame;
    if (s.applied[port] == 0 || f.size() < 14)
        return;
    // The count is shared by all switches and copies of the probe. Once it passes the limit the
    // copy is dropped, and probeCirculated reports the loop.
    if (isProbe(f) && ++probeHops_[probeId(f)] > kMaxProbeHops)
        return;
    auto entry = s.staticFdb.find(wireMacKey(f.data()));
    if (entry != s.staticFdb.end()) {
        // Static entries pass BLOCKING ports; both ports must be in the vector.
        uint32_t v = entry->second;
        // The engine calls below may change or erase the static entry, so the rest of this branch
        // works with the copy v and not with the iterator.
        if (v & kCpuBit) {
            // Brings the engine's time up to now before it sees the frame. The second tickTo,
            // after the call, reschedules the tick, since the frame may have changed the next
            // expiry.
            tickTo(i);
            uint16_t vlan = s.untaggedVlan;
            if (f[12] == 0x81 && f[13] == 0x00 && f.size() >= 16)
                vlan = uint16_t((f[14] << 8 | f[15]) & 0x0FFF);
            MRP_Api_T_receiveFrame(*s.stack, port, vlan, f.data(), uint16_t(f.size()));
            tickTo(i);
        }
        // A frame from a port outside the vector may still have gone to the CPU above, but it is
        // not forwarded.
        if (!(v & (1u << port)))
            return;
        for (uint16_t q = 0; q < kWirePorts; ++q)
            if (q != port && q != kCpuPort && (v & (1u << q)) && s.applied[q] != 0)
                egress(i, q, frame);
        return;
    }
    int state = s.applied[port];
    if (state < 2)
        return;
    // Learning comes before the forwarding check, so a port in state 2 fills the table while it
    // passes nothing on.
    s.learned[wireMacKey(f.data() + 6)] = port;
    if (state != 3)
        return;
    auto known = s.learned.find(wireMacKey(f.data()));
    if (known != s.learned.end()) {
        // A destination learned on the arrival port needs no forwarding. One behind a port that is
        // not forwarding is dropped, not flooded, until its entry is flushed or relearned.
        if (known->second != port && s.applied[known->second] == 3)
            egress(i, uint16_t(known->second), frame);
        return;
    }
    for (uint16_t q = 0; q < kWirePorts; ++q)
        if (q != port && q != kCpuPort && s.applied[q] == 3 && (q <= kEndPort))
            egress(i, q, frame);
}

void RingWire::runUntilUs(uint64_t until)
{
    while (!events_.empty() && events_.top().timeUs <= until) {
        // The event is copied and popped before it is handled, because the handlers push new
        // events into the same queue.
        WireEvent e = events_.top();
        events_.pop();
        nowUs_ = e.timeUs;
        clock_.set(clockBase_ + std::chrono::microseconds(nowUs_));
        WireSwitch& s = sw(e.sw);
        switch (e.kind) {
        case WireEvent::Arrive: {
            int peer = 0;
            uint16_t peerPort = 0;
            WireLink* link = linkAt(e.sw, e.port, peer, peerPort);
            // A frame under way is lost if its link is down when it arrives. Probes enter at the
            // end port, where linkAt gives no link, and so go straight in.
            if (link == nullptr || link->up)
                ingress(e.sw, e.port, e.frame);
            break;
        }
        case WireEvent::ApplyPortState:
            if (s.applied[e.port] != s.requested[e.port]) {
                s.applied[e.port] = s.requested[e.port];
                if (onPortState)
                    onPortState(e.sw, e.port, s.applied[e.port]);
            }
            break;
        case WireEvent::LinkReport:
            // The table is updated before the engine is told, so a zul_getLinkState from inside
            // linkChange agrees with the report.
            s.reportedLink[e.port] = e.value;
            tickTo(e.sw);
            MRP_Api_T_linkChange(*s.stack, e.port, uint16_t(e.value));
            tickTo(e.sw);
            break;
        case WireEvent::Tick:
            if (e.timeUs == s.nextTickUs)
                tickTo(e.sw);
            break;
        }
    }
    // Time moves on to the end of the span even when no event was left, so runForMs calls add up
    // exactly. The value is assigned as given, so until should not lie before nowUs_.
    nowUs_ = until;
    clock_.set(clockBase_ + std::chrono::microseconds(nowUs_));
}

void RingWire::cutLink(int k)
{
    WireLink& l = links_[size_t(k)];
    // Frames are stopped at once, while the two engines hear of it linkDetectUs later.
    l.up = false;
    push(WireEvent{nowUs_ + linkDetectUs, 0, WireEvent::LinkReport, l.a, kRingPortB, 0, nullptr});
    push(WireEvent{nowUs_ + linkDetectUs, 0, WireEvent::LinkReport, l.b, kRingPortA, 0, nullptr});
}

void RingWire::restoreLink(int k)
{
    WireLink& l = links_[size_t(k)];
    l.up = true;
    push(WireEvent{nowUs_ + linkDetectUs, 0, WireEvent::LinkReport, l.a, kRingPortB, 1, nullptr});
    push(WireEvent{nowUs_ + linkDetectUs, 0, WireEvent::LinkReport, l.b, kRingPortA, 1, nullptr});
}

uint32_t RingWire::sendProbe(int from, int to)
{
    uint32_t id = nextProbe_++;
    auto f = std::make_shared<std::vector<uint8_t>>(60, 0);
    if (to < 0)
        std::memset(f->data(), 0xFF, 6);
    else
        endMac(to, f->data());
    endMac(from, f->data() + 6);
    (*f)[12] = kProbeType >> 8;
    (*f)[13] = kProbeType & 0xFF;
    (*f)[14] = uint8_t(id >> 24);
    (*f)[15] = uint8_t(id >> 16);
    (*f)[16] = uint8_t(id >> 8);
    (*f)[17] = uint8_t(id);
    probeArrivals_[id];
    // The probe is only queued; it enters the switch during the next runUntilUs, so arrivals are
    // read after that.
    push(WireEvent{nowUs_, 0, WireEvent::Arrive, from, kEndPort, 0, f});
    return id;
}

std::vector<int> RingWire::probeArrivals(uint32_t id) const
{
    auto it = probeArrivals_.find(id);
    return it == probeArrivals_.end() ? std::vector<int>{} : it->second;
}

bool RingWire::probeCirculated(uint32_t id) const
{
    // Before the probe has run there is no hop count, and the answer is false.
    auto it = probeHops_.find(id);
    return it != probeHops_.end() && it->second > kMaxProbeHops;
}
