// Common steps, row lookup and row actions of the MRP manager and client machines,
// the state writer with the ring-state tie to CHK_RC, and the folded transition trace.
#include "MrpProtocolMachine.h"

#include "MrpFrame.h"
#include "MrpInterfaces.h"
#include "MrpTrace.h"

#include <cstring>
#include <iterator>
#include <utility>

namespace {

// Moves an MRP instance through its states and carries out what the matching row asks. handleEvent
// serves the flush and topology timers directly; for other events findRow derives a trigger and
// takes the first fitting row of the role's table, run executes its actions, and setState writes
// the next state. Guards read what earlier actions left in the instance, such as testCount,
// addTest and linkChangeCount. MRP_Instance_T_start has to come first, since it enters POWER_ON
// and feeds the Begin event. The trace memory belongs to the stack, not to the instance.
constexpr const char* kStateNames[] = {"NOT_INITIALIZED", "POWER_ON", "AC_STAT1", "PRM_UP", "CHK_RO",
                                       "CHK_RC",          "DE_IDLE",  "PT",       "DE",     "PT_IDLE"};

bool matches(MrpTri want, bool value) { return want == Any || (want == Yes) == value; }

// Which trigger an event is, and whether it can match a row at all.
bool triggerOf(const MrpInstance& in, const MrpEvent& ev, MrpTrigger& trigger, bool& onS)
{
    switch (ev.kind) {
    case MRP_EVENT_BEGIN: trigger = MrpTrigger::Begin; return true;
    case MRP_EVENT_LINK_CHANGE:
        // Only a definite up or down of one of the two ring ports takes part.
        if (ev.link > 1)
            return false;
        trigger = MrpTrigger::Link;
        // Compared with the current roles, not with ringPort1 and ringPort2, so after a Swap the
        // same physical port yields the other onS.
        if (ev.port == in.primaryPort)
            onS = false;
        else if (ev.port == in.secondaryPort)
            onS = true;
        else
            return false;
        return true;
    case MRP_EVENT_LINK_CHANGE_PDU: trigger = MrpTrigger::LinkPdu; return true;
    case MRP_EVENT_TEST_PDU: trigger = MrpTrigger::TestPdu; return true;
    case MRP_EVENT_TOPOLOGY_CHANGE_PDU: trigger = MrpTrigger::TcPdu; return true;
    case MRP_EVENT_TEST_TIMER: trigger = MrpTrigger::TestTimer; return true;
    case MRP_EVENT_LINK_UP_TIMER: trigger = MrpTrigger::LinkUpTimer; return true;
    case MRP_EVENT_LINK_DOWN_TIMER: trigger = MrpTrigger::LinkDownTimer; return true;
    default: return false;
    }
}

const MrpRow* findRow(const MrpInstance& in, const MrpEvent& ev)
{
    MrpTrigger trigger;
    bool onS = false;
    if (!triggerOf(in, ev, trigger, onS))
        return nullptr;
    const bool own = std::memcmp(ev.sa, in.stack->bridgeMac, 6) == 0;
    for (const MrpRow& row : in.role == 1 ? mrpManagerRows() : mrpClientRows()) {
        const MrpGuard& g = row.guard;
        if (row.state != in.state || row.trigger != trigger)
            continue;
        bool up = trigger == MrpTrigger::Link ? ev.link == 1 : ev.up == 1;
        if ((trigger == MrpTrigger::Link && !matches(g.onS, onS)) || !matches(g.up, up) ||
            !matches(g.blocked, ev.blocked != 0) || !matches(g.own, own) || !matches(g.addTest, in.addTest != 0) ||
            !matches(g.react, in.manager.reactOnLinkChange != 0) || !matches(g.limit, in.testCount >= in.testLimit) ||
            !matches(g.skip, in.skipTopologyChange != 0) || !matches(g.countZero, in.linkChangeCount == 0))
            continue;
        return &row;
    }
    return nullptr;
}

// Ring state of a manager; only a change is counted, reported and trapped.
void setRingState(MrpInstance& in, uint32_t value)
{
    // Value 1 is closed and 0 open. The early return keeps a repeated report of the same state
    // from raising the counter or sending another trap.
    if (in.ringState == value)
        return;
    in.ringState = value;
    ++in.ringTransitions;
    if (in.ringEvents != 1)
        return;
    MrpStack& s = *in.stack;
    MRP_StateChangeServiceItf_T_receiveStateChangeEvent(s, in.domainUuid, MRP_RING_OPEN, value == 0 ? 1 : 0);
    s.platform.ringvault_snmp_send_ring_trap(in.domainUuid, value == 0 ? 1 : 0);
}

void sendTest(MrpInstance& in, uint16_t interval)
{
    MRP_Frame_T_sendTest(in);
    MRP_Timer_T_start(in.timers[MRP_TIMER_TEST], interval);
}

void announceTopologyChange(MrpInstance& in)
{
    // The interval is the time left until the flush. With topNRmax 3 and topChgT 10 this frame
    // carries 30, and topologyTimer follows with 20, 10 and 0, clearing the local table on the
    // last. With topChgT 0 no timer is started, so the table is cleared here.
    MRP_Frame_T_sendTopologyChange(in, uint16_t(in.manager.topNRmax * in.manager.topChgT));
    if (in.manager.topChgT != 0)
        MRP_Timer_T_start(in.timers[MRP_TIMER_TOPOLOGY], in.manager.topChgT);
    else
        MRP_ForwardingDataBaseItf_T_clearLocalFDB(*in.stack);
}

void immediateTopologyChange(MrpInstance& in)
{
    MRP_Frame_T_sendTopologyChange(in, 0);
    MRP_ForwardingDataBaseItf_T_clearLocalFDB(*in.stack);
}

void run(MrpInstance& in, MrpAction action, const MrpEvent& ev)
{
    MrpStack& s = *in.stack;
    const MrpManagerParams& m = in.manager;
    const MrpClientParams& c = in.client;
    switch (action) {
    case MrpAction::None: break;
    case MrpAction::InitFdb: MRP_ForwardingDataBaseItf_T_initFDB(s); break;
    case MrpAction::AddFdb:
        MRP_ForwardingDataBaseItf_T_addMACFDB(s, in.role, kMrpTestAddress, kMrpControlAddress, in.ringPort1, in.ringPort2, in.vlanId);
        break;
    // Must come before the first port action: BlockP and BlockS act on primaryPort and
    // secondaryPort, which are set here.
    case MrpAction::InitPorts:
        in.primaryPort = in.ringPort1;
        in.secondaryPort = in.ringPort2;
        break;
    // testCount starts at 0, hence the minus 1: with tstNRmax 3 the limit is 2, two expiries in
    // CHK_RC raise the count to 2 and the third opens the ring.
    case MrpAction::TestLimitStd: in.testLimit = uint16_t(m.tstNRmax - 1); break;
    case MrpAction::TestLimitExt: in.testLimit = uint16_t(m.tstExtNRmax - 1); break;
    case MrpAction::TestCountZero: in.testCount = 0; break;
    case MrpAction::TestCountInc: ++in.testCount; break;
    case MrpAction::AddTestZero: in.addTest = 0; break;
    case MrpAction::AddTestOne: in.addTest = 1; break;
    // Makes the ring open without an announcement: row 37 then runs in place of row 36, until
    // ResetTestMonitoring clears the flag.
    case MrpAction::SkipOne: in.skipTopologyChange = 1; break;
    case MrpAction::BlockP: MRP_PortItf_T_setPortState(s, in.primaryPort, MRP_PORT_BLOCKING); break;
    case MrpAction::BlockS: MRP_PortItf_T_setPortState(s, in.secondaryPort, MRP_PORT_BLOCKING); break;
    case MrpAction::ForwardP: MRP_PortItf_T_setPortState(s, in.primaryPort, MRP_PORT_FORWARDING); break;
    case MrpAction::ForwardS: MRP_PortItf_T_setPortState(s, in.secondaryPort, MRP_PORT_FORWARDING); break;
    // Exchanges the port numbers only; the ports keep their states until a later Block or Forward
    // action.
    case MrpAction::Swap: std::swap(in.primaryPort, in.secondaryPort); break;
    case MrpAction::SendTestDefault: sendTest(in, m.tstDefaultT); break;
    case MrpAction::SendTestShort: sendTest(in, m.tstShortT); break;
    case MrpAction::StopTestTimer: MRP_Timer_T_stop(in.timers[MRP_TIMER_TEST]); break;
    case MrpAction::Announce: announceTopologyChange(in); break;
    case MrpAction::Immediate: immediateTopologyChange(in); break;
    case MrpAction::ResetTestMonitoring:
        in.testLimit = uint16_t(m.tstNRmax - 1);
        in.testCount = 0;
        in.skipTopologyChange = 0;
        break;
    case MrpAction::RingClosed: setRingState(in, 1); break;
    case MrpAction::InitLinkTimers:
        for (int t : {MRP_TIMER_LINK_UP, MRP_TIMER_LINK_DOWN}) {
            MRP_Timer_T_stop(in.timers[t]);
            in.timers[t].granularity = 1;
        }
        break;
    case MrpAction::LinkCountMax: in.linkChangeCount = c.lnkNRmax; break;
    case MrpAction::LinkCountDec: --in.linkChangeCount; break;
    case MrpAction::StartLinkUpTimer: MRP_Timer_T_start(in.timers[MRP_TIMER_LINK_UP], c.lnkUpT); break;
    case MrpAction::StopLinkUpTimer: MRP_Timer_T_stop(in.timers[MRP_TIMER_LINK_UP]); break;
    case MrpAction::StartLinkDownTimer: MRP_Timer_T_start(in.timers[MRP_TIMER_LINK_DOWN], c.lnkDownT); break;
    case MrpAction::StopLinkDownTimer: MRP_Timer_T_stop(in.timers[MRP_TIMER_LINK_DOWN]); break;
    case MrpAction::LinkUpOnP:
        // The interval shrinks with the remaining count: lnkUpT 20 sends 80 at count 4 and 20 at
        // count 1.
        MRP_Frame_T_sendLinkChange(in, in.primaryPort, 1, 1, uint16_t(c.lnkUpT * in.linkChangeCount));
        break;
    case MrpAction::LinkDownOnP:
        MRP_Frame_T_sendLinkChange(in, in.primaryPort, 0, 1, uint16_t(c.lnkDownT * in.linkChangeCount));
        break;
    case MrpAction::LinkDownOnPRole0:
        MRP_Frame_T_sendLinkChange(in, in.primaryPort, 0, 0, uint16_t(c.lnkDownT * in.linkChangeCount));
        break;
    case MrpAction::FlushByInterval:
        // A zero interval means flush now; otherwise the flush waits for the timer, whose event
        // handleEvent turns into the same call.
        if (ev.interval != 0)
            MRP_Timer_T_start(in.timers[MRP_TIMER_FLUSH], ev.interval);
        else
            MRP_ForwardingDataBaseItf_T_clearLocalFDB(s);
        break;
    }
}

// The two alternations of a healthy ring (38/43 manager, 14/8 seen as the same) fold into one line.
void traceTransition(MrpStack& s, int number)
{
    MrpTraceState& t = s.trace;
    if (number == t.lastNumber)
        return;
    // Example: 13, 43, 38, 43, 38, 36 prints #13 and #43, the folded text once at the first 38,
    // nothing for the next two, then #36. lastNumber moves on even when nothing is printed, or the
    // alternation would be lost.
    auto fold = [&](int a, int b, bool& flag, const char* text) {
        if (!((t.lastNumber == a && number == b) || (t.lastNumber == b && number == a)))
            return false;
        if (!flag) {
            MRP_Trace_T_line(s, kMrpTraceInfo, "%s", text);
            flag = true;
        }
        t.lastNumber = number;
        return true;
    };
    if (fold(38, 43, t.folded38, "PROTOCOLMACHINE: #43, 43, 38...\n") ||
        fold(14, 8, t.folded14, "PROTOCOLMACHINE: #14, 8...\n"))
        return;
    MRP_Trace_T_line(s, kMrpTraceInfo, "PROTOCOLMACHINE: #%i\n", number);
    t.lastNumber = number;
    t.folded38 = false;
    t.folded14 = false;
}

void traceState(MrpInstance& in)
{
    MrpTraceState& t = in.stack->trace;
    if (in.state == t.lastState)
        return;
    MRP_Trace_T_line(*in.stack, kMrpTraceInfo, "PROTOCOLMACHINE: New Protocol Machine State: %s\n", mrpStateName(in.state));
    t.lastState = in.state;
}

void topologyTimer(MrpInstance& in)
{
    MrpStack& s = *in.stack;
    if (in.TC_NReturn > 0) {
        MRP_Trace_T_line(s, kMrpTraceInfo, "PROTOCOLMACHINE: Top Timer Expired TC_NReturn > 0");
        MRP_Frame_T_sendTopologyChange(in, uint16_t(in.manager.topChgT * in.TC_NReturn));
        --in.TC_NReturn;
        MRP_Timer_T_start(in.timers[MRP_TIMER_TOPOLOGY], in.manager.topChgT);
    } else {
        MRP_Trace_T_line(s, kMrpTraceInfo, "PROTOCOLMACHINE: Top Timer Expired TC_NReturn =(<) 0");
        in.TC_NReturn = uint16_t(in.manager.topNRmax - 1);
        MRP_Frame_T_sendTopologyChange(in, 0);
        MRP_ForwardingDataBaseItf_T_clearLocalFDB(s);
    }
}

} // namespace

