// Locked entry points over MrpStack.h, and their forms on the daemon's stack.
#include "MrpApi.h"

#include "MrpInterfaces.h"
#include "MrpStack.h"
#include "MrpTrace.h"

#include "tvSwitch/seams/Clock.h"

#include <atomic>
#include <utility>

namespace {

// Guards the entry to the MRP engine. Calls about one existing domain go through withDomain;
// creating, deleting, frames and link changes go through withEnabled; start, stop, setEnabled and
// tick lock and check for themselves. A start must succeed and the enabled flag be set before
// domains can be made or read. The daemon forms at the end only look up this pointer and forward
// their arguments, so locking and checks stay in the stack forms.
std::atomic<MrpStack*> daemonStack{nullptr};

// Any skips the role check; Manager demands isManager equal to 1 and Client demands 0.
enum class Role { Any, Manager, Client };

// Lock, check started and enabled, find the domain, check the role, then run f.
template <class F>
int withDomain(MrpStack& s, const Uuid& uuid, Role role, F f)
{
    // Held until f has returned, so the instance found below cannot be deleted by another locked
    // call while f uses it. For the same reason f must not call another locked entry point.
    std::lock_guard lock(s.mutex);
    // The order of the checks decides the answer: a stopped engine reports NOT_STARTED even for an
    // unknown UUID, and the lookup runs only on a started, enabled stack.
    if (!s.started)
        return MRP_RESULT_NOT_STARTED;
    if (!s.enabled)
        return MRP_RESULT_DISABLED;
    MrpInstance* in = MRP_Stack_T_find(s, uuid);
    if (in == nullptr)
        return MRP_RESULT_NO_DOMAIN;
    if (role == Role::Manager && in->isManager != 1)
        return MRP_RESULT_MANAGER_ONLY;
    if (role == Role::Client && in->isManager != 0)
        return MRP_RESULT_CLIENT_ONLY;
    // Reached only when each check has passed, which is why a getter leaves *out untouched on a
    // refusal.
    f(*in);
    return MRP_RESULT_OK;
}

// For operations that need no existing domain. Unlike withDomain it returns f's own result, so a
// refusal from the stack functions reaches the caller unchanged.
template <class F>
int withEnabled(MrpStack& s, F f)
{
    std::lock_guard lock(s.mutex);
    if (!s.started)
        return MRP_RESULT_NOT_STARTED;
    if (!s.enabled)
        return MRP_RESULT_DISABLED;
    return f();
}

// The fallback has the return type of f: forms with an int result use the default code, while the
// tick passes a wait time instead.
template <class F>
auto onDaemon(F f, decltype(f(std::declval<MrpStack&>())) none = MRP_RESULT_NOT_STARTED)
{
    // Loaded once, so the null test and the call see the same pointer even if useStack runs in
    // between. The atomic does not keep the stack alive.
    MrpStack* s = daemonStack.load();
    return s != nullptr ? f(*s) : none;
}

} // namespace

// Stores the pointer only: the stack is neither owned nor started here, so the daemon still has to
// call start.
void MRP_Api_T_useStack(MrpStack* stack) { daemonStack.store(stack); }

int MRP_Api_T_start(MrpStack& s)
{
    std::lock_guard lock(s.mutex);
    // A second start must not drop running domains with their ring ports and FDB entries.
    if (s.started)
        MRP_Stack_T_deleteAll(s);
    // Runs after the old domains are gone, so a failed restart leaves neither domains nor a
    // started engine.
    int result = MRP_Stack_T_init(s);
    // Set only on success; after a failed init later operations keep being refused as not started.
    s.started = result == 0;
    return result;
}

// A second stop answers NOT_STARTED and does not run the cleanup again. The flag changes under the
// same lock as the cleanup, so no other locked call sees a half-cleaned stack.
int MRP_Api_T_stop(MrpStack& s)
{
    std::lock_guard lock(s.mutex);
    if (!s.started)
        return MRP_RESULT_NOT_STARTED;
    MRP_Stack_T_cleanup(s);
    s.started = false;
    return MRP_RESULT_OK;
}

