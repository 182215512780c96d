// Interface, bridge and flow-control request members: argument checks in the fixed order,
// one record each, the group send helpers and the reply decoders.
#include "SmiIfRequests.h"

#include "SmiErrors.h"
#include "SmiRequestCommon.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using namespace smi;

namespace {

// Builds and sends the interface, bridge and flow-control requests and turns their replies into
// caller values. A public member checks its arguments, fills one zeroed record, marks the fields
// it carries in presence, then sends it and waits for a reply of the same message type. Interface
// and bridge members share request() for that last step, while flow control has its own pair of
// helpers because its record differs. The reply decoders pick the member to hand out by message
// type, so the type and the shape behind the untyped out pointer must always agree.
constexpr size_t kPortMax = 19;
// As with the port and speed limits, this is one less than the record's array, here char[16],
// which leaves room for the terminator.
constexpr size_t kBridgeMax = 15;
constexpr size_t kSpeedMax = 31;

// NSM codes of the refused ranges.
constexpr int kErrDuplex = -535;
constexpr int kErrLacpMode = -534;
constexpr int kErrLacpKey = -533;
// Returned by the hand-written test in smi_bridge_mac_override_request; the other range codes go
// through checkRange.
constexpr int kErrPriority = -531;
constexpr int kErrBridgeType = -530;
constexpr int kErrTopologyType = -529;
constexpr int kErrFlowDirection = -536;

// Reply of message 14: the area and whether the reply filled it.
struct HwAddrOut {
    uint8_t address[kHwAddrSize];
    bool filled;
};

// Callers treat a null result as "no client" and return kSmiError before they look at any other
// argument except the out pointers.
SmiConnection* nsmConnection(SmiClient* handle)
{
    return smiSlotConnection(handle, kSlotNsm);
}

// A record being built: set fields with their presence bits.
struct IfRecord {
    // Zeroed at the start, so a field that is marked but never assigned is sent as 0. Several
    // requests rely on this.
    SmiIfRecord r{};
    // Returns the object so that calls can be chained. Marking kIfMtu after port() gives presence
    // 1 | 2 = 3. Assigning a member without marking it leaves its presence bit clear, so the two
    // steps belong together.
    IfRecord& mark(uint32_t field)
    {
        r.presence |= 1u << field;
        return *this;
    }
    // Expects a name that has already passed checkText with kPortMax; no length error is reported
    // from here.
    IfRecord& port(const char* name)
    {
        copyText(r.portName, name);
        return mark(kIfPortName);
    }
    IfRecord& bridge(const char* name)
    {
        copyText(r.bridgeName, name);
        return mark(kIfBridgeName);
    }
};

// Checks no arguments and does not test the connection for null, so callers must have done both. A
// negative send result is returned at once, because no reply would follow to wait for. The out
// pointer must match what smi_if_decode_reply writes for this type.
int request(SmiClient* handle, uint16_t type, const IfRecord& record, void* out = nullptr)
{
    SmiConnection* connection = nsmConnection(handle);
    const int sent = smi_if_send(connection, record.r, type);
    if (sent < 0)
        return sent;
    return smi_client_wait_reply(connection, type, out);
}

// The client, then the port name: the order every port request checks in. Result: 0 or the code.
int checkPort(SmiClient* handle, const char* port)
{
    if (!nsmConnection(handle))
        return kSmiError;
    return checkText(port, kPortMax);
}

// The common shape "port only, no out".
int portRequest(SmiClient* handle, const char* port, uint16_t type)
{
    if (int e = checkPort(handle, port))
        return e;
    return request(handle, type, IfRecord{}.port(port));
}

// "port and a 32-bit out checked with the handle".
int portRead(SmiClient* handle, const char* port, uint16_t type, void* out, int zeroField = -1)
{
    // A null out is refused before the port name is looked at, while smi_if_get_autoneg and
    // smi_if_get_mcast check in the opposite order.
    if (!nsmConnection(handle) || !out)
        return kSmiError;
    if (int e = checkText(port, kPortMax))
        return e;
    IfRecord record;
    record.port(port);
    if (zeroField >= 0)
        record.mark(uint32_t(zeroField));
    return request(handle, type, record, out);
}

int bridgeRequest(SmiClient* handle, const char* bridge, uint16_t type)
{
    if (!nsmConnection(handle))
        return kSmiError;
    if (int e = checkText(bridge, kBridgeMax))
        return e;
    return request(handle, type, IfRecord{}.bridge(bridge));
}

// With needOut false a null out is accepted, for requests that return only a result code.
int bridgePortRequest(SmiClient* handle, const char* bridge, const char* port, uint16_t type, void* out,
                      bool needOut)
{
    if (!nsmConnection(handle) || (needOut && !out))
        return kSmiError;
    if (int e = checkText(bridge, kBridgeMax))
        return e;
    if (int e = checkText(port, kPortMax))
        return e;
    return request(handle, type, IfRecord{}.bridge(bridge).port(port), out);
}

// Here type is the bridge type stored in the record and message is the NSM message number. With
// type 8 and topology 5 both out of range, the caller gets -530, because the bridge type is
// checked first.
int bridgeModeRequest(SmiClient* handle, const char* bridge, uint32_t type, uint32_t topology, uint16_t message)
{
    if (!nsmConnection(handle))
        return kSmiError;
    if (int e = checkText(bridge, kBridgeMax))
        return e;
    if (int e = checkRange(type, 1, 7, kErrBridgeType))
        return e;
    if (int e = checkRange(topology, 0, 1, kErrTopologyType))
        return e;
    IfRecord record;
    record.bridge(bridge).mark(kIfBridgeType).mark(kIfBridgeTopologyType);
    record.r.bridgeType = type;
    record.r.bridgeTopologyType = topology;
    return request(handle, message, record);
}

// Copies bytes instead of writing through a cast pointer, so out needs no particular alignment. It
// must have room for 4 bytes.
void copy32(void* out, uint32_t value)
{
    std::memcpy(out, &value, sizeof value);
}

// Setting and unsetting send the same record and differ only in the message type, 475 or 476.
int flowCtrlRequest(SmiClient* handle, const char* port, uint32_t direction, uint16_t type)
{
    SmiConnection* connection = nsmConnection(handle);
    if (!connection)
        return kSmiError;
    if (int e = checkText(port, kPortMax))
        return e;
    if (int e = checkRange(direction, 0, 1, kErrFlowDirection))
        return e;
    SmiFlowCtrlRecord record{};
    copyText(record.portName, port);
    record.direction = direction;
    // Bits 0 and 1, so presence is 3. The direction bit is needed even for direction 0, which
    // would otherwise look like an absent field.
    record.presence = (1u << kFcPortName) | (1u << kFcDirection);
    const int sent = smi_flowctrl_send(connection, record, type);
    if (sent < 0)
        return sent;
    return smi_client_wait_reply(connection, type, nullptr);
}

// Does not check out; both callers make sure that it is valid before the call.
int flowCtrlRead(SmiClient* handle, const char* port, uint16_t type, void* out)
{
    SmiConnection* connection = nsmConnection(handle);
    if (!connection)
        return kSmiError;
    if (int e = checkText(port, kPortMax))
        return e;
    SmiFlowCtrlRecord record{};
    copyText(record.portName, port);
    record.presence = 1u << kFcPortName;
    const int sent = smi_flowctrl_send(connection, record, type);
    if (sent < 0)
        return sent;
    return smi_client_wait_reply(connection, type, out);
}

} // namespace

