// Virtual-time behaviour of one engine (topology-change repetition, client link-up
// frames, CHK_RC monitoring) and of rings of 3 to 8 engines on the in-process ring wire.
#include "EngineFixture.h"
#include "MrpPdu.h"
#include "RingWire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

// One platform action with the virtual millisecond in which it happened. Equality and the stream
// operator let gtest compare whole timelines and print the differing entries.
struct Timed {
    uint32_t ms;
    std::string what;
    bool operator==(const Timed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Timed& t) { return os << t.ms << ":" << t.what; }

// Ticks one engine 1 ms at a time and stamps each platform action with its time.
class VirtualTime {
public:
    // Clearing here keeps the actions of the setup out of the timeline. Create this object after
    // the engine is set up and before the first call to be timed.
    explicit VirtualTime(EngineFixture& f) : f_(f) { f_.platform.clear(); }
    void run(uint32_t ms)
    {
        // Single steps are needed because one large tick would give all its actions the same
        // stamp. Time advances after the tick and before collecting, so the action of the 60th
        // tick is stamped 60.
        for (uint32_t i = 0; i < ms; ++i) {
            MRP_Api_T_tick(*f_.stack, 1);
            ++now_;
            collect();
        }
    }
    // Stamps what an outside call did at the current time.
    void collect()
    {
        std::string a = f_.platform.actions();
        // Emptied after each read, otherwise the same action would be logged again in the next
        // millisecond.
        f_.platform.clear();
        // Without this return, a quiet millisecond would add an entry with empty text.
        if (a.empty())
            return;
        // Splits the joined list at "; ". For "TC@0 i30; flush" the separator is found at 8, the
        // first entry is cut there and the next search starts at 10.
        size_t start = 0;
        while (start <= a.size()) {
            size_t end = a.find("; ", start);
            log.push_back(Timed{now_, a.substr(start, end == std::string::npos ? std::string::npos : end - start)});
            if (end == std::string::npos)
                break;
            start = end + 2;
        }
    }
    std::vector<Timed> only(const std::string& prefix) const
    {
        // rfind from position 0 can match only at the very beginning, so this selects by prefix.
        std::vector<Timed> out;
        for (const Timed& t : log)
            if (t.what.rfind(prefix, 0) == 0)
                out.push_back(t);
        return out;
    }
    uint32_t now() const { return now_; }
    std::vector<Timed> log;

private:
    EngineFixture& f_;
    uint32_t now_ = 0;
};

// Both the Ethernet source and MRP_SA are the engine's own bridge MAC, so a manager takes the
// frame as one of its own that came round the ring.
std::vector<uint8_t> ownTest(const MrpStack& s)
{
    MrpFrameHeader h;
    h.destination = kMrpTestAddress;
    h.source = s.bridgeMac;
    std::vector<uint8_t> b(kMrpFrameBuffer);
    b.resize(mrpBuildTest(b.data(), h, 0x8000, s.bridgeMac, 0, 1, 0, 0));
    return b;
}

// Builds a topology change or a LinkDown from a foreign sender. interval is used only for the
// topology change and blocked only for LinkDown, whose interval is fixed at 0.
std::vector<uint8_t> controlFrame(bool topologyChange, uint16_t interval, uint16_t blocked = 1)
{
    const uint8_t other[6] = {0x02, 0x99, 0, 0, 0, 1};
    MrpFrameHeader h;
    h.destination = kMrpControlAddress;
    h.source = other;
    std::vector<uint8_t> b(kMrpFrameBuffer);
    b.resize(topologyChange ? mrpBuildTopologyChange(b.data(), h, 0x8000, other, interval)
                            : mrpBuildLinkChange(b.data(), h, false, other, 1, 0, blocked));
    return b;
}

void receive(EngineFixture& f, const std::vector<uint8_t>& frame, uint16_t port = 0)
{
    MRP_Api_T_receiveFrame(*f.stack, port, 0, frame.data(), uint16_t(frame.size()));
}

// A closed manager: both links up, and its own Test frame seen once.
MrpInstance& closedManager(EngineFixture& f, const MrpManagerParams& p)
{
    // The links must be up before the manager is created for it to start in CHK_RC. Its own Test
    // frame then proves the ring closed; skipTopologyChange must be 0 afterwards, or a later
    // opening would send no topology change frames.
    f.startEnabled();
    f.platform.linkState[0] = f.platform.linkState[1] = 1;
    EXPECT_EQ(f.createManager(testUuid(1), 0, 1, 0, p), 0);
    receive(f, ownTest(*f.stack));
    MrpInstance& in = f.instance(testUuid(1));
    EXPECT_EQ(in.state, CHK_RC);
    EXPECT_EQ(in.skipTopologyChange, 0);
    return in;
}

// Test expiries come every 20 ms, and the third at 60 opens the ring. Each topology change frame
// carries the time left until 90: 30, 20, 10 and 0, on both ports. The FDB is flushed once, at 90,
// when that time has run out.
TEST(MrpVirtualTime, TopologyChangeRepetition)
{
    EngineFixture f;
    closedManager(f, MrpManagerParams{.reactOnLinkChange = 0});
    VirtualTime vt(f);
    vt.run(60);  // row 36 at the third expiry
    const std::vector<Timed> expected = {{60, "TC@0 i30"}, {60, "TC@1 i30"}, {70, "TC@0 i20"}, {70, "TC@1 i20"},
                                         {80, "TC@0 i10"}, {80, "TC@1 i10"}};
    // Stops at 80, before the last pair, so that the list can be compared whole.
    vt.run(20);
    EXPECT_EQ(vt.only("TC"), expected);
    // Runs on to 120, well past the last pair, to show that 8 frames are all there are.
    vt.run(40);
    auto tc = vt.only("TC");
    ASSERT_EQ(tc.size(), 8u);
    EXPECT_EQ(tc[6], (Timed{90, "TC@0 i0"}));
    const std::vector<Timed> flushes = {{90, "flush"}};
    EXPECT_EQ(vt.only("flush"), flushes);
    EXPECT_EQ(f.instance(testUuid(1)).state, CHK_RO);
}

// With topChgT 0 there is nothing to count down: one pair with interval 0 goes out, and the flush
// follows in the same millisecond.
TEST(MrpVirtualTime, TopologyChangeWithoutRepetition)
{
    EngineFixture f;
    closedManager(f, MrpManagerParams{.topChgT = 0, .reactOnLinkChange = 0});
    VirtualTime vt(f);
    vt.run(200);
    const std::vector<Timed> tc = {{60, "TC@0 i0"}, {60, "TC@1 i0"}};
    EXPECT_EQ(vt.only("TC"), tc);
    const std::vector<Timed> flushes = {{60, "flush"}};
    EXPECT_EQ(vt.only("flush"), flushes);
}

// Port 1 comes up while port 0 already forwards. The client announces it on port 0 every 20 ms
// with a falling interval, and opens port 1 by itself at 100. A topology change at 50 opens it at
// once and stops the remaining frames.
TEST(MrpVirtualTime, ClientLinkUpFrames)
{
    for (bool topologyChange : {false, true}) {
        SCOPED_TRACE(topologyChange);
        EngineFixture f;
        f.startEnabled();
        f.platform.linkState[0] = 1;
        ASSERT_EQ(f.createClient(testUuid(1)), 0);
        ASSERT_EQ(f.instance(testUuid(1)).state, DE_IDLE);
        VirtualTime vt(f);
        MRP_Api_T_linkChange(*f.stack, 1, 1);
        // The first LinkUp leaves inside the linkChange call, so it must be collected here to be
        // stamped 0 and not 1.
        vt.collect();
        if (topologyChange) {
            vt.run(50);
            // Interval 0 asks for an immediate flush, so port state and flush both fall on 50.
            receive(f, controlFrame(true, 0));
            vt.collect();
            vt.run(100);
            const std::vector<Timed> frames = {{0, "LinkUp@0 r1 i80"}, {20, "LinkUp@0 r1 i60"}, {40, "LinkUp@0 r1 i40"}};
            EXPECT_EQ(vt.only("Link"), frames);
            const std::vector<Timed> states = {{50, "state 1=3"}};
            EXPECT_EQ(vt.only("state"), states);
            EXPECT_EQ(vt.only("flush").size(), 1u);
        } else {
            vt.run(200);
            const std::vector<Timed> frames = {{0, "LinkUp@0 r1 i80"},  {20, "LinkUp@0 r1 i60"}, {40, "LinkUp@0 r1 i40"},
                                               {60, "LinkUp@0 r1 i20"}, {80, "LinkUp@0 r1 i0"}};
            EXPECT_EQ(vt.only("Link"), frames);
            const std::vector<Timed> states = {{100, "state 1=3"}};
            EXPECT_EQ(vt.only("state"), states);
        }
        EXPECT_EQ(f.instance(testUuid(1)).state, PT_IDLE);
    }
}

TEST(MrpVirtualTime, ClientFlushByInterval)
{
    EngineFixture f;
    f.startEnabled();
    f.platform.linkState[0] = 1;
    ASSERT_EQ(f.createClient(testUuid(1)), 0);
    VirtualTime vt(f);
    receive(f, controlFrame(true, 30));
    // The first frame alone would flush at 30. The second arrives at 10 and moves that to 10 + 30
    // = 40, and only one flush takes place.
    vt.run(10);
    receive(f, controlFrame(true, 30));  // restarts the flush timer
    vt.run(50);
    const std::vector<Timed> flushes = {{40, "flush"}};
    EXPECT_EQ(vt.only("flush"), flushes);
}

// The manager reports a closed ring from its creation, before any Test frame has returned. If none
// arrives by the third expiry, it opens without topology change frames, unlike a ring that was
// seen closed.
TEST(MrpVirtualTime, CreatedClosedOpensByRow37)
{
    EngineFixture f;
    f.startEnabled();
    f.platform.linkState[0] = f.platform.linkState[1] = 1;
    ASSERT_EQ(f.createManager(testUuid(1)), 0);
    MrpInstance& in = f.instance(testUuid(1));
    EXPECT_EQ(in.state, CHK_RC);
    EXPECT_EQ(in.ringState, 1u);
    EXPECT_EQ(f.log.count("PROTOCOLMACHINE: #12\n"), 1);
    f.log.lines.clear();
    VirtualTime vt(f);
    // One millisecond short of the third expiry, so the next tick pins the transition to exactly
    // 60.
    vt.run(59);
    EXPECT_EQ(in.state, CHK_RC);
    vt.run(1);
    EXPECT_EQ(in.state, CHK_RO);
    EXPECT_EQ(in.ringState, 0u);
    EXPECT_EQ(f.log.count("PROTOCOLMACHINE: #37\n"), 1);
    EXPECT_TRUE(vt.only("TC").empty());
    const std::vector<Timed> states = {{60, "state 1=3"}};
    EXPECT_EQ(vt.only("state"), states);
}

TEST(MrpVirtualTime, OwnTestFrameRestartsMonitoring)
{
    EngineFixture f;
    MrpInstance& in = closedManager(f, MrpManagerParams{});
    VirtualTime vt(f);
    vt.run(50);  // expiries at 20 and 40
    EXPECT_EQ(in.testCount, 2);
    // The frame clears the expiry count but does not restart the timer. Expiries go on at 60, 80
    // and 100, so the ring opens at 100 and not 60 ms after the frame.
    receive(f, ownTest(*f.stack));
    EXPECT_EQ(in.testCount, 0);
    vt.run(49);  // 60, 80
    EXPECT_EQ(in.state, CHK_RC);
    vt.run(1);  // 100: the third expiry since the frame
    EXPECT_EQ(in.state, CHK_RO);
    EXPECT_EQ(vt.only("TC").front(), (Timed{100, "TC@0 i30"}));
}

// A LinkDown with blocked 0 marks the ring open while the state machine stays in CHK_RC, so
// ringState and state differ here on purpose. The actions are not cleared between steps, so each
// comparison also proves that a repeated frame added nothing.
TEST(MrpVirtualTime, LinkDownNotBlockedWithoutReactionOpensAndOwnTestCloses)
{
    EngineFixture f;
    MrpInstance& in = closedManager(f, MrpManagerParams{.reactOnLinkChange = 0});
    f.platform.clear();
    f.log.lines.clear();
    receive(f, controlFrame(false, 0, 0));
    EXPECT_EQ(in.ringState, 0u);
    EXPECT_EQ(in.state, CHK_RC);
    EXPECT_EQ(f.platform.actions(), "trap 1");  // the secondary port stays blocked
    EXPECT_EQ(f.log.count("MRP_RING_OPEN; Appear: 1"), 1);
    receive(f, controlFrame(false, 0, 0));  // a repetition changes nothing more
    EXPECT_EQ(in.ringOpenCount, 1u);
    EXPECT_EQ(f.platform.actions(), "trap 1");
    receive(f, ownTest(*f.stack));
    EXPECT_EQ(in.ringState, 1u);
    EXPECT_EQ(f.platform.actions(), "trap 1; trap 0");
    EXPECT_EQ(f.log.count("MRP_RING_OPEN; Appear: 0"), 1);
    EXPECT_EQ(in.ringTransitions, 3);  // closed at creation, opened, closed
}

// Rings on the wire.
class Ring : public ::testing::TestWithParam<int> {
protected:
    // Switch 0 is the manager, and with more than one manager switch n / 2 is a second one; the
    // others are clients. A failed ASSERT leaves only this helper, not the test that called it.
    void build(int n, int managers = 1)
    {
        wire = std::make_unique<RingWire>(n, clock);
        for (int i = 0; i < n; ++i) {
            bool manager = i == 0 || (managers > 1 && i == n / 2);
            ASSERT_EQ(manager ? wire->startManager(i) : wire->startClient(i), 0);
        }
    }
    // Looks at the two ring ports of each switch and counts those whose applied state is 1,
    // blocked. A healthy closed ring has exactly one.
    int blockedRingPorts()
    {
        int n = 0;
        for (int i = 0; i < wire->size(); ++i)
            for (uint16_t p : {kRingPortA, kRingPortB})
                n += wire->sw(i).applied[p] == 1;
        return n;
    }
    uint16_t ringState(int i = 0)
    {
        // 9 is neither open (0) nor closed (1), so a call that left the output unwritten would be
        // noticed.
        uint16_t s = 9;
        EXPECT_EQ(MRP_Api_T_getRingState(*wire->sw(i).stack, wire->domain, &s), 0);
        return s;
    }
    // A broadcast from switch from reaches every other end device exactly once.
    void expectBroadcastOnce(int from)
    {
        uint32_t id = wire->sendProbe(from);
        wire->runForMs(1);
        // A multiset keeps duplicates, so a probe that arrives twice makes the comparison fail; a
        // plain set would hide it.
        std::multiset<int> got;
        for (int s : wire->probeArrivals(id))
            got.insert(s);
        std::multiset<int> want;
        for (int i = 0; i < wire->size(); ++i)
            if (i != from)
                want.insert(i);
        EXPECT_EQ(got, want) << "probe from " << from;
        EXPECT_FALSE(wire->probeCirculated(id));
    }
    // True when the target got the probe exactly once and the probe did not circulate. Arrivals
    // elsewhere are ignored.
    bool unicastArrives(int from, int to)
    {
        uint32_t id = wire->sendProbe(from, to);
        wire->runForMs(1);
        // Unknown destinations are flooded, so others may see it too; the target once.
        auto got = wire->probeArrivals(id);
        return std::count(got.begin(), got.end(), to) == 1 && !wire->probeCirculated(id);
    }

