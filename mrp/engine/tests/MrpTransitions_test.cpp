// Every row of the manager and client tables: the instance is put into the row's state
// and guard, handed the row's event, and the platform calls, next state, touched fields
// and the traced transition number are compared.
#include "EngineFixture.h"
#include "MrpProtocolMachine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

namespace {

// Drives the protocol state machine one event at a time through MRP_ProtocolMachine_T_handleEvent,
// without ticking timers or parsing frames. Small builders make the events, and a RowCase pairs an
// event with its starting conditions and expected outcome. TransitionTable::run plays one row on
// its own fixture, so no row can influence the next. Outcomes are compared as text: the platform's
// recorded action string, timer and field values through field(), and trace lines in the fixture's
// log. CommonSteps and TraceFolding bypass run because what they check builds up over several
// events on one instance.
const uint8_t kOwnMac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00};  // bridge: base + portMapping[10] (0)
const uint8_t kOtherMac[6] = {0x02, 0x99, 0x00, 0x00, 0x00, 0x01};

MrpEvent link(uint16_t port, uint16_t up) { return MrpEvent{.kind = MRP_EVENT_LINK_CHANGE, .port = port, .link = up}; }
// linkP and linkS name the port's role before the step: port 0 starts as primary and port 1 as
// secondary, as manager row 1 confirms with P=0 S=1. A row may swap the roles, but the event still
// carries the fixed port number.
MrpEvent linkP(uint16_t up) { return link(0, up); }
MrpEvent linkS(uint16_t up) { return link(1, up); }
// The sender address decides the outcome. In CHK_RO the manager's own Test frame coming back means
// the ring is closed (row 26, to CHK_RC), while one from another sender leaves the state alone
// (row 28).
MrpEvent test(bool own)
{
    MrpEvent e{.kind = MRP_EVENT_TEST_PDU};
    std::memcpy(e.sa, own ? kOwnMac : kOtherMac, 6);
    return e;
}
// The arguments are up, then blocked, while the initializers must follow the member order of
// MrpEvent, which has blocked first. linkPdu(1, 0) is therefore a link-up frame with Blocked 0.
MrpEvent linkPdu(uint16_t up, uint16_t blocked) { return MrpEvent{.kind = MRP_EVENT_LINK_CHANGE_PDU, .blocked = blocked, .up = up}; }
// The interval is the delay until the receiver flushes. A client starts its flush timer with it,
// so tc(30) gives fl=30 in client row 10, and tc(0) flushes at once in row 29. Manager rows 20, 35
// and 50 ignore the frame.
MrpEvent tc(uint16_t interval)
{
    MrpEvent e{.kind = MRP_EVENT_TOPOLOGY_CHANGE_PDU};
    std::memcpy(e.sa, kOtherMac, 6);
    e.interval = interval;
    return e;
}
// Serves any event that needs nothing but its kind, so it also builds MRP_EVENT_BEGIN and the
// unknown kind 42.
MrpEvent timer(uint32_t kind) { return MrpEvent{.kind = kind}; }

// A stopped timer reads "-" rather than a number, so "ld=-" demands that the timer is off and
// cannot be met by one still running with 0 left.
std::string timerText(const MrpTimer& t) { return t.running ? std::to_string(t.remaining) : "-"; }

// Maps the short keys of the row strings to instance members. An unknown key gives "?", so a
// mistyped key makes its row fail instead of passing unnoticed.
std::string field(const MrpInstance& in, const std::string& key)
{
    if (key == "P") return std::to_string(in.primaryPort);
    if (key == "S") return std::to_string(in.secondaryPort);
    if (key == "addTest") return std::to_string(in.addTest);
    if (key == "count") return std::to_string(in.testCount);
    if (key == "limit") return std::to_string(in.testLimit);
    if (key == "skip") return std::to_string(in.skipTopologyChange);
    if (key == "lcc") return std::to_string(in.linkChangeCount);
    if (key == "ring") return std::to_string(in.ringState);
    if (key == "tcn") return std::to_string(in.TC_NReturn);
    if (key == "test") return timerText(in.timers[MRP_TIMER_TEST]);
    if (key == "lu") return timerText(in.timers[MRP_TIMER_LINK_UP]);
    if (key == "ld") return timerText(in.timers[MRP_TIMER_LINK_DOWN]);
    if (key == "tc") return timerText(in.timers[MRP_TIMER_TOPOLOGY]);
    if (key == "fl") return timerText(in.timers[MRP_TIMER_FLUSH]);
    return "?";
}

