// IGMP snooping members, the group send helper, the reply wait and the list reads.
#include "SmiIgmpRequests.h"

#include "SmiErrors.h"
#include "SmiRequestCommon.h"
#include "SmiVlanRequests.h"

#include <cstring>

using namespace smi;

namespace {

// Sends IGMP snooping requests over the NSM connection and turns the daemon's answer into a code,
// a value or a list. The public members check their arguments and fill a Request, which send turns
// into a record. A successful send leaves smiApiMutex locked, so a wait has to follow it. In
// waitOne a failure or a status reply ends the exchange and releases the mutex, while a decoded
// record leaves it held for the caller to finish. The list reads repeat that wait under one lock
// until the continuation says stop.
constexpr int kErrName = -1952;
constexpr int kErrValue = -526;
constexpr int kErrNoType = -1944;
constexpr char kVlanPrefix[] = "vlan0.";
constexpr char kAllPrefix[] = "all";

enum class Names : uint8_t { Vlan, VlanOrAll };

// The length of sizeof - 1 leaves the NUL out, which makes this a prefix test: "vlan0." and
// "vlan0.x" pass, and "vlan0" fails because its NUL meets the dot. With VlanOrAll, "allx" passes
// as well.
int checkName(const char* name, Names names)
{
    if (!name)
        return kSmiErrorNullString;
    if (std::strncmp(name, kVlanPrefix, sizeof kVlanPrefix - 1) == 0)
        return 0;
    if (names == Names::VlanOrAll && std::strncmp(name, kAllPrefix, sizeof kAllPrefix - 1) == 0)
        return 0;
    return kErrName;
}

SmiConnection* openConnection(SmiClient* handle)
{
    // Folds a missing slot and a closed connection into null, so callers need one test. The list
    // members call smiSlotConnection directly and skip the connected test made here.
    SmiConnection* connection = smiSlotConnection(handle, kSlotNsm);
    return connection && connection->connected ? connection : nullptr;
}

// Call only with the mutex held. After smi_client_wait_reply_raw has failed the mutex is already
// free, and this would unlock it a second time.
int failLocked(int code)
{
    pthread_mutex_unlock(&smiApiMutex);
    return code;
}

// One reply with the mutex held: the status code (<= 0), or 1 with the decoded record. On
// every failure the mutex is released; on a status of 0 too; after a record it stays held.
// inList: a body that fails to decode closes the connection, whose stream still holds the
// rest of the list.
int waitOne(SmiConnection* connection, uint16_t type, SmiIgmpRecord& record, bool inList = false)
{
    if (!connection || !connection->connected)
        return failLocked(kSmiError);
    uint16_t arrived = 0;
    if (smi_client_wait_reply_raw(connection, type, &arrived) != 0)
        return kSmiError; // the raw wait released the mutex
    if (arrived == 0)
        return failLocked(kErrNoType);
    if (arrived == kTypeStatus) {
        SmiStatusRecord status;
        const int decoded = decodeReceived<SmiStatusRecord, smi_decode_status_msg>(connection, status);
        // A status body that fails to decode counts as a failure with the codec's code. Otherwise
        // the daemon's code decides: -700 is returned as it is, while 0 or a positive code ends
        // the wait with 0.
        const int code = decoded < 0 ? decoded : status.code;
        if (code < 0)
            return failLocked(code);
        smi_client_end_wait(connection);
        return 0;
    }
    if (const int decoded = decodeReceived<SmiIgmpRecord, smi_decode_igmp_msg>(connection, record); decoded < 0) {
        // Closed before the mutex is released, so no other request can start on the stream in
        // between.
        if (inList)
            smi_client_drop_connection(connection);
        return failLocked(decoded);
    }
    return 1;
}

// The types whose record passes to the caller together with its lists; for others
// smi_igmp_wait_reply frees it. The list reads here use waitOne directly, so 497 to 499 matter
// only to other callers of that function.
bool recordOut(uint16_t type)
{
    return type == 492 || type == 493 || type == 497 || type == 498 || type == 499;
}

// A single request: the record's interface name (and port), the value when given.
struct Request {
    uint16_t type;
    const char* ifName = nullptr; // null: field 0 empty (481, 482)
    const char* port = nullptr;
    // A pointer, so that null can mean "not given" and 0 stays a real value. It has to stay valid
    // until send has copied it.
    const uint32_t* value = nullptr;
};

int send(SmiConnection* connection, const Request& request)
{
    // Zeroed so that an unset name goes out as empty text and the list pointers are null.
    SmiIgmpRecord record{};
    // Set even without a name, so 481 and 482 still carry field 0, as zero bytes. Port and value
    // add their own bits: 487 ends with presence 5 (bits 0 and 2), 490 with 3 (bits 0 and 1).
    record.presence = 1u << kIgmpIfName;
    if (request.ifName)
        copyText(record.ifName, request.ifName);
    if (request.port) {
        copyText(record.portName, request.port);
        record.presence |= 1u << kIgmpPortName;
    }
    if (request.value) {
        record.value = *request.value;
        record.presence |= 1u << kIgmpValue;
    }
    return smi_igmp_send(connection, record, request.type);
}

// Checks in the order name, connection; then the send and the wait.
int simple(SmiClient* handle, const Request& request, bool nameGiven = true)
{
    // 481 and 482 have no interface name; with the check on, their null would be refused with
    // -1954.
    if (nameGiven)
        if (const int e = checkName(request.ifName, Names::Vlan))
            return e;
    SmiConnection* connection = openConnection(handle);
    if (!connection)
        return kSmiError;
    // A failed send has already released the mutex, so returning here is enough; after a good one
    // the wait below releases it.
    if (const int e = send(connection, request))
        return e;
    return smi_igmp_wait_reply(connection, request.type, nullptr);
}

// The continuation of a list field: 497 goes on while it is above 0, the others while not 0.
bool more(uint16_t type, uint32_t continuation)
{
    // The cast makes a difference from 0x80000000 up: 0xffffffff reads as -1 and ends a 497 list,
    // but keeps 498 and 499 going.
    return type == 497 ? int32_t(continuation) > 0 : continuation != 0;
}

// 499 is the fall-through case, so a new list type would silently read entries1312 unless it is
// added here.
SmiList32Field& listOf(SmiIgmpRecord& record, uint16_t type)
{
    return type == 497 ? record.ifEntries : type == 498 ? record.staticPorts : record.entries1312;
}

int listRead(SmiConnection* connection, uint16_t type, const char* ifName, SmiList* list,
             SmiIgmpListCallback callback, void* user)
{
    // Refused before the send, while there is no lock to release. If both are given the callback
    // wins and the list stays untouched.
    if (!list && !callback)
        return kSmiError;
    if (const int e = send(connection, Request{type, ifName}))
        return e;
    for (size_t replies = 0;; ++replies) {
        // Reached only when reply 1024 still announced more. The mutex is held at this point,
        // because the last reply was a record.
        if (replies == kIgmpListRepliesMax)
            return failLocked(kSmiError);
        SmiIgmpRecord reply;
        const int got = waitOne(connection, type, reply, true);
        // Folds each failure into -1959, so a daemon status of -5 is not visible to the caller.
        if (got < 0)
            return kSmiError; // released
        if (got == 0)
            return 0; // a status of 0 ends the read; released
        SmiList32Field& field = listOf(reply, type);
        const bool going = more(type, field.head[0]);
        if (callback) {
            // A reply without entries may leave no list, yet the callback is promised one for each
            // reply, so an empty list is made.
            if (!field.list && !(field.list = smiListNew())) {
                smi_igmp_free_record(reply);
                return failLocked(kSmiError);
            }
            SmiList* handed = field.list;
            // Detached from the record first; otherwise smi_igmp_free_record below would free the
            // list the callback now owns.
            field.list = nullptr;
            // Runs with smiApiMutex held. A callback that calls another request member would
            // deadlock, since the mutex is not recursive.
            callback(handed, user);
        } else if (field.list) {
            smi_vlan_list_append(*list, field.list);
        }
        smi_igmp_free_record(reply);
        if (!going) {
            smi_client_end_wait(connection);
            return 0;
        }
    }
}

} // namespace

