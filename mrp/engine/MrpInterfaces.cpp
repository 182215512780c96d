// Port, FDB and state-change interfaces of the engine over MrpPlatform.
#include "MrpInterfaces.h"

#include "MrpStack.h"
#include "MrpTrace.h"

namespace {

// Translates between the engine and the switch platform. Port calls map engine states to platform
// numbers and back; FDB calls choose the ports that MRP addresses are forwarded to. Platform
// errors are mostly traced rather than returned, so the protocol carries on after them.
// State-change events update the stack's bookkeeping first and are then traced when their appear
// flag changes. This table is indexed by MrpStateChange, so its order must follow that enum.
constexpr const char* kStateChangeNames[MRP_STATE_CHANGE_COUNT] = {
    "MRP_NO_ERROR",         "MRP_NOT_INITIALISED",   "MRP_NOT_ENABLED",       "MRP_DOMAIN_ID_MISMATCH",
    "MRP_ROLE_NOT_SUPPORTED", "MRP_INVALID_RINGPORT", "MRP_MANAGER_ROLE_FAIL", "MRP_CLIENT_ROLE_FAIL",
    "MRP_RING_OPEN",        "MRP_MULTIPLE_MANAGERS", "MRP_MANAGER_READ_FAIL", "MRP_CLIENT_READ_FAIL",
    "MRP_INTERNAL_ERROR",
};

// Port 3 gives 8. Ports from 32 up give an empty mask, because shifting a 32-bit value that far is
// undefined.
uint32_t bit(uint16_t port) { return port < 32 ? 1u << port : 0; }

uint32_t allPortsButCpu(const MrpStack& stack)
{
    uint32_t v = 0;
    // Bounded by the highest port and by the mask width. With ports 0 to 5 and the CPU on 5 the
    // result is 0x1F; a negative cpuPort leaves out no port.
    for (int p = 0; p <= stack.facts.maxPortIndex && p < 32; ++p)
        if (p != stack.facts.cpuPort)
            v |= 1u << p;
    return v;
}

} // namespace

const char* mrpStateChangeName(int type)
{
    return type >= 0 && type < MRP_STATE_CHANGE_COUNT ? kStateChangeNames[type] : "unknown";
}

int MRP_PortItf_T_send(MrpStack& stack, uint16_t port, uint16_t, const uint8_t* frame, uint16_t length)
{
    // A port above the highest index never reaches the platform and counts as a send error. The
    // VLAN parameter is unused here, since the frame arrives fully built.
    int result = port > stack.facts.maxPortIndex ? -1 : stack.platform.zul_pkt_send(port, frame, length);
    if (result < 0)
        MRP_Trace_T_line(stack, kMrpTraceInfo, "MRP_PortItf_T_send: error\n");
    return result;
}

void MRP_PortItf_T_setPortState(MrpStack& stack, uint16_t port, int state)
{
    const char* name;
    int request;
    // The request numbers are those getPortState reads back: 0 disabled, 1 blocking, 3 forwarding.
    // An unknown state returns before the platform is asked, so the port keeps its state.
    switch (state) {
    case MRP_PORT_BLOCKING: request = 1, name = "MRP_PORT_BLOCKING"; break;
    case MRP_PORT_FORWARDING: request = 3, name = "MRP_PORT_FORWARDING"; break;
    case MRP_PORT_DISABLED: request = 0, name = "MRP_PORT_DISABLED"; break;
    default:
        MRP_Trace_T_line(stack, kMrpTraceError, "MRP_PortItf_T_setPortState(): Wrong port_state \n");
        return;
    }
    if (stack.platform.zul_setPortStateRequest(port, request) != 0)
        MRP_Trace_T_line(stack, kMrpTraceError, "MRP_PortItf_T_setPortState() Error setting port %i to %s \n", port, name);
}

int MRP_PortItf_T_getPortState(MrpStack& stack, uint16_t port)
{
    switch (stack.platform.zul_getPortState(port)) {
    case 0: return MRP_PORT_DISABLED;
    case 1: return MRP_PORT_BLOCKING;
    case 3: return MRP_PORT_FORWARDING;
    // Other platform answers are traced and reported as disabled, so a caller cannot tell a failed
    // read from a disabled port.
    default:
        MRP_Trace_T_line(stack, kMrpTraceError, "MRP_PortItf_T_getPortState(): Error getting Port-State()\n");
        return MRP_PORT_DISABLED;
    }
}

// Unlike getPortState, a failed read has its own value, -1, which callers must not treat as link
// up.
int MRP_PortItf_T_getLinkState(MrpStack& stack, uint16_t port)
{
    int link = stack.platform.zul_getLinkState(port);
    if (link == 0 || link == 1)
        return link;
    MRP_Trace_T_line(stack, kMrpTraceError, "MRP_PortItf_T_getLinkState(): Error getting Link-State()\n");
    return -1;
}

void MRP_PortItf_T_INIT(MrpStack& stack)
{
    MRP_Trace_T_line(stack, kMrpTraceInfo, "-------------MRP_PortItf_T_INIT-durchgeführt-------\n");
}

void MRP_PortItf_T_Cleanup(MrpStack& stack)
{
    MRP_Trace_T_line(stack, kMrpTraceInfo, "-------------MRP_PortItf_T_Cleanup-durchgeführt-------\n");
}

void MRP_ForwardingDateBaseItf_T_INIT(MrpStack& stack)
{
    MRP_Trace_T_line(stack, kMrpTraceInfo, "MRP_ForwardingDateBaseItf_T_INIT()\n");
}