struct RowCase {
    int number;
    uint32_t state;
    // Runs after the state and ringState are set, so it can override both. It is called
    // unconditionally and an empty std::function would throw, which is why rows without a guard
    // pass none.
    std::function<void(MrpInstance&)> setup;
    MrpEvent event;
    // A borrowed pointer: the text must stay alive until run returns.
    const char* calls;
    uint32_t next;
    // Fields not named here are not checked, and an empty string checks none.
    const char* fields;  // "key=value ..." checked after the step
};

auto none = [](MrpInstance&) {};

class TransitionTable : public ::testing::Test {
protected:
    // traced is separate from c.number because unlisted events are traced as 1 whatever their row;
    // the number then serves as a label in failure messages.
    void run(bool manager, const RowCase& c, int traced)
    {
        EngineFixture f;
        f.startEnabled();
        Uuid u = testUuid(1);
        ASSERT_EQ(manager ? f.createManager(u) : f.createClient(u), 0);
        MrpInstance& in = f.instance(u);
        // Writing the state directly skips the actions a real transition would have taken, so
        // whatever the state implies must be set by hand as well.
        in.state = c.state;
        // ringState has to agree with the state, or the trap expectations fail: leaving CHK_RC
        // must change it from 1 to 0 and report "trap 1". The trap value runs opposite to
        // ringState, so closing the ring gives ring=1 with "trap 0".
        in.ringState = manager ? (c.state == CHK_RC ? 1 : 0) : 2;
        c.setup(in);
        // Enabling the engine and creating the instance can already leave calls and log lines
        // behind; clearing them here leaves just those of the step under test.
        f.platform.clear();
        f.log.lines.clear();
        // Trace folding depends on the number traced before. A 43 following a 38 is written as
        // "#43, 43, 38..." and would not match the plain "#43" expected below, so the memory is
        // reset.
        f.stack->trace.lastNumber = 0;
        MRP_ProtocolMachine_T_handleEvent(in, c.event);

        SCOPED_TRACE((manager ? "manager row " : "client row ") + std::to_string(c.number));
        // The whole string is compared, so a call that is extra, missing or out of order fails the
        // row.
        EXPECT_EQ(f.platform.actions(), c.calls);
        EXPECT_EQ(in.state, c.next) << mrpStateName(in.state);
        // The newline belongs to the search text: without it, looking for #4 would also match #43.
        EXPECT_EQ(f.log.count("PROTOCOLMACHINE: #" + std::to_string(traced) + "\n"), 1) << f.log.all();
        std::istringstream tokens(c.fields);
        // "test=20" is split into key "test" and expected text "20".
        for (std::string token; tokens >> token;) {
            auto eq = token.find('=');
            EXPECT_EQ(field(in, token.substr(0, eq)), token.substr(eq + 1)) << token;
        }
    }
};

// The Test pair in its usual form: the number after @ is the port and the one after r its role.
// Once the roles are swapped, as in manager row 4, the same pair reads "Test@0 r1; Test@1 r0".
const char* kTests = "Test@0 r0; Test@1 r1";

