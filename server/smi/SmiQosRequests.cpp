// QoS and rate-limit members as rows, the group send helper and the reply decoder.
#include "SmiQosRequests.h"

#include "SmiErrors.h"
#include "SmiRequestCommon.h"

#include <cstring>

using namespace smi;

namespace {

// One less than kQosNameSize (20), which leaves room for the terminating zero; change the two
// together.
constexpr uint32_t kNameMax = 19;
// One less than kQosBridgeNameSize (16), for the same terminator.
constexpr uint32_t kBridgeMax = 15;
// The ids 0 and 4095 are reserved by 802.1Q, so both are refused.
constexpr uint32_t kVidLow = 1, kVidHigh = 4094;

// Shorthand for set-1 fields only. Both field enums start at 0 and convert to a plain number, so a
// set-2 name passed here compiles and picks the wrong field: f(kQosIndex) would mean field 3, the
// class map name. Write set2(...) for those.
constexpr FieldRef f(uint32_t n) { return set1(n); }

constexpr Arg kPort = textArg(f(kQosPortName), kNameMax);
// Used by the default CoS rows (426..428) and the rate-limit rows. Two long names that share their
// first 19 characters therefore reach the daemon as the same port.
constexpr Arg kPortCut = textArg(f(kQosPortName), kNameMax, TextRule::Cut);
constexpr Arg kPolicy = textArg(f(kQosPolicyMap), kNameMax);
constexpr Arg kClass = textArg(f(kQosClassMap), kNameMax);
constexpr Arg kBridge = textArg(f(kQosBridgeName), kBridgeMax);
// The place of a shared argument in a row decides which code wins when several values are bad, so
// moving it within a row changes what callers get back.
constexpr Arg kQueue = rangeArg(f(kQosQueue), 0, 7, -624, RangeMessage::Short);
constexpr Arg kCos = rangeArg(f(kQosCos), 0, 7, -625);
// The upper bound 63 is the last index of a table of kQosDscpMapSize (64) bytes, just as 7 is for
// the CoS table of 8.
constexpr Arg kDscp = rangeArg(f(kQosDscp), 0, 63, -623);
constexpr Arg kVid = rangeArg(f(kQosVid), kVidLow, kVidHigh, -610);
// The members take this as a u32 and the range is checked at that width, so 256 gives -628 instead
// of shrinking to 0 in the one-byte field.
constexpr Arg kPortMode = rangeArg(f(kQosPortMode), 0, 1, -628);

// Arguments in check order; the named members pass the caller's values in that order.
constexpr MemberRow kRows[] = {
    {"smi_qos_enable", 400, {}, {f(kQosFlag)}, {}},
    {"smi_qos_disable", 401, {numberArg(f(kQosFlag))}, {}, {}},
    {"smi_qos_get_status", 402, {}, {f(kQosState)}, f(kQosState)},
    {"smi_qos_set_policy_map", 403, {kPolicy}, {}, {}},
    {"smi_qos_get_policy_map_names", 404, {textArgNull(f(kQosPolicyMap), kNameMax, kSmiError), numberArg(set2(kQosIndex))},
     {}, f(kQosPolicyNames), kSendMarker},
    {"smi_qos_get_policy_map", 405, {kPolicy}, {}, f(kQosPolicyMapBlock)},
    {"smi_qos_delete_policy_map", 406, {kPolicy}, {}, {}},
    {"smi_qos_set_class_map", 407, {kClass}, {}, {}},
    {"smi_qos_get_class_map", 408, {kClass}, {}, f(kQosClassMapBlock)},
    {"smi_qos_delete_class_map", 409, {kClass}, {}, {}},
    {"smi_qos_class_map_match_set", 410, {kClass, numberArg(f(kQosTrafficType)), rangeArg(f(kQosMatchMode), 0, 2, -619)},
     {}, {}},
    // out: the match mode, then the traffic type (two u32).
    {"smi_qos_class_map_match_get", 411, {kClass, rangeArg(f(kQosMatchMode), 0, 3, -619)}, {}, f(kQosMatchMode)},
    {"smi_qos_class_map_match_unset", 412, {kClass, numberArg(f(kQosTrafficType))}, {}, {}},
    {"smi_qos_set_police", 413,
     {kClass, kPolicy, rangeArg(f(kQosCommitBurst), 1, 2000000, -618), rangeArg(f(kQosExcessBurst), 1, 2000000, -617),
      rangeArg(f(kQosRateValue), 1, 1000000, -616), rangeArg(f(kQosFcMode), 0, 2, -615), numberArg(f(kQosExceedAction)),
      numberArg(f(kQosRateUnit))},
     {}, {}},
    {"smi_qos_get_police", 414, {kClass, kPolicy}, {}, {}, kRecordOut},
    {"smi_qos_delete_police", 415, {kClass, kPolicy}, {}, {}},
    {"smi_qos_set_port_mode", 416, {kPort, kPortMode}, {}, {}},
    {"smi_qos_get_port_mode", 417, {kPort}, {f(kQosPortMode)}, f(kQosPortMode)},
    {"smi_qos_set_mode", 418, {kPortMode}, {}, {}},
    {"smi_qos_get_mode", 419, {}, {f(kQosPortMode)}, f(kQosPortMode)},
    {"smi_qos_set_default_user_prio", 420, {kPort, rangeArg(f(kQosUserPrio), 0, 7, -626)}, {}, {}},
    {"smi_qos_get_default_user_prio", 421, {kPort}, {f(kQosUserPrio)}, f(kQosUserPrio)},
    {"smi_qos_set_regen_user_prio", 422,
     {kPort, rangeArg(f(kQosUserPrio), 0, 7, -613), rangeArg(f(kQosRegenPrio), 0, 7, -612)}, {}, {}},
    {"smi_qos_get_regen_user_prio", 423, {kPort, rangeArg(f(kQosUserPrio), 0, 7, -613)}, {f(kQosRegenPrio)},
     f(kQosRegenPrio)},
    {"smi_qos_set_cos_queue", 424, {kQueue, kCos}, {}, {}},
    {"smi_qos_unset_cos_queue", 425, {kCos}, {}, {}},
    {"smi_qos_set_default_cos", 426, {kPortCut, kCos}, {}, {}},
    {"smi_qos_unset_default_cos", 427, {kPortCut}, {}, {}},
    {"smi_qos_get_default_cos", 428, {kPortCut}, {}, f(kQosCos)},
    {"smi_qos_get_cos_queue_map", 429, {}, {set2(kQosCosQueueMap)}, set2(kQosCosQueueMap), kSendMarker},
    {"smi_qos_set_dscp_queue", 430, {kQueue, kDscp}, {}, {}},
    {"smi_qos_unset_dscp_queue", 431, {kDscp}, {}, {}},
    {"smi_qos_get_dscp_queue_map", 432, {}, {set2(kQosDscpQueueMap)}, set2(kQosDscpQueueMap), kSendMarker},
    {"smi_qos_set_port_trust", 433, {kPort, rangeArg(f(kQosTrust), 0, 3, -627)}, {}, {}},
    {"smi_qos_get_port_trust", 434, {kPort}, {}, f(kQosTrust)},
    {"smi_qos_set_port_trust_option", 435, {kPort, numberArg(f(kQosForceTrustCos))}, {}, {}},
    {"smi_qos_get_port_trust_option", 436, {kPort}, {}, f(kQosForceTrustCos)},
    {"smi_qos_set_frame_type_prio", 437, {kQueue, rangeArg(f(kQosFrameType), 0, 3, -611)}, {}, {}},
    {"smi_qos_set_vlan_prio", 438, {kVid, rangeArg(f(kQosVlanPrio), 0, 7, -626, RangeMessage::Short), kBridge}, {}, {},
     kCheckInOrder},
    {"smi_qos_get_vlan_prio", 439, {kVid, kBridge}, {}, f(kQosVlanPrio), kCheckInOrder},
    {"smi_qos_unset_vlan_prio", 440, {kVid, kBridge}, {}, {}, kCheckInOrder},
    {"smi_qos_set_port_vlan_prio_override", 441, {kPort, rangeArg(f(kQosVlanPortMode), 0, 3, -609)}, {}, {}},
    {"smi_qos_get_port_vlan_prio_override", 442, {kPort}, {}, f(kQosVlanPortMode)},
    {"smi_qos_set_queue_weight", 443, {kQueue, rangeArg(f(kQosWeight), 1, 32, -607)}, {}, {}},
    {"smi_qos_get_queue_weights", 444, {}, {set2(kQosWeights)}, set2(kQosWeights), kSendMarker},
    {"smi_qos_set_port_policy_map", 445, {kPort, kPolicy}, {}, {}},
    {"smi_qos_unset_port_policy_map", 446, {kPort, kPolicy}, {}, {}},
    {"smi_qos_get_port_policy_map", 447, {kPort}, {}, f(kQosPolicyMap)},
    {"smi_qos_set_traffic_shape", 448, {kPort, numberArg(f(kQosRateValue)), numberArg(f(kQosRateUnit))}, {}, {}},
    {"smi_qos_unset_traffic_shape", 449, {kPort}, {}, {}},
    {"smi_qos_get_traffic_shape", 450, {kPort}, {}, {}, kRecordOut},
    {"smi_qos_set_port_da_mode", 451, {kPort, rangeArg(set2(kQosDaMode), 0, 3, -608)}, {}, {}, kSendMarker},
    {"smi_qos_get_port_da_mode", 452, {kPort}, {}, set2(kQosDaMode)},
    {"smi_qos_delete_class_from_policy_map", 453,
     {textArgNull(f(kQosClassMap), kNameMax, kSmiError), textArgNull(f(kQosPolicyMap), kNameMax, kSmiError)}, {}, {}},
    {"smi_ratelimit_set_mode", 454, {kPortCut, rangeArg(f(kQosTrafficType), 0, 3, -606)}, {}, {}},
    {"smi_ratelimit_get_mode", 455, {kPortCut}, {}, f(kQosTrafficType)},
    // 456 and 458 check their rates themselves (0 is always sent).
    {"smi_ratelimit_set_ingress", 456, {kPortCut, numberArg(f(kQosRateValue)), numberArg(f(kQosTrafficType))}, {}, {}},
    {"smi_ratelimit_get_ingress", 457, {kPortCut}, {}, {}, kRecordOut},
    {"smi_ratelimit_set_egress", 458, {kPortCut, numberArg(f(kQosRateValue))}, {}, {}},
    {"smi_ratelimit_get_egress", 459, {kPortCut}, {}, f(kQosRateValue)},
};

// Members that take only the port and send a fixed number: name, request type, number. The same
// type may appear several times (433 has four rows), so a row is identified by its name and not by
// its type.
constexpr ResetRow kResets[] = {
    {"smi_qos_clear_default_user_prio", 420, 0},
    {"smi_qos_set_port_trust_0", 433, 0},
    {"smi_qos_set_port_trust_1", 433, 1},
    {"smi_qos_set_port_trust_2", 433, 2},
    {"smi_qos_set_port_trust_3", 433, 3},
    {"smi_qos_port_trust_option_off", 435, 0},
    {"smi_qos_port_trust_option_on", 435, 1},
    {"smi_ratelimit_clear_mode", 454, 0},
    {"smi_ratelimit_clear_egress", 458, 0},
};

// The one read that fills two outs without asking for the whole record; smi_qos_decode_reply and
// smi_qos_class_map_match_get must agree on the layout of that pair.
constexpr uint16_t kMatchGet = 411;

using ExtraCheck = int (*)(ArgValues& values);

// The row's checks, then extra (which may finish the values), then the send and the wait.
int runChecked(SmiClient* handle, const MemberRow& row, ArgValues values, void* out, ExtraCheck extra)
{
    // The connection is not tested here; it goes to checkMember together with the row and the out
    // pointer.
    SmiConnection* connection = smiSlotConnection(handle, kSlotNsm);
    // A non-zero code ends the request before the lock is taken or a byte is sent.
    if (const int e = checkMember(connection, row, values, out))
        return e;
    // Runs after the row's own checks, so a bad port or burst is reported ahead of a bad flag or
    // exceed action.
    if (extra)
        if (const int e = extra(values))
            return e;
    // Zeroing clears both presence words and all fields, so nothing left over on the stack can go
    // out as a field.
    SmiQosRecord record{};
    // Must follow the extra check: checkIngress rewrites a value slot, and filling earlier would
    // send flag 0 alone instead of the folded bits.
    fillMember(&record, qosLayout(), row, values);
    // On success smiApiMutex is still held when this returns, and the wait below ends that hold.
    // Do not put an early return between the two; on failure the mutex is already released, so
    // returning here is right.
    if (const int e = smi_qos_send(connection, record, row.type))
        return e;
    return smi_client_wait_reply(connection, row.type, out);
}

// Ingress: rate 0 skips the flags; else the rate range, then each flag 0 or 1, folded into
// field 5 (the third value slot on entry holds flag 0; slots 3 and 4 flags 1 and 2).
int checkIngress(ArgValues& values)
{
    // Slot 0 is the port name and slot 1 the rate, as in row 456.
    const uint32_t rate = values[1].number;
    if (rate == 0) {
        // Overwrites the caller's flag 0, so a request with rate 0 carries 0 in field 5 whatever
        // flags were passed.
        values[2] = 0u;
        return 0;
    }
    // A rate of 63 gives -630, while 64 goes on to the flags.
    if (const int e = checkRange(rate, 64, 4000000, -630))
        return e;
    // Indexed by flag number: flag 0 fails with -622, flag 1 with -621 and flag 2 with -620. The
    // first bad flag decides the result.
    constexpr int kFlagCodes[] = {-622, -621, -620};
    uint32_t bits = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (const int e = checkRange(values[2 + i].number, 0, 1, kFlagCodes[i]))
            return e;
        // The range check has just limited the flag to 0 or 1, so each one touches a single bit.
        // Flags 1, 0, 1 give 1 | 0 | 4 = 5, which smi_ratelimit_get_ingress takes apart in the
        // same order.
        bits |= values[2 + i].number << i;
    }
    // Row 456 has three arguments, and the third is this slot. Slots 3 and 4 have no argument in
    // the row, so their flags reach the record only through these bits.
    values[2] = bits;
    return 0;
}