void MRP_ForwardingDataBaseItf_T_initFDB(MrpStack& stack)
{
    MRP_Trace_T_line(stack, kMrpTraceInfo, "MRP_ForwardingDataBaseItf_T_initFDB()\n");
}

void MRP_ForwardingDataBaseItf_T_addMACFDB(MrpStack& stack, uint32_t role, const uint8_t testAddress[6],
                                           const uint8_t controlAddress[6], uint16_t ringPort1, uint16_t ringPort2,
                                           uint16_t vlanId)
{
    MRP_Trace_T_line(stack, kMrpTraceInfo, "MRP_ForwardingDataBaseItf_T_addMACFDB: called \n");
    MRP_Trace_T_print(stack, "role State = %d (0 = Client, 1= Manager)\n\n", int(role));
    MRP_Trace_T_print(stack, "ring_port1 = %d;;;;; ring_port2 = %d \n", ringPort1, ringPort2);
    // A negative cpuPort means no CPU port and gives an empty mask; the test comes before the
    // cast, which would turn -1 into 65535.
    uint32_t cpu = stack.facts.cpuPort >= 0 ? bit(uint16_t(stack.facts.cpuPort)) : 0;
    uint32_t ring = bit(ringPort1) | bit(ringPort2);
    uint32_t testVector, controlVector;
    // A manager takes both addresses to the CPU only, so the switch does not pass them on around
    // the ring. A client lets Test frames cross between its ring ports without the CPU, and
    // control frames also reach the CPU. With ring ports 1 and 2 and CPU port 5, the manager uses
    // 0x20 for both, the client 0x06 for Test and 0x26 for control.
    if (role == 1) {
        testVector = cpu;
        controlVector = cpu;
    } else if (role == 0) {
        testVector = ring;
        controlVector = ring | cpu;
    } else {
        MRP_Trace_T_line(stack, kMrpTraceError, "MRP_ForwardingDataBaseItf_T_addMACFDB: unknown role_state \n");
        return;
    }
    // Evaluation stops at the first failure, so the control entry is written only after the Test
    // entry succeeded.
    if (stack.platform.zul_add_mac_to_fdb(testAddress, testVector, vlanId) != 0 ||
        stack.platform.zul_add_mac_to_fdb(controlAddress, controlVector, vlanId) != 0)
        MRP_Trace_T_line(stack, kMrpTraceError, "MRP_ForwardingDataBaseItf_T_addMACFDB: error!\n");
}

void MRP_ForwardingDataBaseItf_T_removeMACFDB(MrpStack& stack, uint32_t, const uint8_t testAddress[6],
                                              const uint8_t controlAddress[6], uint16_t, uint16_t, uint16_t vlanId)
{
    MRP_Trace_T_line(stack, kMrpTraceInfo, "MRP_ForwardingDataBaseItf_T_removeMACFDB: called\n");
    // Back to the start-up entries: MRP frames cross the switch and never reach the CPU.
    uint32_t front = allPortsButCpu(stack);
    // Each address is deleted before it is added with the new ports. The steps run in this order
    // and the first failure skips the rest.
    if (stack.platform.zul_del_mac_from_fdb(testAddress, vlanId) != 0 ||
        stack.platform.zul_del_mac_from_fdb(controlAddress, vlanId) != 0 ||
        stack.platform.zul_add_mac_to_fdb(testAddress, front, vlanId) != 0 ||
        stack.platform.zul_add_mac_to_fdb(controlAddress, front, vlanId) != 0)
        MRP_Trace_T_line(stack, kMrpTraceError, "MRP_ForwardingDataBaseItf_T_removeMACFDB: error!\n");
}

void MRP_ForwardingDataBaseItf_T_clearLocalFDB(MrpStack& stack)
{
    MRP_Trace_T_line(stack, kMrpTraceInfo, "MRP_ForwardingDataBaseItf_T_clearLocalFDB: called\n");
    stack.platform.zul_flush_fdb();
}

// Ends in a flush of the whole forwarding database, not only of the MRP addresses; Cleanup takes
// the same path.
void MRP_ForwardingDataBaseItf_T_finalFDB(MrpStack& stack)
{
    MRP_Trace_T_line(stack, kMrpTraceInfo, "MRP_ForwardingDataBaseItf_T_finalFDB()\n");
    MRP_ForwardingDataBaseItf_T_clearLocalFDB(stack);
}

void MRP_ForwardingDataBaseItf_T_Cleanup(MrpStack& stack)
{
    MRP_Trace_T_line(stack, kMrpTraceInfo, "MRP_ForwardingDataBaseItf_T_Cleanup()\n");
    MRP_ForwardingDataBaseItf_T_finalFDB(stack);
}

void MRP_StateChangeServiceItf_T_receiveStateChangeEvent(MrpStack& stack, const Uuid& domain, MrpStateChange type,
                                                        uint8_t appear)
{
    // Comes before the filter below, so repeated events still reach the bookkeeping even when they
    // are not traced.
    MRP_Stack_T_stateChangeBookkeeping(stack, domain, type, appear);
    // The range tests must come first, as they protect the lastAppear index. The last flag is kept
    // per type and not per domain: of appear values 1, 1, 0 the second is not traced and the third
    // is.
    if (type < 0 || type >= MRP_STATE_CHANGE_COUNT || stack.lastAppear[type] == appear)
        return;
    stack.lastAppear[type] = appear;
    MRP_Trace_T_line(stack, kMrpTraceInfo, "\nMRP_StateChangeServiceItf_T_receiveStateChangeEvent: %s; Appear: %i\n",
                     mrpStateChangeName(type), appear);
}
