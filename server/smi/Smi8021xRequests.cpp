// 802.1X members as rows, the group send helper and the family's own reply wait.
#include "Smi8021xRequests.h"

#include "SmiErrors.h"
#include "SmiRequestCommon.h"

#include <cstring>

using namespace smi;

namespace {

// One byte of a 255-byte text field stays free for the NUL, so a name of 300 characters goes out
// as its first 254.
constexpr uint32_t kTextKept = k8021xTextSize - 1;
// First argument of the per-port members. TextRule::Cut shortens a port name that is too long and
// does not refuse it; a missing one ends the call with -1954.
constexpr Arg kPort = textArg(set1(k8021xName), kTextKept, TextRule::Cut);
// Gives a request without arguments something to carry: field 0 goes out as the number 0, as in
// 539 or 558.
constexpr FieldRef kSystem = set1(k8021xSystemMarker);

constexpr FieldRef f(uint32_t n) { return set1(n); }

// What the wait hands to out for a type.
enum class OutKind : uint8_t { None, Record, ServerList, AuthList, Block };

// Sorts the types by the object that out points at, and so fixes how many bytes copyOut writes
// there. A new read needs its type here as well as a row in kRows: left out, it falls to None, its
// reply is decoded and freed, the call returns 0 and out is never filled.
OutKind outKind(uint16_t type)
{
    switch (type) {
    // Reads of one number or text. For the members runRow supplies the record and picks the row's
    // field from it; a direct caller of smi_8021x_wait_reply has to supply a whole Smi8021xRecord.
    case 504: case 514: case 518: case 520: case 524: case 527: case 532:
    case 534: case 537: case 541: case 547: case 550: case 553: case 556: return OutKind::Record;
    case 558: return OutKind::ServerList;
    // 560 has no row in kRows, so it gets here only through smi_8021x_wait_reply.
    case 560: return OutKind::AuthList;
    case 561: case 562: case 563: return OutKind::Block;
    default: return OutKind::None;
    }
}

// Columns: member name, message type, arguments in the order the member passes them, further
// fields sent as 0, and the field a read returns. Row 503 takes a port and a number from 1 to 3,
// where 0 or 4 gives -2985. Row 504 sends its own field 2 as 0 beside the port, while 514 sends
// the port alone; the daemon gets exactly what the row lists. The argument order matters twice: it
// pairs values with fields, and it decides which error is returned when several arguments are
// wrong.
constexpr MemberRow kRows[] = {
    {"smi_8021x_set_port_control", 503, {kPort, rangeArg(f(k8021xPortControl), 1, 3, -2985)}, {}, {}},
    {"smi_8021x_get_port_control", 504, {kPort}, {f(k8021xPortControl)}, f(k8021xPortControl)},
    {"smi_8021x_unset_port_control", 512, {kPort}, {}, {}},
    {"smi_8021x_set_port_protocol_version", 513, {kPort, rangeArg(f(k8021xProtocolVersion), 1, 2, -2986)}, {}, {}},
    {"smi_8021x_get_port_protocol_version", 514, {kPort}, {}, f(k8021xProtocolVersion)},
    {"smi_8021x_unset_port_protocol_version", 515, {kPort}, {}, {}},
    {"smi_8021x_set_quiet_period", 516, {kPort, rangeArg(f(k8021xPeriod), 1, 65535, -2984)}, {}, {}},
    {"smi_8021x_unset_quiet_period", 517, {kPort}, {}, {}},
    {"smi_8021x_get_quiet_period", 518, {kPort}, {f(k8021xPeriod)}, f(k8021xPeriod)},
    {"smi_8021x_set_max_requests", 519, {kPort, rangeArg(f(k8021xMaxRequests), 1, 10, -2983)}, {}, {}},
    {"smi_8021x_get_max_requests", 520, {kPort}, {}, f(k8021xMaxRequests)},
    {"smi_8021x_unset_max_requests", 521, {kPort}, {}, {}},
    {"smi_8021x_set_tx_period", 522, {kPort, rangeArg(f(k8021xPeriod), 1, 65535, -2982)}, {}, {}},
    {"smi_8021x_unset_tx_period", 523, {kPort}, {}, {}},
    {"smi_8021x_get_tx_period", 524, {kPort}, {f(k8021xPeriod)}, f(k8021xPeriod)},
    {"smi_8021x_set_supplicant_timeout", 525, {kPort, rangeArg(f(k8021xPeriod), 1, 65535, -2981)}, {}, {}},
    {"smi_8021x_unset_supplicant_timeout", 526, {kPort}, {}, {}},
    {"smi_8021x_get_supplicant_timeout", 527, {kPort}, {f(k8021xPeriod)}, f(k8021xPeriod)},
    // Not 0: the message shows the bounds 1 and -1.
    {"smi_8021x_set_reauth_period", 530, {kPort, rangeArg(f(k8021xPeriod), 1, 0xFFFFFFFFu, -2980)}, {}, {}},
    {"smi_8021x_unset_reauth_period", 531, {kPort}, {}, {}},
    {"smi_8021x_get_reauth_period", 532, {kPort}, {f(k8021xPeriod)}, f(k8021xPeriod)},
    {"smi_8021x_port_request_533", 533, {kPort}, {}, {}},
    {"smi_8021x_get_port_value_534", 534, {kPort}, {}, f(k8021xAuthField3)},
    {"smi_8021x_port_request_535", 535, {kPort}, {}, {}},
    {"smi_8021x_port_request_536", 536, {kPort}, {}, {}},
    {"smi_8021x_get_port_value_537", 537, {kPort}, {}, f(k8021xAuthField12)},
    {"smi_8021x_port_request_538", 538, {kPort}, {}, {}},
    {"smi_8021x_enable_system_auth", 539, {}, {kSystem}, {}},
    {"smi_8021x_disable_system_auth", 540, {}, {kSystem}, {}},
    {"smi_8021x_get_system_value_541", 541, {}, {kSystem}, f(k8021xAuthField12)},
    {"smi_8021x_add_radius_server", 544,
     {textArg(f(k8021xName), kTextKept, TextRule::Cut), numberArg(f(k8021xRadiusPort)),
      textArg(f(k8021xRadiusKey), kTextKept, TextRule::Cut),
      rangeArg(f(k8021xRadiusRetransmit), 1, 100, -2979, RangeMessage::Full, Width::U16),
      rangeArg(f(k8021xRadiusTimeout), 1, 1000, -2978)},
     {}, {}},
    {"smi_8021x_delete_radius_server", 545,
     {textArg(f(k8021xName), kTextKept, TextRule::Cut), numberArg(f(k8021xRadiusPort))}, {}, {}},
    // The key's length is refused without a message: nothing about a secret is printed.
    {"smi_8021x_set_radius_key", 546, {textArg(f(k8021xRadiusKey), 64, TextRule::Silent, -2988)}, {}, {}},
    {"smi_8021x_get_radius_key", 547, {}, {kSystem}, f(k8021xRadiusKey)},
    {"smi_8021x_unset_radius_key", 548, {}, {kSystem}, {}},
    {"smi_8021x_set_radius_retransmit", 549,
     {rangeArg(f(k8021xGlobalRetransmit), 1, 100, -2979, RangeMessage::Full, Width::U16)}, {}, {}},
    {"smi_8021x_get_radius_retransmit", 550, {}, {kSystem}, f(k8021xGlobalRetransmit)},
    {"smi_8021x_unset_radius_retransmit", 551, {}, {kSystem}, {}},
    {"smi_8021x_set_radius_timeout", 552, {rangeArg(f(k8021xRadiusTimeout), 1, 1000, -2978)}, {}, {}},
    {"smi_8021x_get_radius_timeout", 553, {}, {kSystem}, f(k8021xRadiusTimeout)},
    {"smi_8021x_unset_radius_timeout", 554, {}, {kSystem}, {}},
    {"smi_8021x_set_radius_deadtime", 555, {rangeArg(f(k8021xRadiusDeadTime), 0, 1440, -2977)}, {}, {}},
    {"smi_8021x_get_radius_deadtime", 556, {}, {kSystem}, f(k8021xRadiusDeadTime)},
    {"smi_8021x_unset_radius_deadtime", 557, {}, {kSystem}, {}},
    {"smi_8021x_get_radius_servers", 558, {}, {kSystem}, f(k8021xRadiusServers)},
    {"smi_8021x_get_port_block_561", 561, {kPort}, {}, f(k8021xPortBlock24)},
    {"smi_8021x_get_port_block_562", 562, {kPort}, {}, f(k8021xPortBlock25)},
    {"smi_8021x_get_port_block_563", 563, {kPort}, {}, f(k8021xPortBlock26)},
};

// A copy of every entry of from; null when there is none. Result: 0, or -1959 when an
// allocation fails (nothing kept).
int copyList(const SmiList* from, SmiList*& to)
{
    // Cleared first, so the caller sees null both for an absent list and for an empty one.
    to = nullptr;
    if (!from || from->empty())
        return 0;
    if (!(to = smiListNew()))
        return kSmiError;
    // The entries are copied by value, because the source list is freed with the reply right after
    // copyOut returns.
    for (const SmiListEntry* entry : *from)
        if (smiListAppend(*to, entry->bytes.data(), entry->bytes.size()) != 0) {
            // A partly filled copy is dropped as a whole, so no caller has to deal with a list
            // shorter than its count.
            smiListFree(to);
            return kSmiError;
        }
    return 0;
}

// Hands the decoded reply to out by type. Result: 0 or -1959.
int copyOut(uint16_t type, const Smi8021xRecord& reply, void* out)
{
    // The cast of out rests on the type alone. A caller that passes a smaller object than outKind
    // names for the type gets memory behind it overwritten.
    switch (outKind(type)) {
    case OutKind::Record: {
        auto* record = static_cast<Smi8021xRecord*>(out);
        // A flat copy carries the two list pointers along, so they have to be cleared afterwards;
        // otherwise the copy would hold pointers to freed lists.
        std::memcpy(record, &reply, sizeof reply);
        // The decoded lists are freed with the reply; the copy never points at them.
        record->radiusServers = {};
        record->authList23 = {};
        return 0;
    }
    case OutKind::ServerList: {
        // The list is copied before the first write to out, so a failed allocation leaves the
        // caller's struct as it was.
        auto* list = static_cast<Smi8021xServerList*>(out);
        SmiList* copy = nullptr;
        if (copyList(reply.radiusServers.list, copy) != 0)
            return kSmiError;
        // Block 21 is 69 bytes: byte 0 becomes head, bytes 1 to 68 become block.
        list->head = reply.authBlock21[0];
        std::memcpy(list->block, reply.authBlock21 + 1, sizeof list->block);
        list->count = reply.radiusServers.count;
        // The old pointer in out is overwritten, not freed, which is why the struct must come in
        // without a list.
        list->list = copy;
        return 0;
    }
    case OutKind::AuthList: {
        // Same order as for 558: copy first, then store both numbers and the list together. The
        // new list belongs to the caller.
        auto* field = static_cast<SmiListField*>(out);
        SmiList* copy = nullptr;
        if (copyList(reply.authList23.list, copy) != 0)
            return kSmiError;
        *field = {reply.authList23.count, reply.authList23.second, copy};
        return 0;
    }
    case OutKind::Block:
        // The size comes from the record's field, so out needs 56 bytes for 561, 96 for 562 and
        // 100 for 563.
        if (type == 561)
            std::memcpy(out, reply.portBlock24, sizeof reply.portBlock24);
        else if (type == 562)
            std::memcpy(out, reply.portBlock25, sizeof reply.portBlock25);
        else
            std::memcpy(out, &reply.portBlock26, sizeof reply.portBlock26);
        return 0;
    case OutKind::None: return 0;
    }
    return 0;
}

// The reply wait; dataReply (may be null) tells whether a data reply filled out.
int waitReply(SmiConnection* connection, uint16_t type, void* out, bool* dataReply)
{
    // Set before the first return, so the flag is valid after a failure too.
    if (dataReply)
        *dataReply = false;
    if (!connection || !connection->connected) {
        pthread_mutex_unlock(&smiApiMutex);
        return kSmiError;
    }
    uint16_t arrived = 0;
    if (smi_client_wait_reply_raw(connection, type, &arrived) != 0)
        return kSmiError; // the raw wait released the mutex
    // A status reply has its own record and never reaches copyOut, so out keeps its old contents.
    if (arrived == kTypeStatus) {
        SmiStatusRecord status;
        const int decoded = decodeReceived<SmiStatusRecord, smi_decode_status_msg>(connection, status);
        // A decode error and a negative status share one path: -1955 from the codec and -2990 from
        // the daemon are both returned unchanged. A status of 4 counts as success and becomes 0.
        const int code = decoded < 0 ? decoded : status.code;
        if (code < 0) {
            pthread_mutex_unlock(&smiApiMutex);
            return code;
        }
        smi_client_end_wait(connection);
        return 0;
    }
    Smi8021xRecord reply;
    // No free is needed on this path, since a failed decode leaves nothing allocated.
    if (const int decoded = decodeReceived<Smi8021xRecord, smi_decode_8021x_msg>(connection, reply); decoded < 0) {
        pthread_mutex_unlock(&smiApiMutex);
        return decoded;
    }
    // With a null out the reply is still decoded, so a malformed one is reported, but nothing is
    // copied.
    const int copied = out ? copyOut(type, reply, out) : 0;
    // Comes after copyOut, which reads the lists, and before the check of its result, so that the
    // lists are released on failure as well.
    smi_8021x_free_record(reply);
    if (copied != 0) {
        pthread_mutex_unlock(&smiApiMutex);
        return copied;
    }
    // Set only after the copy has succeeded; runRow relies on it to know that its record was
    // filled.
    if (dataReply)
        *dataReply = out != nullptr;
    smi_client_end_wait(connection);
    return 0;
}

// Common path of the members: check, fill, send, wait. The arguments are checked before the lock
// is taken, so a refusal costs no message and needs no unlock.
int runRow(SmiClient* handle, const MemberRow& row, const ArgValues& values, void* out)
{
    SmiConnection* connection = smiSlotConnection(handle, kSlot8021x);
    if (const int e = checkMember(connection, row, values, out))
        return e;
    // Zeroed, so that a field without its presence bit does not carry stack contents.
    Smi8021xRecord record{};
    fillMember(&record, dot1xLayout(), row, values);
    // From a result of 0 on the mutex is held, and waitReply is what releases it. A return placed
    // between the two would leave it locked for the other daemons' requests as well.
    if (const int e = smi_8021x_send(connection, record, row.type))
        return e;
    // Here out already has the shape copyOut expects for the type, or is null for requests that
    // read nothing.
    if (outKind(row.type) != OutKind::Record)
        return waitReply(connection, row.type, out, nullptr);
    // The wait fills a whole record; the member hands on only its own field, only after data.
    Smi8021xRecord reply{};
    bool data = false;
    const int result = waitReply(connection, row.type, &reply, &data);
    // After a status of 0 the local record is still all zeros; without the test of data the
    // caller's value would be replaced by 0.
    if (result == 0 && data)
        copyField(&reply, dot1xLayout(), row.out, out);
    return result;
}

// Joins the rows, the connection slot, the record layout and runRow, so code that gets the family
// from dot1xFamily can run a row along the same path as the members below.
constexpr MemberFamily kFamily{"802.1X", kSlot8021x, dot1xLayout, kRows, {}, runRow};

// Looks the row up by type. A type without a row gives -1959 and sends nothing.
int member(SmiClient* handle, uint16_t type, const ArgValues& values, void* out = nullptr)
{
    const MemberRow* row = findMember(kFamily, type);
    return row ? runRow(handle, *row, values, out) : kSmiError;
}

} // namespace

