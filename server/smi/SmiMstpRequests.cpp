// MSTP members as rows (arguments with their checks, fields sent, out), the group send helper,
// the reply decoder and the one runner of a row.
#include "SmiMstpRequests.h"

#include "SmiErrors.h"
#include "SmiRequestCommon.h"

#include <cstring>

using namespace smi;

namespace {

// Limits of 15 here and 19 for kPort are one below the record's bridgeName[16] and portName[20],
// which leaves a byte for the terminating zero. A change to either array has to be matched here.
constexpr Arg kBridge = textArg(set1(kMstpBridgeName), 15);
constexpr Arg kPort = textArg(set1(kMstpPortName), 19);
// Accepts 1 to 63 and reports -3959 otherwise, so instance 0 is refused by every row that uses
// this argument.
constexpr Arg kInstance = rangeArg(set1(kMstpInstance), 1, 63, -3959);
// Carries no range and no error code. Only type 170 uses it, so instance 0 can be asked for there
// and nowhere else.
constexpr Arg kAnyInstance = numberArg(set1(kMstpInstance));

// Narrows a range argument to 0 or 1 while each setting keeps its own error code: a port edge
// value of 2 gives -3955, a P2P value of 2 gives -3949.
constexpr Arg flag(FieldRef field, int code)
{
    return rangeArg(field, 0, 1, code);
}

// Both field enums count from 0, so a number means nothing without its set: f1(3) is the ageing
// time, f2(3) the bridge details block. Picking the wrong helper still compiles and addresses
// another field.
constexpr FieldRef f1(uint32_t n) { return set1(n); }
constexpr FieldRef f2(uint32_t n) { return set2(n); }

// In argument order; zeros are sent as 0 (or zero-filled); out is what decode_reply copies.
constexpr MemberRow kRows[] = {
    {"smi_xstp_add_instance", 101, {kBridge, kInstance, blockArg(f2(kMstpInstanceBitmap))}, {}, f2(kMstpInstanceBitmap), kSendMarker},
    {"smi_xstp_delete_instance", 102, {kBridge, kInstance, blockArg(f2(kMstpInstanceBitmap))}, {}, f2(kMstpInstanceBitmap), kSendMarker},
    {"smi_xstp_set_ageing_time", 103, {kBridge, rangeArg(f1(kMstpAgeingTime), 10, 1000000, -3958)}, {}, {}},
    {"smi_xstp_get_ageing_time", 104, {kBridge}, {f1(kMstpAgeingTime)}, f1(kMstpAgeingTime)},
    {"smi_xstp_check", 105, {kBridge, kPort}, {}, {}},
    {"smi_xstp_add_instance_port", 106, {kBridge, kPort, kInstance}, {}, {}},
    {"smi_xstp_delete_instance_port", 107, {kBridge, kPort, kInstance}, {}, {}},
    {"smi_xstp_set_hello_time", 108, {kBridge, rangeArg(f1(kMstpHelloTime), 1, 10, -3957)}, {}, {}},
    {"smi_xstp_get_hello_time", 109, {kBridge}, {f1(kMstpHelloTime)}, f1(kMstpHelloTime)},
    {"smi_xstp_set_max_age", 110, {kBridge, rangeArg(f1(kMstpMaxAge), 6, 40, -3956)}, {}, {}},
    {"smi_xstp_get_max_age", 111, {kBridge}, {f1(kMstpMaxAge)}, f1(kMstpMaxAge)},
    {"smi_xstp_set_port_edge", 112, {kBridge, kPort, flag(f1(kMstpPortEdge), -3955)}, {}, {}},
    {"smi_xstp_get_port_edge", 113, {kBridge, kPort}, {}, f1(kMstpPortEdge)},
    {"smi_xstp_set_port_edge_114", 114, {kBridge, kPort, flag(f1(kMstpPortEdge), -3955)}, {}, {}},
    {"smi_xstp_get_port_edge_115", 115, {kBridge, kPort}, {}, f1(kMstpPortEdge)},
    {"smi_xstp_set_force_version", 116, {kBridge, rangeArg(f1(kMstpForceVersion), 0, 3, -3954)}, {}, {}},
    {"smi_xstp_bridge_request_117", 117, {kBridge}, {}, {}},
    {"smi_xstp_get_force_version", 118, {kBridge}, {f1(kMstpForceVersion)}, f1(kMstpForceVersion)},
    {"smi_xstp_set_bridge_priority", 119, {kBridge, rangeArg(f1(kMstpBridgePriority), 0, 61440, -3953)}, {}, {}},
    {"smi_xstp_get_bridge_priority", 120, {kBridge}, {f1(kMstpBridgePriority)}, f1(kMstpBridgePriority)},
    {"smi_xstp_set_forward_delay", 121, {kBridge, rangeArg(f1(kMstpForwardDelay), 4, 30, -3952)}, {}, {}},
    {"smi_xstp_get_forward_delay", 122, {kBridge}, {f1(kMstpForwardDelay)}, f1(kMstpForwardDelay)},
    {"smi_xstp_set_instance_bridge_priority", 123,
     {kBridge, kInstance, rangeArg(f1(kMstpInstancePriority), 0, 61440, -3953)}, {}, {}},
    {"smi_xstp_get_instance_bridge_priority", 124, {kBridge, kInstance}, {f1(kMstpInstancePriority)},
     f1(kMstpInstancePriority)},
    {"smi_xstp_set_instance_port_path_cost", 125,
     {kBridge, kPort, kInstance, rangeArg(f1(kMstpInstancePortPathCost), 1, 200000000, -3951)}, {}, {}},
    {"smi_xstp_get_instance_port_path_cost", 126, {kBridge, kPort, kInstance}, {f1(kMstpInstancePortPathCost)},
     f1(kMstpInstancePortPathCost)},
    {"smi_xstp_set_instance_port_restricted_role", 127,
     {kBridge, kPort, kInstance, flag(f1(kMstpInstancePortRestrictedRole), -3950)}, {}, {}},
    {"smi_xstp_get_instance_port_restricted_role", 128, {kBridge, kPort, kInstance},
     {f1(kMstpInstancePortRestrictedRole)}, f1(kMstpInstancePortRestrictedRole)},
    {"smi_xstp_set_instance_port_restricted_tcn", 129,
     {kBridge, kPort, kInstance, numberArg(f1(kMstpInstancePortRestrictedTcn))}, {}, {}},
    {"smi_xstp_get_instance_port_restricted_tcn", 130, {kBridge, kPort, kInstance},
     {f1(kMstpInstancePortRestrictedTcn)}, f1(kMstpInstancePortRestrictedTcn)},
    {"smi_xstp_set_port_path_cost", 131, {kBridge, kPort, rangeArg(f1(kMstpPortPathCost), 1, 200000000, -3951)}, {}, {}},
    {"smi_xstp_port_request_132", 132, {kBridge, kPort}, {}, {}},
    {"smi_xstp_get_port_path_cost", 133, {kBridge, kPort}, {f1(kMstpPortPathCost)}, f1(kMstpPortPathCost)},
    {"smi_xstp_set_port_p2p", 134, {kBridge, kPort, flag(f1(kMstpPortP2p), -3949)}, {}, {}},
    {"smi_xstp_get_port_p2p", 135, {kBridge, kPort}, {f1(kMstpPortP2p)}, f1(kMstpPortP2p)},
    {"smi_xstp_set_port_hello_time", 136, {kBridge, kPort, rangeArg(f1(kMstpPortHelloTime), 1, 10, -3957)}, {}, {}},
    {"smi_xstp_get_port_hello_time", 137, {kBridge, kPort}, {f1(kMstpPortHelloTime)}, f1(kMstpPortHelloTime)},
    {"smi_xstp_set_max_hops", 140, {kBridge, rangeArg(f2(kMstpMaxHops), 1, 40, -3940)}, {}, {}, kSendMarker},
    {"smi_xstp_get_max_hops", 141, {kBridge}, {f2(kMstpMaxHops)}, f2(kMstpMaxHops), kSendMarker},
    {"smi_xstp_set_port_priority", 142,
     {kBridge, kPort, rangeArg(f1(kMstpPortPriority), 0, 240, -3953, RangeMessage::Full, Width::U16)}, {}, {}},
    {"smi_xstp_get_port_priority", 143, {kBridge, kPort}, {f1(kMstpPortPriority)}, f1(kMstpPortPriority)},
    {"smi_xstp_set_port_restricted_role", 144, {kBridge, kPort, flag(f1(kMstpPortRestrictedRole), -3948)}, {}, {}},
    {"smi_xstp_get_port_restricted_role", 145, {kBridge, kPort}, {f1(kMstpPortRestrictedRole)},
     f1(kMstpPortRestrictedRole)},
    {"smi_xstp_set_port_restricted_tcn", 146, {kBridge, kPort, flag(f1(kMstpPortRestrictedTcn), -3947)}, {}, {}},
    {"smi_xstp_get_port_restricted_tcn", 147, {kBridge, kPort}, {f1(kMstpPortRestrictedTcn)},
     f1(kMstpPortRestrictedTcn)},
    {"smi_xstp_set_port_root_guard", 148, {kBridge, kPort, flag(f1(kMstpPortRootGuard), -3946)}, {}, {}},
    {"smi_xstp_get_port_root_guard", 149, {kBridge, kPort}, {f1(kMstpPortRootGuard)}, f1(kMstpPortRootGuard)},
    {"smi_xstp_set_port_bpdu_filter", 150, {kBridge, kPort, rangeArg(f1(kMstpPortBpduFilter), 0, 2, -3945)}, {}, {}},
    {"smi_xstp_get_port_bpdu_filter", 151, {kBridge, kPort}, {}, f1(kMstpPortBpduFilter)},
    {"smi_xstp_enable_bridge", 152, {kBridge}, {}, {}},
    {"smi_xstp_disable_bridge", 153, {kBridge, numberArg(f1(kMstpDisableValue))}, {}, {}},
    {"smi_xstp_set_port_bpdu_guard", 154,
     {kBridge, kPort, rangeArg(f1(kMstpPortBpduGuard), 0, 2, -3944, RangeMessage::Short)}, {}, {}},
    {"smi_xstp_get_port_bpdu_guard", 155, {kBridge, kPort}, {f1(kMstpPortBpduGuard)}, f1(kMstpPortBpduGuard)},
    {"smi_xstp_set_transmit_hold_count", 156, {kBridge, rangeArg(f1(kMstpTransmitHoldCount), 1, 10, -3943)}, {}, {}},
    {"smi_xstp_get_transmit_hold_count", 157, {kBridge}, {f1(kMstpTransmitHoldCount)}, f1(kMstpTransmitHoldCount)},
    {"smi_xstp_set_bridge_bpdu_guard", 158, {kBridge, flag(f1(kMstpBridgeBpduGuard), -3944)}, {}, {}},
    {"smi_xstp_get_bridge_bpdu_guard", 159, {kBridge}, {f1(kMstpBridgeBpduGuard)}, f1(kMstpBridgeBpduGuard)},
    {"smi_xstp_set_bridge_errdisable_timeout", 160, {kBridge, flag(f1(kMstpErrdisableTimeout), -3942)}, {}, {}},
    {"smi_xstp_get_bridge_errdisable_timeout", 161, {kBridge}, {f1(kMstpErrdisableTimeout)}, f1(kMstpErrdisableTimeout)},
    {"smi_xstp_set_bridge_errdisable_interval", 162,
     {kBridge, rangeArg(f1(kMstpErrdisableInterval), 10, 1000000, -3941)}, {}, {}},
    {"smi_xstp_get_bridge_errdisable_interval", 163, {kBridge}, {f1(kMstpErrdisableInterval)},
     f1(kMstpErrdisableInterval)},
    {"smi_xstp_set_instance_port_priority", 164,
     {kBridge, kPort, kInstance, rangeArg(f1(kMstpInstancePortPriority), 0, 240, -3953, RangeMessage::Full, Width::I16)},
     {}, {}},
    {"smi_xstp_get_instance_port_priority", 165, {kBridge, kPort, kInstance}, {f1(kMstpInstancePortPriority)},
     f1(kMstpInstancePortPriority)},
    {"smi_xstp_set_revision_number", 166,
     {kBridge, rangeArg(f1(kMstpRevisionNumber), 0, 255, -3937, RangeMessage::Short)}, {}, {}},
    {"smi_xstp_get_revision_number", 167, {kBridge}, {f1(kMstpRevisionNumber)}, f1(kMstpRevisionNumber)},
    {"smi_xstp_get_bridge_details", 168, {kBridge}, {f2(kMstpBridgeDetails)}, f2(kMstpBridgeDetails), kSendMarker},
    {"smi_xstp_get_port_details", 169, {kPort}, {f2(kMstpPortDetails)}, f2(kMstpPortDetails), kSendMarker},
    {"smi_xstp_get_instance_details", 170, {kBridge, kAnyInstance}, {}, f2(kMstpInstanceDetails)},
    {"smi_xstp_get_mst_config", 171, {kBridge}, {f2(kMstpMstConfig)}, f2(kMstpMstConfig), kSendMarker},
    {"smi_xstp_set_port_auto_edge", 172, {kBridge, kPort, flag(f2(kMstpPortAutoEdge), -3939)}, {}, {}, kSendMarker},
    {"smi_xstp_get_port_auto_edge", 173, {kBridge, kPort}, {}, f2(kMstpPortAutoEdge), kSendMarker},
    {"smi_xstp_set_region_name", 174, {kBridge, textArg(f2(kMstpRegionName), 31, TextRule::Cut)}, {}, {}, kSendMarker},
    {"smi_xstp_get_region_name", 175, {kBridge}, {f2(kMstpRegionName)}, f2(kMstpRegionName), kSendMarker},
    {"smi_xstp_get_mst_details", 176, {kBridge, kInstance}, {f2(kMstpInstanceDetails)}, f2(kMstpInstanceDetails),
     kSendMarker},
    {"smi_xstp_get_port_mst_details", 177, {kPort, kInstance}, {f2(kMstpPortInstanceDetails)},
     f2(kMstpPortInstanceDetails), kSendMarker},
    {"smi_xstp_set_bridge_bpdu_filter", 178, {kBridge, flag(f2(kMstpBridgeBpduFilter), -3938)}, {}, {}, kSendMarker},
    {"smi_xstp_get_bridge_bpdu_filter", 179, {kBridge}, {f2(kMstpBridgeBpduFilter)}, f2(kMstpBridgeBpduFilter),
     kSendMarker},
    {"smi_xstp_get_bridge_status", 180, {kBridge}, {}, {}, kStatusOut},
};

// Each row pairs the type of an existing set request with the value to send, and each value lies
// inside that request's own range, such as 32768 within 0..61440 for type 119. The reset functions
// at the end of the file address these rows by literal position, so a row inserted or moved in the
// middle silently redirects the ones after it. Append new rows, or renumber the callers.
constexpr ResetRow kResets[] = {
    {"smi_xstp_reset_ageing_time", 103, 300},
    {"smi_xstp_reset_hello_time", 108, 2},
    {"smi_xstp_reset_max_age", 110, 20},
    {"smi_xstp_reset_bridge_priority", 119, 32768},
    {"smi_xstp_reset_forward_delay", 121, 15},
    {"smi_xstp_reset_port_hello_time", 136, 2},
    {"smi_xstp_reset_max_hops", 140, 20},
    {"smi_xstp_reset_port_priority", 142, 128},
    {"smi_xstp_reset_port_bpdu_filter", 150, 2},
    {"smi_xstp_reset_port_bpdu_guard", 154, 2},
    {"smi_xstp_reset_transmit_hold_count", 156, 3},
    {"smi_xstp_reset_bridge_errdisable_interval", 162, 300},
};

// Runs one request from start to end: argument check, record fill, send, wait. Any non-zero result
// ends it at once, so a refused argument never reaches the wire and an unsent request is never
// waited for.
int runRow(SmiClient* handle, const MemberRow& row, const ArgValues& values, void* out)
{
    // The handle holds a connection per slot. The result is not tested here but handed to
    // checkMember together with the arguments, so that call has to stay ahead of the send.
    SmiConnection* connection = smiSlotConnection(handle, kSlotMstp);
    if (const int e = checkMember(connection, row, values, out))
        return e;
    // The empty braces zero both presence words and every field, so the record starts with nothing
    // marked present and holds no stack leftovers when fillMember adds the row's fields.
    SmiMstpRecord record{};
    fillMember(&record, mstpLayout(), row, values);
    if (const int e = smi_xstp_send(connection, record, row.type))
        return e;
    // Only type 180 carries kStatusOut. For the other rows the caller's pointer goes straight to
    // the wait, and its size must fit the row's out field.
    if (!(row.flags & kStatusOut))
        return smi_client_wait_reply(connection, row.type, out);
    // The whole reply lands in a record of the member's own; its status goes out even after a
    // failed wait, as 0.
    SmiMstpRecord reply{};
    // The local record is passed instead of out because smi_xstp_decode_reply copies a full
    // SmiMstpRecord for this kind of row. The caller's out is a single uint32_t and would be
    // overrun.
    const int result = smi_client_wait_reply(connection, row.type, &reply);
    // The status is one byte in the record but four bytes for the caller. Widening it first gives
    // the copy below four defined bytes: a status of 2 becomes the 32-bit value 2.
    const uint32_t status = reply.bridgeStatus;
    std::memcpy(out, &status, sizeof status);
    return result;
}

// Ties the two tables to the runner, so shared code such as runReset can work on this family
// without knowing its record type. mstpLayout is named without being called, which lets the object
// remain a compile-time constant.
constexpr MemberFamily kFamily{"MSTP", kSlotMstp, mstpLayout, kRows, kResets, runRow};

const MemberFamily& family()
{
    return kFamily;
}

// Finds the row by type, not by position, so the order of kRows does not matter here. Types
// without a row, such as 138, 139 and 181, give kSmiError before the handle is touched. The values
// must stand in the row's argument order, for instance bridge, port, instance, cost for type 125;
// setters leave out at null.
int member(SmiClient* handle, uint16_t type, const ArgValues& values, void* out = nullptr)
{
    const MemberRow* row = findMember(family(), type);
    return row ? runRow(handle, *row, values, out) : kSmiError;
}

// The values hold just the names, since the number to send comes from the reset row. The index is
// not checked against the table, so callers must keep it within 0..11.
int reset(SmiClient* handle, size_t index, const ArgValues& values)
{
    return runReset(family(), handle, kResets[index], values);
}

} // namespace

