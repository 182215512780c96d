// Field tables and dumps of the interface/bridge and flow-control records.
#include "SmiIfMsg.h"

#include <cstddef>

using namespace smi;

namespace {

// Maps the interface/bridge and flow-control records onto TLV fields through two constant tables
// and hands those tables to the shared engine. A row ties a field number to a record member by
// offset, size, wire width and kind, so the encoder and decoder of a family read the same table
// and stay in step. The parse functions wrap the decoder in parseRecord together with the caller's
// callback. The dumps bypass the tables and read the record directly, printing a member only when
// its presence bit is set.
#define IF_ROW(n, kind, member, wire, advance, ...) \
    TlvField{n, FieldKind::kind, uint16_t(offsetof(SmiIfRecord, member)), uint16_t(sizeof(SmiIfRecord::member)), \
             wire, Advance::advance, __VA_ARGS__}

// A row's number must equal its SmiIfField value, because the request code and the dumps address
// presence bits through that enum. Where the wire width is smaller than the member, only the low
// part travels: mdix is a uint32_t with 1 wire byte, so 0x102 would go out as 0x02. Row 26 alone
// passes the extra true, for the field that the header marks decode only.
constexpr TlvField kIfFields[] = {
    IF_ROW(0, Text, portName, 20, Stated),
    IF_ROW(1, Uint, mtu, 4, Width),
    IF_ROW(2, Text, bandwidthText, 32, Stated),
    IF_ROW(3, Uint, flags, 4, Width),
    IF_ROW(4, Uint, autoneg, 4, Width),
    IF_ROW(5, Uint, bandwidth, 4, Width),
    IF_ROW(6, Uint, duplex, 4, Width),
    IF_ROW(7, Uint, mcast, 4, Width),
    IF_ROW(8, Uint, protocolState, 4, Width),
    IF_ROW(9, Uint, change, 1, Width),
    IF_ROW(10, Block, statistics, 168, Stated),
    IF_ROW(11, Uint, mdix, 1, Width),
    IF_ROW(12, Text, bridgeName, 16, Stated),
    IF_ROW(13, Uint, dbNum, 2, Width),
    IF_ROW(14, Uint, forward, 1, Width),
    IF_ROW(15, Block, trafficClassTable, 56, Stated),
    IF_ROW(16, Uint, ifField16, 1, Width),
    IF_ROW(17, Uint, bridgeTopologyType, 1, Width),
    IF_ROW(18, Uint, bridgeType, 1, Width),
    IF_ROW(19, Uint, ifField19, 1, Width),
    IF_ROW(20, Uint, ifField20, 1, Width),
    IF_ROW(21, Uint, ifField21, 1, Width),
    IF_ROW(22, Uint, bridgePortState, 1, Width),
    IF_ROW(23, Uint, aggregatedMode, 4, Width),
    IF_ROW(24, Uint, lacpKey, 4, Width),
    IF_ROW(25, Uint, ifField25, 1, Width),
    IF_ROW(26, Uint, ifField26, 1, Width, true),
    IF_ROW(27, Uint, ifField27, 1, Width),
    IF_ROW(28, Uint, ifField28, 1, Width),
    IF_ROW(29, Uint, entryStats, 1, Width),
    IF_ROW(30, Uint, priority, 1, Width),
};
#undef IF_ROW

#define FC_ROW(n, kind, member, wire, advance) \
    TlvField{n, FieldKind::kind, uint16_t(offsetof(SmiFlowCtrlRecord, member)), \
             uint16_t(sizeof(SmiFlowCtrlRecord::member)), wire, Advance::advance}

// Number 2 is skipped, so from rxPause on the row index and the field number differ: rxPause is at
// index 2 but owns bit 3. A record with all four fields set has presence 1 + 2 + 8 + 16 = 27.
constexpr TlvField kFlowCtrlFields[] = {
    FC_ROW(0, Text, portName, 20, Stated),
    FC_ROW(1, Uint, direction, 4, Width),
    FC_ROW(3, Uint, rxPause, 4, Width),
    FC_ROW(4, Uint, txPause, 4, Width),
};
#undef FC_ROW

// The field must be below 32, since a wider shift of a 32-bit value is undefined. The highest
// number in use is 30, kIfPriority.
bool present(uint32_t presence, uint32_t field)
{
    return presence & (1u << field);
}

} // namespace