TEST_F(TransitionTable, ManagerRows)
{
    // Captures by value because the returned lambda outlives the parameter. addTest limits extra
    // Test pairs: with 0, row 15 sends one at once, shortens the timer to 10 and sets addTest to
    // 1; with 1, row 16 sends nothing. The test timer clears it again in row 8.
    auto addTest = [](uint8_t v) { return [v](MrpInstance& in) { in.addTest = v; }; };
    auto react = [](uint8_t r, uint8_t a) {
        return [r, a](MrpInstance& in) {
            in.manager.reactOnLinkChange = r;
            in.addTest = a;
        };
    };
    const std::string tests = kTests;
    // An immediate topology change: frames with interval 0 and a flush in the same step, with the
    // topology timer left off (row 27, tc=-).
    const std::string tc0 = "TC@0 i0; TC@1 i0; flush";
    // An announced topology change: interval 30 now, no flush yet, and the topology timer started
    // at 10 (row 26, tc=10). CommonSteps plays the last repetitions.
    const std::string tc30 = "TC@0 i30; TC@1 i30";
    // The calls text is kept beside the row because it is joined at run time. Rows 36 to 38 show
    // the loss count: with testCount 2 at testLimit 2 the ring opens, with 0 it merely counts to
    // 1. Row 12 enters CHK_RC on a link event before any Test has returned and sets skip=1, so if
    // none does, row 37 opens the ring without topology frames. An own Test clears both the count
    // and the skip in row 43.
    const std::vector<std::pair<RowCase, std::string>> rows = {
        {{1, POWER_ON, none, timer(MRP_EVENT_BEGIN), "", AC_STAT1, "P=0 S=1 limit=2 count=0 addTest=0 tcn=2"},
         "add 01 v=0x400; add 02 v=0x400; state 0=1; state 1=1"},
        {{2, AC_STAT1, none, linkP(1), "", PRM_UP, "test=20"}, "state 0=3; " + tests},
        {{3, AC_STAT1, none, linkP(0), "", AC_STAT1, ""}, ""},
        {{4, AC_STAT1, none, linkS(1), "", PRM_UP, "P=1 S=0 test=20"}, "state 1=3; Test@0 r1; Test@1 r0"},
        {{5, AC_STAT1, none, linkS(0), "", AC_STAT1, ""}, ""},
        {{6, AC_STAT1, none, timer(MRP_EVENT_TEST_TIMER), "", AC_STAT1, ""}, ""},
        {{7, AC_STAT1, none, linkPdu(1, 1), "", AC_STAT1, ""}, ""},
        {{8, PRM_UP, addTest(1), timer(MRP_EVENT_TEST_TIMER), "", PRM_UP, "addTest=0 test=20"}, tests},
        {{9, PRM_UP, none, linkP(1), "", PRM_UP, ""}, ""},
        {{10, PRM_UP, [](MrpInstance& in) { MRP_Timer_T_start(in.timers[MRP_TIMER_TEST], 20); }, linkP(0), "", AC_STAT1, "test=-"}, "state 0=1"},
        {{11, PRM_UP, none, linkS(0), "", PRM_UP, ""}, ""},
        {{12, PRM_UP, [](MrpInstance& in) { in.testCount = 5; in.skipTopologyChange = 0; }, linkS(1), "", CHK_RC, "limit=2 skip=1 count=0 ring=1 test=20"}, tests + "; trap 0"},
        {{13, PRM_UP, [](MrpInstance& in) { in.testCount = 2; in.skipTopologyChange = 1; }, test(true), "", CHK_RC, "limit=2 count=0 skip=0 ring=1"}, tests + "; trap 0"},
        {{14, PRM_UP, none, test(false), "", PRM_UP, ""}, ""},
        {{15, PRM_UP, addTest(0), linkPdu(1, 1), "", PRM_UP, "addTest=1 test=10"}, tests},
        {{16, PRM_UP, addTest(1), linkPdu(0, 1), "", PRM_UP, ""}, ""},
        {{17, PRM_UP, none, linkPdu(0, 0), "", PRM_UP, ""}, ""},
        {{18, PRM_UP, addTest(1), linkPdu(1, 0), "", PRM_UP, ""}, tc0},
        {{19, PRM_UP, addTest(0), linkPdu(1, 0), "", PRM_UP, "addTest=1 test=10"}, tests + "; " + tc0},
        {{20, PRM_UP, none, tc(10), "", PRM_UP, ""}, ""},
        {{21, CHK_RO, addTest(1), timer(MRP_EVENT_TEST_TIMER), "", CHK_RO, "addTest=0 test=20"}, tests},
        {{22, CHK_RO, none, linkP(1), "", CHK_RO, ""}, ""},
        {{23, CHK_RO, none, linkP(0), "", PRM_UP, "P=1 S=0 test=20 tc=10"}, "state 0=1; Test@0 r1; Test@1 r0; " + tc30},
        {{24, CHK_RO, none, linkS(1), "", CHK_RO, ""}, ""},
        {{25, CHK_RO, none, linkS(0), "", PRM_UP, ""}, "state 1=1"},
        {{26, CHK_RO, react(0, 0), test(true), "", CHK_RC, "ring=1 tc=10 count=0 limit=2 skip=0"}, "state 1=1; " + tests + "; " + tc30 + "; trap 0"},
        {{27, CHK_RO, react(1, 0), test(true), "", CHK_RC, "ring=1 tc=-"}, "state 1=1; " + tests + "; " + tc0 + "; trap 0"},
        {{28, CHK_RO, none, test(false), "", CHK_RO, ""}, ""},
        {{29, CHK_RO, addTest(0), linkPdu(1, 1), "", CHK_RO, "addTest=1 test=10"}, tests},
        {{30, CHK_RO, addTest(1), linkPdu(1, 1), "", CHK_RO, ""}, ""},
        {{31, CHK_RO, addTest(1), linkPdu(0, 0), "", CHK_RO, ""}, ""},
        {{32, CHK_RO, addTest(0), linkPdu(0, 1), "", CHK_RO, "addTest=1 test=10"}, tests},
        {{33, CHK_RO, addTest(1), linkPdu(1, 0), "", CHK_RC, "limit=24 count=0 test=20 ring=1"}, "state 1=1; " + tests + "; " + tc0 + "; trap 0"},
        {{34, CHK_RO, addTest(0), linkPdu(1, 0), "", CHK_RC, "addTest=1 limit=24 test=10 ring=1"}, "state 1=1; " + tests + "; " + tc0 + "; trap 0"},
        {{35, CHK_RO, none, tc(0), "", CHK_RO, ""}, ""},
        {{36, CHK_RC, [](MrpInstance& in) { in.testCount = 2; in.testLimit = 2; in.skipTopologyChange = 0; in.addTest = 1; }, timer(MRP_EVENT_TEST_TIMER), "", CHK_RO, "limit=24 count=0 addTest=0 ring=0 tc=10 test=20"},
         "state 1=3; " + tc30 + "; " + tests + "; trap 1"},
        {{37, CHK_RC, [](MrpInstance& in) { in.testCount = 2; in.testLimit = 2; in.skipTopologyChange = 1; }, timer(MRP_EVENT_TEST_TIMER), "", CHK_RO, "limit=24 count=0 ring=0 tc=-"},
         "state 1=3; " + tests + "; trap 1"},
        {{38, CHK_RC, [](MrpInstance& in) { in.testCount = 0; in.testLimit = 2; in.addTest = 1; }, timer(MRP_EVENT_TEST_TIMER), "", CHK_RC, "count=1 addTest=0 ring=1"}, tests},
        {{39, CHK_RC, none, linkP(1), "", CHK_RC, ""}, ""},
        {{40, CHK_RC, none, linkP(0), "", PRM_UP, "P=1 S=0 ring=0 tc=10"}, "state 0=1; state 1=3; Test@0 r1; Test@1 r0; " + tc30 + "; trap 1"},
        {{41, CHK_RC, none, linkS(1), "", CHK_RC, ""}, ""},
        {{42, CHK_RC, none, linkS(0), "", PRM_UP, "ring=0"}, "trap 1"},
        {{43, CHK_RC, [](MrpInstance& in) { in.testCount = 2; in.testLimit = 24; in.skipTopologyChange = 1; }, test(true), "", CHK_RC, "count=0 limit=2 skip=0 ring=1"}, ""},
        {{44, CHK_RC, none, test(false), "", CHK_RC, ""}, ""},
        {{45, CHK_RC, react(0, 1), linkPdu(1, 1), "", CHK_RC, ""}, ""},
        {{46, CHK_RC, react(0, 0), linkPdu(0, 1), "", CHK_RC, "addTest=1 test=10"}, tests},
        {{47, CHK_RC, react(1, 0), linkPdu(0, 0), "", CHK_RO, "ring=0"}, "state 1=3; " + tc0 + "; trap 1"},
        {{48, CHK_RC, react(1, 0), linkPdu(1, 0), "", CHK_RC, "limit=24 ring=1"}, tc0},
        {{49, CHK_RC, [](MrpInstance& in) { in.testLimit = 24; }, linkPdu(1, 1), "", CHK_RC, "limit=2"}, tc0},
        {{50, CHK_RC, none, tc(30), "", CHK_RC, ""}, ""},
    };
    ASSERT_EQ(rows.size(), 50u);
    // Copies the pair, since rows is const and c.calls is set here. The pointer goes into the
    // loop's own copy of the text, which lives until run returns.
    for (auto [c, calls] : rows) {
        c.calls = calls.c_str();
        run(true, c, c.number);
    }
}