// Ties the interface encoder to the shared send helper. The record goes out as given, so argument
// checks belong to the caller.
int smi_if_send(SmiConnection* connection, const SmiIfRecord& record, uint16_t type)
{
    return lockedSend<SmiIfRecord, smi_encode_if_msg>(connection, record, type);
}

int smi_flowctrl_send(SmiConnection* connection, const SmiFlowCtrlRecord& record, uint16_t type)
{
    return lockedSend<SmiFlowCtrlRecord, smi_encode_flowctrl_msg>(connection, record, type);
}

// Decodes the received message into a local record, then copies out only the part that belongs to
// the type. The caller's buffer must be large enough for that part, since no size is passed in.
int smi_if_decode_reply(SmiConnection* connection, uint16_t type, void* out)
{
    SmiIfRecord r;
    // Decoding comes before the null test on out, so a malformed reply is reported even to a
    // caller who wants no data.
    const int decoded = decodeReceived<SmiIfRecord, smi_decode_if_msg>(connection, r);
    if (decoded < 0)
        return decoded;
    if (!out)
        return 0;
    switch (type) {
    case 5: copy32(out, r.mtu); break;
    case 7: copy32(out, r.bandwidth); break;
    case 12: copy32(out, r.autoneg); break;
    case 14: {
        auto* hw = static_cast<HwAddrOut*>(out);
        // One non-zero byte is enough to count as an address. With all of them zero, filled is
        // false and smi_if_get_hw_addr returns an error.
        hw->filled = std::any_of(std::begin(r.hwAddr), std::end(r.hwAddr), [](uint8_t b) { return b != 0; });
        std::memcpy(hw->address, r.hwAddr, kHwAddrSize);
        break;
    }
    case 16: copy32(out, r.duplex); break;
    case 18:
    // Both types hand out the whole record, presence included, so out must point to a full
    // SmiIfRecord.
    case 36: std::memcpy(out, &r, sizeof r); break;
    case 20: copy32(out, r.mcast); break;
    case 22: copy32(out, r.change); break;
    case 23: std::memcpy(out, r.statistics, kIfStatisticsSize); break;
    case 26: copy32(out, r.mdix); break;
    case 27: std::memcpy(out, r.trafficClassTable, kIfTrafficClassSize); break;
    // Writes a single byte, matching the uint8_t out of smi_bridge_get_port_info; copy32 here
    // would overrun it.
    case 37: *static_cast<uint8_t*>(out) = r.bridgePortState; break;
    case 41:
    case 43: copy32(out, r.ifField28); break;
    case 46: copy32(out, r.ifField21); break;
    case 47: copy32(out, r.flags); break;
    case 52:
    case 54:
    case 55:
    case 56: copy32(out, r.ifField27); break;
    // Types without reply data, such as 4, end here with out untouched and result 0.
    default: break;
    }
    return 0;
}