// Needs a started engine. Enabling creates nothing: domains deleted by an earlier disable must be
// created again by the caller.
int MRP_Api_T_setEnabled(MrpStack& s, uint8_t on)
{
    std::lock_guard lock(s.mutex);
    if (!s.started)
        return MRP_RESULT_NOT_STARTED;
    s.enabled = on != 0;
    if (on == 1) {
        MRP_Trace_T_line(s, kMrpTraceInfo, "MRP_ForwardingDataBaseItf_T_initFDB()\n");
    } else if (on == 0) {
        // Domains go first, while their instances still exist to be taken down; the flush of the
        // forwarding database then follows. Both happen under the lock that cleared the flag.
        MRP_Stack_T_deleteAll(s);
        MRP_ForwardingDataBaseItf_T_finalFDB(s);
    }
    return MRP_RESULT_OK;
}

int MRP_Api_T_createManager(MrpStack& s, Uuid uuid, uint16_t ringPort1, uint16_t ringPort2, uint16_t vlanId,
                            uint16_t managerPriority, uint16_t topChgT, uint16_t topNRmax, uint16_t tstShortT,
                            uint16_t tstDefaultT, uint16_t tstNRmax, uint16_t tstExtNRmax, uint8_t reactOnLinkChange,
                            uint8_t ringEvents)
{
    // Filled by position, so the order must match the members of MrpManagerParams. Most values
    // share one type, and the compiler would not notice two of them swapped.
    MrpManagerParams p{topChgT, topNRmax, tstShortT, tstDefaultT, tstNRmax, tstExtNRmax, reactOnLinkChange};
    return withEnabled(s, [&] {
        return MRP_Stack_T_createManager(s, uuid, ringPort1, ringPort2, vlanId, managerPriority, p, ringEvents);
    });
}

int MRP_Api_T_createClient(MrpStack& s, Uuid uuid, uint16_t ringPort1, uint16_t ringPort2, uint16_t vlanId,
                           uint16_t lnkDownT, uint16_t lnkUpT, uint16_t lnkNRmax, uint8_t blocked)
{
    // Also filled by position: the three uint16_t values must keep the member order of
    // MrpClientParams.
    MrpClientParams p{lnkDownT, lnkUpT, lnkNRmax, blocked};
    return withEnabled(s, [&] { return MRP_Stack_T_createClient(s, uuid, ringPort1, ringPort2, vlanId, p); });
}

int MRP_Api_T_deleteDomain(MrpStack& s, Uuid uuid)
{
    // The lookup is left to the stack function, so the answer for an unknown UUID comes from there
    // and not from withDomain.
    return withEnabled(s, [&] { return MRP_Stack_T_deleteDomain(s, uuid); });
}