TEST_F(TransitionTable, ClientRows)
{
    // linkChangeCount is the number of repetitions left, and the interval sent is the count after
    // the step times 20. Row 6 starts with 4 and sends i80; row 19 goes from 3 to 2 and sends i40;
    // with 0, rows 11 and 18 end the series and reset it to 4.
    auto lcc = [](uint16_t n) { return [n](MrpInstance& in) { in.linkChangeCount = n; }; };
    // Starts the timer beforehand so that "lu=-" proves the step stopped it; a timer that had
    // never run would pass as well.
    auto upTimer = [](MrpInstance& in) { MRP_Timer_T_start(in.timers[MRP_TIMER_LINK_UP], 20); };
    auto downTimer = [](MrpInstance& in) { MRP_Timer_T_start(in.timers[MRP_TIMER_LINK_DOWN], 20); };
    // Losing the primary link swaps the roles, and the LinkDown frame leaves through the port that
    // still works. Row 15 must first set port 1 to 3, while in row 27, from PT_IDLE, that call is
    // not expected.
    const std::vector<RowCase> rows = {
        {1, POWER_ON, none, timer(MRP_EVENT_BEGIN), "add 01 v=0x3; add 02 v=0x403; state 0=1; state 1=1", AC_STAT1, "P=0 S=1 lu=- ld=-"},
        {2, AC_STAT1, none, linkP(1), "state 0=3", DE_IDLE, ""},
        {3, AC_STAT1, none, linkS(0), "", AC_STAT1, ""},
        {4, AC_STAT1, none, linkS(1), "state 1=3", DE_IDLE, "P=1 S=0"},
        {5, AC_STAT1, none, tc(0), "", AC_STAT1, ""},
        {6, DE_IDLE, none, linkS(1), "LinkUp@0 r1 i80", PT, "lcc=4 lu=20"},
        {7, DE_IDLE, none, linkS(0), "", DE_IDLE, ""},
        {8, DE_IDLE, none, linkP(0), "state 0=1", AC_STAT1, ""},
        {9, DE_IDLE, none, linkP(1), "", DE_IDLE, ""},
        {10, DE_IDLE, none, tc(30), "", DE_IDLE, "fl=30"},
        {11, PT, lcc(0), timer(MRP_EVENT_LINK_UP_TIMER), "state 1=3", PT_IDLE, "lcc=4"},
        {12, PT, lcc(2), timer(MRP_EVENT_LINK_UP_TIMER), "LinkUp@0 r1 i20", PT, "lcc=1 lu=20"},
        {13, PT, none, linkS(1), "", PT, ""},
        {14, PT, upTimer, linkS(0), "state 1=1; LinkDown@0 r1 i80", DE, "lcc=4 lu=- ld=20"},
        {15, PT, upTimer, linkP(0), "state 1=3; state 0=1; LinkDown@1 r0 i80", DE, "P=1 S=0 lu=- ld=20"},
        {16, PT, none, linkP(1), "", PT, ""},
        {17, PT, upTimer, tc(0), "state 1=3; flush", PT_IDLE, "lcc=4 lu=-"},
        {18, DE, lcc(0), timer(MRP_EVENT_LINK_DOWN_TIMER), "", DE_IDLE, "lcc=4"},
        {19, DE, lcc(3), timer(MRP_EVENT_LINK_DOWN_TIMER), "LinkDown@0 r1 i40", DE, "lcc=2 ld=20"},
        {20, DE, downTimer, linkS(1), "LinkUp@0 r1 i80", PT, "lcc=4 ld=- lu=20"},
        {21, DE, none, linkS(0), "", DE, ""},
        {22, DE, downTimer, linkP(0), "state 0=1", AC_STAT1, "lcc=4 ld=-"},
        {23, DE, none, linkP(1), "", DE, ""},
        {24, DE, downTimer, tc(20), "", DE_IDLE, "lcc=4 ld=- fl=20"},
        {25, PT_IDLE, none, linkS(1), "", PT_IDLE, ""},
        {26, PT_IDLE, none, linkS(0), "state 1=1; LinkDown@0 r1 i80", DE, "lcc=4 ld=20"},
        {27, PT_IDLE, none, linkP(0), "state 0=1; LinkDown@1 r0 i80", DE, "P=1 S=0 ld=20"},
        {28, PT_IDLE, none, linkP(1), "", PT_IDLE, ""},
        {29, PT_IDLE, none, tc(0), "flush", PT_IDLE, ""},
    };
    ASSERT_EQ(rows.size(), 29u);
    for (const RowCase& c : rows)
        run(false, c, c.number);
}