// Type 477 fills a whole SmiFlowCtrlRecord and 478 only a 32-bit direction. Other types leave out
// alone and still return 0.
int smi_flowctrl_decode_reply(SmiConnection* connection, uint16_t type, void* out)
{
    SmiFlowCtrlRecord r;
    const int decoded = decodeReceived<SmiFlowCtrlRecord, smi_decode_flowctrl_msg>(connection, r);
    if (decoded < 0)
        return decoded;
    if (!out)
        return 0;
    if (type == 477)
        std::memcpy(out, &r, sizeof r);
    else if (type == 478)
        copy32(out, r.direction);
    return 0;
}

// The value is not range-checked on this side and travels as a full 4-byte field.
int smi_if_set_mtu(SmiClient* handle, const char* port, uint32_t value)
{
    if (int e = checkPort(handle, port))
        return e;
    IfRecord record;
    record.port(port).mark(kIfMtu);
    record.r.mtu = value;
    return request(handle, 4, record);
}

// Marks the mtu field with value 0 in the query, so presence is 3 just as in the set request; the
// message type tells them apart.
int smi_if_get_mtu(SmiClient* handle, const char* port, uint32_t* out) { return portRead(handle, port, 5, out, kIfMtu); }

// The speed travels as text in field 2, whereas smi_if_get_bandwidth reads the numeric field 5.
int smi_if_set_speed(SmiClient* handle, const char* port, const char* speed)
{
    if (int e = checkPort(handle, port))
        return e;
    if (int e = checkText(speed, kSpeedMax))
        return e;
    IfRecord record;
    record.port(port).mark(kIfBandwidthText);
    copyText(record.r.bandwidthText, speed);
    return request(handle, 6, record);
}

int smi_if_get_bandwidth(SmiClient* handle, const char* port, uint32_t* out)
{
    return portRead(handle, port, 7, out, kIfBandwidth);
}

int smi_if_request_8(SmiClient* handle, const char* port) { return portRequest(handle, port, 8); }

// The flags field is marked but stays 0, exactly as in smi_if_set_down. Only the message number, 9
// or 10, says which way the port goes.
int smi_if_set_up(SmiClient* handle, const char* port)
{
    if (int e = checkPort(handle, port))
        return e;
    return request(handle, 9, IfRecord{}.port(port).mark(kIfFlags));
}

int smi_if_set_down(SmiClient* handle, const char* port)
{
    if (int e = checkPort(handle, port))
        return e;
    return request(handle, 10, IfRecord{}.port(port).mark(kIfFlags));
}

int smi_if_set_autoneg(SmiClient* handle, const char* port)
{
    if (int e = checkPort(handle, port))
        return e;
    IfRecord record;
    record.port(port).mark(kIfAutoneg);
    // Written explicitly, unlike the flags and mcast requests, which leave their marked field at
    // 0.
    record.r.autoneg = 1;
    return request(handle, 11, record);
}