    // Declared before wire, so it is destroyed after the ring that was built on it.
    tvswitch::fakes::FakeClock clock;
    std::unique_ptr<RingWire> wire;
};

TEST_P(Ring, ClosedRingBlocksOnePort)
{
    build(GetParam());
    wire->runForMs(500);
    EXPECT_EQ(ringState(), 1);
    EXPECT_EQ(blockedRingPorts(), 1);
    // The single blocked port must be the manager's own ring port B; a client blocking one instead
    // would give the same count.
    EXPECT_EQ(wire->sw(0).applied[kRingPortB], 1);
    for (int i = 0; i < wire->size(); ++i)
        expectBroadcastOnce(i);
}

TEST_P(Ring, CutAndRestoreEachLink)
{
    const int n = GetParam();
    build(n);
    wire->runForMs(500);
    for (int k = 0; k < n; ++k) {
        SCOPED_TRACE("link " + std::to_string(k));
        // Link k joins switch k to the next one, and the last link leads back to switch 0. With n
        // = 4, link 3 joins switches 3 and 0.
        int a = k, b = (k + 1) % n;
        EXPECT_TRUE(unicastArrives(a, b));
        EXPECT_TRUE(unicastArrives(b, a));
        wire->cutLink(k);
        wire->runForMs(200);
        EXPECT_EQ(ringState(), 0);
        // The secondary port is read from the instance because the two ring ports can exchange
        // roles. Links 0 and n - 1 end at the manager itself, so one of its ports is dead and the
        // secondary stays blocked at 1. A cut elsewhere makes it forward, 3.
        EXPECT_EQ(wire->sw(0).applied[wire->sw(0).stack->instances[0]->secondaryPort], k == 0 || k == n - 1 ? 1 : 3);
        EXPECT_TRUE(unicastArrives(a, b));
        EXPECT_TRUE(unicastArrives(b, a));
        expectBroadcastOnce(a);

        // Broadcasts every 2 ms through the reclose: none may arrive twice or circulate.
        wire->restoreLink(k);
        std::vector<uint32_t> ids;
        for (int t = 0; t < 150; ++t) {
            // One probe every second millisecond gives 75 probes over the 150 ms in which the
            // manager blocks its port again.
            if (t % 2 == 0)
                ids.push_back(wire->sendProbe(b));
            wire->runForMs(1);
        }
        for (uint32_t id : ids) {
            auto got = wire->probeArrivals(id);
            // Equal sizes mean that no switch got the probe twice. Lost probes are tolerated here,
            // since only loops are ruled out during the change.
            EXPECT_EQ(std::set<int>(got.begin(), got.end()).size(), got.size()) << "probe " << id;
            EXPECT_FALSE(wire->probeCirculated(id));
        }
        wire->runForMs(300);
        EXPECT_EQ(ringState(), 1);
        EXPECT_EQ(blockedRingPorts(), 1);
        expectBroadcastOnce(b);
        EXPECT_TRUE(unicastArrives(a, b));
    }
    uint32_t opened = 0;
    MRP_Api_T_getRingOpenCount(*wire->sw(0).stack, wire->domain, &opened);
    // One opening for each cut, so restoring a link must never cause another.
    EXPECT_EQ(opened, uint32_t(n));
    // Closed at creation, then open and closed once per link.
    std::vector<int> traps{0};
    // Trap 1 reports open and 0 closed. For n = 3 the expected list is 0, 1, 0, 1, 0, 1, 0.
    for (int k = 0; k < n; ++k)
        traps.insert(traps.end(), {1, 0});
    EXPECT_EQ(wire->sw(0).traps, traps);
}

// A tagged domain, and a link loss the switches notice only after 3 ms.
TEST(RingWire, TaggedRingWithDetectionDelay)
{
    tvswitch::fakes::FakeClock clock;
    RingWire wire(4, clock);
    // Must be set before the cut, as it decides how long the switches stay unaware of it.
    wire.linkDetectUs = 3000;
    ASSERT_EQ(wire.startManager(0, {}, 7), 0);
    for (int i = 1; i < 4; ++i)
        ASSERT_EQ(wire.startClient(i, {}, 7), 0);
    wire.runForMs(300);
    uint16_t state = 9;
    MRP_Api_T_getRingState(*wire.sw(0).stack, wire.domain, &state);
    EXPECT_EQ(state, 1);
    wire.cutLink(2);
    // 2.9 ms after the cut no switch has noticed it yet, so the ring must still be reported
    // closed.
    wire.runUntilUs(wire.nowUs() + 2900);
    MRP_Api_T_getRingState(*wire.sw(0).stack, wire.domain, &state);
    EXPECT_EQ(state, 1);
    // Only 12.9 ms have now passed since the cut, too few for three Test expiries at 20 ms. The
    // ring must have opened through the notice of the link loss, here with tagged frames.
    wire.runForMs(10);
    MRP_Api_T_getRingState(*wire.sw(0).stack, wire.domain, &state);
    EXPECT_EQ(state, 0);
}

// The second manager sits at n / 2, for example switch 1 of 3 or switch 4 of 8. Its Test frames
// reach switch 0 with a foreign MRP_SA, which sets the flag read here.
TEST_P(Ring, SecondManagerIsSeen)
{
    build(GetParam(), 2);
    wire->runForMs(300);
    uint16_t seen = 0;
    ASSERT_EQ(MRP_Api_T_takeMultipleManagers(*wire->sw(0).stack, wire->domain, &seen), 0);
    EXPECT_EQ(seen, 1);
}

// The end of Range is excluded, so each Ring test runs with 3 to 8 switches.
INSTANTIATE_TEST_SUITE_P(Sizes, Ring, ::testing::Range(3, 9));

} // namespace