const char* mrpStateName(uint32_t state)
{
    // The position in kStateNames is the state value, so a new state needs its name at the
    // matching place.
    return state < std::size(kStateNames) ? kStateNames[state] : "State Not defined";
}

void MRP_ProtocolMachine_T_setState(MrpInstance& in, uint32_t next)
{
    const uint32_t old = in.state;
    in.state = next;
    // Only a manager's ring state follows its state. Staying in CHK_RC also ends here, which is
    // why row 43 needs RingClosed to close a ring marked open.
    if (in.role != 1 || old == next)
        return;
    if (next == CHK_RC)
        setRingState(in, 1);
    else if (old == CHK_RC)
        setRingState(in, 0);
}

void MRP_ProtocolMachine_T_handleEvent(MrpInstance& in, const MrpEvent& ev)
{
    if (ev.kind == MRP_EVENT_FLUSH_TIMER) {
        MRP_ForwardingDataBaseItf_T_clearLocalFDB(*in.stack);
        return;
    }
    // Loads the count of follow-up frames before any row runs, so topologyTimer finds it set at
    // the first announcement.
    if (in.state == POWER_ON)
        in.TC_NReturn = uint16_t(in.manager.topNRmax - 1);
    if (ev.kind == MRP_EVENT_TOPOLOGY_TIMER) {
        topologyTimer(in);
        return;
    }
    const MrpRow* row = findRow(in, ev);
    if (row != nullptr) {
        // The actions run while in.state still holds the old state, so in row 36 the secondary is
        // set to forwarding and the frames are sent before setState reports the ring open.
        for (MrpAction a : row->actions)
            run(in, a, ev);
        MRP_ProtocolMachine_T_setState(in, row->next);
    } else if (in.role == 1 && in.state == CHK_RC) {
        setRingState(in, 0);
    }
    // Number 1 stands for no matching row as well as for the manager's Begin row.
    traceTransition(*in.stack, row != nullptr ? row->number : 1);
    traceState(in);
}