// Rate 0 passes because it is how the limit is cleared; otherwise 63 gives -629 and 64 is
// accepted. The upper bound is higher than the ingress one.
int checkEgress(ArgValues& values)
{
    return values[1].number == 0 ? 0 : checkRange(values[1].number, 64, 5000000, -629);
}

// Exceed action 1 or 3, refused without a message.
int checkExceedAction(ArgValues& values)
{
    // Slot 6 is the exceed action's place in row 413 and in the value list of smi_qos_set_police.
    // Reordering either means changing this index too.
    const uint32_t action = values[6].number;
    return action == 1 || action == 3 ? 0 : -614;
}

// Checks that a single argument in a row cannot express: a set of separate values, a range with an
// exempt 0, and several flags folded into one field. A new type with such a rule needs a case
// here; the others run on their row alone.
ExtraCheck extraCheckOf(uint16_t type)
{
    switch (type) {
    case 413: return checkExceedAction;
    case 456: return checkIngress;
    case 458: return checkEgress;
    default: return nullptr;
    }
}

// This is the function stored in kFamily, so a request started through the family gets the same
// extra checks as one started by a named member.
int runRow(SmiClient* handle, const MemberRow& row, const ArgValues& values, void* out)
{
    return runChecked(handle, row, values, out, extraCheckOf(row.type));
}

