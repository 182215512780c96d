// The engine's interface: result codes, the instance table's capacity and slots, frame
// routing with the VLAN filter, round-trip bookkeeping, the tick's wait and the daemon form.
#include "EngineFixture.h"
#include "MrpPdu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Builds an MRP test frame with the given VLAN, time stamp and manager address sa. The Ethernet
// source and UUID 99 are fixed and belong to none of the domains created here, so a frame that is
// accepted got there by port and VLAN, not by its UUID.
std::vector<uint8_t> testFrame(uint16_t vlan, uint32_t timeStamp, const uint8_t* sa)
{
    MrpFrameHeader h;
    const uint8_t src[6] = {0x02, 0x77, 0, 0, 0, 1};
    h.destination = kMrpTestAddress;
    h.source = src;
    h.vlanId = vlan;
    h.uuid = testUuid(99);
    std::vector<uint8_t> b(kMrpFrameBuffer);
    // The buffer starts at full size for the builder to write into and is then cut to the length
    // it returns.
    b.resize(mrpBuildTest(b.data(), h, 0x8000, sa, 0, 1, 0, timeStamp));
    return b;
}

const uint8_t kForeign[6] = {0x02, 0x99, 0, 0, 0, 1};

TEST(MrpApi, CapacityIsHalfTheExternalPorts)
{
    // Both 8 / 2 and 9 / 2 give 4, so an odd port count adds no slot.
    for (int ports : {8, 9}) {
        SCOPED_TRACE(ports);
        EngineFixture f(ports);
        f.startEnabled();
        for (uint8_t i = 0; i < 4; ++i)
            EXPECT_EQ(f.createClient(testUuid(i), uint16_t(2 * i), uint16_t(2 * i + 1)), 0);
        // Ports 8 and 9 are still unused and the UUID is new, so the refusal comes from the full
        // table alone.
        EXPECT_EQ(f.createClient(testUuid(4), 8, 9), 3);
        EXPECT_EQ(f.stack->used, 4);
        // UUID 2 was the third domain created and sat in slot 2, the slot the last check expects
        // to be filled again.
        EXPECT_EQ(MRP_Api_T_deleteDomain(*f.stack, testUuid(2)), 0);
        EXPECT_EQ(f.createClient(testUuid(0), 8, 9), 3);  // UUID exists, a slot is free
        EXPECT_EQ(f.createManager(testUuid(5), 8, 9), 0);
        EXPECT_EQ(f.stack->instances[2]->domainUuid, testUuid(5));  // lowest free slot
    }
}