int smi_igmp_send(SmiConnection* connection, const SmiIgmpRecord& record, uint16_t type)
{
    return lockedSend<SmiIgmpRecord, smi_encode_igmp_msg>(connection, record, type);
}

int smi_igmp_wait_reply(SmiConnection* connection, uint16_t type, void* out)
{
    SmiIgmpRecord reply;
    const int got = waitOne(connection, type, reply);
    // Covers a status of 0 too: the result is success, but out is left as the caller set it.
    if (got <= 0)
        return got;
    if (out && recordOut(type))
        std::memcpy(out, &reply, sizeof reply); // out owns the lists from here
    else
        smi_igmp_free_record(reply);
    smi_client_end_wait(connection);
    return 0;
}

int smi_igmp_snoop_enable(SmiClient* h) { return simple(h, {481}, false); }
int smi_igmp_snoop_disable(SmiClient* h) { return simple(h, {482}, false); }
int smi_igmp_snoop_if_enable(SmiClient* h, const char* n) { return simple(h, {483, n}); }
int smi_igmp_snoop_if_disable(SmiClient* h, const char* n) { return simple(h, {484, n}); }
int smi_igmp_snoop_if_fast_leave_enable(SmiClient* h, const char* n) { return simple(h, {485, n}); }
int smi_igmp_snoop_if_fast_leave_disable(SmiClient* h, const char* n) { return simple(h, {486, n}); }
int smi_igmp_snoop_if_add_static_port(SmiClient* h, const char* n, const char* port)
{
    if (const int e = checkName(n, Names::Vlan))
        return e;
    // A null port in Request means "no port field", so without this test the request would go out
    // lacking its port. The name is checked first, so a bad name with a null port gives -1952.
    if (!port) // a missing port name, never copied
        return kSmiErrorNullString;
    return simple(h, {487, n, port});
}
int smi_igmp_snoop_if_delete_static_port(SmiClient* h, const char* n, const char* port)
{
    if (const int e = checkName(n, Names::Vlan))
        return e;
    if (!port) // a missing port name, never copied
        return kSmiErrorNullString;
    return simple(h, {488, n, port});
}
int smi_igmp_snoop_if_querier_enable(SmiClient* h, const char* n) { return simple(h, {489, n}); }
int smi_igmp_snoop_if_set_value_490(SmiClient* h, const char* n, uint32_t value)
{
    if (const int e = checkName(n, Names::Vlan))
        return e;
    // Both ends are allowed: 1 and 18000 pass, 0 and 18001 give -526. The name check above comes
    // first, so "vlan1.2" with 0 gives -1952.
    if (const int e = checkRange(value, 1, 18000, kErrValue))
        return e;
    // The address of the parameter is good here because simple finishes with it before this member
    // returns.
    return simple(h, {490, n, nullptr, &value});
}
int smi_igmp_snoop_if_request_491(SmiClient* h, const char* n) { return simple(h, {491, n}); }

