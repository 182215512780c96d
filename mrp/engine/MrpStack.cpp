// Instance table, domain creation, frame routing with the VLAN filter, round-trip
// bookkeeping, link-change fan-out and the five timers of every instance.
#include "MrpStack.h"

#include "MrpFrame.h"
#include "MrpInterfaces.h"
#include "MrpProtocolMachine.h"
#include "MrpTrace.h"

#include "tvSwitch/seams/Clock.h"

#include <cstring>
#include <new>

namespace {

// Frames, link changes and elapsed time are each turned into an MrpEvent and passed to
// MRP_ProtocolMachine_T_handleEvent for the instance concerned. A domain is made in three steps:
// allocateSlot checks and allocates, the create function fills in the role's fields, and
// finishCreate puts the instance in the table and starts it. Init must run first, because it sizes
// the table. Deleting a domain empties its slot without shrinking the table, so loops over the
// slots have to skip empty ones.
constexpr uint32_t kMaxWait = 500;
constexpr uint16_t kMaxVlanId = 4094;
constexpr int32_t kRoundTripLimit = 1 << 27;

// The instance returned is not in the table yet: the caller owns it until finishCreate takes it
// over. result is written only when null is returned.
MrpInstance* allocateSlot(MrpStack& s, const Uuid& uuid, uint16_t vlanId, int& result, size_t& slot)
{
    if (vlanId > kMaxVlanId) {
        MRP_Trace_T_line(s, kMrpTraceError, "MRP_Stack_T_create: vlanId %u out of range 0..%u\n", vlanId, kMaxVlanId);
        result = MRP_RESULT_BAD_VLAN;
        return nullptr;
    }
    if (s.used >= s.capacity || MRP_Stack_T_find(s, uuid) != nullptr) {
        result = MRP_RESULT_NO_DOMAIN;
        return nullptr;
    }
    slot = 0;
    // Deletion leaves holes, so used cannot serve as the index. With slots 0 to 2 filled and slot
    // 0 then deleted, used is 2 but the next domain goes into slot 0.
    while (slot < s.instances.size() && s.instances[slot])
        ++slot;
    if (slot >= s.instances.size()) {
        result = MRP_RESULT_NO_DOMAIN;
        return nullptr;
    }
    auto* in = new (std::nothrow) MrpInstance{};
    if (in == nullptr) {
        result = MRP_RESULT_NO_MEMORY;
        return nullptr;
    }
    in->stack = &s;
    in->domainUuid = uuid;
    for (MrpTimer& t : in->timers)
        t.granularity = 1;
    return in;
}

// Takes ownership of in, which ends up either deleted or in the table. The ring ports must be set
// before the call, since their MACs are read here. On a missing MAC a plain delete is enough,
// because the machine has not been started.
int finishCreate(MrpStack& s, MrpInstance* in, size_t slot)
{
    in->ringOpenCount = 0;
    in->roundTripMin = 0;
    in->roundTripMax = 0;
    in->multipleManagers = 0;
    in->lastRingChange = tvswitch::monotonicS();
    if (MRP_Frame_T_portMac(s.facts, in->ringPort1, in->portMac1) != 0 ||
        MRP_Frame_T_portMac(s.facts, in->ringPort2, in->portMac2) != 0) {
        delete in;
        return MRP_RESULT_NO_PORT_MAC;
    }
    // Stored before the start, so that a lookup by UUID during the start already finds the domain.
    s.instances[slot].reset(in);
    MRP_Instance_T_start(*in);
    ++s.used;
    return MRP_RESULT_OK;
}

void roundTrip(MrpInstance& in, uint32_t timeStamp)
{
    // Unsigned subtraction survives a wrap of the counter: msCounter 5 and time stamp 0xFFFFFFFB
    // give 10 ms. A stamp ahead of the counter (100 against 150) turns negative and, like a delay
    // of 2^27 ms or more, is recorded as 0x7FFFFFFF.
    int32_t diff = int32_t(in.msCounter - timeStamp);
    uint32_t delay = diff < 0 || diff >= kRoundTripLimit ? 0x7FFFFFFFu : uint32_t(diff);
    // A minimum of 0 means no sample yet, so the first delay replaces it.
    if (in.roundTripMin == 0 || in.roundTripMin > delay)
        in.roundTripMin = delay;
    if (in.roundTripMax < delay)
        in.roundTripMax = delay;
}

// A domain with VLAN 0 takes every frame. Otherwise the ID in the PDU outranks the reported one:
// for domain VLAN 5, PDU 7 with reported 5 is refused, while PDU 0 with reported 5 is accepted.
bool vlanAccepts(const MrpInstance& in, const MrpParsedPdu& pdu, uint16_t reportedVlan)
{
    if (in.vlanId == 0)
        return true;
    if (pdu.vlanId != 0)
        return pdu.vlanId == in.vlanId;
    return reportedVlan == in.vlanId;
}

} // namespace