// Ties the tables, the record layout and runRow together for the shared lookup and reset helpers.
// It has to stand below runRow and both tables, since it refers to them.
constexpr MemberFamily kFamily{"QoS", kSlotNsm, qosLayout, kRows, kResets, runRow};

// Common path of the named members. The values must be in the order of the row's arguments, which
// often differs from the public signature; out stays null for requests that return nothing but a
// status.
int member(SmiClient* handle, uint16_t type, const ArgValues& values, void* out = nullptr)
{
    const MemberRow* row = findMember(kFamily, type);
    // A type without a row fails here, before any connection is looked up.
    return row ? runRow(handle, *row, values, out) : kSmiError;
}

// Finds the fixed number by member name and lets runReset issue the request. The name is compared
// at run time, so a misspelled one still compiles and fails with kSmiError on each call.
int reset(SmiClient* handle, const char* name, const ArgValues& values)
{
    for (const ResetRow& r : kResets)
        if (std::strcmp(r.name, name) == 0)
            return runReset(kFamily, handle, r, values);
    return kSmiError;
}

// A multi-out read: the reply lands in a zeroed record of its own, so a failure hands out 0.
int readRecord(SmiClient* handle, uint16_t type, const ArgValues& values, SmiQosRecord& reply)
{
    // Has to come before the request: a refused argument returns without touching the record, yet
    // the callers copy its fields whatever the result is.
    reply = SmiQosRecord{};
    return member(handle, type, values, &reply);
}

