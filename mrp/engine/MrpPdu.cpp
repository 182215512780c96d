// Field-by-field MRP frame layout: big-endian fields, optional priority-7 tag,
// Common TLV after the first TLV, End TLV and padding left zero.
#include "MrpPdu.h"

#include <tvSwitch/ByteCursor.h>

#include <cstring>

namespace {

using Writer = tvswitch::ByteWriter;

// Turns MRP fields into frames and received bytes back into fields. The three builders share one
// path: clear the buffer, writeHeader, their own TLV, writeCommon, then sendLength for the size to
// send. mrpDecode walks the same order and stops at the first field that is missing or wrong, with
// the reason in status. pdu may be partly filled by then, and its zeroed kind equals MRP_PDU_TEST,
// so callers must look at status before kind.
void writeHeader(Writer& w, const MrpFrameHeader& h)
{
    w.bytes(h.destination, 6);
    w.bytes(h.source, 6);
    if (h.vlanId != 0) {
        w.u16(0x8100);
        // Priority 7 fills the top three bits, so vlanId 5 goes out as 0xE005.
        w.u16(uint16_t(0xE000 | (h.vlanId & 0x1FFF)));
    }
    w.u16(kMrpEtherType);
    w.u16(0x0001);
}

void writeCommon(Writer& w, const MrpFrameHeader& h)
{
    w.u8(0x01);
    // The length is 18: two bytes of sequence number and sixteen of UUID.
    w.u8(0x12);
    w.u16(h.sequenceId);
    w.u32(h.uuid.data1);
    w.u16(h.uuid.data2);
    w.u16(h.uuid.data3);
    w.bytes(h.uuid.data4, 8);
}

// Ethernet's 60-byte minimum without the checksum, plus 4 for the tag. The Test frame is the
// longest: 16 header bytes, 20 of Test TLV and 20 of Common TLV make 56, so the last 4 bytes stay
// zero for the End TLV and padding.
size_t sendLength(const MrpFrameHeader& h) { return h.vlanId != 0 ? 64 : 60; }

} // namespace

size_t mrpBuildTest(uint8_t* buf, const MrpFrameHeader& h, uint16_t prio, const uint8_t sa[6], uint16_t portRole,
                    uint16_t ringState, uint16_t transition, uint32_t timeStamp)
{
    std::memset(buf, 0, kMrpFrameBuffer);
    Writer w(buf, kMrpFrameBuffer);
    writeHeader(w, h);
    w.u8(0x02);
    w.u8(18);
    w.u16(prio);
    w.bytes(sa, 6);
    w.u16(portRole);
    w.u16(ringState);
    w.u16(transition);
    w.u32(timeStamp);
    writeCommon(w, h);
    return sendLength(h);
}

size_t mrpBuildTopologyChange(uint8_t* buf, const MrpFrameHeader& h, uint16_t prio, const uint8_t sa[6], uint16_t interval)
{
    std::memset(buf, 0, kMrpFrameBuffer);
    Writer w(buf, kMrpFrameBuffer);
    writeHeader(w, h);
    w.u8(0x03);
    w.u8(10);
    w.u16(prio);
    w.bytes(sa, 6);
    w.u16(interval);
    writeCommon(w, h);
    return sendLength(h);
}

size_t mrpBuildLinkChange(uint8_t* buf, const MrpFrameHeader& h, bool up, const uint8_t sa[6], uint16_t portRole,
                          uint16_t interval, uint16_t blocked)
{
    std::memset(buf, 0, kMrpFrameBuffer);
    Writer w(buf, kMrpFrameBuffer);
    writeHeader(w, h);
    w.u8(up ? 0x05 : 0x04);
    w.u8(14);
    w.bytes(sa, 6);
    w.u16(portRole);
    w.u16(interval);
    w.u16(blocked);
    // Two padding bytes bring the 12 bytes of fields to the TLV length of 14; without them the
    // Common TLV would start inside this one.
    w.u16(0);
    writeCommon(w, h);
    return sendLength(h);
}

