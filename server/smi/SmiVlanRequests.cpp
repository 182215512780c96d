// VLAN members as rows, the group send helper, the reply decoder and the list read.
#include "SmiVlanRequests.h"

#include "SmiErrors.h"
#include "SmiRequestCommon.h"

#include <cstring>

using namespace smi;

namespace {

// Sends the VLAN requests over the kSlotNsm connection and brings back their replies. A plain
// member call names a type number and its values; the matching row drives the argument check and
// the filling of a record, which is then sent and waited for. The list read does not use the rows:
// it sends its own request and takes replies one after another under smiApiMutex until the daemon
// reports no continuation, a status arrives or something fails. A decoded reply owns its list, so
// each path either hands that list on or frees it.
constexpr uint32_t kPortMax = 19, kBridgeMax = 15;
constexpr int kErrVid = -941, kErrPortMode = -984;
constexpr uint16_t kListType = 84;

constexpr FieldRef f(uint32_t n) { return set1(n); }

// The limits 19 and 15 are one below the wire sizes 20 and 16 of these two fields, which leaves a
// byte for the NUL.
constexpr Arg kPort = textArg(f(kVlanPortName), kPortMax);
constexpr Arg kBridge = textArg(f(kVlanBridgeName), kBridgeMax);
// 1 to 4094 are the usable VLAN ids of 802.1Q; 0 and 4095 are reserved there. Requests 76 and 78
// take kAnyVid instead, which states no range.
constexpr Arg kVid = rangeArg(f(kVlanVid), 1, 4094, kErrVid, RangeMessage::Full, Width::U16);
constexpr Arg kAnyVid = numberArg(f(kVlanVid), Width::U16);

// The arguments of a row stand in the order in which the calls below pass their values. Rows
// marked kRecordOut (66, 72, 81) must also be listed in recordOut, because their out is a whole
// record.
constexpr MemberRow kRows[] = {
    {"smi_vlan_add", 62, {kVid}, {}, {}},
    {"smi_vlan_delete", 63, {kVid}, {}, {}},
    {"smi_vlan_set_name", 64, {textArg(f(kVlanName), kVlanNameMax), kVid}, {}, {}},
    {"smi_vlan_set_port_mode", 65, {kPort, rangeArg(f(kVlanPortMode), 1, 2, kErrPortMode)}, {}, {}},
    {"smi_vlan_get_port_mode", 66, {kPort}, {f(kVlanPortMode)}, {}, kRecordOut},
    {"smi_vlan_access_port_add", 71, {kPort, kVid}, {}, {}},
    {"smi_vlan_get_port_value_72", 72, {kPort}, {f(kVlanVid)}, {}, kRecordOut},
    {"smi_vlan_port_set_pvid", 75, {kPort, kVid}, {}, {}},
    {"smi_vlan_port_request_76", 76, {kPort, kAnyVid}, {}, {}},
    {"smi_vlan_port_request_77", 77, {kPort}, {}, {}},
    {"smi_vlan_port_request_78", 78, {kPort, kAnyVid}, {}, {}},
    {"smi_vlan_trunk_port_add", 79, {kPort, kVid}, {}, {}},
    {"smi_vlan_port_request_80", 80, {kPort}, {}, {}},
    {"smi_vlan_get_port_value_81", 81, {kPort}, {f(kVlanVid)}, {}, kRecordOut},
    {"smi_vlan_get_bridge_block", 82, {kBridge}, {f(kVlanBridgeBlock)}, f(kVlanBridgeBlock)},
    {"smi_vlan_get_entry", 83, {kVid, kBridge}, {f(kVlanEntry)}, f(kVlanEntry), kCheckInOrder},
};

// The arguments are checked before anything is sent, so a bad value costs no round trip. The
// record starts zeroed, presence mask included, so only the fields filled from the row are
// encoded.
int runRow(SmiClient* handle, const MemberRow& row, const ArgValues& values, void* out)
{
    SmiConnection* connection = smiSlotConnection(handle, kSlotNsm);
    if (const int e = checkMember(connection, row, values, out))
        return e;
    SmiVlanRecord record{};
    fillMember(&record, vlanLayout(), row, values);
    if (const int e = smi_vlan_send(connection, record, row.type))
        return e;
    return smi_client_wait_reply(connection, row.type, out);
}

constexpr MemberFamily kFamily{"VLAN", kSlotNsm, vlanLayout, kRows, {}, runRow};

// A type without a row gives kSmiError and nothing is sent.
int member(SmiClient* handle, uint16_t type, const ArgValues& values, void* out = nullptr)
{
    const MemberRow* row = findMember(kFamily, type);
    return row ? runRow(handle, *row, values, out) : kSmiError;
}

// A read that hands out one field of the whole reply record, only after a data reply.
template <typename T>
int readField(SmiClient* handle, uint16_t type, const char* port, T* out, T SmiVlanRecord::*field)
{
    if (!out)
        return kSmiError;
    // The reply decoder copies a whole record for these types, so out itself, often a single
    // number, cannot be passed down.
    SmiVlanRecord reply{};
    const int result = member(handle, type, {port}, &reply);
    // A zero presence mask means that no data came with the result; *out then keeps its old value
    // even though 0 is returned.
    if (result == 0 && reply.presence)
        *out = reply.*field;
    return result;
}

// For these types out must point to a full SmiVlanRecord: the decoder copies sizeof(SmiVlanRecord)
// bytes, and a smaller buffer would be overrun.
bool recordOut(uint16_t type)
{
    return type == 66 || type == 72 || type == 81 || type == kListType;
}

// Only for paths that hold smiApiMutex; it lets them release it and return the code in one
// statement.
int failLocked(int code)
{
    pthread_mutex_unlock(&smiApiMutex);
    return code;
}

// One reply of the list read, with the mutex held: a status code (<= 0, wait over), or 1 with
// the decoded reply in record.
int readListReply(SmiConnection* connection, SmiVlanRecord& record)
{
    uint16_t arrived = 0;
    if (smi_client_wait_reply_raw(connection, kListType, &arrived) != 0)
        return kSmiError; // the raw wait released the mutex
    // A status in place of data ends the read. A negative code, or a failure to decode the status,
    // goes to the caller; zero or a positive code counts as success and returns 0.
    if (arrived == kTypeStatus) {
        SmiStatusRecord status;
        const int decoded = decodeReceived<SmiStatusRecord, smi_decode_status_msg>(connection, status);
        const int code = decoded < 0 ? decoded : status.code;
        if (code < 0)
            return failLocked(code);
        smi_client_end_wait(connection);
        return 0;
    }
    if (const int decoded = decodeReceived<SmiVlanRecord, smi_decode_vlan_msg>(connection, record); decoded < 0) {
        // The rest of the list would be taken by the next read as its own.
        smi_client_drop_connection(connection);
        return failLocked(decoded);
    }
    return 1;
}

} // namespace