namespace smi {
// Gives code outside this file the same constant object that the members use. It has static
// storage, so the reference stays valid for the whole run.
const MemberFamily& mstpFamily()
{
    return family();
}
} // namespace smi

// Binds the shared send helper to this record and its encoder at compile time. The type is passed
// on unchecked; runRow takes it from a table row, while a direct caller has to supply a valid one
// itself.
int smi_xstp_send(SmiConnection* connection, const SmiMstpRecord& record, uint16_t type)
{
    return lockedSend<SmiMstpRecord, smi_encode_mstp_msg>(connection, record, type);
}

// Turns a received MSTP message into the caller's value. The request type selects the row, and the
// row decides whether nothing, one field or the whole record is copied to out.
int smi_xstp_decode_reply(SmiConnection* connection, uint16_t type, void* out)
{
    SmiMstpRecord reply;
    // Decoding comes before the look at out and the row, so a malformed reply is reported as a
    // negative code even to a setter that expects no value.
    const int decoded = decodeReceived<SmiMstpRecord, smi_decode_mstp_msg>(connection, reply);
    if (decoded < 0)
        return decoded;
    const MemberRow* row = findMember(family(), type);
    // A null out is normal, as setters such as type 103 pass none. It counts as success, and so
    // does a type without a row.
    if (!out || !row)
        return 0;
    // For a kStatusOut row, out must point to a complete SmiMstpRecord, as it does in runRow. For
    // the others one field is copied, and rows with an empty out field leave the caller's memory
    // alone. The getters' pointer types follow the record: uint8_t for the port BPDU filter,
    // int16_t for the restricted role, uint32_t for the ageing time.
    if (row->flags & kStatusOut)
        std::memcpy(out, &reply, sizeof reply);
    else if (row->out.any())
        copyField(&reply, mstpLayout(), row->out, out);
    // The decoder's positive byte count is replaced by 0, so callers can treat any non-zero result
    // as a failure.
    return 0;
}