namespace smi {
const MemberFamily& dot1xFamily()
{
    return kFamily;
}
} // namespace smi

// Binds the shared send to this family's encoder. A result of 0 must be followed by
// smi_8021x_wait_reply, or the mutex stays locked.
int smi_8021x_send(SmiConnection* connection, const Smi8021xRecord& record, uint16_t type)
{
    return lockedSend<Smi8021xRecord, smi_encode_8021x_msg>(connection, record, type);
}

// Passes no flag, so the caller can't tell a status of 0 from data by the result; where that
// matters, out should be preset to a known value.
int smi_8021x_wait_reply(SmiConnection* connection, uint16_t type, void* out)
{
    return waitReply(connection, type, out, nullptr);
}

// The members from here on only name their type and list their values. The order in the braces
// must match the row's arguments: for 503 the port, then the number.
int smi_8021x_set_port_control(SmiClient* h, const char* port, uint32_t v) { return member(h, 503, {port, v}); }
int smi_8021x_get_port_control(SmiClient* h, const char* port, int* out) { return member(h, 504, {port}, out); }
int smi_8021x_unset_port_control(SmiClient* h, const char* port) { return member(h, 512, {port}); }
int smi_8021x_set_port_protocol_version(SmiClient* h, const char* port, uint32_t v) { return member(h, 513, {port, v}); }
// A char and not an int, because field 9 is one byte wide in the record.
int smi_8021x_get_port_protocol_version(SmiClient* h, const char* port, char* out) { return member(h, 514, {port}, out); }
int smi_8021x_unset_port_protocol_version(SmiClient* h, const char* port) { return member(h, 515, {port}); }
int smi_8021x_set_quiet_period(SmiClient* h, const char* port, uint32_t v) { return member(h, 516, {port, v}); }
int smi_8021x_unset_quiet_period(SmiClient* h, const char* port) { return member(h, 517, {port}); }
int smi_8021x_get_quiet_period(SmiClient* h, const char* port, int* out) { return member(h, 518, {port}, out); }
int smi_8021x_set_max_requests(SmiClient* h, const char* port, uint32_t v) { return member(h, 519, {port, v}); }
int smi_8021x_get_max_requests(SmiClient* h, const char* port, int* out) { return member(h, 520, {port}, out); }
int smi_8021x_unset_max_requests(SmiClient* h, const char* port) { return member(h, 521, {port}); }
int smi_8021x_set_tx_period(SmiClient* h, const char* port, uint32_t v) { return member(h, 522, {port, v}); }
int smi_8021x_unset_tx_period(SmiClient* h, const char* port) { return member(h, 523, {port}); }
int smi_8021x_get_tx_period(SmiClient* h, const char* port, int* out) { return member(h, 524, {port}, out); }
int smi_8021x_set_supplicant_timeout(SmiClient* h, const char* port, uint32_t v) { return member(h, 525, {port, v}); }
int smi_8021x_unset_supplicant_timeout(SmiClient* h, const char* port) { return member(h, 526, {port}); }
int smi_8021x_get_supplicant_timeout(SmiClient* h, const char* port, int* out) { return member(h, 527, {port}, out); }
// The upper bound is the largest 32-bit value, so 0 is the single number refused.
int smi_8021x_set_reauth_period(SmiClient* h, const char* port, uint32_t v) { return member(h, 530, {port, v}); }
int smi_8021x_unset_reauth_period(SmiClient* h, const char* port) { return member(h, 531, {port}); }
int smi_8021x_get_reauth_period(SmiClient* h, const char* port, int* out) { return member(h, 532, {port}, out); }
int smi_8021x_port_request_533(SmiClient* h, const char* port) { return member(h, 533, {port}); }
int smi_8021x_get_port_value_534(SmiClient* h, const char* port, int* out) { return member(h, 534, {port}, out); }
int smi_8021x_port_request_535(SmiClient* h, const char* port) { return member(h, 535, {port}); }
int smi_8021x_port_request_536(SmiClient* h, const char* port) { return member(h, 536, {port}); }
int smi_8021x_get_port_value_537(SmiClient* h, const char* port, int* out) { return member(h, 537, {port}, out); }
int smi_8021x_port_request_538(SmiClient* h, const char* port) { return member(h, 538, {port}); }
int smi_8021x_enable_system_auth(SmiClient* h) { return member(h, 539, {}); }
int smi_8021x_disable_system_auth(SmiClient* h) { return member(h, 540, {}); }
int smi_8021x_get_system_value_541(SmiClient* h, int* out) { return member(h, 541, {}, out); }
// Errors come in argument order: a missing key gives -1954 even when retries is 0, and retries 0
// gives -2979 even when the timeout is too large.
int smi_8021x_add_radius_server(SmiClient* h, const char* server, uint32_t port, const char* key, uint16_t retries,
                                uint32_t timeout)
{
    return member(h, 544, {server, port, key, retries, timeout});
}
int smi_8021x_delete_radius_server(SmiClient* h, const char* server, uint32_t port) { return member(h, 545, {server, port}); }
// 64 characters pass and 65 are refused, whereas the key of 544 is cut at 254.
int smi_8021x_set_radius_key(SmiClient* h, const char* key) { return member(h, 546, {key}); }
int smi_8021x_get_radius_key(SmiClient* h, char* out) { return member(h, 547, {}, out); }
int smi_8021x_unset_radius_key(SmiClient* h) { return member(h, 548, {}); }
int smi_8021x_set_radius_retransmit(SmiClient* h, uint16_t v) { return member(h, 549, {v}); }
// Needs a 16-bit out, as field 18 is two bytes wide; the timeout and dead time reads store four.
int smi_8021x_get_radius_retransmit(SmiClient* h, uint16_t* out) { return member(h, 550, {}, out); }
int smi_8021x_unset_radius_retransmit(SmiClient* h) { return member(h, 551, {}); }
int smi_8021x_set_radius_timeout(SmiClient* h, uint32_t v) { return member(h, 552, {v}); }
int smi_8021x_get_radius_timeout(SmiClient* h, int* out) { return member(h, 553, {}, out); }
int smi_8021x_unset_radius_timeout(SmiClient* h) { return member(h, 554, {}); }
int smi_8021x_set_radius_deadtime(SmiClient* h, uint32_t v) { return member(h, 555, {v}); }
int smi_8021x_get_radius_deadtime(SmiClient* h, int* out) { return member(h, 556, {}, out); }
int smi_8021x_unset_radius_deadtime(SmiClient* h) { return member(h, 557, {}); }
// The struct goes straight to the wait, without a local record in between.
int smi_8021x_get_radius_servers(SmiClient* h, Smi8021xServerList* out) { return member(h, 558, {}, out); }
int smi_8021x_get_port_block_561(SmiClient* h, const char* port, uint8_t* out) { return member(h, 561, {port}, out); }
int smi_8021x_get_port_block_562(SmiClient* h, const char* port, uint8_t* out) { return member(h, 562, {port}, out); }
int smi_8021x_get_port_block_563(SmiClient* h, const char* port, uint8_t* out) { return member(h, 563, {port}, out); }