namespace smi {
const MemberFamily& vlanFamily()
{
    return kFamily;
}
} // namespace smi

// After a success the mutex stays held for the wait that must follow. Callers return at once on a
// nonzero result without unlocking.
int smi_vlan_send(SmiConnection* connection, const SmiVlanRecord& record, uint16_t type)
{
    return lockedSend<SmiVlanRecord, smi_encode_vlan_msg>(connection, record, type);
}

// What is written to out depends on type: a whole record for those in recordOut, 512 bytes for 82,
// 248 bytes for 83, and nothing for the others. A failed decode leaves out untouched and nothing
// to free.
int smi_vlan_decode_reply(SmiConnection* connection, uint16_t type, void* out)
{
    SmiVlanRecord reply;
    const int decoded = decodeReceived<SmiVlanRecord, smi_decode_vlan_msg>(connection, reply);
    if (decoded < 0)
        return decoded;
    if (out && recordOut(type)) {
        std::memcpy(out, &reply, sizeof reply); // out owns the list from here
        return 0;
    }
    // A reply without the field copies zeros, since decoding clears the record first.
    if (out && type == 82)
        std::memcpy(out, reply.bridgeBlock, sizeof reply.bridgeBlock);
    else if (out && type == 83)
        std::memcpy(out, &reply.entry, sizeof reply.entry);
    // Reached only when the record was not handed over above; freeing it there too would leave out
    // with a dangling list.
    smi_vlan_free_record(reply);
    return 0;
}

void smi_vlan_list_append(SmiList& list, SmiList*& reply)
{
    if (!reply)
        return;
    // The splice moves the entry pointers without copying, so reply is empty when it is freed and
    // the entries live on in list. Freeing it first would destroy them.
    list.splice(list.end(), *reply);
    smiListFree(reply);
}