// The bitmap travels both ways: the caller's 512 bytes go out with the request, and the same field
// of the reply is written to out, which therefore needs kMstpBitmapSize bytes as well.
int smi_xstp_add_instance(SmiClient* h, const char* bridge, uint32_t instance, const uint8_t* bitmap, uint8_t* out)
{
    return member(h, 101, {bridge, instance, bitmap}, out);
}
int smi_xstp_delete_instance(SmiClient* h, const char* bridge, uint32_t instance, const uint8_t* bitmap, uint8_t* out)
{
    return member(h, 102, {bridge, instance, bitmap}, out);
}
// Accepts 10 to 1000000; a value of 9 gives -3958 and nothing is sent.
int smi_xstp_set_ageing_time(SmiClient* h, const char* bridge, uint32_t time) { return member(h, 103, {bridge, time}); }
int smi_xstp_get_ageing_time(SmiClient* h, const char* bridge, uint32_t* out) { return member(h, 104, {bridge}, out); }
int smi_xstp_check(SmiClient* h, const char* bridge, const char* port) { return member(h, 105, {bridge, port}); }
// Adding and deleting differ only in the type, so both go through here. The test on the type is
// needed because member() would accept any type that has a row, and these three values do not fit
// the arguments of most others.
int smi_xstp_instance_port_request(SmiClient* h, const char* bridge, const char* port, uint32_t instance, uint16_t type)
{
    return type == 106 || type == 107 ? member(h, type, {bridge, port, instance}) : kSmiError;
}
int smi_xstp_add_instance_port(SmiClient* h, const char* bridge, const char* port, uint32_t instance)
{
    return smi_xstp_instance_port_request(h, bridge, port, instance, 106);
}
int smi_xstp_delete_instance_port(SmiClient* h, const char* bridge, const char* port, uint32_t instance)
{
    return smi_xstp_instance_port_request(h, bridge, port, instance, 107);
}
int smi_xstp_set_hello_time(SmiClient* h, const char* bridge, uint32_t s) { return member(h, 108, {bridge, s}); }
int smi_xstp_get_hello_time(SmiClient* h, const char* bridge, uint32_t* out) { return member(h, 109, {bridge}, out); }
// Accepts 6 to 40, else -3956. The row looks at this value alone and does not relate it to the
// hello time or the forward delay, which have rows of their own.
int smi_xstp_set_max_age(SmiClient* h, const char* bridge, uint32_t s) { return member(h, 110, {bridge, s}); }
int smi_xstp_get_max_age(SmiClient* h, const char* bridge, uint32_t* out) { return member(h, 111, {bridge}, out); }
int smi_xstp_set_port_edge(SmiClient* h, const char* bridge, const char* port, uint32_t flag)
{
    return member(h, 112, {bridge, port, flag});
}
// The row lists no requested field, unlike most getters: the request carries the two names, and
// the type alone tells what is wanted. Types 115, 151, 170, 173 and 180 do the same.
int smi_xstp_get_port_edge(SmiClient* h, const char* bridge, const char* port, uint32_t* out)
{
    return member(h, 113, {bridge, port}, out);
}
// Has the same arguments, field and check as type 112; the two requests differ only in the type
// number sent.
int smi_xstp_set_port_edge_114(SmiClient* h, const char* bridge, const char* port, uint32_t flag)
{
    return member(h, 114, {bridge, port, flag});
}
int smi_xstp_get_port_edge_115(SmiClient* h, const char* bridge, const char* port, uint32_t* out)
{
    return member(h, 115, {bridge, port}, out);
}
// Accepts 0 to 3, else -3954.
int smi_xstp_set_force_version(SmiClient* h, const char* bridge, uint32_t v) { return member(h, 116, {bridge, v}); }
int smi_xstp_bridge_request_117(SmiClient* h, const char* bridge) { return member(h, 117, {bridge}); }
int smi_xstp_get_force_version(SmiClient* h, const char* bridge, uint32_t* out) { return member(h, 118, {bridge}, out); }
// Accepts 0 to 61440, else -3953. The row states a range and no step, so a value such as 5000 gets
// past this check.
int smi_xstp_set_bridge_priority(SmiClient* h, const char* bridge, uint32_t p) { return member(h, 119, {bridge, p}); }
int smi_xstp_get_bridge_priority(SmiClient* h, const char* bridge, uint32_t* out)
{
    return member(h, 120, {bridge}, out);
}
int smi_xstp_set_forward_delay(SmiClient* h, const char* bridge, uint32_t s) { return member(h, 121, {bridge, s}); }
int smi_xstp_get_forward_delay(SmiClient* h, const char* bridge, uint32_t* out) { return member(h, 122, {bridge}, out); }
// Shares -3953 with the bridge, port and instance port priorities, so the code alone does not tell
// a caller which priority was refused.
int smi_xstp_set_instance_bridge_priority(SmiClient* h, const char* bridge, uint32_t instance, uint32_t priority)
{
    return member(h, 123, {bridge, instance, priority});
}
int smi_xstp_get_instance_bridge_priority(SmiClient* h, const char* bridge, uint32_t instance, uint32_t* out)
{
    return member(h, 124, {bridge, instance}, out);
}
// The cost must be 1 to 200000000. Zero gives -3951, the same code that the port-wide path cost
// uses.
int smi_xstp_set_instance_port_path_cost(SmiClient* h, const char* bridge, const char* port, uint32_t instance,
                                         uint32_t cost)
{
    return member(h, 125, {bridge, port, instance, cost});
}
int smi_xstp_get_instance_port_path_cost(SmiClient* h, const char* bridge, const char* port, uint32_t instance,
                                         uint32_t* out)
{
    return member(h, 126, {bridge, port, instance}, out);
}
int smi_xstp_set_instance_port_restricted_role(SmiClient* h, const char* bridge, const char* port, uint32_t instance,
                                               uint32_t flag)
{
    return member(h, 127, {bridge, port, instance, flag});
}
int smi_xstp_get_instance_port_restricted_role(SmiClient* h, const char* bridge, const char* port, uint32_t instance,
                                               uint32_t* out)
{
    return member(h, 128, {bridge, port, instance}, out);
}
// Takes any number, unlike the restricted role setter above, which allows only 0 and 1. A value of
// 2 is sent as it is.
int smi_xstp_set_instance_port_restricted_tcn(SmiClient* h, const char* bridge, const char* port, uint32_t instance,
                                              uint32_t value)
{
    return member(h, 129, {bridge, port, instance, value});
}
int smi_xstp_get_instance_port_restricted_tcn(SmiClient* h, const char* bridge, const char* port, uint32_t instance,
                                              uint32_t* out)
{
    return member(h, 130, {bridge, port, instance}, out);
}
int smi_xstp_set_port_path_cost(SmiClient* h, const char* bridge, const char* port, uint32_t cost)
{
    return member(h, 131, {bridge, port, cost});
}
int smi_xstp_port_request_132(SmiClient* h, const char* bridge, const char* port) { return member(h, 132, {bridge, port}); }
int smi_xstp_get_port_path_cost(SmiClient* h, const char* bridge, const char* port, uint32_t* out)
{
    return member(h, 133, {bridge, port}, out);
}
int smi_xstp_set_port_p2p(SmiClient* h, const char* bridge, const char* port, uint32_t flag)
{
    return member(h, 134, {bridge, port, flag});
}
int smi_xstp_get_port_p2p(SmiClient* h, const char* bridge, const char* port, uint32_t* out)
{
    return member(h, 135, {bridge, port}, out);
}
// Uses the bridge hello time's range of 1 to 10 and its code -3957, but fills a separate record
// field.
int smi_xstp_set_port_hello_time(SmiClient* h, const char* bridge, const char* port, uint32_t s)
{
    return member(h, 136, {bridge, port, s});
}
int smi_xstp_get_port_hello_time(SmiClient* h, const char* bridge, const char* port, uint32_t* out)
{
    return member(h, 137, {bridge, port}, out);
}
// The hop count sits in the second field set, so its row carries kSendMarker; on the wire such
// fields come after marker 31. A new row that sends a set-2 field needs the flag too.
int smi_xstp_set_max_hops(SmiClient* h, const char* bridge, uint32_t hops) { return member(h, 140, {bridge, hops}); }
int smi_xstp_get_max_hops(SmiClient* h, const char* bridge, uint32_t* out) { return member(h, 141, {bridge}, out); }
// Accepts 0 to 240, else -3953. The row states a 16-bit width to match both this parameter and the
// record's field.
int smi_xstp_set_port_priority(SmiClient* h, const char* bridge, const char* port, uint16_t priority)
{
    return member(h, 142, {bridge, port, priority});
}
int smi_xstp_get_port_priority(SmiClient* h, const char* bridge, const char* port, uint16_t* out)
{
    return member(h, 143, {bridge, port}, out);
}
// The flag arrives as 32 bits but is kept in a signed 16-bit field, which is why the matching
// getter writes an int16_t. The 0..1 check means nothing is lost in the narrowing.
int smi_xstp_set_port_restricted_role(SmiClient* h, const char* bridge, const char* port, uint32_t flag)
{
    return member(h, 144, {bridge, port, flag});
}
int smi_xstp_get_port_restricted_role(SmiClient* h, const char* bridge, const char* port, int16_t* out)
{
    return member(h, 145, {bridge, port}, out);
}
int smi_xstp_set_port_restricted_tcn(SmiClient* h, const char* bridge, const char* port, uint32_t flag)
{
    return member(h, 146, {bridge, port, flag});
}
int smi_xstp_get_port_restricted_tcn(SmiClient* h, const char* bridge, const char* port, int16_t* out)
{
    return member(h, 147, {bridge, port}, out);
}
int smi_xstp_set_port_root_guard(SmiClient* h, const char* bridge, const char* port, uint32_t flag)
{
    return member(h, 148, {bridge, port, flag});
}
int smi_xstp_get_port_root_guard(SmiClient* h, const char* bridge, const char* port, uint32_t* out)
{
    return member(h, 149, {bridge, port}, out);
}
// This is a three-way mode, not a flag: 0, 1 and 2 pass and 3 gives -3945. The reset function for
// this setting sends 2.
int smi_xstp_set_port_bpdu_filter(SmiClient* h, const char* bridge, const char* port, uint32_t mode)
{
    return member(h, 150, {bridge, port, mode});
}
int smi_xstp_get_port_bpdu_filter(SmiClient* h, const char* bridge, const char* port, uint8_t* out)
{
    return member(h, 151, {bridge, port}, out);
}
int smi_xstp_enable_bridge(SmiClient* h, const char* bridge) { return member(h, 152, {bridge}); }
// The value has no range and no error code, so whatever the caller gives is sent on.
int smi_xstp_disable_bridge(SmiClient* h, const char* bridge, uint32_t value) { return member(h, 153, {bridge, value}); }
// Accepts 0 to 2, while the bridge-wide guard of type 158 accepts only 0 and 1. Both report -3944,
// so a 2 is valid for a port and refused for a bridge.
int smi_xstp_set_port_bpdu_guard(SmiClient* h, const char* bridge, const char* port, uint32_t mode)
{
    return member(h, 154, {bridge, port, mode});
}
int smi_xstp_get_port_bpdu_guard(SmiClient* h, const char* bridge, const char* port, uint8_t* out)
{
    return member(h, 155, {bridge, port}, out);
}
int smi_xstp_set_transmit_hold_count(SmiClient* h, const char* bridge, uint32_t count)
{
    return member(h, 156, {bridge, count});
}
// Writes a single byte, as the record holds the count in a uint8_t. A caller with a wider variable
// must clear it first or its other bytes stay as they were.
int smi_xstp_get_transmit_hold_count(SmiClient* h, const char* bridge, uint8_t* out)
{
    return member(h, 157, {bridge}, out);
}
int smi_xstp_set_bridge_bpdu_guard(SmiClient* h, const char* bridge, uint32_t flag) { return member(h, 158, {bridge, flag}); }
int smi_xstp_get_bridge_bpdu_guard(SmiClient* h, const char* bridge, uint32_t* out)
{
    return member(h, 159, {bridge}, out);
}
// Despite its name this takes a flag, so 30 gives -3942. The number with a wide range belongs to
// the interval setter, type 162.
int smi_xstp_set_bridge_errdisable_timeout(SmiClient* h, const char* bridge, uint32_t flag)
{
    return member(h, 160, {bridge, flag});
}
int smi_xstp_get_bridge_errdisable_timeout(SmiClient* h, const char* bridge, uint32_t* out)
{
    return member(h, 161, {bridge}, out);
}
int smi_xstp_set_bridge_errdisable_interval(SmiClient* h, const char* bridge, uint32_t s)
{
    return member(h, 162, {bridge, s});
}
int smi_xstp_get_bridge_errdisable_interval(SmiClient* h, const char* bridge, uint32_t* out)
{
    return member(h, 163, {bridge}, out);
}
// The priority is signed here, unlike the port-wide one, and the row states a signed 16-bit width
// to match. A negative value lies outside 0..240 and gives -3953.
int smi_xstp_set_instance_port_priority(SmiClient* h, const char* bridge, const char* port, uint32_t instance,
                                        int16_t priority)
{
    return member(h, 164, {bridge, port, instance, priority});
}
int smi_xstp_get_instance_port_priority(SmiClient* h, const char* bridge, const char* port, uint32_t instance,
                                        int16_t* out)
{
    return member(h, 165, {bridge, port, instance}, out);
}
// Only 0 to 255 can be set, though the field and the getter's out are 16 bits wide. A value of 256
// gives -3937.
int smi_xstp_set_revision_number(SmiClient* h, const char* bridge, uint32_t n) { return member(h, 166, {bridge, n}); }
int smi_xstp_get_revision_number(SmiClient* h, const char* bridge, uint16_t* out) { return member(h, 167, {bridge}, out); }
// Here out must have room for the whole 720-byte block; the smiMstpBridgeDetails accessors then
// read single values from it.
int smi_xstp_get_bridge_details(SmiClient* h, const char* bridge, uint8_t* out) { return member(h, 168, {bridge}, out); }
// The port name alone is the key, with no bridge, and out needs 148 bytes.
int smi_xstp_get_port_details(SmiClient* h, const char* port, uint8_t* out) { return member(h, 169, {port}, out); }
// Returns the same 1076-byte field as type 176 but takes any instance number, where type 176
// answers instance 0 with -3959.
int smi_xstp_get_instance_details(SmiClient* h, const char* bridge, uint32_t instance, uint8_t* out)
{
    return member(h, 170, {bridge, instance}, out);
}
int smi_xstp_get_mst_config(SmiClient* h, const char* bridge, uint8_t* out) { return member(h, 171, {bridge}, out); }
int smi_xstp_set_port_auto_edge(SmiClient* h, const char* bridge, const char* port, uint32_t flag)
{
    return member(h, 172, {bridge, port, flag});
}
int smi_xstp_get_port_auto_edge(SmiClient* h, const char* bridge, const char* port, uint32_t* out)
{
    return member(h, 173, {bridge, port}, out);
}
// Uses the Cut text rule with a limit of 31, which leaves one byte of the 32-byte field for the
// terminator. Bridge and port names keep the default rule.
int smi_xstp_set_region_name(SmiClient* h, const char* bridge, const char* region)
{
    return member(h, 174, {bridge, region});
}
// Needs a buffer of kMstpRegionNameSize bytes, since no length is passed that could limit the
// copy.
int smi_xstp_get_region_name(SmiClient* h, const char* bridge, char* out) { return member(h, 175, {bridge}, out); }
int smi_xstp_get_mst_details(SmiClient* h, const char* bridge, uint32_t instance, uint8_t* out)
{
    return member(h, 176, {bridge, instance}, out);
}
// Keyed by port and instance without a bridge, with the instance limited to 1..63. Its block is
// 120 bytes.
int smi_xstp_get_port_mst_details(SmiClient* h, const char* port, uint32_t instance, uint8_t* out)
{
    return member(h, 177, {port, instance}, out);
}
int smi_xstp_set_bridge_bpdu_filter(SmiClient* h, const char* bridge, uint32_t flag) { return member(h, 178, {bridge, flag}); }
int smi_xstp_get_bridge_bpdu_filter(SmiClient* h, const char* bridge, uint32_t* out)
{
    return member(h, 179, {bridge}, out);
}
// After a failed wait *out is 0, which looks like a real status, so test the return value before
// using it.
int smi_xstp_get_bridge_status(SmiClient* h, const char* bridge, uint32_t* out) { return member(h, 180, {bridge}, out); }