TEST(MrpApi, ResultCodes)
{
    EngineFixture f;
    uint16_t v = 77;
    // The codes follow the engine's stages: 1 before start, 2 while started but not enabled, 3 for
    // a domain that does not exist, and 10 for a manager query on a client.
    EXPECT_EQ(MRP_Api_T_getRole(*f.stack, testUuid(1), &v), 1);
    EXPECT_EQ(MRP_Api_T_setEnabled(*f.stack, 1), 1);
    // 500 is the wait the engine gives when no timer is running; before start it is returned in
    // the same way.
    EXPECT_EQ(MRP_Api_T_tick(*f.stack, 5), 500u);
    ASSERT_EQ(MRP_Api_T_start(*f.stack), 0);
    EXPECT_EQ(MRP_Api_T_getRole(*f.stack, testUuid(1), &v), 2);
    EXPECT_EQ(f.createClient(testUuid(1)), 2);
    ASSERT_EQ(MRP_Api_T_setEnabled(*f.stack, 1), 0);
    EXPECT_EQ(MRP_Api_T_getRole(*f.stack, testUuid(1), &v), 3);

    ASSERT_EQ(f.createClient(testUuid(1)), 0);
    ASSERT_EQ(f.createManager(testUuid(2), 2, 3), 0);
    // Like the 77 in v, the 9 is a value no query here returns, so an output written during a
    // refusal would show.
    uint8_t react = 9;
    EXPECT_EQ(MRP_Api_T_getManagerPriority(*f.stack, testUuid(1), &v), 10);
    EXPECT_EQ(MRP_Api_T_getManagerRole(*f.stack, testUuid(1), &v), 10);
    EXPECT_EQ(MRP_Api_T_getRingState(*f.stack, testUuid(1), &v), 10);
    EXPECT_EQ(MRP_Api_T_getReactOnLinkChange(*f.stack, testUuid(1), &react), 10);
    EXPECT_EQ(v, 77);  // untouched by a refusal
    EXPECT_EQ(react, 9);
    EXPECT_EQ(MRP_Api_T_getRole(*f.stack, testUuid(1), &v), 0);
    // Role 0 is the client and 1 the manager.
    EXPECT_EQ(v, 0);
    EXPECT_EQ(MRP_Api_T_getRole(*f.stack, testUuid(2), &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(MRP_Api_T_getManagerPriority(*f.stack, testUuid(2), &v), 0);
    EXPECT_EQ(v, 0x8000);
    EXPECT_EQ(MRP_Api_T_getRingPort2(*f.stack, testUuid(2), &v), 0);
    EXPECT_EQ(v, 3);

    // Switching off frees every domain; switching on creates none.
    ASSERT_EQ(MRP_Api_T_setEnabled(*f.stack, 0), 0);
    EXPECT_EQ(MRP_Api_T_getRole(*f.stack, testUuid(2), &v), 2);
    EXPECT_EQ(MRP_Api_T_tick(*f.stack, 5), 500u);
    ASSERT_EQ(MRP_Api_T_setEnabled(*f.stack, 1), 0);
    EXPECT_EQ(MRP_Api_T_getRole(*f.stack, testUuid(2), &v), 3);
    EXPECT_EQ(MRP_Api_T_deleteDomain(*f.stack, testUuid(2)), 3);
    // After stop the code falls back to 1, as before the first start.
    EXPECT_EQ(MRP_Api_T_stop(*f.stack), 0);
    EXPECT_EQ(MRP_Api_T_getRole(*f.stack, testUuid(2), &v), 1);
}

TEST(MrpApi, RingPortWithoutMacIsRefused)
{
    EngineFixture f;
    f.stack->facts.maxPortIndex = 7;
    f.startEnabled();
    // With maxPortIndex 7, ports 8 and 11 lie outside the table. Each call puts the bad port in a
    // different position, so both ring ports are shown to be checked.
    EXPECT_EQ(f.createManager(testUuid(1), 0, 8), 5);
    EXPECT_EQ(f.createClient(testUuid(1), 11, 0), 5);
    EXPECT_EQ(f.stack->used, 0);
    EXPECT_EQ(f.stack->instances[0], nullptr);
    EXPECT_TRUE(f.platform.calls.empty());  // nothing half-built touched the switch
    // Port 7 equals the limit and is accepted, and UUID 1 can be used because the refusals left
    // nothing behind.
    EXPECT_EQ(f.createClient(testUuid(1), 6, 7), 0);
}

// The tag carries 12 bits of VLAN id; a larger id would spill into the DEI bit.
TEST(MrpApi, VlanAbove4094IsRefused)
{
    struct Case {
        uint16_t vlan;
        int result;
    };
    for (bool manager : {true, false})
        for (Case c : {Case{4094, 0}, Case{4095, 4}, Case{4096, 4}, Case{0xFFFF, 4}}) {
            SCOPED_TRACE(std::to_string(manager) + "/" + std::to_string(c.vlan));
            EngineFixture f;
            f.startEnabled();
            // With link on port 0, a create that got through would reach the platform, which gives
            // the check for an empty call list its force.
            f.platform.linkState[0] = 1;
            int result = manager ? f.createManager(testUuid(1), 0, 1, c.vlan) : f.createClient(testUuid(1), 0, 1, c.vlan);
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(f.stack->used, c.result == 0 ? 1 : 0);
            EXPECT_EQ(f.stack->instances[0] != nullptr, c.result == 0);
            if (c.result != 0) {
                EXPECT_TRUE(f.platform.calls.empty());
                EXPECT_EQ(f.log.count("vlanId " + std::to_string(c.vlan) + " out of range 0..4094"), 1);
            }
        }
    EngineFixture f;
    f.startEnabled();
    f.platform.linkState[0] = 1;
    ASSERT_EQ(f.createManager(testUuid(1), 0, 1, 4094), 0);
    auto sent = f.platform.sends();
    ASSERT_FALSE(sent.empty());
    // The tag follows the two 6-byte addresses, so it takes up bytes 12 to 15.
    const std::vector<uint8_t> tag(sent[0].frame.begin() + 12, sent[0].frame.begin() + 16);
    // 0x8100 marks the tag. In 0xEFFE the low 12 bits are 0xFFE, which is 4094, and the top digit
    // E is priority 7 with the DEI bit clear.
    EXPECT_EQ(tag, (std::vector<uint8_t>{0x81, 0x00, 0xEF, 0xFE}));
}

// A second start stops the running domains as a delete would: their FDB entries go.
TEST(MrpApi, SecondStartStopsRunningDomains)
{
    // Clears the record after setup, so what actions() returns later comes from the stop or the
    // deletes alone. An ASSERT that fails in here leaves only the lambda, not the test.
    auto twoDomains = [](EngineFixture& e) {
        e.startEnabled();
        e.platform.linkState[0] = 1;
        ASSERT_EQ(e.createManager(testUuid(1), 0, 1), 0);
        ASSERT_EQ(e.createClient(testUuid(2), 2, 3, 7), 0);
        e.platform.clear();
    };
    std::string deleted;
    {
        EngineFixture twin;
        twoDomains(twin);
        // The deletes go in slot order. The texts are compared as whole strings, so the second
        // start must stop the domains in this same order.
        ASSERT_EQ(MRP_Api_T_deleteDomain(*twin.stack, testUuid(1)), 0);
        ASSERT_EQ(MRP_Api_T_deleteDomain(*twin.stack, testUuid(2)), 0);
        deleted = twin.platform.actions();
    }

    EngineFixture f;
    twoDomains(f);
    ASSERT_EQ(MRP_Api_T_start(*f.stack), 0);
    EXPECT_EQ(f.platform.actions(), deleted);
    EXPECT_EQ(f.stack->used, 0);
    f.platform.clear();
    // A full second is far longer than the wait of any test frame timer, so a manager that was
    // still running would send here.
    EXPECT_EQ(MRP_Api_T_tick(*f.stack, 1000), 500u);  // no timer of the old manager left
    EXPECT_TRUE(f.platform.sends().empty());
    uint16_t v = 0;
    // The code is 3 and not 2: the second start removed the domains but left the engine enabled,
    // so a create works without another setEnabled.
    EXPECT_EQ(MRP_Api_T_getRole(*f.stack, testUuid(1), &v), 3);
    EXPECT_EQ(f.createManager(testUuid(1), 0, 1), 0);
    EXPECT_EQ(f.stack->used, 1);
}

TEST(MrpApi, TickWaitsForTheNextExpiry)
{
    EngineFixture f;
    f.startEnabled();
    EXPECT_EQ(MRP_Api_T_tick(*f.stack, 5), 500u);
    ASSERT_EQ(f.createClient(testUuid(1)), 0);
    EXPECT_EQ(MRP_Api_T_tick(*f.stack, 5), 500u);
    MrpInstance& in = f.instance(testUuid(1));
    // A flush timer of 7 ms is put in by hand. The tick of 5 leaves 2, which becomes the returned
    // wait, and the tick of 2 then reaches 7 exactly.
    in.timers[MRP_TIMER_FLUSH] = MrpTimer{1, 0, 1, 7, 7};
    EXPECT_EQ(MRP_Api_T_tick(*f.stack, 5), 2u);
    // Two ticks of 5 ms have run since the client was created; the one before that found no
    // instance to count in.
    EXPECT_EQ(in.msCounter, 10u);
    f.platform.clear();
    EXPECT_EQ(MRP_Api_T_tick(*f.stack, 2), 500u);  // expires at exactly its interval
    EXPECT_EQ(f.platform.actions(), "flush");
}

// Frames go to the first slot with the port as a ring port, through its VLAN filter only.
TEST(MrpApi, FrameRouting)
{
    EngineFixture f;
    f.startEnabled();
    // Both domains use port 2, but UUID 1 holds the first slot and so gets the frames of that
    // port.
    ASSERT_EQ(f.createClient(testUuid(1), 2, 3, 10), 0);
    ASSERT_EQ(f.createClient(testUuid(2), 4, 2, 20), 0);
    MrpInstance& a = f.instance(testUuid(1));
    MrpInstance& b = f.instance(testUuid(2));
    struct Case {
        uint16_t tag, reported;
        bool accepted;
    };
    // Case 20/20 fits the second domain's VLAN and is still refused, as the first domain owns the
    // port. An untagged frame is judged by the reported VLAN, so 0/10 passes, while in 10/0 the
    // tag decides and the reported 0 does not matter.
    for (Case c : {Case{20, 20, false}, Case{0, 0, false}, Case{0, 20, false}, Case{0, 10, true}, Case{10, 0, true}}) {
        SCOPED_TRACE(std::to_string(c.tag) + "/" + std::to_string(c.reported));
        // The counter at 50 and the time stamp 40 give a round trip of 10, so roundTripMin shows
        // whether a domain took the frame; it is set back to 0 for each case.
        a.msCounter = b.msCounter = 50;
        a.roundTripMin = b.roundTripMin = 0;
        auto frame = testFrame(c.tag, 40, kForeign);
        EXPECT_EQ(MRP_Api_T_receiveFrame(*f.stack, 2, c.reported, frame.data(), uint16_t(frame.size())), 0);
        EXPECT_EQ(a.roundTripMin, c.accepted ? 10u : 0u);
        EXPECT_EQ(b.roundTripMin, 0u);  // never offered to the second domain
    }
    // With the first domain gone, port 2 leads to the second one, and the tag 20 now passes its
    // filter. Its counter is still 50, hence 10 again.
    ASSERT_EQ(MRP_Api_T_deleteDomain(*f.stack, testUuid(1)), 0);
    auto frame = testFrame(20, 40, kForeign);
    MRP_Api_T_receiveFrame(*f.stack, 2, 0, frame.data(), uint16_t(frame.size()));
    EXPECT_EQ(b.roundTripMin, 10u);
}

TEST(MrpApi, RoundTripBookkeeping)
{
    EngineFixture f;
    f.startEnabled();
    ASSERT_EQ(f.createManager(testUuid(1)), 0);
    MrpInstance& in = f.instance(testUuid(1));
    in.msCounter = 1000;
    auto receive = [&](uint32_t ts) {
        // The frame carries the bridge's own MAC as manager address, so the manager sees its own
        // test frame come back round the ring.
        auto frame = testFrame(0, ts, f.stack->bridgeMac);
        MRP_Api_T_receiveFrame(*f.stack, 0, 0, frame.data(), uint16_t(frame.size()));
    };
    uint32_t lo = 0, hi = 0;
    // At counter 1000 the stamps give round trips of 10, 40 and 5 ms. The smallest comes last and
    // the largest in the middle, so neither result is simply the first or the latest value.
    receive(990);
    receive(960);
    receive(995);
    MRP_Api_T_getRoundTripMin(*f.stack, testUuid(1), &lo);
    MRP_Api_T_getRoundTripMax(*f.stack, testUuid(1), &hi);
    EXPECT_EQ(lo, 5u);
    EXPECT_EQ(hi, 40u);
    // 1000 - 1001 wraps to 0xFFFFFFFF, which is recorded as the cap 0x7FFFFFFF.
    receive(1001);  // from the future
    MRP_Api_T_getRoundTripMax(*f.stack, testUuid(1), &hi);
    EXPECT_EQ(hi, 0x7FFFFFFFu);
    // Without the reset the minimum would stay at 5 and hide the next value.
    MRP_Api_T_resetRoundTrip(*f.stack, testUuid(1));
    // 2^28 - 1 is above the 2^27 limit, so this too is recorded as the cap, although the stamp
    // lies in the past.
    in.msCounter = 1u << 28;
    receive(1);  // 2^27 ms or more
    MRP_Api_T_getRoundTripMin(*f.stack, testUuid(1), &lo);
    EXPECT_EQ(lo, 0x7FFFFFFFu);
    in.msCounter = 5;
    MRP_Api_T_resetRoundTrip(*f.stack, testUuid(1));
    // Unsigned subtraction gives the right age across the wrap: 5 - 0xFFFFFFFE is 7 modulo 2^32.
    receive(0xFFFFFFFEu);  // msCounter wrapped: 7 ms
    MRP_Api_T_getRoundTripMin(*f.stack, testUuid(1), &lo);
    EXPECT_EQ(lo, 7u);
}

TEST(MrpApi, RingOpenAgeCountAndMultipleManagers)
{
    EngineFixture f;
    f.startEnabled();
    f.platform.linkState[0] = f.platform.linkState[1] = 1;
    ASSERT_EQ(f.createManager(testUuid(1)), 0);  // closed at once: rows 1, 2, 12
    // No tick is run here: the age follows the fixture's clock, not the instance's msCounter.
    f.clock.advance(std::chrono::seconds(7));
    uint32_t age = 0, count = 9;
    ASSERT_EQ(MRP_Api_T_getRingOpenAge(*f.stack, testUuid(1), &age), 0);
    EXPECT_EQ(age, 7u);
    MRP_Api_T_getRingOpenCount(*f.stack, testUuid(1), &count);
    EXPECT_EQ(count, 0u);
    // An unknown link state (the platform's -1) is no link change.
    f.log.lines.clear();
    // The cast turns -1 into 65535, the number the log line shows.
    ASSERT_EQ(MRP_Api_T_linkChange(*f.stack, 1, uint16_t(-1)), 0);
    EXPECT_EQ(f.instance(testUuid(1)).state, CHK_RC);
    EXPECT_EQ(f.instance(testUuid(1)).ringState, 1u);
    EXPECT_EQ(f.log.count("unknown link state 65535 ignored"), 1);
    // Link down on S opens the ring (row 42).
    ASSERT_EQ(MRP_Api_T_linkChange(*f.stack, 1, 0), 0);
    MRP_Api_T_getRingOpenCount(*f.stack, testUuid(1), &count);
    EXPECT_EQ(count, 1u);
    MRP_Api_T_getRingOpenAge(*f.stack, testUuid(1), &age);
    EXPECT_EQ(age, 0u);
    f.clock.advance(std::chrono::seconds(3));
    MRP_Api_T_getRingOpenAge(*f.stack, testUuid(1), &age);
    EXPECT_EQ(age, 3u);
    MRP_Api_T_restartRingOpenAge(*f.stack, testUuid(1));
    MRP_Api_T_getRingOpenAge(*f.stack, testUuid(1), &age);
    EXPECT_EQ(age, 0u);

    uint16_t mm = 9;
    auto foreign = testFrame(0, 0, kForeign);
    // The manager address differs from the bridge's own, which tells this manager that another one
    // is in the ring.
    MRP_Api_T_receiveFrame(*f.stack, 0, 0, foreign.data(), uint16_t(foreign.size()));
    ASSERT_EQ(MRP_Api_T_takeMultipleManagers(*f.stack, testUuid(1), &mm), 0);
    EXPECT_EQ(mm, 1);
    // Taking the flag also clears it, so a second call without a new foreign frame gives 0.
    MRP_Api_T_takeMultipleManagers(*f.stack, testUuid(1), &mm);
    EXPECT_EQ(mm, 0);
}

TEST(MrpApi, DaemonStack)
{
    uint16_t v = 0;
    // The calls without a stack argument work on the one set by useStack. With none set they
    // answer as an engine that was not started: code 1, and a wait of 500.
    MRP_Api_T_useStack(nullptr);
    EXPECT_EQ(MRP_Api_T_getRole(testUuid(1), &v), 1);
    EXPECT_EQ(MRP_Api_T_tick(10), 500u);
    EngineFixture f;
    MRP_Api_T_useStack(f.stack.get());
    EXPECT_EQ(MRP_Api_T_start(), 0);
    EXPECT_EQ(MRP_Api_T_setEnabled(1), 0);
    // After the ports, VLAN and priority come topChgT 10, topNRmax 3, tstShortT 10, tstDefaultT
    // 20, tstNRmax 3, tstExtNRmax 25 and reactOnLinkChange 1.
    EXPECT_EQ(MRP_Api_T_createManager(testUuid(1), 0, 1, 0, 0x8000, 10, 3, 10, 20, 3, 25, 1, 1), 0);
    EXPECT_EQ(MRP_Api_T_getRole(testUuid(1), &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(MRP_Api_T_deleteDomain(testUuid(1)), 0);
    EXPECT_EQ(MRP_Api_T_deleteDomain(testUuid(1)), 3);
    EXPECT_EQ(MRP_Api_T_stop(), 0);
    // The fixture owns the stack and is destroyed at the end of this test, so the shared pointer
    // must be cleared first or it would dangle for later callers.
    MRP_Api_T_useStack(nullptr);
}

} // namespace