// Events a state does not list change nothing and trace transition 1; in CHK_RC they
// also open the ring, as does a Blocked-0 link-change frame with reactOnLinkChange 0.
TEST_F(TransitionTable, UnlistedEvents)
{
    // With reactOnLinkChange 1 the same Blocked-0 frames are the listed rows 47 and 48, so the
    // guard has to be 0 to reach the unlisted case.
    auto noReact = [](MrpInstance& in) { in.manager.reactOnLinkChange = 0; };
    // Kind 42 and port 7 cover values outside the known events and the two ring ports. In the
    // CHK_RC rows the state stays although ringState falls to 0 and a trap goes out.
    const std::vector<RowCase> manager = {
        {1, AC_STAT1, none, test(true), "", AC_STAT1, ""},
        {1, PRM_UP, none, timer(MRP_EVENT_LINK_UP_TIMER), "", PRM_UP, ""},
        {1, NOT_INITIALIZED, none, linkP(1), "", NOT_INITIALIZED, ""},
        {1, POWER_ON, none, linkP(1), "", POWER_ON, ""},
        {1, PRM_UP, none, timer(42), "", PRM_UP, ""},
        {1, PRM_UP, none, link(7, 1), "", PRM_UP, ""},
        {1, CHK_RC, none, timer(MRP_EVENT_LINK_DOWN_TIMER), "trap 1", CHK_RC, "ring=0"},
        {1, CHK_RC, noReact, linkPdu(0, 0), "trap 1", CHK_RC, "ring=0"},
        {1, CHK_RC, noReact, linkPdu(1, 0), "trap 1", CHK_RC, "ring=0"},
    };
    for (const RowCase& c : manager)
        run(true, c, 1);
    const std::vector<RowCase> client = {
        {1, DE_IDLE, none, test(false), "", DE_IDLE, ""},
        {1, PT, none, linkPdu(1, 1), "", PT, ""},
        {1, PT_IDLE, none, timer(MRP_EVENT_TEST_TIMER), "", PT_IDLE, ""},
    };
    for (const RowCase& c : client)
        run(false, c, 1);
}