// A table read clears the caller's table first.
int readTable(SmiClient* handle, uint16_t type, uint8_t* out, size_t size)
{
    // The test only protects memset; a null out still goes on to member with the request. The
    // table is cleared even when the request is then refused or fails.
    if (out)
        std::memset(out, 0, size);
    return member(handle, type, {}, out);
}

} // namespace

namespace smi {
// kFamily is local to this translation unit, so other code reaches it through this reference,
// which stays valid for the whole run.
const MemberFamily& qosFamily()
{
    return kFamily;
}
} // namespace smi

int smi_qos_send(SmiConnection* connection, const SmiQosRecord& record, uint16_t type)
{
    // The record type and its encoder are template arguments of the shared helper, which leaves
    // only the message type to vary per call.
    return lockedSend<SmiQosRecord, smi_encode_qos_msg>(connection, record, type);
}

// Runs inside the reply wait, which passes on only the type and the out pointer, so the row is
// looked up a second time to learn what to copy. Whatever out points to must be large enough for
// that type's result.
int smi_qos_decode_reply(SmiConnection* connection, uint16_t type, void* out)
{
    SmiQosRecord reply;
    const int decoded = decodeReceived<SmiQosRecord, smi_decode_qos_msg>(connection, reply);
    // Leaves before out is written, which is why a single-out read keeps its old value after a bad
    // reply.
    if (decoded < 0)
        return decoded;
    const MemberRow* row = findMember(kFamily, type);
    // Set requests pass no out, and types 460..472 belong to the codec's range but have no row.
    // Both count as success once the reply has decoded.
    if (!out || !row)
        return 0;
    // Must be tested before the general field copy: row 411 names only the match mode as its out,
    // so that branch would leave the traffic type unset.
    if (type == kMatchGet) {
        const uint32_t pair[2] = {reply.matchMode, reply.trafficType};
        std::memcpy(out, pair, sizeof pair);
    } else if (row->flags & kRecordOut) {
        // Here out must point to a full SmiQosRecord and not to the caller's own variable. The
        // members for 414, 450 and 457 ensure this by going through readRecord.
        std::memcpy(out, &reply, sizeof reply);
    } else if (row->out.any()) {
        // The row's out field sets the size needed: one byte for the status of 402, 200 bytes for
        // the policy names of 404.
        copyField(&reply, qosLayout(), row->out, out);
    }
    return 0;
}

