// Port, FDB and state-change interfaces: value mapping, failure traces and their
// priorities, FDB vectors per role, the re-add after a remove, and shared last-appear bytes.
#include "EngineFixture.h"
#include "MrpInterfaces.h"
#include "MrpTrace.h"
#include "MrpPdu.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each case sets the platform's state for ring port 4 and reads it back through the API. Platform
// 0, 1 and 3 become engine 1, 2 and 3. Unknown values such as 2 or -7 also become 1, so only the
// error trace tells them from a real 0.
TEST(MrpInterfaces, PortStateMapping)
{
    EngineFixture f;
    f.startEnabled();
    ASSERT_EQ(f.createClient(testUuid(1), 4, 5), 0);
    struct Case {
        int platform, engine;
        bool error;
    };
    for (Case c : {Case{0, 1, false}, Case{1, 2, false}, Case{2, 1, true}, Case{3, 3, false}, Case{-7, 1, true}}) {
        SCOPED_TRACE(c.platform);
        f.platform.portState[4] = c.platform;
        // Cleared for each case so that the count covers one query and lines[0] is the error trace
        // itself.
        f.log.lines.clear();
        uint16_t state = 0;
        ASSERT_EQ(MRP_Api_T_getPortState1(*f.stack, testUuid(1), &state), 0);
        EXPECT_EQ(state, c.engine);
        EXPECT_EQ(f.log.count("MRP_PortItf_T_getPortState(): Error getting Port-State()"), c.error ? 1 : 0);
        if (c.error) {
            EXPECT_EQ(f.log.lines[0].first, 3);
        }
    }
}

// Calls the port functions directly, without enabling the engine or creating a domain. A platform
// failure shows up as a trace, and for send also as the return value.
TEST(MrpInterfaces, PortCallsAndTheirFailures)
{
    EngineFixture f;
    MrpStack& s = *f.stack;
    f.platform.setPortStateResult = -1;
    MRP_PortItf_T_setPortState(s, 3, MRP_PORT_FORWARDING);
    MRP_PortItf_T_setPortState(s, 3, MRP_PORT_DISABLED);
    // 7 is no known port state, so it must be rejected before the platform is called; the action
    // list below therefore holds two entries, not three.
    MRP_PortItf_T_setPortState(s, 3, 7);
    EXPECT_EQ(f.platform.actions(), "state 3=3; state 3=0");
    EXPECT_EQ(f.log.count("MRP_PortItf_T_setPortState() Error setting port 3 to MRP_PORT_FORWARDING \n"), 1);
    EXPECT_EQ(f.log.count("MRP_PortItf_T_setPortState() Error setting port 3 to MRP_PORT_DISABLED \n"), 1);
    EXPECT_EQ(f.log.count("MRP_PortItf_T_setPortState(): Wrong port_state \n"), 1);

    f.platform.linkState[2] = 1;
    // A link value of 4 is turned into -1 with a trace, while 1 is passed through.
    f.platform.linkState[3] = 4;
    EXPECT_EQ(MRP_PortItf_T_getLinkState(s, 2), 1);
    EXPECT_EQ(MRP_PortItf_T_getLinkState(s, 3), -1);
    EXPECT_EQ(f.log.count("MRP_PortItf_T_getLinkState(): Error getting Link-State()"), 1);

    uint8_t frame[60] = {};
    f.platform.clear();
    f.log.lines.clear();
    // Port 11 is refused before the platform is reached, which the empty call list proves. The
    // next send does reach the platform, and its -3 comes back unchanged; both leave the same
    // trace.
    EXPECT_EQ(MRP_PortItf_T_send(s, 11, 0, frame, 60), -1);
    EXPECT_TRUE(f.platform.calls.empty());
    f.platform.sendResult = -3;
    EXPECT_EQ(MRP_PortItf_T_send(s, 1, 0, frame, 60), -3);
    EXPECT_EQ(f.log.count("MRP_PortItf_T_send: error\n"), 2);
    EXPECT_EQ(f.log.lines[0].first, 6);
}

// The vectors are port bit masks. The client on ports 3 and 4 gets 0x18 (bits 3 and 4) for the
// first address and 0x418 (the same plus bit 10) for the second. The manager gets bit 10 alone for
// both, whatever its ring ports are.
TEST(MrpInterfaces, FdbVectorsPerRole)
{
    EngineFixture f;
    f.startEnabled();
    ASSERT_EQ(f.createManager(testUuid(1), 2, 5, 7), 0);
    ASSERT_EQ(f.createClient(testUuid(2), 3, 4, 8), 0);
    std::vector<std::pair<uint32_t, uint16_t>> adds;
    for (const PlatformCall& c : f.platform.calls)
        if (c.kind == PlatformCall::AddMac)
            adds.emplace_back(c.vector, c.vlan);
    const std::vector<std::pair<uint32_t, uint16_t>> expected = {{0x400, 7}, {0x400, 7}, {0x18, 8}, {0x418, 8}};
    EXPECT_EQ(adds, expected);
    EXPECT_EQ(f.log.count("role State = 1 (0 = Client, 1= Manager)"), 1);
    EXPECT_EQ(f.log.count("ring_port1 = 3;;;;; ring_port2 = 4 "), 1);
}