// The flush timer only flushes, and the topology timer repeats TopologyChange frames
// until TC_NReturn runs out, in any state and without a transition trace.
TEST_F(TransitionTable, CommonSteps)
{
    EngineFixture f;
    f.startEnabled();
    Uuid u = testUuid(1);
    ASSERT_EQ(f.createManager(u), 0);
    MrpInstance& in = f.instance(u);
    in.state = PRM_UP;
    // Leaves one repetition, so the first expiry sends interval 10 and counts down to 0, and the
    // second sends interval 0, flushes and ends the series.
    in.TC_NReturn = 1;
    f.platform.clear();
    f.log.lines.clear();
    MRP_ProtocolMachine_T_handleEvent(in, timer(MRP_EVENT_FLUSH_TIMER));
    MRP_ProtocolMachine_T_handleEvent(in, timer(MRP_EVENT_TOPOLOGY_TIMER));
    EXPECT_EQ(f.platform.actions(), "flush; TC@0 i10; TC@1 i10");
    EXPECT_EQ(in.TC_NReturn, 0);
    EXPECT_EQ(field(in, "tc"), "10");
    MRP_ProtocolMachine_T_handleEvent(in, timer(MRP_EVENT_TOPOLOGY_TIMER));
    // The action record is not cleared between the steps, so this text begins with the one checked
    // above.
    EXPECT_EQ(f.platform.actions(), "flush; TC@0 i10; TC@1 i10; TC@0 i0; TC@1 i0; flush");
    // Back at 2, the value set by BEGIN in manager row 1, so the next topology change has its full
    // number of repetitions.
    EXPECT_EQ(in.TC_NReturn, 2);
    EXPECT_EQ(f.log.count("PROTOCOLMACHINE: #"), 0);
    EXPECT_EQ(f.log.count("Top Timer Expired TC_NReturn > 0"), 1);
    EXPECT_EQ(f.log.count("Top Timer Expired TC_NReturn =(<) 0"), 1);
    EXPECT_EQ(in.state, PRM_UP);
}

