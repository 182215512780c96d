// Field-by-field MRP frame layout: big-endian fields, optional priority-7 tag,
// Common TLV after the first TLV, End TLV and padding left zero.
#include "MrpPdu.h"

#include <cstring>

namespace {

class Writer {
public:
    explicit Writer(uint8_t* buf) : buf_(buf) {}
    void bytes(const uint8_t* p, size_t n)
    {
        if (pos_ + n > kMrpFrameBuffer)
            return;
        std::memcpy(buf_ + pos_, p, n);
        pos_ += n;
    }
    void u8(uint8_t v) { bytes(&v, 1); }
    void u16(uint16_t v)
    {
        uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
        bytes(b, 2);
    }
    void u32(uint32_t v)
    {
        uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        bytes(b, 4);
    }

private:
    uint8_t* buf_;
    size_t pos_ = 0;
};

void writeHeader(Writer& w, const MrpFrameHeader& h)
{
    w.bytes(h.destination, 6);
    w.bytes(h.source, 6);
    if (h.vlanId != 0) {
        w.u16(0x8100);
        w.u16(uint16_t(0xE000 | (h.vlanId & 0x1FFF)));
    }
    w.u16(kMrpEtherType);
    w.u16(0x0001);
}

void writeCommon(Writer& w, const MrpFrameHeader& h)
{
    w.u8(0x01);
    w.u8(0x12);
    w.u16(h.sequenceId);
    w.u32(h.uuid.data1);
    w.u16(h.uuid.data2);
    w.u16(h.uuid.data3);
    w.bytes(h.uuid.data4, 8);
}

size_t sendLength(const MrpFrameHeader& h) { return h.vlanId != 0 ? 64 : 60; }

// Reads fields in order; a read past the end fails and remembers the bytes it needed.
class Reader {
public:
    Reader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
    bool has(size_t pos, size_t n)
    {
        if (pos + n <= length_)
            return true;
        if (!failed_) {
            failed_ = true;
            needed_ = pos + n;
        }
        return false;
    }
    uint16_t u16(size_t pos) { return has(pos, 2) ? uint16_t(data_[pos] << 8 | data_[pos + 1]) : 0; }
    uint32_t u32(size_t pos)
    {
        return has(pos, 4) ? uint32_t(data_[pos]) << 24 | uint32_t(data_[pos + 1]) << 16 | uint32_t(data_[pos + 2]) << 8 | data_[pos + 3] : 0;
    }
    uint8_t u8(size_t pos) { return has(pos, 1) ? data_[pos] : 0; }
    void copy(size_t pos, uint8_t* out, size_t n)
    {
        if (has(pos, n))
            std::memcpy(out, data_ + pos, n);
    }
    bool failed() const { return failed_; }
    size_t needed() const { return needed_; }

private:
    const uint8_t* data_;
    size_t length_;
    bool failed_ = false;
    size_t needed_ = 0;
};

} // namespace

size_t mrpBuildTest(uint8_t* buf, const MrpFrameHeader& h, uint16_t prio, const uint8_t sa[6], uint16_t portRole,
                    uint16_t ringState, uint16_t transition, uint32_t timeStamp)
{
    std::memset(buf, 0, kMrpFrameBuffer);
    Writer w(buf);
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
    Writer w(buf);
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
    Writer w(buf);
    writeHeader(w, h);
    w.u8(up ? 0x05 : 0x04);
    w.u8(14);
    w.bytes(sa, 6);
    w.u16(portRole);
    w.u16(interval);
    w.u16(blocked);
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
    Reader in(data, length);
    auto shortFrame = [&] {
        r.status = MrpDecodeStatus::Short;
        r.actual = int(length);
        r.required = int(in.needed());
        return r;
    };

    in.copy(0, pdu.destination, 6);
    in.copy(6, pdu.source, 6);
    size_t at = 12;
    if (in.u16(12) == 0x8100) {
        pdu.vlanId = in.u16(14) & 0x0FFF;
        at = 16;
    }
    pdu.etherType = in.u16(at);
    if (in.failed())
        return shortFrame();
    if (pdu.etherType != kMrpEtherType) {
        r.status = MrpDecodeStatus::EtherType;
        return r;
    }
    pdu.version = in.u16(at + 2);
    if (in.failed())
        return shortFrame();
    if (pdu.version != 1) {
        r.status = MrpDecodeStatus::Version;
        return r;
    }
    const size_t tlv = at + 4;
    const uint8_t type = in.u8(tlv);
    const uint8_t len = in.u8(tlv + 1);
    if (in.failed())
        return shortFrame();
    const uint16_t header = uint16_t(type << 8 | len);
    const size_t d = tlv + 2;
    size_t common = 0;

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
        pdu.test.prio = in.u16(d);
        in.copy(d + 2, pdu.test.sa, 6);
        pdu.test.portRole = in.u16(d + 8);
        pdu.test.ringState = in.u16(d + 10);
        pdu.test.transition = in.u16(d + 12);
        pdu.test.timeStamp = in.u32(d + 14);
        common = d + 18;
        break;
    case 0x03:
        if (len != 10)
            return lengthWrong(MrpDecodeStatus::TopologyChangeLength, 10);
        pdu.kind = MRP_PDU_TOPOLOGY_CHANGE;
        pdu.tc.header = header;
        pdu.tc.prio = in.u16(d);
        in.copy(d + 2, pdu.tc.sa, 6);
        pdu.tc.interval = in.u16(d + 8);
        common = d + 10;
        break;
    case 0x04:
    case 0x05:
        if (len == 12)
            r.compatibility = true;
        else if (len != 14)
            return lengthWrong(type == 0x04 ? MrpDecodeStatus::LinkDownLength : MrpDecodeStatus::LinkUpLength, 14);
        pdu.kind = type == 0x04 ? MRP_PDU_LINK_DOWN : MRP_PDU_LINK_UP;
        pdu.link.header = header;
        in.copy(d, pdu.link.sa, 6);
        pdu.link.portRole = in.u16(d + 6);
        pdu.link.interval = in.u16(d + 8);
        pdu.link.blocked = in.u16(d + 10);
        // The Common TLV sits right after Blocked in old frames, after the padding in new ones.
        common = in.u16(d + 12) != 0 ? d + 12 : d + 14;
        break;
    default:
        r.status = MrpDecodeStatus::UnknownType;
        return r;
    }
    if (in.failed())
        return shortFrame();

    pdu.common.header = in.u16(common);
    if (in.failed())
        return shortFrame();
    if (pdu.common.header != 0x0112) {
        r.status = MrpDecodeStatus::CommonTlv;
        return r;
    }
    pdu.common.sequenceId = in.u16(common + 2);
    pdu.common.uuid.data1 = in.u32(common + 4);
    pdu.common.uuid.data2 = in.u16(common + 8);
    pdu.common.uuid.data3 = in.u16(common + 10);
    in.copy(common + 12, pdu.common.uuid.data4, 8);
    if (in.failed())
        return shortFrame();
    return r;
}