MrpDecodeResult mrpDecode(const uint8_t* data, size_t length, MrpParsedPdu& pdu)
{
    pdu = MrpParsedPdu{};
    MrpDecodeResult r;
    if (data == nullptr) {
        r.status = MrpDecodeStatus::NoData;
        return r;
    }
    // Fields are read in frame order; the first read past the end is the one reported.
    tvswitch::ByteReader in(data, length);
    auto shortFrame = [&] {
        r.status = MrpDecodeStatus::Short;
        r.actual = int(length);
        r.required = int(in.needed());
        return r;
    };

    in.bytes(pdu.destination, 6);
    in.bytes(pdu.source, 6);
    pdu.etherType = in.u16();
    if (pdu.etherType == 0x8100) {
        // Drops the priority bits, so 0xE005 gives 5. A tag with VLAN 0 ends up the same as no
        // tag.
        pdu.vlanId = in.u16() & 0x0FFF;
        pdu.etherType = in.u16();
    }
    // Tested before the value is compared, so that a cut-off frame is reported as Short and not as
    // a wrong EtherType.
    if (!in.ok())
        return shortFrame();
    if (pdu.etherType != kMrpEtherType) {
        r.status = MrpDecodeStatus::EtherType;
        return r;
    }
    pdu.version = in.u16();
    if (!in.ok())
        return shortFrame();
    if (pdu.version != 1) {
        r.status = MrpDecodeStatus::Version;
        return r;
    }
    const uint8_t type = in.u8();
    const uint8_t len = in.u8();
    if (!in.ok())
        return shortFrame();
    const uint16_t header = uint16_t(type << 8 | len);

    auto lengthWrong = [&](MrpDecodeStatus s, int required) {
        r.status = s;
        r.actual = len;
        r.required = required;
        return r;
    };

    switch (type) {
    case 0x02:
        if (len != 18)
            return lengthWrong(MrpDecodeStatus::TestLength, 18);
        pdu.kind = MRP_PDU_TEST;
        pdu.test.header = header;
        pdu.test.prio = in.u16();
        in.bytes(pdu.test.sa, 6);
        pdu.test.portRole = in.u16();
        pdu.test.ringState = in.u16();
        pdu.test.transition = in.u16();
        pdu.test.timeStamp = in.u32();
        break;
    case 0x03:
        if (len != 10)
            return lengthWrong(MrpDecodeStatus::TopologyChangeLength, 10);
        pdu.kind = MRP_PDU_TOPOLOGY_CHANGE;
        pdu.tc.header = header;
        pdu.tc.prio = in.u16();
        in.bytes(pdu.tc.sa, 6);
        pdu.tc.interval = in.u16();
        break;
    case 0x04:
    case 0x05: {
        // Length 12 is accepted and flagged; the flag can also be set on a frame that fails
        // further on.
        if (len == 12)
            r.compatibility = true;
        else if (len != 14)
            return lengthWrong(type == 0x04 ? MrpDecodeStatus::LinkDownLength : MrpDecodeStatus::LinkUpLength, 14);
        pdu.kind = type == 0x04 ? MRP_PDU_LINK_DOWN : MRP_PDU_LINK_UP;
        pdu.link.header = header;
        in.bytes(pdu.link.sa, 6);
        pdu.link.portRole = in.u16();
        pdu.link.interval = in.u16();
        pdu.link.blocked = in.u16();
        // The Common TLV sits right after Blocked in old frames, after the padding in new ones.
        const size_t afterBlocked = in.used();
        // The bytes decide here, not the length field: zero is skipped as padding, while a Common
        // header, 0x0112, is not zero, so the reader goes back and reads it again below.
        if (in.u16() != 0)
            in.seek(afterBlocked);
        break;
    }
    default:
        r.status = MrpDecodeStatus::UnknownType;
        return r;
    }
    if (!in.ok())
        return shortFrame();

    pdu.common.header = in.u16();
    if (!in.ok())
        return shortFrame();
    if (pdu.common.header != 0x0112) {
        r.status = MrpDecodeStatus::CommonTlv;
        return r;
    }
    pdu.common.sequenceId = in.u16();
    pdu.common.uuid.data1 = in.u32();
    pdu.common.uuid.data2 = in.u16();
    pdu.common.uuid.data3 = in.u16();
    in.bytes(pdu.common.uuid.data4, 8);
    // Decoding ends with the Common TLV; what follows it has no effect on the result.
    if (!in.ok())
        return shortFrame();
    return r;
}