// 38 and 43 alternate in a closed ring; the pair is traced once until another number comes.
TEST_F(TransitionTable, TraceFolding)
{
    EngineFixture f;
    f.startEnabled();
    Uuid u = testUuid(1);
    ASSERT_EQ(f.createManager(u), 0);
    MrpInstance& in = f.instance(u);
    in.state = CHK_RC;
    in.ringState = 1;
    // A high limit keeps the test timer events on transition 38; reaching the limit would open the
    // ring as in row 36.
    in.testLimit = 100;
    f.log.lines.clear();
    for (int i = 0; i < 4; ++i) {
        MRP_ProtocolMachine_T_handleEvent(in, timer(MRP_EVENT_TEST_TIMER));
        MRP_ProtocolMachine_T_handleEvent(in, test(true));
        // The own Test has just put the limit back to 2 (row 43), so it is raised again for the
        // next round.
        in.testLimit = 100;
    }
    EXPECT_EQ(f.log.count("PROTOCOLMACHINE: #38\n"), 1);
    // Eight events leave two lines: the first 38 in plain form and the first 43 in folded form.
    EXPECT_EQ(f.log.count("PROTOCOLMACHINE: #43, 43, 38...\n"), 1);
    EXPECT_EQ(f.log.count("PROTOCOLMACHINE: #43\n"), 0);
    // A foreign Test traces 44 and breaks the alternation, so the next 43 after a 38 writes the
    // folded line a second time.
    MRP_ProtocolMachine_T_handleEvent(in, test(false));
    MRP_ProtocolMachine_T_handleEvent(in, timer(MRP_EVENT_TEST_TIMER));
    MRP_ProtocolMachine_T_handleEvent(in, test(true));
    EXPECT_EQ(f.log.count("PROTOCOLMACHINE: #44\n"), 1);
    EXPECT_EQ(f.log.count("PROTOCOLMACHINE: #43, 43, 38...\n"), 2);
    // The state line appears once although eleven events were handled, because the state never
    // changed.
    EXPECT_EQ(f.log.count("New Protocol Machine State: CHK_RC"), 1);
}

} // namespace
