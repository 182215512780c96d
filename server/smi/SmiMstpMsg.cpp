// Field tables of the MSTP record's two sets, its dump and the detail-block accessors.
#include "SmiMstpMsg.h"

#include <tvSwitch/ByteCursor.h>

#include <cstddef>
#include <cstring>

using namespace smi;

namespace {

// A scalar: four value bytes (two for vid) under the stated length of its member's width.
#define MSTP_NUM(n, kind, member, wire, stated) \
    TlvField{n, FieldKind::kind, uint16_t(offsetof(SmiMstpRecord, member)), uint16_t(sizeof(SmiMstpRecord::member)), \
             wire, Advance::Width, false, stated, false, 1, #member}
// Texts and blocks: whole member out, the stated length back.
#define MSTP_BYTES(n, kind, member) \
    TlvField{n, FieldKind::kind, uint16_t(offsetof(SmiMstpRecord, member)), uint16_t(sizeof(SmiMstpRecord::member)), \
             uint16_t(sizeof(SmiMstpRecord::member)), Advance::Stated, false, 0, false, 1, #member}

// Describes the MSTP record as two sets of numbered fields, each set with its own presence word,
// for the shared TLV engine. Encode, decode and parse pass the record on with the combined layout,
// and the dump consults the same presence words to choose what it logs. The detail blocks travel
// as plain bytes; the accessors at the end pick single values out of them at fixed offsets. They
// take a bare pointer without a length, so the caller must supply a block that reaches far enough.
constexpr TlvField kSet1[] = {
    MSTP_BYTES(0, Text, portName),
    MSTP_BYTES(1, Text, bridgeName),
    MSTP_NUM(2, Uint, vid, 2, 6),
    MSTP_NUM(3, Uint, ageingTime, 4, 8),
    MSTP_NUM(4, Uint, instance, 4, 8),
    MSTP_NUM(5, Uint, helloTime, 4, 8),
    MSTP_NUM(6, Uint, maxAge, 4, 8),
    MSTP_NUM(7, Uint, portEdge, 4, 8),
    MSTP_NUM(8, Uint, forceVersion, 4, 8),
    MSTP_NUM(9, Uint, bridgePriority, 4, 8),
    MSTP_NUM(10, Uint, instancePriority, 4, 8),
    MSTP_NUM(11, Uint, forwardDelay, 4, 8),
    MSTP_NUM(12, Uint, instancePortPathCost, 4, 8),
    MSTP_NUM(13, Uint, instancePortRestrictedRole, 4, 8),
    MSTP_NUM(14, Uint, instancePortRestrictedTcn, 4, 8),
    MSTP_NUM(15, Uint, portP2p, 4, 8),
    MSTP_NUM(16, Uint, portPathCost, 4, 8),
    MSTP_NUM(17, Uint, portHelloTime, 4, 8),
    MSTP_NUM(18, Uint, portPriority, 4, 6),
    MSTP_NUM(19, Int, portRestrictedRole, 4, 6),
    MSTP_NUM(20, Int, portRestrictedTcn, 4, 6),
    MSTP_NUM(21, Uint, portRootGuard, 4, 8),
    MSTP_NUM(22, Uint, portBpduFilter, 4, 5),
    MSTP_NUM(23, Uint, disableValue, 4, 8),
    MSTP_NUM(24, Uint, portBpduGuard, 4, 5),
    MSTP_NUM(25, Uint, transmitHoldCount, 4, 5),
    MSTP_NUM(26, Uint, bridgeBpduGuard, 4, 8),
    MSTP_NUM(27, Uint, errdisableTimeout, 4, 8),
    MSTP_NUM(28, Uint, errdisableInterval, 4, 8),
    MSTP_NUM(29, Int, instancePortPriority, 4, 6),
    MSTP_NUM(30, Uint, revisionNumber, 4, 6),
};

// Set-2 number 8 (macAddress) has no row: never written, skipped when met.
constexpr TlvField kSet2[] = {
    MSTP_NUM(0, Uint, maxHops, 4, 8),
    MSTP_NUM(1, Uint, portAutoEdge, 4, 8),
    MSTP_BYTES(2, Text, regionName),
    MSTP_BYTES(3, Block, bridgeDetails),
    MSTP_BYTES(4, Block, portDetails),
    MSTP_BYTES(5, Block, instanceDetails),
    MSTP_BYTES(6, Block, portInstanceDetails),
    MSTP_BYTES(7, Block, mstConfig),
    MSTP_NUM(9, Uint, bridgeBpduFilter, 4, 8),
    MSTP_NUM(10, Uint, bridgeStatus, 4, 8),
    MSTP_BYTES(11, Block, instanceBitmap),
    MSTP_NUM(12, Uint, value32, 4, 8),
};
#undef MSTP_NUM
#undef MSTP_BYTES

// Both sets count from 0, so a number alone is ambiguous: 0 is portName in the first and maxHops
// in the second. The offset of presence2 tells the engine where the second set keeps its bits.
const TlvLayout kLayout{kSet1, kSet2, Marker::SecondSet, uint16_t(offsetof(SmiMstpRecord, presence2))};

bool present(uint32_t presence, uint32_t field)
{
    // The field number is the bit position and must be below 32. The caller has to pass the word
    // of the field's own set, since a number from the wrong set tests an unrelated bit without any
    // error.
    return presence & (1u << field);
}

uint32_t le32(const uint8_t* block, size_t offset)
{
    // The byte order is fixed, so the result does not depend on the host. Nothing checks the
    // offset: a read at 120 touches bytes 120 to 123.
    return tvswitch::loadUint(block + offset, 4, tvswitch::ByteOrder::Little);
}

MstpBridgeId bridgeIdAt(const uint8_t* block, size_t offset)
{
    MstpBridgeId id;
    // The id is copied byte for byte with no change of order, unlike the numbers read by le32.
    // memcpy also needs no alignment, which offsets such as 87 and 95 do not offer.
    std::memcpy(id.bytes, block + offset, sizeof id.bytes);
    return id;
}

} // namespace

namespace smi {
const TlvLayout& mstpLayout()
{
    return kLayout;
}
} // namespace smi

int smi_encode_mstp_msg(uint8_t*& cursor, size_t& room, const SmiMstpRecord& record)
{
    return tlvEncode(cursor, room, &record, kLayout);
}

int smi_decode_mstp_msg(const uint8_t*& cursor, size_t& remaining, SmiMstpRecord& record)
{
    // Scalars advance by their fixed wire width and texts and blocks by their stated length.
    // portPriority, for example, occupies four value bytes although its row states 6, so the
    // stated length must not be used to step over a scalar.
    return tlvDecode(cursor, remaining, &record, sizeof record, kLayout);
}

int smi_parse_mstp_msg(const uint8_t* cursor, size_t remaining, void* user1, void* user2, SmiRecordCallback callback)
{
    return parseRecord<SmiMstpRecord, smi_decode_mstp_msg>(cursor, remaining, user1, user2, callback);
}

// Logs the fields whose presence bit is set, in an order of its own rather than by number.
// disableValue, the detail blocks, mstConfig, bridgeStatus, instanceBitmap and value32 have no
// output here, so their presence does not show in the log.
void smi_dump_mstp_msg(SmiLog* log, const SmiMstpRecord& r)
{
    const uint32_t p = r.presence, p2 = r.presence2;
    // Serves the first set only, because it tests p; fields of the second set are tested against
    // p2 one by one below. The format must hold exactly one %d, to match the int that is passed.
    auto number = [&](uint32_t field, const char* format, int value) {
        if (present(p, field))
            smiLogf(log, format, value);
    };
    smiLogf(log, "MSTP");
    // The precision limits the output to the member, as a name may fill it without a NUL. The cast
    // is needed because %.* takes an int.
    if (present(p, kMstpBridgeName)) smiLogf(log, " Name: %.*s", int(strnlen(r.bridgeName, sizeof r.bridgeName)), r.bridgeName);
    if (present(p, kMstpPortName)) smiLogf(log, " Name: %.*s", int(strnlen(r.portName, sizeof r.portName)), r.portName);
    // The cast matches %d for the wide unsigned members; a value from 0x80000000 up is therefore
    // logged as negative. Narrower members such as vid convert to int without one.
    number(kMstpInstance, " Instance: %d", int(r.instance));
    number(kMstpMaxAge, " Max Age: %d", int(r.maxAge));
    number(kMstpVid, " VID: %d", r.vid);
    number(kMstpAgeingTime, " Age: %d", int(r.ageingTime));
    number(kMstpHelloTime, " Hellotime: %d", int(r.helloTime));
    number(kMstpPortEdge, " Portedge: %d", int(r.portEdge));
    number(kMstpForceVersion, " Version: %d", int(r.forceVersion));
    number(kMstpBridgePriority, " Port Priority: %d", int(r.bridgePriority));
    number(kMstpInstancePriority, " MSTI Priority: %d", int(r.instancePriority));
    number(kMstpForwardDelay, " Forward Delay: %d", int(r.forwardDelay));
    number(kMstpInstancePortPathCost, " Path Cost: %d", int(r.instancePortPathCost));
    number(kMstpInstancePortRestrictedRole, " Restricted Role: %d", int(r.instancePortRestrictedRole));
    number(kMstpInstancePortRestrictedTcn, " Restricted TCN: %d", int(r.instancePortRestrictedTcn));
    number(kMstpPortPathCost, " Port Pathcost: %d", int(r.portPathCost));
    number(kMstpPortHelloTime, " Port Hellotime: %d", int(r.portHelloTime));
    number(kMstpPortP2p, " Port P2P: %d", int(r.portP2p));
    number(kMstpPortPriority, " Port Priority: %d", r.portPriority);
    number(kMstpPortRestrictedRole, " Port restricted Role: %d", r.portRestrictedRole);
    number(kMstpPortRestrictedTcn, " Port restricted TCN: %d", r.portRestrictedTcn);
    number(kMstpPortRootGuard, " Port rootguard: %d", int(r.portRootGuard));
    number(kMstpPortBpduFilter, " Portfast BPDU: %d", r.portBpduFilter);
    number(kMstpPortBpduGuard, " BPDU guard: %d", r.portBpduGuard);
    number(kMstpTransmitHoldCount, " TX holdcount: %d", r.transmitHoldCount);
    number(kMstpBridgeBpduGuard, " Bridgeguard Enable: %d", int(r.bridgeBpduGuard));
    number(kMstpErrdisableTimeout, " Timeout Enable: %d", int(r.errdisableTimeout));
    number(kMstpErrdisableInterval, " Timeout Interval: %d", int(r.errdisableInterval));
    number(kMstpInstancePortPriority, " Bridge port priority: %d", r.instancePortPriority);
    number(kMstpRevisionNumber, " Revision Number: %d", r.revisionNumber);
    // From here on the bits come from presence2.
    if (present(p2, kMstpMaxHops)) smiLogf(log, " Max hops: %d", int(r.maxHops));
    if (present(p2, kMstpPortAutoEdge)) smiLogf(log, " Auto edge: %d", int(r.portAutoEdge));
    if (present(p2, kMstpRegionName))
        smiLogf(log, " Region name: %.*s", int(strnlen(r.regionName, sizeof r.regionName)), r.regionName);
    if (present(p2, kMstpMacAddress))
        smiLogf(log, " Mac address: %.*s", int(strnlen(r.macAddress, sizeof r.macAddress)), r.macAddress);
    if (present(p2, kMstpBridgeBpduFilter)) smiLogf(log, " Bpdu filter: %d", int(r.bridgeBpduFilter));
}

// Works on the bridgeDetails block, as do the next three accessors. The furthest of them reads
// bytes 132 to 135, so the block must have at least 136 bytes.
MstpBridgeId smiMstpBridgeDetailsId(const uint8_t* block) { return bridgeIdAt(block, 87); }
MstpBridgeId smiMstpBridgeDetailsSecondId(const uint8_t* block) { return bridgeIdAt(block, 95); }
uint32_t smiMstpBridgeDetailsValue120(const uint8_t* block) { return le32(block, 120); }
uint32_t smiMstpBridgeDetailsRootPort(const uint8_t* block) { return le32(block, 132); }
// From here on the accessors expect the portDetails block, whose offsets have nothing to do with
// those of the bridge block; both are plain byte pointers, so the compiler cannot catch a mix-up.
uint32_t smiMstpPortDetailsRole(const uint8_t* block) { return le32(block, 48); }
uint32_t smiMstpPortDetailsValue56(const uint8_t* block) { return le32(block, 56); }
uint32_t smiMstpPortDetailsValue64(const uint8_t* block) { return le32(block, 64); }

int16_t smiMstpPortDetailsValue72(const uint8_t* block)
{
    // The two bytes at 72 and 73 are read as a signed number: 0xFFFF gives -1. This is the
    // furthest read in the port block, which therefore needs at least 74 bytes.
    return int16_t(tvswitch::loadUint(block + 72, 2, tvswitch::ByteOrder::Little));
}