int smi_encode_if_msg(uint8_t*& cursor, size_t& room, const SmiIfRecord& record)
{
    return tlvEncode(cursor, room, &record, kIfFields);
}

int smi_decode_if_msg(const uint8_t*& cursor, size_t& remaining, SmiIfRecord& record)
{
    return tlvDecode(cursor, remaining, &record, sizeof record, kIfFields);
}

// Takes the cursor and the length by value, so the caller's position does not move, unlike with
// smi_decode_if_msg.
int smi_parse_if_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2, SmiRecordCallback callback)
{
    return parseRecord<SmiIfRecord, smi_decode_if_msg>(cursor, remaining, user1, user2, callback);
}

int smi_encode_flowctrl_msg(uint8_t*& cursor, size_t& room, const SmiFlowCtrlRecord& record)
{
    return tlvEncode(cursor, room, &record, kFlowCtrlFields);
}

int smi_decode_flowctrl_msg(const uint8_t*& cursor, size_t& remaining, SmiFlowCtrlRecord& record)
{
    return tlvDecode(cursor, remaining, &record, sizeof record, kFlowCtrlFields);
}

int smi_parse_flowctrl_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2,
                           SmiRecordCallback callback)
{
    return parseRecord<SmiFlowCtrlRecord, smi_decode_flowctrl_msg>(cursor, remaining, user1, user2, callback);
}

// The text members are printed with %s, so a record filled by hand must have them terminated.
void smi_dump_if_msg(SmiLog* log, const SmiIfRecord& r)
{
    const uint32_t p = r.presence;
    smiLogf(log, "Interface message dump:");
    if (present(p, kIfPortName)) smiLogf(log, " Name: %s", r.portName);
    if (present(p, kIfMtu)) smiLogf(log, " Mtu: %d", int(r.mtu));
    // This is the text of field 2. The numeric bandwidth, field 5, has no line in the dump.
    if (present(p, kIfBandwidthText)) smiLogf(log, " Bandwidth: %s", r.bandwidthText);
    if (present(p, kIfFlags)) smiLogf(log, " Flag : %s", r.flags ? "Up" : "Down");
    if (present(p, kIfAutoneg)) smiLogf(log, " Autoneg : %s", r.autoneg ? "On" : "Off");
    if (present(p, kIfDbNum)) smiLogf(log, " DbNum %d\n", r.dbNum);
    // Any value other than 0 and 1 prints as Auto, so 2 and 200 look the same in the log.
    if (present(p, kIfDuplex)) smiLogf(log, " Duplex : %s", r.duplex == 0 ? "Half" : r.duplex == 1 ? "Full" : "Auto");
    if (present(p, kIfMcast)) smiLogf(log, " Multicast : %s", r.mcast ? "On" : "Off");
    if (present(p, kIfProtocolState)) smiLogf(log, " Protocol : %s", r.protocolState ? "Up" : "Down");
    if (present(p, kIfMdix)) smiLogf(log, " MDIX setting : %d", int(r.mdix));
    if (present(p, kIfForward)) smiLogf(log, " forward: %d", r.forward);
    if (present(p, kIfAggregatedMode)) smiLogf(log, " Aggregated Mode : %d", int(r.aggregatedMode));
    if (present(p, kIfLacpKey)) smiLogf(log, " Aggregated Interface Lacp Key %d", int(r.lacpKey));
    if (present(p, kIfEntryStats)) smiLogf(log, " entry stats : %d", int(r.entryStats));
    if (present(p, kIfPriority)) smiLogf(log, " priority : %d", r.priority);
}

void smi_dump_flowctrl_msg(SmiLog* log, const SmiFlowCtrlRecord& r)
{
    const uint32_t p = r.presence;
    smiLogf(log, "FC");
    if (present(p, kFcPortName)) smiLogf(log, " Interface Name: %s", r.portName);
    if (present(p, kFcDirection)) smiLogf(log, " direction: %d", int(r.direction));
    if (present(p, kFcRxPause)) smiLogf(log, " recieve pause: %d", int(r.rxPause));
    if (present(p, kFcTxPause)) smiLogf(log, " transmit pause: %d", int(r.txPause));
}