int MRP_Stack_T_init(MrpStack& s)
{
    MRP_Trace_T_setLevel(s, kMrpTraceInfo);
    MRP_PortItf_T_INIT(s);
    MRP_Frame_T_portMac(s.facts, s.facts.cpuPort, s.bridgeMac);
    MRP_ForwardingDateBaseItf_T_INIT(s);
    s.used = 0;
    // A domain needs two ring ports, so 8 external ports give 4 slots and 9 also give 4. With a
    // capacity of 0 every create is refused.
    s.capacity = uint16_t(s.facts.numberOfExternalPorts > 0 ? s.facts.numberOfExternalPorts / 2 : 0);
    try {
        s.instances.clear();
        s.instances.resize(s.capacity);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    MRP_FrameAnalyser_T_init(s);
    return 0;
}

void MRP_Stack_T_cleanup(MrpStack& s)
{
    MRP_ForwardingDataBaseItf_T_Cleanup(s);
    MRP_Stack_T_deleteAll(s);
    s.instances.clear();
    // With capacity 0, allocateSlot refuses new domains until the next init.
    s.capacity = 0;
    MRP_PortItf_T_Cleanup(s);
}

void MRP_Stack_T_deleteAll(MrpStack& s)
{
    for (auto& in : s.instances)
        if (in) {
            MRP_Instance_T_stop(*in);
            in.reset();
        }
    s.used = 0;
}

// The table keeps ownership; the pointer is dead once the domain is deleted.
MrpInstance* MRP_Stack_T_find(MrpStack& s, const Uuid& uuid)
{
    for (auto& in : s.instances)
        if (in && in->domainUuid == uuid)
            return in.get();
    return nullptr;
}

int MRP_Stack_T_createManager(MrpStack& s, const Uuid& uuid, uint16_t ringPort1, uint16_t ringPort2, uint16_t vlanId,
                              uint16_t managerPriority, const MrpManagerParams& params, uint8_t ringEvents)
{
    int result = 0;
    size_t slot = 0;
    MrpInstance* in = allocateSlot(s, uuid, vlanId, result, slot);
    if (in == nullptr)
        return result;
    // All role fields are set before finishCreate, because that call starts the machine.
    in->ringPort1 = ringPort1;
    in->ringPort2 = ringPort2;
    in->vlanId = vlanId;
    in->managerPriority = managerPriority;
    in->manager = params;
    in->ringEvents = ringEvents;
    in->isManager = 1;
    in->role = 1;
    in->skipTopologyChange = 1;
    in->ringState = 0;
    return finishCreate(s, in, slot);
}

int MRP_Stack_T_createClient(MrpStack& s, const Uuid& uuid, uint16_t ringPort1, uint16_t ringPort2, uint16_t vlanId,
                             const MrpClientParams& params)
{
    int result = 0;
    size_t slot = 0;
    MrpInstance* in = allocateSlot(s, uuid, vlanId, result, slot);
    if (in == nullptr)
        return result;
    in->ringPort1 = ringPort1;
    in->ringPort2 = ringPort2;
    in->vlanId = vlanId;
    in->client = params;
    // The member defaults are not zero (topChgT is 10, for example), so a client clears them
    // explicitly.
    in->manager = MrpManagerParams{.topChgT = 0, .topNRmax = 0, .tstShortT = 0, .tstDefaultT = 0, .tstNRmax = 0,
                                   .tstExtNRmax = 0, .reactOnLinkChange = 0};
    in->isManager = 0;
    in->role = 0;
    in->ringState = 2;
    return finishCreate(s, in, slot);
}

int MRP_Stack_T_deleteDomain(MrpStack& s, const Uuid& uuid)
{
    for (auto& in : s.instances)
        if (in && in->domainUuid == uuid) {
            MRP_Instance_T_stop(*in);
            in.reset();
            --s.used;
            return MRP_RESULT_OK;
        }
    return MRP_RESULT_NO_DOMAIN;
}

void MRP_Stack_T_receiveFrame(MrpStack& s, uint16_t port, uint16_t reportedVlan, const uint8_t* frame, uint16_t length)
{
    MrpParsedPdu pdu;
    if (!MRP_FrameAnalyser_T_analyse(s, MrpFrameDescriptor{frame, length, port}, pdu))
        return;
    MrpInstance* in = nullptr;
    // Only the first slot that names the port gets the frame, whereas a link change goes to each
    // instance that names it.
    for (auto& slot : s.instances)
        if (slot && (slot->ringPort1 == port || slot->ringPort2 == port)) {
            in = slot.get();
            break;
        }
    if (in == nullptr || !vlanAccepts(*in, pdu, reportedVlan))
        return;
    MrpEvent ev;
    switch (pdu.kind) {
    case MRP_PDU_TEST:
        roundTrip(*in, pdu.test.timeStamp);
        // Reported for each test frame: appear is 1 when MRP_SA differs from the bridge address
        // and 0 when the bridge's own frame has come back.
        if (in->ringEvents == 1)
            MRP_StateChangeServiceItf_T_receiveStateChangeEvent(s, in->domainUuid, MRP_MULTIPLE_MANAGERS,
                                                                std::memcmp(pdu.test.sa, s.bridgeMac, 6) != 0 ? 1 : 0);
        ev.kind = MRP_EVENT_TEST_PDU;
        std::memcpy(ev.sa, pdu.test.sa, 6);
        ev.prio = pdu.test.prio;
        break;
    case MRP_PDU_TOPOLOGY_CHANGE:
        ev.kind = MRP_EVENT_TOPOLOGY_CHANGE_PDU;
        std::memcpy(ev.sa, pdu.tc.sa, 6);
        ev.interval = pdu.tc.interval;
        break;
    // Whatever is neither a test nor a topology change is handled as a link change PDU; up is 1
    // only for MRP_PDU_LINK_UP.
    default:
        ev.kind = MRP_EVENT_LINK_CHANGE_PDU;
        ev.blocked = pdu.link.blocked;
        ev.up = pdu.kind == MRP_PDU_LINK_UP ? 1 : 0;
        break;
    }
    MRP_ProtocolMachine_T_handleEvent(*in, ev);
}

// A platform value of -1 arrives here as 65535 in the unsigned parameter, which the test for more
// than 1 catches.
void MRP_Stack_T_linkChange(MrpStack& s, uint16_t port, uint16_t link)
{
    // The platform reports -1 for a link it could not read; that is no change of the ring.
    if (link > 1) {
        MRP_Trace_T_line(s, kMrpTraceError, "MRP_Api_T_linkChange(): port %u: unknown link state %u ignored\n", port, link);
        return;
    }
    for (auto& in : s.instances)
        if (in && (in->ringPort1 == port || in->ringPort2 == port))
            MRP_ProtocolMachine_T_handleEvent(*in, MrpEvent{.kind = MRP_EVENT_LINK_CHANGE, .port = port, .link = link});
}

uint32_t MRP_Stack_T_tick(MrpStack& s, uint32_t elapsed)
{
    // Indexed by MrpTimerIndex, so the order must match that enum.
    static constexpr uint32_t kExpiry[MRP_TIMER_COUNT] = {MRP_EVENT_TEST_TIMER, MRP_EVENT_LINK_UP_TIMER,
                                                          MRP_EVENT_LINK_DOWN_TIMER, MRP_EVENT_TOPOLOGY_TIMER,
                                                          MRP_EVENT_FLUSH_TIMER};
    uint32_t wait = kMaxWait;
    for (auto& slot : s.instances) {
        if (!slot)
            continue;
        MrpInstance& in = *slot;
        bool expired[MRP_TIMER_COUNT] = {};
        // All timers are aged before any event is handled, so a timer that a handler starts is not
        // charged with the time already elapsed.
        for (int t = 0; t < MRP_TIMER_COUNT; ++t) {
            MrpTimer& timer = in.timers[t];
            if (!timer.running)
                continue;
            // An exact match counts as expired: 20 ms left and 20 elapsed fires. A tick far longer
            // than the time left still yields one event per timer.
            if (elapsed < timer.remaining) {
                timer.remaining = uint16_t(timer.remaining - elapsed);
            } else {
                timer.running = 0;
                timer.remaining = 0;
                expired[t] = true;
            }
        }
        in.msCounter += elapsed;
        for (int t = 0; t < MRP_TIMER_COUNT; ++t)
            if (expired[t])
                MRP_ProtocolMachine_T_handleEvent(in, MrpEvent{.kind = kExpiry[t]});
        // Read after the handlers have run, so timers they started count too. With 20 and 300 ms
        // left the result is 20; with none running it is 500.
        for (const MrpTimer& timer : in.timers)
            if (timer.running && timer.remaining < wait)
                wait = timer.remaining;
    }
    return wait;
}

void MRP_Stack_T_stateChangeBookkeeping(MrpStack& s, const Uuid& uuid, MrpStateChange type, uint8_t appear)
{
    MrpInstance* in = MRP_Stack_T_find(s, uuid);
    if (in == nullptr)
        return;
    if (type == MRP_MULTIPLE_MANAGERS) {
        in->multipleManagers = appear != 0;
    } else if (type == MRP_RING_OPEN && appear == 1) {
        ++in->ringOpenCount;
        // The count returns to 0 on reaching 2^27 (134217728).
        if (in->ringOpenCount & (1u << 27))
            in->ringOpenCount = 0;
        in->lastRingChange = tvswitch::monotonicS();
    }
}