int smi_if_get_autoneg(SmiClient* handle, const char* port, uint32_t* out)
{
    // The out pointer is checked after the port name here.
    if (int e = checkPort(handle, port))
        return e;
    // A call with both a bad port name and a null out therefore returns the code of checkText, not
    // the one for the pointer.
    if (!out)
        return kSmiError;
    return request(handle, 12, IfRecord{}.port(port).mark(kIfAutoneg), out);
}

int smi_if_request_13(SmiClient* handle, const char* port) { return portRequest(handle, port, 13); }

// The reply goes to a local area first, so the caller's buffer is written only on full success and
// must hold kHwAddrSize bytes.
int smi_if_get_hw_addr(SmiClient* handle, const char* port, uint8_t* out)
{
    if (!nsmConnection(handle) || !out)
        return kSmiError;
    if (int e = checkText(port, kPortMax))
        return e;
    // Zeroed, so filled starts out false and a reply that writes nothing is not taken for an
    // address.
    HwAddrOut reply{};
    const int result = request(handle, 14, IfRecord{}.port(port), &reply);
    if (result != 0)
        return result;
    if (!reply.filled)
        return kSmiError; // no address came: never hand out zeros as an address
    std::memcpy(out, reply.address, kHwAddrSize);
    return 0;
}

int smi_if_set_duplex(SmiClient* handle, const char* port, uint32_t duplex)
{
    if (int e = checkPort(handle, port))
        return e;
    // Only 0 and 1 can be set, although the dump shows other values as Auto. Passing 2 returns
    // -535.
    if (int e = checkRange(duplex, 0, 1, kErrDuplex))
        return e;
    IfRecord record;
    record.port(port).mark(kIfDuplex);
    record.r.duplex = duplex;
    return request(handle, 15, record);
}

int smi_if_get_duplex(SmiClient* handle, const char* port, uint32_t* out)
{
    return portRead(handle, port, 16, out, kIfDuplex);
}

// Fills the entire record; read a member only after testing its bit in out->presence.
int smi_if_get_brief(SmiClient* handle, const char* port, SmiIfRecord* out) { return portRead(handle, port, 18, out); }

// Shares its record with smi_if_unset_mcast: mcast is marked with value 0 in both, and type 19 or
// 21 decides.
int smi_if_set_mcast(SmiClient* handle, const char* port)
{
    if (int e = checkPort(handle, port))
        return e;
    return request(handle, 19, IfRecord{}.port(port).mark(kIfMcast));
}

int smi_if_get_mcast(SmiClient* handle, const char* port, uint32_t* out)
{
    if (int e = checkPort(handle, port))
        return e;
    if (!out)
        return kSmiError;
    return request(handle, 20, IfRecord{}.port(port).mark(kIfMcast), out);
}

int smi_if_unset_mcast(SmiClient* handle, const char* port)
{
    if (int e = checkPort(handle, port))
        return e;
    return request(handle, 21, IfRecord{}.port(port).mark(kIfMcast));
}

int smi_if_get_change(SmiClient* handle, const char* port, uint32_t* out) { return portRead(handle, port, 22, out); }

// The buffer must hold kIfStatisticsSize bytes. No length is passed, so a shorter one would be
// overrun.
int smi_if_get_statistics(SmiClient* handle, const char* port, uint8_t* out) { return portRead(handle, port, 23, out); }

int smi_if_clear_statistics(SmiClient* handle, const char* port) { return portRequest(handle, port, 24); }

int smi_if_set_mdix(SmiClient* handle, const char* port, uint32_t value)
{
    if (int e = checkPort(handle, port))
        return e;
    IfRecord record;
    record.port(port).mark(kIfMdix);
    // Not range-checked here. The field table gives mdix one wire byte, so only 0 to 255 arrive
    // unchanged.
    record.r.mdix = value;
    return request(handle, 25, record);
}

int smi_if_get_mdix(SmiClient* handle, const char* port, uint32_t* out) { return portRead(handle, port, 26, out); }

// Needs kIfTrafficClassSize bytes at out, again without a length argument.
int smi_if_get_traffic_class_table(SmiClient* handle, const char* port, uint8_t* out)
{
    return portRead(handle, port, 27, out);
}