int smi_igmp_snoop_if_get_value_492(SmiClient* h, const char* n, uint32_t* out)
{
    if (const int e = checkName(n, Names::Vlan))
        return e;
    if (!out)
        return kSmiError;
    *out = 0;
    SmiConnection* connection = openConnection(h);
    if (!connection)
        return kSmiError;
    if (const int e = send(connection, {492, n}))
        return e;
    // Zeroed because it is freed below even when the wait failed or brought only a status; in
    // those cases its list pointers must be null. A status of 0 thus yields the value 0.
    SmiIgmpRecord reply{};
    const int result = smi_igmp_wait_reply(connection, 492, &reply);
    if (result == 0)
        *out = reply.value;
    smi_igmp_free_record(reply);
    return result;
}

int smi_igmp_snoop_if_get_text_493(SmiClient* h, const char* n, char* out)
{
    if (const int e = checkName(n, Names::Vlan))
        return e;
    if (!out)
        return kSmiError;
    out[0] = '\0';
    SmiConnection* connection = openConnection(h);
    if (!connection)
        return kSmiError;
    if (const int e = send(connection, {493, n}))
        return e;
    SmiIgmpRecord reply{};
    const int result = smi_igmp_wait_reply(connection, 493, &reply);
    // Copies all 255 bytes whatever the length of the text, so out must have room for the full
    // array.
    if (result == 0)
        std::memcpy(out, reply.text, sizeof reply.text);
    smi_igmp_free_record(reply);
    return result;
}

int smi_igmp_snoop_if_querier_disable(SmiClient* h, const char* n) { return simple(h, {494, n}); }
int smi_igmp_snoop_if_report_suppression_enable(SmiClient* h, const char* n) { return simple(h, {495, n}); }
int smi_igmp_snoop_if_report_suppression_disable(SmiClient* h, const char* n) { return simple(h, {496, n}); }

// 497 and 498 check the module before the name, 499 after it.
int smi_igmp_snoop_get_if_info(SmiClient* h, const char* n, SmiList* list, SmiIgmpListCallback callback, void* user)
{
    SmiConnection* connection = smiSlotConnection(h, kSlotNsm);
    if (!connection)
        return kSmiError;
    if (const int e = checkName(n, Names::VlanOrAll))
        return e;
    return listRead(connection, 497, n, list, callback, user);
}

int smi_igmp_snoop_get_static_ports(SmiClient* h, const char* n, SmiList* list, SmiIgmpListCallback callback,
                                    void* user)
{
    SmiConnection* connection = smiSlotConnection(h, kSlotNsm);
    if (!connection)
        return kSmiError;
    if (const int e = checkName(n, Names::Vlan))
        return e;
    return listRead(connection, 498, n, list, callback, user);
}

int smi_igmp_snoop_get_entries_499(SmiClient* h, const char* n, SmiList* list, SmiIgmpListCallback callback,
                                   void* user)
{
    // A null handle with the name "x" gives -1952 here, but -1959 from the two reads above.
    if (const int e = checkName(n, Names::VlanOrAll))
        return e;
    SmiConnection* connection = smiSlotConnection(h, kSlotNsm);
    if (!connection)
        return kSmiError;
    return listRead(connection, 499, n, list, callback, user);
}