// failAdd and failDel count calls from 1, and 0 means no failure. The failed call is still
// recorded, so one entry in the action list means that the second address was never tried.
TEST(MrpInterfaces, FailedFirstAddSkipsTheSecond)
{
    EngineFixture f;
    f.platform.failAdd = 1;
    MRP_ForwardingDataBaseItf_T_addMACFDB(*f.stack, 1, kMrpTestAddress, kMrpControlAddress, 0, 1, 0);
    EXPECT_EQ(f.platform.actions(), "add 01 v=0x400");
    EXPECT_EQ(f.log.count("MRP_ForwardingDataBaseItf_T_addMACFDB: error!"), 1);
    f.platform.clear();
    // Role 2 is neither client (0) nor manager (1), so nothing may reach the platform.
    MRP_ForwardingDataBaseItf_T_addMACFDB(*f.stack, 2, kMrpTestAddress, kMrpControlAddress, 0, 1, 0);
    EXPECT_EQ(f.platform.actions(), "");
    EXPECT_EQ(f.log.count("MRP_ForwardingDataBaseItf_T_addMACFDB: unknown role_state"), 1);
}

// Deleting a domain removes both addresses and then adds them again with 0x3ff, which is bits 0 to
// 9 without bit 10. The first failure ends the sequence.
TEST(MrpInterfaces, RemoveReaddsOnlyAfterBothDeletes)
{
    struct Case {
        int failDel, failAdd;
        const char* calls;
        bool error;
    };
    for (Case c : {Case{0, 0, "del 01; del 02; add 01 v=0x3ff; add 02 v=0x3ff", false},
                   Case{1, 0, "del 01", true}, Case{2, 0, "del 01; del 02", true},
                   Case{0, 1, "del 01; del 02; add 01 v=0x3ff", true}}) {
        SCOPED_TRACE(c.calls);
        EngineFixture f;
        f.startEnabled();
        ASSERT_EQ(f.createClient(testUuid(1), 0, 1, 6), 0);
        f.platform.clear();
        // Creating the client already made two adds. Restarting the counters makes failAdd = 1
        // mean the first add after the deletes.
        f.platform.adds = f.platform.dels = 0;
        f.platform.failDel = c.failDel;
        f.platform.failAdd = c.failAdd;
        // The API still returns 0 when an FDB call fails; the failure is visible only in the
        // trace.
        ASSERT_EQ(MRP_Api_T_deleteDomain(*f.stack, testUuid(1)), 0);
        EXPECT_EQ(f.platform.actions(), c.calls);
        EXPECT_EQ(f.log.count("MRP_ForwardingDataBaseItf_T_removeMACFDB: error!"), c.error ? 1 : 0);
        for (const PlatformCall& call : f.platform.calls)
            EXPECT_EQ(call.vlan, 6);
    }
}

// Both managers receive a Test frame whose MRP_SA is not their own. The second event repeats the
// appear value already stored by the first, so it is not traced again although it concerns another
// domain.
TEST(MrpInterfaces, LastAppearIsSharedByTheDomains)
{
    EngineFixture f;
    f.startEnabled();
    ASSERT_EQ(f.createManager(testUuid(1), 0, 1), 0);
    ASSERT_EQ(f.createManager(testUuid(2), 2, 3), 0);
    MrpFrameHeader h;
    const uint8_t src[6] = {0x02, 0x77, 0, 0, 0, 1};
    const uint8_t foreign[6] = {0x02, 0x99, 0, 0, 0, 1};
    h.destination = kMrpTestAddress;
    h.source = src;
    uint8_t frame[kMrpFrameBuffer];
    size_t n = mrpBuildTest(frame, h, 0x8000, foreign, 0, 1, 0, 0);
    f.log.lines.clear();
    MRP_Api_T_receiveFrame(*f.stack, 0, 0, frame, uint16_t(n));
    MRP_Api_T_receiveFrame(*f.stack, 2, 0, frame, uint16_t(n));
    EXPECT_EQ(f.log.count("MRP_StateChangeServiceItf_T_receiveStateChangeEvent: MRP_MULTIPLE_MANAGERS; Appear: 1"), 1);
    uint16_t a = 0, b = 0;
    MRP_Api_T_takeMultipleManagers(*f.stack, testUuid(1), &a);
    MRP_Api_T_takeMultipleManagers(*f.stack, testUuid(2), &b);
    EXPECT_EQ(a, 1);  // the flag itself is per domain
    EXPECT_EQ(b, 1);
}

// With no domain created, disabling and stopping the engine each flush the FDB once. The action
// list is cleared in between so that each flush is tied to its own call.
TEST(MrpInterfaces, TracePriorities)
{
    EngineFixture f;
    f.startEnabled();
    EXPECT_EQ(f.log.priorityOf("-------------MRP_PortItf_T_INIT-durchgeführt-------"), 6);
    EXPECT_EQ(f.log.priorityOf("MRP_ForwardingDateBaseItf_T_INIT()"), 6);
    EXPECT_EQ(f.log.priorityOf("FRM: FrameAnalyser initialised"), 6);
    EXPECT_EQ(f.log.priorityOf("MRP_ForwardingDataBaseItf_T_initFDB()"), 6);
    f.platform.clear();
    MRP_Api_T_setEnabled(*f.stack, 0);
    EXPECT_EQ(f.platform.actions(), "flush");
    EXPECT_EQ(f.log.count("MRP_ForwardingDataBaseItf_T_finalFDB()"), 1);
    f.platform.clear();
    MRP_Api_T_stop(*f.stack);
    EXPECT_EQ(f.platform.actions(), "flush");
    EXPECT_EQ(f.log.count("MRP_ForwardingDataBaseItf_T_Cleanup()"), 1);
    EXPECT_EQ(f.log.count("-------------MRP_PortItf_T_Cleanup-durchgeführt-------"), 1);
    // Only the high bit of this value survives in the stored level; the low bits 0x123 are masked
    // off.
    MRP_Trace_T_setLevel(*f.stack, 0x40000123u);
    EXPECT_EQ(f.stack->trace.level, 0x40000000u);
}

} // namespace
