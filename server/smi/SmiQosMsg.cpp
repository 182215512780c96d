// Field tables of the QoS record's two sets and its dump.
#include "SmiQosMsg.h"

#include <cstddef>
#include <cstring>

using namespace smi;

namespace {

// Scalars take their own wire width, whatever the stated length says.
#define QOS_NUM(n, member, wire) \
    TlvField{n, FieldKind::Uint, uint16_t(offsetof(SmiQosRecord, member)), uint16_t(sizeof(SmiQosRecord::member)), \
             wire, Advance::Width, false, 0, false, 1, #member}
// Texts and blocks: the whole member out, the stated length back (a block at most its size).
#define QOS_BYTES(n, kind, member) \
    TlvField{n, FieldKind::kind, uint16_t(offsetof(SmiQosRecord, member)), uint16_t(sizeof(SmiQosRecord::member)), \
             uint16_t(sizeof(SmiQosRecord::member)), Advance::Stated, false, 0, false, 1, #member}

// Each row ties a field number to a record member by offset and size. QOS_NUM states the wire
// width separately, so vid takes 2 bytes on the wire whatever its member's size; QOS_BYTES uses
// the member's size for both, so resizing such an array in SmiQosRecord also changes the message.
// Offsets and sizes are cast to 16 bits, so the record must stay below 64 KiB.
constexpr TlvField kSet1[] = {
    QOS_NUM(0, state, 1),
    QOS_BYTES(1, Text, policyMap),
    QOS_BYTES(2, Block, policyMapBlock),
    QOS_BYTES(3, Text, classMap),
    QOS_BYTES(4, Block, classMapBlock),
    QOS_NUM(5, trafficType, 4),
    QOS_NUM(6, matchMode, 1),
    QOS_NUM(7, rateUnit, 1),
    QOS_NUM(8, rateValue, 4),
    QOS_NUM(9, exceedAction, 1),
    QOS_NUM(10, fcMode, 1),
    QOS_NUM(11, commitBurst, 4),
    QOS_NUM(12, excessBurst, 4),
    QOS_NUM(13, portMode, 1),
    QOS_BYTES(14, Text, portName),
    QOS_NUM(15, userPrio, 4),
    QOS_NUM(16, vlanPrio, 1),
    QOS_NUM(17, regenPrio, 4),
    QOS_NUM(18, cos, 1),
    QOS_NUM(19, queue, 1),
    QOS_NUM(20, forceTrustCos, 1),
    QOS_NUM(21, frameType, 1),
    QOS_NUM(22, vid, 2),
    QOS_NUM(23, vlanPortMode, 1),
    QOS_NUM(24, weight, 1),
    QOS_NUM(25, direction, 1),
    QOS_BYTES(26, Block, policyNames),
    QOS_NUM(27, dscp, 1),
    QOS_NUM(28, trust, 1),
    QOS_NUM(29, flag, 4),
    QOS_BYTES(30, Text, bridgeName),
};

// Numbers restart at 0, so a number means something only together with its set: 0 is state in the
// first set and weights here.
constexpr TlvField kSet2[] = {
    QOS_BYTES(0, Block, weights),
    QOS_BYTES(1, Block, cosQueueMap),
    QOS_BYTES(2, Block, dscpQueueMap),
    QOS_NUM(3, index, 4),
    QOS_NUM(4, daMode, 1),
};
#undef QOS_NUM
#undef QOS_BYTES

// Joins both sets into one description used for encoding and decoding alike, so the two directions
// cannot drift apart. The second set has its own presence word, located by the offset of
// presence2.
const TlvLayout kLayout{kSet1, kSet2, Marker::SecondSet, uint16_t(offsetof(SmiQosRecord, presence2))};

bool present(uint32_t presence, uint32_t field)
{
    // Field 22, for example, tests bit 0x400000. The field must be below 32, since a larger shift
    // is undefined.
    return presence & (1u << field);
}

template <size_t N>
int textLength(const char (&text)[N])
{
    // The array size is deduced from the argument and bounds the search, so a text that fills its
    // member without an ending zero gives N instead of reading on.
    return int(strnlen(text, N));
}

} // namespace

namespace smi {
// Gives other files access to the layout, which is private to this one. The reference stays valid
// for the whole run, as it names a static constant.
const TlvLayout& qosLayout()
{
    return kLayout;
}
} // namespace smi

// Cursor and room are passed on by reference, so the caller's own variables follow what tlvEncode
// does with them. Its result is returned unchanged.
int smi_encode_qos_msg(uint8_t*& cursor, size_t& room, const SmiQosRecord& record)
{
    return tlvEncode(cursor, room, &record, kLayout);
}

// The record goes to tlvDecode as an untyped pointer, so its full size is passed along.
int smi_decode_qos_msg(const uint8_t*& cursor, size_t& remaining, SmiQosRecord& record)
{
    return tlvDecode(cursor, remaining, &record, sizeof record, kLayout);
}

// Takes cursor and remaining by value, so unlike after smi_decode_qos_msg the caller's own
// variables do not move. The decoder is a template argument of parseRecord, which also receives
// the callback and both user pointers.
int smi_parse_qos_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2, SmiRecordCallback callback)
{
    return parseRecord<SmiQosRecord, smi_decode_qos_msg>(cursor, remaining, user1, user2, callback);
}

// Logs a line per present field, testing bits of the first presence word only. A record that holds
// nothing but fields of the second set therefore logs just the heading.
void smi_dump_qos_msg(SmiLog* log, const SmiQosRecord& r)
{
    const uint32_t p = r.presence;
    // Values are widened to 32 bits and then printed as signed int to suit %d, so a rate value of
    // 3000000000 appears as -1294967296.
    auto number = [&](uint32_t field, const char* format, uint32_t value) {
        if (present(p, field))
            smiLogf(log, format, int(value));
    };
    smiLogf(log, "QOS");
    // The precision limits the print to the member, so the text needs no ending zero. The later
    // text lines work the same way.
    if (present(p, kQosPortName)) smiLogf(log, " Interface Name: %.*s", textLength(r.portName), r.portName);
    number(kQosState, " Global status: %d", r.state);
    if (present(p, kQosPolicyMap)) smiLogf(log, " policy map name: %.*s", textLength(r.policyMap), r.policyMap);
    if (present(p, kQosClassMap)) smiLogf(log, " class name: %.*s", textLength(r.classMap), r.classMap);
    number(kQosTrafficType, " traffic type: %d", r.trafficType);
    number(kQosMatchMode, " Match mode: %d", r.matchMode);
    number(kQosRateUnit, " Rate unit: %d", r.rateUnit);
    number(kQosRateValue, " Rate value: %d", r.rateValue);
    number(kQosExceedAction, " Exceed action: %d", r.exceedAction);
    number(kQosFcMode, " Fc mode: %d", r.fcMode);
    number(kQosCommitBurst, " commit burst size: %d", r.commitBurst);
    number(kQosExcessBurst, " excess burst size: %d", r.excessBurst);
    number(kQosPortMode, " port sched mode: %d", r.portMode);
    number(kQosUserPrio, " user priority: %d", r.userPrio);
    number(kQosVlanPrio, " vlan priority: %d", r.vlanPrio);
    number(kQosRegenPrio, " regen user priority: %d", r.regenPrio);
    number(kQosCos, " cos: %d", r.cos);
    number(kQosQueue, " queue id: %d", r.queue);
    number(kQosFrameType, " frame type: %d", r.frameType);
    number(kQosVid, " vid: %d", r.vid);
    number(kQosVlanPortMode, " vlan port: %d", r.vlanPortMode);
    number(kQosWeight, " queue weight: %d", r.weight);
    number(kQosDirection, " direction: %d", r.direction);
    if (present(p, kQosPolicyNames)) {
        // policyNames is a byte block, not a char array, so textLength does not fit and the bound
        // is given by hand. Printing stops at the first zero byte, and whatever follows it in the
        // block is not shown.
        const auto* names = reinterpret_cast<const char*>(r.policyNames);
        smiLogf(log, " policy name: %.*s", int(strnlen(names, sizeof r.policyNames)), names);
    }
    number(kQosDscp, " dscp: %d", r.dscp);
    number(kQosTrust, " trust state: %d", r.trust);
    number(kQosFlag, " flag: %d", r.flag);
}