int MRP_Api_T_getRingPort1(MrpStack& s, Uuid uuid, uint16_t* out)
{
    return withDomain(s, uuid, Role::Any, [&](MrpInstance& in) { *out = in.ringPort1; });
}
int MRP_Api_T_getRingPort2(MrpStack& s, Uuid uuid, uint16_t* out)
{
    return withDomain(s, uuid, Role::Any, [&](MrpInstance& in) { *out = in.ringPort2; });
}
int MRP_Api_T_getVlanId(MrpStack& s, Uuid uuid, uint16_t* out)
{
    return withDomain(s, uuid, Role::Any, [&](MrpInstance& in) { *out = in.vlanId; });
}
int MRP_Api_T_getManagerPriority(MrpStack& s, Uuid uuid, uint16_t* out)
{
    return withDomain(s, uuid, Role::Manager, [&](MrpInstance& in) { *out = in.managerPriority; });
}
int MRP_Api_T_getManagerRole(MrpStack& s, Uuid uuid, uint16_t* out)
{
    return withDomain(s, uuid, Role::Manager, [&](MrpInstance& in) { *out = uint16_t(in.role); });
}
int MRP_Api_T_getRingState(MrpStack& s, Uuid uuid, uint16_t* out)
{
    return withDomain(s, uuid, Role::Manager, [&](MrpInstance& in) { *out = uint16_t(in.ringState); });
}
// Asks the platform at the time of the call instead of returning a remembered state. A failed read
// still answers OK, with MRP_PORT_DISABLED in *out. The port is ringPort1 as configured, whichever
// port is primary now.
int MRP_Api_T_getPortState1(MrpStack& s, Uuid uuid, uint16_t* out)
{
    return withDomain(s, uuid, Role::Any, [&](MrpInstance& in) { *out = uint16_t(MRP_PortItf_T_getPortState(s, in.ringPort1)); });
}
int MRP_Api_T_getPortState2(MrpStack& s, Uuid uuid, uint16_t* out)
{
    return withDomain(s, uuid, Role::Any, [&](MrpInstance& in) { *out = uint16_t(MRP_PortItf_T_getPortState(s, in.ringPort2)); });
}
int MRP_Api_T_getReactOnLinkChange(MrpStack& s, Uuid uuid, uint8_t* out)
{
    return withDomain(s, uuid, Role::Manager, [&](MrpInstance& in) { *out = in.manager.reactOnLinkChange; });
}
// Tells manager (1) from client (0) and works for both, whereas getManagerRole returns the role
// field and refuses clients.
int MRP_Api_T_getRole(MrpStack& s, Uuid uuid, uint16_t* out)
{
    return withDomain(s, uuid, Role::Any, [&](MrpInstance& in) { *out = in.isManager == 1 ? 1 : 0; });
}
// Difference of two monotonic clock readings, so setting the wall clock does not disturb it: a
// change at 100 read at 160 gives 60.
int MRP_Api_T_getRingOpenAge(MrpStack& s, Uuid uuid, uint32_t* out)
{
    return withDomain(s, uuid, Role::Any, [&](MrpInstance& in) { *out = uint32_t(tvswitch::monotonicS() - in.lastRingChange); });
}
// Moves the reference point to now, so the age counts from 0 again; the ring state and the open
// count stay as they are.
int MRP_Api_T_restartRingOpenAge(MrpStack& s, Uuid uuid)
{
    return withDomain(s, uuid, Role::Any, [&](MrpInstance& in) { in.lastRingChange = tvswitch::monotonicS(); });
}
int MRP_Api_T_getRoundTripMin(MrpStack& s, Uuid uuid, uint32_t* out)
{
    return withDomain(s, uuid, Role::Any, [&](MrpInstance& in) { *out = in.roundTripMin; });
}
int MRP_Api_T_getRoundTripMax(MrpStack& s, Uuid uuid, uint32_t* out)
{
    return withDomain(s, uuid, Role::Any, [&](MrpInstance& in) { *out = in.roundTripMax; });
}
// Clears both values under one lock, so no locked reader finds one reset and the other old.
int MRP_Api_T_resetRoundTrip(MrpStack& s, Uuid uuid)
{
    return withDomain(s, uuid, Role::Any, [&](MrpInstance& in) { in.roundTripMin = in.roundTripMax = 0; });
}
int MRP_Api_T_getRingOpenCount(MrpStack& s, Uuid uuid, uint32_t* out)
{
    return withDomain(s, uuid, Role::Any, [&](MrpInstance& in) { *out = in.ringOpenCount; });
}
// Reads and clears in one locked step, so an event recorded by another thread cannot fall between
// the two and be lost. A second take gives 0 unless a new event came in.
int MRP_Api_T_takeMultipleManagers(MrpStack& s, Uuid uuid, uint16_t* out)
{
    return withDomain(s, uuid, Role::Any, [&](MrpInstance& in) {
        *out = in.multipleManagers;
        in.multipleManagers = 0;
    });
}

int MRP_Api_T_receiveFrame(MrpStack& s, uint16_t port, uint16_t vlanId, const uint8_t* frame, uint16_t length)
{
    return withEnabled(s, [&] {
        MRP_Stack_T_receiveFrame(s, port, vlanId, frame, length);
        return MRP_RESULT_OK;
    });
}

// OK means that the engine was running and got the event, not that some domain used the port.
int MRP_Api_T_linkChange(MrpStack& s, uint16_t port, uint16_t link)
{
    return withEnabled(s, [&] {
        MRP_Stack_T_linkChange(s, port, link);
        return MRP_RESULT_OK;
    });
}

// While the engine is stopped or disabled the elapsed time is dropped, not saved up, and the
// caller is told to come back in 500 ms.
uint32_t MRP_Api_T_tick(MrpStack& s, uint32_t elapsed)
{
    std::lock_guard lock(s.mutex);
    if (!s.started || !s.enabled)
        return 500;
    return MRP_Stack_T_tick(s, elapsed);
}