// Types 28 and 29 share this record of bridge, port, dbNum and forward. The bridge name is checked
// before the port, so its code wins when both are bad. dbNum and forward are sent as given.
int smi_bridge_mac_request(SmiClient* handle, const char* bridge, const char* port, const uint8_t*, uint16_t dbNum,
                           uint8_t forward, uint16_t type)
{
    if (!nsmConnection(handle))
        return kSmiError;
    if (int e = checkText(bridge, kBridgeMax))
        return e;
    if (int e = checkText(port, kPortMax))
        return e;
    IfRecord record;
    record.bridge(bridge).port(port).mark(kIfDbNum).mark(kIfForward);
    record.r.dbNum = dbNum;
    record.r.forward = forward;
    return request(handle, type, record);
}

int smi_bridge_add_mac(SmiClient* handle, const char* bridge, const char* port, const uint8_t* address, uint16_t dbNum,
                       uint8_t forward)
{
    return smi_bridge_mac_request(handle, bridge, port, address, dbNum, forward, 28);
}

int smi_bridge_delete_mac(SmiClient* handle, const char* bridge, const char* port, const uint8_t* address,
                          uint16_t dbNum, uint8_t forward)
{
    return smi_bridge_mac_request(handle, bridge, port, address, dbNum, forward, 29);
}

int smi_bridge_mac_override_request(SmiClient* handle, const char* bridge, const char* port, const uint8_t* address,
                                    uint16_t dbNum, uint32_t entryStats, uint8_t priority, uint16_t type)
{
    // Null names are caught here as kSmiError, ahead of any text check, unlike in
    // smi_bridge_mac_request, which leaves them to checkText.
    if (!nsmConnection(handle) || !bridge || !port || !address)
        return kSmiError;
    if (int e = checkText(bridge, kBridgeMax))
        return e;
    if (int e = checkText(port, kPortMax))
        return e;
    // priority is unsigned, so only the upper bound needs a test. Passing 8 prints the message to
    // standard output and returns -531 with nothing sent.
    if (priority > 7) {
        std::printf("\n\tError: Value [%d] is out of range: 0 - %d>\n", priority, 7);
        return kErrPriority;
    }
    IfRecord record;
    record.bridge(bridge).port(port).mark(kIfDbNum).mark(kIfEntryStats).mark(kIfPriority);
    record.r.dbNum = dbNum;
    record.r.entryStats = entryStats;
    record.r.priority = priority;
    return request(handle, type, record);
}

int smi_bridge_add_mac_priority_override(SmiClient* handle, const char* bridge, const char* port,
                                         const uint8_t* address, uint16_t dbNum, uint32_t entryStats, uint8_t priority)
{
    return smi_bridge_mac_override_request(handle, bridge, port, address, dbNum, entryStats, priority, 30);
}

// Sends the same fields as the add request, with entryStats fixed at 5 and priority at 0. The 0
// passes the range test and is still marked present.
int smi_bridge_delete_mac_priority_override(SmiClient* handle, const char* bridge, const char* port,
                                            const uint8_t* address, uint16_t dbNum)
{
    return smi_bridge_mac_override_request(handle, bridge, port, address, dbNum, 5, 0, 31);
}

int smi_bridge_flush_dynamic(SmiClient* handle, const char* bridge) { return bridgeRequest(handle, bridge, 32); }

int smi_bridge_set_mode(SmiClient* handle, const char* bridge, uint32_t type, uint32_t topologyType)
{
    return bridgeModeRequest(handle, bridge, type, topologyType, 33);
}

// The value is passed on without a range check. The two xstp wrappers use 0 to enable and 1 to
// disable.
int smi_bridge_port_set_state(SmiClient* handle, const char* bridge, const char* port, uint8_t value)
{
    if (!nsmConnection(handle))
        return kSmiError;
    if (int e = checkText(bridge, kBridgeMax))
        return e;
    if (int e = checkText(port, kPortMax))
        return e;
    IfRecord record;
    record.bridge(bridge).port(port).mark(kIfBridgePortState);
    record.r.bridgePortState = value;
    return request(handle, 34, record);
}

int smi_bridge_request_35(SmiClient* handle, const char* bridge, uint32_t type, uint32_t topologyType)
{
    return bridgeModeRequest(handle, bridge, type, topologyType, 35);
}

// Message 36 copies back a whole record, so the reply lands in a local one, and the two values are
// taken from it only when the result is 0. On failure the caller's variables keep their old
// contents.
int smi_bridge_get_protocol(SmiClient* handle, const char* bridge, uint32_t* type, uint32_t* topologyType)
{
    if (!nsmConnection(handle) || !type || !topologyType)
        return kSmiError;
    if (int e = checkText(bridge, kBridgeMax))
        return e;
    SmiIfRecord reply{};
    const int result = request(handle, 36, IfRecord{}.bridge(bridge), &reply);
    if (result == 0) {
        *type = reply.bridgeType;
        *topologyType = reply.bridgeTopologyType;
    }
    return result;
}