// The number in each call is a position in kResets: 0 is the ageing time row, which sends 300 as
// type 103.
int smi_xstp_reset_ageing_time(SmiClient* h, const char* bridge) { return reset(h, 0, {bridge}); }
int smi_xstp_reset_hello_time(SmiClient* h, const char* bridge) { return reset(h, 1, {bridge}); }
int smi_xstp_reset_max_age(SmiClient* h, const char* bridge) { return reset(h, 2, {bridge}); }
int smi_xstp_reset_bridge_priority(SmiClient* h, const char* bridge) { return reset(h, 3, {bridge}); }
int smi_xstp_reset_forward_delay(SmiClient* h, const char* bridge) { return reset(h, 4, {bridge}); }
// Resets of port settings pass both names because the set request behind them, here type 136,
// expects bridge and port ahead of the value.
int smi_xstp_reset_port_hello_time(SmiClient* h, const char* bridge, const char* port) { return reset(h, 5, {bridge, port}); }
int smi_xstp_reset_max_hops(SmiClient* h, const char* bridge) { return reset(h, 6, {bridge}); }
int smi_xstp_reset_port_priority(SmiClient* h, const char* bridge, const char* port) { return reset(h, 7, {bridge, port}); }
int smi_xstp_reset_port_bpdu_filter(SmiClient* h, const char* bridge, const char* port) { return reset(h, 8, {bridge, port}); }
int smi_xstp_reset_port_bpdu_guard(SmiClient* h, const char* bridge, const char* port) { return reset(h, 9, {bridge, port}); }
int smi_xstp_reset_transmit_hold_count(SmiClient* h, const char* bridge) { return reset(h, 10, {bridge}); }
// Index 11 is the last of the twelve rows; a further reset needs its row appended to the table
// first.
int smi_xstp_reset_bridge_errdisable_interval(SmiClient* h, const char* bridge) { return reset(h, 11, {bridge}); }
