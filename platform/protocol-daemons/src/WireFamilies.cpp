// The field tables of every family the stand-ins read and write, one row per field.
#include "WireRecord.h"

namespace standin {
namespace {

constexpr FieldRow num(uint16_t type, uint16_t width) { return {type, uint16_t(width + 4), width}; }
constexpr FieldRow txt(uint16_t type, uint16_t size) { return {type, uint16_t(size + 4), size, FieldKind::Text}; }
constexpr FieldRow blk(uint16_t type, uint16_t size) { return {type, uint16_t(size + 4), size, FieldKind::Block}; }
// A scalar announced with its record width but sent in four value bytes.
constexpr FieldRow wide(uint16_t type, uint16_t width) { return {type, uint16_t(width + 4), 4}; }
constexpr FieldRow lst(uint16_t type, uint16_t header, uint16_t entry)
{
    return {type, 0, header, FieldKind::List, entry};
}
// A list whose header is u32 words: continuation count first, the entry count at countAt.
constexpr FieldRow lst32(uint16_t type, uint16_t header, uint16_t entry, uint8_t countAt)
{
    return {type, 0, header, FieldKind::List, entry, countAt, 4};
}
constexpr FieldRow wholeTxt(uint16_t type, uint16_t size)
{
    return {type, uint16_t(size + 4), size, FieldKind::Text, 0, 0, 2, true};
}

constexpr FieldRow kInterface[] = {
    txt(0, 20), num(1, 4),  txt(2, 32), num(3, 4),  num(4, 4),   num(5, 4),  num(6, 4),  num(7, 4),
    num(8, 4),  num(9, 1),  blk(10, 168), num(11, 1), txt(12, 16), num(13, 2), num(14, 1), blk(15, 56),
    num(16, 1), num(17, 1), num(18, 1), num(19, 1), num(20, 1),  num(21, 1), num(22, 1), num(23, 4),
    num(24, 4), num(25, 1), num(26, 1), num(27, 1), num(28, 1),  num(29, 1), num(30, 1),
};

constexpr FieldRow kFlowCtrl[] = {txt(0, 20), num(1, 4), num(3, 4), num(4, 4)};

// The integers inside blocks 6..11 travel in the sender's order; only 0..2 are converted.
constexpr FieldRow kAlarm[] = {
    num(0, 4), num(1, 4), num(2, 4), txt(3, 512), blk(4, 64), blk(5, 28),
    blk(6, 22), blk(7, 72), blk(8, 21), blk(9, 1048), blk(10, 32), blk(11, 28),
};

// Every scalar but TLV 2 travels in four value bytes under its record width.
constexpr FieldRow kMstp1[] = {
    txt(0, 20),  txt(1, 16),  num(2, 2),   wide(3, 4),  wide(4, 4),  wide(5, 4),  wide(6, 4),  wide(7, 4),
    wide(8, 4),  wide(9, 4),  wide(10, 4), wide(11, 4), wide(12, 4), wide(13, 4), wide(14, 4), wide(15, 4),
    wide(16, 4), wide(17, 4), wide(18, 2), wide(19, 2), wide(20, 2), wide(21, 4), wide(22, 1), wide(23, 4),
    wide(24, 1), wide(25, 1), wide(26, 4), wide(27, 4), wide(28, 4), wide(29, 2), wide(30, 2),
};
// Set 2 after the marker; TLV 8 (a MAC address text) is not carried and has no row.
constexpr FieldRow kMstp2[] = {
    wide(0, 4),  wide(1, 4),   txt(2, 32),  blk(3, 720), blk(4, 148), blk(5, 1076),
    blk(6, 120), blk(7, 52),   wide(9, 4),  wide(10, 4), blk(11, 512), wide(12, 4),
};

// There is no field 20; field 21 is a u8 and 68 bytes, 26 two blocks of 64 and 36, 28 two u32.
constexpr FieldRow kDot1x[] = {
    num(0, 4),   txt(1, 255), num(2, 4),   num(3, 4),   num(4, 4),    num(5, 2),        num(6, 4),
    num(7, 4),   num(8, 4),   num(9, 1),   num(10, 4),  num(11, 4),   num(12, 4),       txt(13, 255),
    num(14, 4),  num(15, 2),  num(16, 4),  txt(17, 255), num(18, 2),  num(19, 4),       blk(21, 69),
    lst(22, 2, 70), lst(23, 4, 256), blk(24, 56), blk(25, 96), blk(26, 100), num(27, 4), blk(28, 8),
};

// Field 7: domain name (52 bytes), then three u16 in the sender's order.
constexpr FieldRow kMrp[] = {
    num(0, 1), num(1, 1), num(2, 2),   num(3, 1),   num(4, 1),  num(5, 1),  blk(6, 16),
    blk(7, 58), num(8, 1), num(9, 1),  txt(10, 20), txt(11, 20), num(12, 1), num(13, 1),
};

// The VLAN name fills its 50 bytes without NUL; 2, 23 and 24 are u16 in four value bytes;
// there is no field 12; 25 is the list: continuation, first id, last id, count, 248-byte entries.
constexpr FieldRow kVlan[] = {
    txt(0, 16),    wholeTxt(1, 50), num(2, 4),    num(3, 1),    num(4, 1),    num(5, 1),   num(6, 1),
    txt(7, 20),    num(8, 4),       num(9, 1),    num(10, 1),   blk(11, 512), blk(13, 248), blk(14, 1068),
    blk(15, 1060), num(16, 1),      num(17, 1),   blk(18, 512), blk(19, 512), num(20, 2),  num(21, 4),
    num(22, 4),    num(23, 4),      num(24, 4),   lst32(25, 16, 248, 12),
};

constexpr FieldRow kQos1[] = {
    num(0, 1),   txt(1, 20),  blk(2, 204), txt(3, 20),  blk(4, 184),  num(5, 4),   num(6, 1),  num(7, 1),
    num(8, 4),   num(9, 1),   num(10, 1),  num(11, 4),  num(12, 4),   num(13, 1),  txt(14, 20), num(15, 4),
    num(16, 1),  num(17, 4),  num(18, 1),  num(19, 1),  num(20, 1),   num(21, 1),  num(22, 2), num(23, 1),
    num(24, 1),  num(25, 1),  blk(26, 200), num(27, 1), num(28, 1),   num(29, 4),  txt(30, 16),
};
// Set 2 follows the marker: queue weights, CoS and DSCP queue tables, an index, the DA mode.
constexpr FieldRow kQos2[] = {blk(0, 32), blk(1, 8), blk(2, 64), num(3, 4), num(4, 1)};

// Lists 6, 7, 8: continuation and count, then entries of 408, 1312 or 28 bytes.
constexpr FieldRow kIgmp[] = {
    txt(0, 255), num(1, 4), txt(2, 255), txt(3, 255), num(4, 2), num(5, 4),
    lst32(6, 8, 408, 4), lst32(7, 8, 1312, 4), lst32(8, 8, 28, 4),
};

} // namespace

const Family& vlanFamily()
{
    static const Family family{"VLAN", kVlan, {}, Marker::None, 7};
    return family;
}

const Family& qosFamily()
{
    static const Family family{"QoS", kQos1, kQos2, Marker::SecondSet, 14};
    return family;
}

const Family& igmpFamily()
{
    static const Family family{"IGMP", kIgmp, {}, Marker::Pass, 0};
    return family;
}

const Family& interfaceFamily()
{
    static const Family family{"interface", kInterface, {}, Marker::None, 0};
    return family;
}

const Family& flowCtrlFamily()
{
    static const Family family{"flow-control", kFlowCtrl, {}, Marker::None, 0};
    return family;
}

const Family& alarmFamily()
{
    static const Family family{"alarm", kAlarm, {}, Marker::None, kNoPortField};
    return family;
}

const Family& mstpFamily()
{
    static const Family family{"MSTP", kMstp1, kMstp2, Marker::SecondSet, 0};
    return family;
}

const Family& dot1xFamily()
{
    static const Family family{"802.1X", kDot1x, {}, Marker::End, 1};
    return family;
}

const Family& mrpFamily()
{
    static const Family family{"MRP", kMrp, {}, Marker::None, 10};
    return family;
}

} // namespace standin