int smi_bridge_get_protocol_type(SmiClient* handle, const char* bridge, uint32_t* type)
{
    // A throwaway target, needed because smi_bridge_get_protocol refuses a null topology pointer.
    uint32_t topology = 0;
    return smi_bridge_get_protocol(handle, bridge, type, &topology);
}

int smi_bridge_get_port_info(SmiClient* handle, const char* bridge, const char* port, uint8_t* out)
{
    return bridgePortRequest(handle, bridge, port, 37, out, true);
}

int smi_bridge_request_38(SmiClient* handle, const char* bridge) { return bridgeRequest(handle, bridge, 38); }

// No data is expected back, so out is null and needOut is false.
int smi_bridge_port_request_39(SmiClient* handle, const char* bridge, const char* port)
{
    return bridgePortRequest(handle, bridge, port, 39, nullptr, false);
}

int smi_if_get_flags(SmiClient* handle, const char* port, uint32_t* out) { return portRead(handle, port, 47, out); }

int smi_if_set_lacp(SmiClient* handle, const char* port, uint32_t mode, uint32_t key)
{
    if (int e = checkPort(handle, port))
        return e;
    // The mode is checked before the key: mode 2 with key 0 returns -534, and mode 1 with key 0
    // returns -533, as keys start at 1.
    if (int e = checkRange(mode, 0, 1, kErrLacpMode))
        return e;
    if (int e = checkRange(key, 1, 65535, kErrLacpKey))
        return e;
    IfRecord record;
    record.port(port).mark(kIfAggregatedMode).mark(kIfLacpKey);
    record.r.aggregatedMode = mode;
    record.r.lacpKey = key;
    return request(handle, 48, record);
}

int smi_if_request_49(SmiClient* handle, const char* port) { return portRequest(handle, port, 49); }

int smi_if_request_50(SmiClient* handle)
{
    if (!nsmConnection(handle))
        return kSmiError;
    // The port name is a fixed literal well within kPortMax, so only the connection needs
    // checking.
    return request(handle, 50, IfRecord{}.port("fe1"));
}

// Topology 0 always passes its range check, so the bridge name and the type limits of 1 to 7 are
// what can still refuse the call.
int smi_xstp_mode_change(SmiClient* handle, const char* bridge, uint32_t type)
{
    return smi_bridge_set_mode(handle, bridge, type, 0);
}

// The state value is inverted from what one might expect: 0 enables the port and 1 disables it.
int smi_xstp_enable_bridge_port(SmiClient* handle, const char* bridge, const char* port)
{
    return smi_bridge_port_set_state(handle, bridge, port, 0);
}

int smi_xstp_disable_bridge_port(SmiClient* handle, const char* bridge, const char* port)
{
    return smi_bridge_port_set_state(handle, bridge, port, 1);
}

int smi_if_set_flow_control(SmiClient* handle, const char* port, uint32_t direction)
{
    return flowCtrlRequest(handle, port, direction, 475);
}

int smi_if_unset_flow_control(SmiClient* handle, const char* port, uint32_t direction)
{
    return flowCtrlRequest(handle, port, direction, 476);
}

int smi_if_get_flow_control_stats(SmiClient* handle, const char* port, uint32_t* direction, uint32_t* rxPause,
                                  uint32_t* txPause)
{
    // These pointers are tested before the connection and the port name. All three are required,
    // even by a caller interested in only one value.
    if (!direction || !rxPause || !txPause)
        return kSmiError;
    // Type 477 writes a full record, so it needs this local target; the three outputs are assigned
    // only on result 0.
    SmiFlowCtrlRecord reply{};
    const int result = flowCtrlRead(handle, port, 477, &reply);
    if (result == 0) {
        *direction = reply.direction;
        *rxPause = reply.rxPause;
        *txPause = reply.txPause;
    }
    return result;
}

int smi_if_get_flow_control(SmiClient* handle, const char* port, uint32_t* direction)
{
    if (!direction)
        return kSmiError;
    // The caller's pointer goes straight through as the reply target, which works because type 478
    // writes exactly one 32-bit value.
    return flowCtrlRead(handle, port, 478, direction);
}