int smi_qos_enable(SmiClient* h) { return member(h, 400, {}); }
// Row 401 takes the flag as an argument, and 1 is the value this member supplies.
int smi_qos_disable(SmiClient* h) { return member(h, 401, {1u}); }
int smi_qos_get_status(SmiClient* h, uint8_t* out) { return member(h, 402, {}, out); }
int smi_qos_set_policy_map(SmiClient* h, const char* p) { return member(h, 403, {p}); }
int smi_qos_get_policy_map_names(SmiClient* h, uint8_t* out, uint32_t index, const char* p)
{
    // The name goes first to match row 404, although the signature has the index first.
    return member(h, 404, {p, index}, out);
}
int smi_qos_get_policy_map(SmiClient* h, const char* p, uint8_t* out) { return member(h, 405, {p}, out); }
int smi_qos_delete_policy_map(SmiClient* h, const char* p) { return member(h, 406, {p}); }
int smi_qos_set_class_map(SmiClient* h, const char* c) { return member(h, 407, {c}); }
int smi_qos_get_class_map(SmiClient* h, const char* c, uint8_t* out) { return member(h, 408, {c}, out); }
int smi_qos_delete_class_map(SmiClient* h, const char* c) { return member(h, 409, {c}); }
int smi_qos_class_map_match_set(SmiClient* h, const char* c, uint32_t trafficType, uint32_t matchMode)
{
    return member(h, 410, {c, trafficType, matchMode});
}
int smi_qos_class_map_match_get(SmiClient* h, const char* c, uint32_t* matchMode, uint32_t* trafficType)
{
    // Tested here because matchMode is read below, before member could refuse anything, and
    // because the request itself only sees the local pair.
    if (!matchMode || !trafficType)
        return kSmiError;
    uint32_t pair[2] = {0, 0};
    // matchMode is an input as well, so it must be read before the outs are written. With a valid
    // handle and name, a mode of 5 fails with -619, and both outs then become 0, the caller's 5
    // included.
    const int result = member(h, kMatchGet, {c, *matchMode}, pair);
    *matchMode = pair[0];
    *trafficType = pair[1];
    return result;
}
int smi_qos_class_map_match_unset(SmiClient* h, const char* c, uint32_t trafficType)
{
    return member(h, 412, {c, trafficType});
}
int smi_qos_set_police(SmiClient* h, const char* c, const char* p, uint32_t rateValue, uint32_t rateUnit,
                       uint32_t commitBurst, uint32_t excessBurst, uint32_t exceedAction, uint32_t fcMode)
{
    // Reordered from the signature into the check order of row 413, so a commit burst of 0
    // together with a rate of 0 gives -618 and not -616. Six of these values are plain u32, so a
    // swapped pair would compile unnoticed.
    return member(h, 413, {c, p, commitBurst, excessBurst, rateValue, fcMode, exceedAction, rateUnit});
}
int smi_qos_get_police(SmiClient* h, const char* c, const char* p, uint32_t* rateValue, uint32_t* rateUnit,
                       uint32_t* commitBurst, uint32_t* excessBurst, uint32_t* exceedAction, uint32_t* fcMode)
{
    // The request only sees the local record, so the caller's six pointers have to be tested here,
    // before anything is sent.
    if (!rateValue || !rateUnit || !commitBurst || !excessBurst || !exceedAction || !fcMode)
        return kSmiError;
    // Left unset on purpose, since readRecord clears it first. Calling member directly would copy
    // stack garbage to the outs after a failure.
    SmiQosRecord reply;
    const int result = readRecord(h, 414, {c, p}, reply);
    *rateValue = reply.rateValue;
    *rateUnit = reply.rateUnit; // the unit 413 sends in the same place, not a constant 0
    *commitBurst = reply.commitBurst;
    *excessBurst = reply.excessBurst;
    *exceedAction = reply.exceedAction;
    *fcMode = reply.fcMode;
    // Callers must look at this result: zeros in the outs alone do not tell a failed read from a
    // reply that holds zeros.
    return result;
}
int smi_qos_delete_police(SmiClient* h, const char* c, const char* p) { return member(h, 415, {c, p}); }
int smi_qos_set_port_mode(SmiClient* h, const char* port, uint32_t mode) { return member(h, 416, {port, mode}); }
int smi_qos_get_port_mode(SmiClient* h, const char* port, uint8_t* out) { return member(h, 417, {port}, out); }
int smi_qos_set_mode(SmiClient* h, uint32_t mode) { return member(h, 418, {mode}); }
int smi_qos_get_mode(SmiClient* h, uint8_t* out) { return member(h, 419, {}, out); }
int smi_qos_set_default_user_prio(SmiClient* h, const char* port, uint32_t prio) { return member(h, 420, {port, prio}); }
int smi_qos_clear_default_user_prio(SmiClient* h, const char* port)
{
    return reset(h, "smi_qos_clear_default_user_prio", {port});
}
int smi_qos_get_default_user_prio(SmiClient* h, const char* port, uint32_t* out) { return member(h, 421, {port}, out); }
int smi_qos_set_regen_user_prio(SmiClient* h, const char* port, uint32_t userPrio, uint32_t regenPrio)
{
    // The user priority is the same field as in 420 but has another code here: 8 gives -613,
    // against -626 there. The regenerated priority fails with -612.
    return member(h, 422, {port, userPrio, regenPrio});
}
int smi_qos_get_regen_user_prio(SmiClient* h, const char* port, uint32_t userPrio, uint32_t* out)
{
    return member(h, 423, {port, userPrio}, out);
}
// Swapped to put the queue first, so cos 9 with queue 9 gives -624 and not -625.
int smi_qos_set_cos_queue(SmiClient* h, uint32_t cos, uint32_t queue) { return member(h, 424, {queue, cos}); }
int smi_qos_unset_cos_queue(SmiClient* h, uint32_t cos) { return member(h, 425, {cos}); }
int smi_qos_set_default_cos(SmiClient* h, const char* port, uint32_t cos) { return member(h, 426, {port, cos}); }
int smi_qos_unset_default_cos(SmiClient* h, const char* port) { return member(h, 427, {port}); }
int smi_qos_get_default_cos(SmiClient* h, const char* port, uint8_t* out) { return member(h, 428, {port}, out); }
// The size passed must equal that of the field row 429 returns, because the copy of the reply does
// not see this number.
int smi_qos_get_cos_queue_map(SmiClient* h, uint8_t* out) { return readTable(h, 429, out, kQosCosMapSize); }
int smi_qos_set_dscp_queue(SmiClient* h, uint32_t dscp, uint32_t queue) { return member(h, 430, {queue, dscp}); }
int smi_qos_unset_dscp_queue(SmiClient* h, uint32_t dscp) { return member(h, 431, {dscp}); }
int smi_qos_get_dscp_queue_map(SmiClient* h, uint8_t* out) { return readTable(h, 432, out, kQosDscpMapSize); }
int smi_qos_set_port_trust(SmiClient* h, const char* port, uint32_t state) { return member(h, 433, {port, state}); }
int smi_qos_set_port_trust_0(SmiClient* h, const char* port) { return reset(h, "smi_qos_set_port_trust_0", {port}); }
int smi_qos_set_port_trust_1(SmiClient* h, const char* port) { return reset(h, "smi_qos_set_port_trust_1", {port}); }
int smi_qos_set_port_trust_2(SmiClient* h, const char* port) { return reset(h, "smi_qos_set_port_trust_2", {port}); }
int smi_qos_set_port_trust_3(SmiClient* h, const char* port) { return reset(h, "smi_qos_set_port_trust_3", {port}); }
int smi_qos_get_port_trust(SmiClient* h, const char* port, uint32_t* out) { return member(h, 434, {port}, out); }
// The row sets no range, so the byte is passed on as given; the on and off members below use 1 and
// 0.
int smi_qos_set_port_trust_option(SmiClient* h, const char* port, uint8_t flag) { return member(h, 435, {port, flag}); }
int smi_qos_port_trust_option_on(SmiClient* h, const char* port)
{
    return reset(h, "smi_qos_port_trust_option_on", {port});
}
int smi_qos_port_trust_option_off(SmiClient* h, const char* port)
{
    return reset(h, "smi_qos_port_trust_option_off", {port});
}
int smi_qos_get_port_trust_option(SmiClient* h, const char* port, uint8_t* out) { return member(h, 436, {port}, out); }
int smi_qos_set_frame_type_prio(SmiClient* h, uint32_t frameType, uint32_t queue)
{
    return member(h, 437, {queue, frameType});
}
int smi_qos_set_vlan_prio(SmiClient* h, const char* bridge, uint32_t vid, uint32_t prio)
{
    // The order follows row 438, which is marked kCheckInOrder: VLAN id 0 with a null bridge gives
    // -610, and a priority of 8 gives -626 before the bridge is looked at.
    return member(h, 438, {vid, prio, bridge});
}
int smi_qos_get_vlan_prio(SmiClient* h, const char* bridge, uint32_t vid, uint8_t* out)
{
    return member(h, 439, {vid, bridge}, out);
}
int smi_qos_unset_vlan_prio(SmiClient* h, const char* bridge, uint32_t vid) { return member(h, 440, {vid, bridge}); }
int smi_qos_set_port_vlan_prio_override(SmiClient* h, const char* port, uint32_t mode)
{
    return member(h, 441, {port, mode});
}
int smi_qos_get_port_vlan_prio_override(SmiClient* h, const char* port, uint32_t* out)
{
    return member(h, 442, {port}, out);
}
// The weight starts at 1, so 0 is refused with -607, as is 33.
int smi_qos_set_queue_weight(SmiClient* h, uint32_t queue, uint32_t weight) { return member(h, 443, {queue, weight}); }
int smi_qos_get_queue_weights(SmiClient* h, uint8_t* out) { return readTable(h, 444, out, kQosWeightsSize); }
int smi_qos_set_port_policy_map(SmiClient* h, const char* port, const char* p) { return member(h, 445, {port, p}); }
int smi_qos_unset_port_policy_map(SmiClient* h, const char* port, const char* p) { return member(h, 446, {port, p}); }
int smi_qos_get_port_policy_map(SmiClient* h, const char* port, char* out) { return member(h, 447, {port}, out); }
int smi_qos_set_traffic_shape(SmiClient* h, const char* port, uint32_t rateValue, uint8_t rateUnit)
{
    // Neither number has a range in row 448, so a rate of 0 is sent, whereas smi_qos_set_police
    // refuses it with -616.
    return member(h, 448, {port, rateValue, rateUnit});
}
int smi_qos_unset_traffic_shape(SmiClient* h, const char* port) { return member(h, 449, {port}); }
int smi_qos_get_traffic_shape(SmiClient* h, const char* port, uint32_t* rateValue, uint32_t* rateUnit)
{
    if (!rateValue || !rateUnit)
        return kSmiError;
    SmiQosRecord reply;
    // Type 450 returns the whole record, and just the two rate fields are taken from it.
    const int result = readRecord(h, 450, {port}, reply);
    *rateValue = reply.rateValue;
    *rateUnit = reply.rateUnit;
    return result;
}
// The mode is a set-2 field, which travels behind the marker; row 451 carries kSendMarker for it.
int smi_qos_set_port_da_mode(SmiClient* h, const char* port, uint32_t mode) { return member(h, 451, {port, mode}); }
int smi_qos_get_port_da_mode(SmiClient* h, const char* port, uint32_t* out) { return member(h, 452, {port}, out); }
int smi_qos_delete_class_from_policy_map(SmiClient* h, const char* c, const char* p) { return member(h, 453, {c, p}); }