int smi_vlan_add(SmiClient* h, uint16_t vid) { return member(h, 62, {vid}); }
int smi_vlan_delete(SmiClient* h, uint16_t vid) { return member(h, 63, {vid}); }
int smi_vlan_set_name(SmiClient* h, const char* name, uint16_t vid) { return member(h, 64, {name, vid}); }
int smi_vlan_set_port_mode(SmiClient* h, const char* port, uint32_t mode) { return member(h, 65, {port, mode}); }
int smi_vlan_get_port_mode(SmiClient* h, const char* port, uint32_t* out)
{
    return readField(h, 66, port, out, &SmiVlanRecord::portMode);
}
int smi_vlan_access_port_add(SmiClient* h, const char* port, uint16_t vid) { return member(h, 71, {port, vid}); }
int smi_vlan_get_port_value_72(SmiClient* h, const char* port, uint16_t* out)
{
    return readField(h, 72, port, out, &SmiVlanRecord::vid);
}
int smi_vlan_port_set_pvid(SmiClient* h, const char* port, uint16_t vid) { return member(h, 75, {port, vid}); }
int smi_vlan_port_request_76(SmiClient* h, const char* port, uint16_t vid) { return member(h, 76, {port, vid}); }
int smi_vlan_port_request_77(SmiClient* h, const char* port) { return member(h, 77, {port}); }
int smi_vlan_port_request_78(SmiClient* h, const char* port, uint16_t vid) { return member(h, 78, {port, vid}); }
int smi_vlan_trunk_port_add(SmiClient* h, const char* port, uint16_t vid) { return member(h, 79, {port, vid}); }
int smi_vlan_port_request_80(SmiClient* h, const char* port) { return member(h, 80, {port}); }
int smi_vlan_get_port_value_81(SmiClient* h, const char* port, uint16_t* out)
{
    return readField(h, 81, port, out, &SmiVlanRecord::vid);
}
int smi_vlan_get_bridge_block(SmiClient* h, const char* bridge, uint8_t* out)
{
    // Clearing first means the caller finds zeros, not old bytes, when the request fails.
    if (out)
        std::memset(out, 0, kVlanBlockSize);
    return member(h, 82, {bridge}, out);
}
int smi_vlan_get_entry(SmiClient* h, const char* bridge, uint16_t vid, SmiVlanEntry* out)
{
    if (out)
        std::memset(out, 0, sizeof *out);
    // The values go in the order of row 83, id before bridge, which is the reverse of this
    // function's parameters.
    return member(h, 83, {vid, bridge}, out);
}

// Needs a list or a callback; when both are given the callback gets the entries and list is not
// touched. After a failure part way, list keeps the entries of the earlier replies and the caller
// still has to free them.
int smi_vlan_get_list(SmiClient* h, uint32_t first, uint32_t last, SmiList* list, SmiVlanListCallback callback,
                      void* user)
{
    SmiConnection* connection = smiSlotConnection(h, kSlotNsm);
    if (!connection || (!list && !callback))
        return kSmiError;
    SmiVlanRecord request{};
    // Only field 25 is sent. The zeroed request leaves the continuation and the entry count at 0,
    // so the head goes out with the two ids and no entries.
    request.presence = 1u << kVlanList;
    request.vlans.head[kVlanListFirst] = first;
    request.vlans.head[kVlanListLast] = last;
    if (const int e = smi_vlan_send(connection, request, kListType))
        return e;
    // The mutex stays held from the send to the last reply: no other request's message can
    // come between two replies of the list.
    for (size_t replies = 0;; ++replies) {
        if (replies == kVlanListRepliesMax)
            return failLocked(kSmiError);
        SmiVlanRecord reply;
        const int got = readListReply(connection, reply);
        // The wait is already over here, so there is no mutex to release.
        if (got <= 0)
            return got;
        // Nonzero announces another reply: continuations of 1, 1 and 0 make three rounds.
        const uint32_t more = reply.vlans.head[kVlanListContinuation];
        // The callback runs with the mutex held and may be given null, for a reply without
        // entries.
        if (callback)
            callback(reply.vlans.list, user);
        else if (reply.vlans.list)
            smi_vlan_list_append(*list, reply.vlans.list);
        // After an append the pointer is null and this does nothing; after a callback it frees
        // what is still in the record.
        smi_vlan_free_record(reply);
        if (more == 0) {
            smi_client_end_wait(connection);
            return 0;
        }
    }
}