// Daemon forms.
int MRP_Api_T_start() { return onDaemon([](MrpStack& s) { return MRP_Api_T_start(s); }); }
int MRP_Api_T_stop() { return onDaemon([](MrpStack& s) { return MRP_Api_T_stop(s); }); }
// Capturing by reference is fine in these forms because onDaemon runs the lambda before it
// returns.
int MRP_Api_T_setEnabled(uint8_t on) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_setEnabled(s, on); }); }
int MRP_Api_T_createManager(Uuid uuid, uint16_t ringPort1, uint16_t ringPort2, uint16_t vlanId, uint16_t managerPriority,
                            uint16_t topChgT, uint16_t topNRmax, uint16_t tstShortT, uint16_t tstDefaultT,
                            uint16_t tstNRmax, uint16_t tstExtNRmax, uint8_t reactOnLinkChange, uint8_t ringEvents)
{
    return onDaemon([&](MrpStack& s) {
        return MRP_Api_T_createManager(s, uuid, ringPort1, ringPort2, vlanId, managerPriority, topChgT, topNRmax,
                                       tstShortT, tstDefaultT, tstNRmax, tstExtNRmax, reactOnLinkChange, ringEvents);
    });
}
int MRP_Api_T_createClient(Uuid uuid, uint16_t ringPort1, uint16_t ringPort2, uint16_t vlanId, uint16_t lnkDownT,
                           uint16_t lnkUpT, uint16_t lnkNRmax, uint8_t blocked)
{
    return onDaemon([&](MrpStack& s) {
        return MRP_Api_T_createClient(s, uuid, ringPort1, ringPort2, vlanId, lnkDownT, lnkUpT, lnkNRmax, blocked);
    });
}
int MRP_Api_T_deleteDomain(Uuid uuid) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_deleteDomain(s, uuid); }); }
// Without a stack the lambda never runs, so *o keeps its old value; the caller must check the
// result first.
int MRP_Api_T_getRingPort1(Uuid u, uint16_t* o) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_getRingPort1(s, u, o); }); }
int MRP_Api_T_getRingPort2(Uuid u, uint16_t* o) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_getRingPort2(s, u, o); }); }
int MRP_Api_T_getVlanId(Uuid u, uint16_t* o) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_getVlanId(s, u, o); }); }
int MRP_Api_T_getManagerPriority(Uuid u, uint16_t* o) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_getManagerPriority(s, u, o); }); }
int MRP_Api_T_getManagerRole(Uuid u, uint16_t* o) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_getManagerRole(s, u, o); }); }
int MRP_Api_T_getRingState(Uuid u, uint16_t* o) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_getRingState(s, u, o); }); }
int MRP_Api_T_getPortState1(Uuid u, uint16_t* o) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_getPortState1(s, u, o); }); }
int MRP_Api_T_getPortState2(Uuid u, uint16_t* o) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_getPortState2(s, u, o); }); }
int MRP_Api_T_getReactOnLinkChange(Uuid u, uint8_t* o) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_getReactOnLinkChange(s, u, o); }); }
int MRP_Api_T_getRole(Uuid u, uint16_t* o) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_getRole(s, u, o); }); }
int MRP_Api_T_getRingOpenAge(Uuid u, uint32_t* o) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_getRingOpenAge(s, u, o); }); }
int MRP_Api_T_restartRingOpenAge(Uuid u) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_restartRingOpenAge(s, u); }); }
int MRP_Api_T_getRoundTripMin(Uuid u, uint32_t* o) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_getRoundTripMin(s, u, o); }); }
int MRP_Api_T_getRoundTripMax(Uuid u, uint32_t* o) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_getRoundTripMax(s, u, o); }); }
int MRP_Api_T_resetRoundTrip(Uuid u) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_resetRoundTrip(s, u); }); }
int MRP_Api_T_getRingOpenCount(Uuid u, uint32_t* o) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_getRingOpenCount(s, u, o); }); }
int MRP_Api_T_takeMultipleManagers(Uuid u, uint16_t* o) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_takeMultipleManagers(s, u, o); }); }
int MRP_Api_T_receiveFrame(uint16_t port, uint16_t vlanId, const uint8_t* frame, uint16_t length)
{
    return onDaemon([&](MrpStack& s) { return MRP_Api_T_receiveFrame(s, port, vlanId, frame, length); });
}
int MRP_Api_T_linkChange(uint16_t port, uint16_t link) { return onDaemon([&](MrpStack& s) { return MRP_Api_T_linkChange(s, port, link); }); }
uint32_t MRP_Api_T_tick(uint32_t elapsed)
{
    // The fallback must be given here: the default, a result code, would be taken as a wait in
    // milliseconds. It equals the wait of a stopped stack.
    return onDaemon([&](MrpStack& s) { return MRP_Api_T_tick(s, elapsed); }, 500u);
}