// The mode shares field 5 with the ingress flags, so what that field means depends on the request
// type.
int smi_ratelimit_set_mode(SmiClient* h, const char* port, uint32_t mode) { return member(h, 454, {port, mode}); }
int smi_ratelimit_clear_mode(SmiClient* h, const char* port) { return reset(h, "smi_ratelimit_clear_mode", {port}); }
int smi_ratelimit_get_mode(SmiClient* h, const char* port, uint32_t* out) { return member(h, 455, {port}, out); }
int smi_ratelimit_set_ingress(SmiClient* h, const char* port, uint32_t rate, uint32_t flag0, uint32_t flag1,
                              uint32_t flag2)
{
    // Five values for a row of three arguments: checkIngress folds the last three into one before
    // the record is filled.
    return member(h, 456, {port, rate, flag0, flag1, flag2});
}
// With rate 0 the flags are not range-checked and field 5 goes out as 0, so this is the same
// request as smi_ratelimit_set_ingress with rate 0.
int smi_ratelimit_clear_ingress(SmiClient* h, const char* port) { return member(h, 456, {port, 0u, 0u, 0u, 0u}); }
int smi_ratelimit_get_ingress(SmiClient* h, const char* port, uint32_t* rate, uint32_t* flag0, uint32_t* flag1,
                              uint32_t* flag2)
{
    if (!rate || !flag0 || !flag1 || !flag2)
        return kSmiError;
    SmiQosRecord reply;
    // The flags come back packed in field 5: a value of 5 splits into 1, 0, 1. The masks drop any
    // bits above the third.
    const int result = readRecord(h, 457, {port}, reply);
    *rate = reply.rateValue;
    *flag0 = reply.trafficType & 1u;
    *flag1 = (reply.trafficType >> 1) & 1u;
    *flag2 = (reply.trafficType >> 2) & 1u;
    return result;
}
int smi_ratelimit_set_egress(SmiClient* h, const char* port, uint32_t rate) { return member(h, 458, {port, rate}); }
int smi_ratelimit_clear_egress(SmiClient* h, const char* port) { return reset(h, "smi_ratelimit_clear_egress", {port}); }
int smi_ratelimit_get_egress(SmiClient* h, const char* port, uint32_t* out) { return member(h, 459, {port}, out); }