uint16_t MRP_Timer_T_start(MrpTimer& timer, uint16_t interval)
{
    timer.interval = interval;
    // Rounded down to whole ticks: interval 25 at granularity 10 gives 2. A granularity of 0
    // counts as 1.
    timer.remaining = uint16_t(interval / (timer.granularity != 0 ? timer.granularity : 1));
    timer.running = 1;
    return timer.remaining;
}

void MRP_Timer_T_stop(MrpTimer& timer) { timer.running = 0; }

void MRP_Instance_T_start(MrpInstance& in)
{
    for (MrpTimer& t : in.timers)
        MRP_Timer_T_stop(t);
    // The manager's Begin row matches only in POWER_ON. Going through setState also marks the ring
    // open when a manager restarts from CHK_RC.
    MRP_ProtocolMachine_T_setState(in, POWER_ON);
    MRP_ProtocolMachine_T_handleEvent(in, MrpEvent{.kind = MRP_EVENT_BEGIN});
    // Feeds in links that are already up. A manager with both up goes by row 2 to PRM_UP and by
    // row 12 to CHK_RC, the second port still blocked; with only ringPort2 up, row 4 swaps the
    // roles first.
    for (uint16_t port : {in.ringPort1, in.ringPort2})
        if (MRP_PortItf_T_getLinkState(*in.stack, port) == 1)
            MRP_ProtocolMachine_T_handleEvent(in, MrpEvent{.kind = MRP_EVENT_LINK_CHANGE, .port = port, .link = 1});
}

void MRP_Instance_T_stop(MrpInstance& in)
{
    for (MrpTimer& t : in.timers)
        MRP_Timer_T_stop(t);
    // Takes the ring ports, not primary and secondary, so a Swap makes no difference. They and
    // vlanId must still be what AddFdb was given.
    MRP_ForwardingDataBaseItf_T_removeMACFDB(*in.stack, in.isManager, kMrpTestAddress, kMrpControlAddress, in.ringPort1,
                                             in.ringPort2, in.vlanId);
}
