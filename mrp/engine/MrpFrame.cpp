// Builds each frame in the instance's buffer and sends it; maps decoder results to traces.
#include "MrpFrame.h"

#include "MrpInterfaces.h"
#include "MrpTrace.h"

#include <cstring>
#include <iterator>

namespace {

// Turns protocol requests into frames and received bytes into parsed PDUs. A send takes its header
// from here, with the source MAC of the ring port and the next sequence number, has the frame
// built into in.frame and passes it to sendBuilt before that one buffer is used for the next port.
// Reception runs the other way: mrpDecode fills the PDU and a status, and the analyser reduces the
// status to accepted or discarded.
MrpFrameHeader headerFor(MrpInstance& in, const uint8_t* destination, uint16_t port)
{
    MrpFrameHeader h;
    h.destination = destination;
    h.source = port == in.ringPort1 ? in.portMac1 : in.portMac2;
    h.vlanId = in.vlanId;
    h.sequenceId = in.sequenceId++;
    h.uuid = in.domainUuid;
    return h;
}

// 0 for the primary port, 1 for the other. It is worked out at each send, so it follows a change
// of primaryPort.
uint16_t roleOf(const MrpInstance& in, uint16_t port) { return port == in.primaryPort ? 0 : 1; }

void sendBuilt(MrpInstance& in, uint16_t port, size_t length)
{
    MRP_PortItf_T_send(*in.stack, port, in.vlanId, in.frame, uint16_t(length));
}

} // namespace

int MRP_Frame_T_portMac(const MrpDeviceFacts& facts, int index, uint8_t mac[6])
{
    // Two upper limits: the device's highest port and the size of the mapping array, which
    // protects the read below. On -1 mac is not written.
    if (index < 0 || index > facts.maxPortIndex || index >= int(std::size(facts.portMapping)))
        return -1;
    // The low three bytes are added as one number so that a carry moves up: 00 00 FF plus 1 gives
    // 00 01 00. A carry out of the third byte is dropped, and the first three bytes stay those of
    // the base MAC.
    uint32_t low = uint32_t(facts.baseMac[3]) << 16 | uint32_t(facts.baseMac[4]) << 8 | facts.baseMac[5];
    low += uint32_t(facts.portMapping[index]);
    std::memcpy(mac, facts.baseMac, 3);
    mac[3] = uint8_t(low >> 16);
    mac[4] = uint8_t(low >> 8);
    mac[5] = uint8_t(low);
    return 0;
}

void MRP_Frame_T_sendTest(MrpInstance& in)
{
    const uint8_t* sa = in.stack->bridgeMac;
    // One frame per ring port, each with its own sequence number: from 7, ringPort1 sends 7 and
    // ringPort2 sends 8.
    for (uint16_t port : {in.ringPort1, in.ringPort2}) {
        MrpFrameHeader h = headerFor(in, kMrpTestAddress, port);
        size_t n = mrpBuildTest(in.frame, h, in.managerPriority, sa, roleOf(in, port), uint16_t(in.ringState),
                                in.ringTransitions, in.msCounter);
        sendBuilt(in, port, n);
    }
}

void MRP_Frame_T_sendTopologyChange(MrpInstance& in, uint16_t interval)
{
    for (uint16_t port : {in.ringPort1, in.ringPort2}) {
        MrpFrameHeader h = headerFor(in, kMrpControlAddress, port);
        sendBuilt(in, port, mrpBuildTopologyChange(in.frame, h, in.managerPriority, in.stack->bridgeMac, interval));
    }
}

void MRP_Frame_T_sendLinkChange(MrpInstance& in, uint16_t port, uint8_t up, uint16_t portRole, uint16_t interval)
{
    MrpFrameHeader h = headerFor(in, kMrpControlAddress, port);
    // Only up equal to 1 builds a link-up frame. The port role comes from the caller and not from
    // roleOf, so it can differ from the current primaryPort.
    sendBuilt(in, port, mrpBuildLinkChange(in.frame, h, up == 1, in.stack->bridgeMac, portRole, interval, in.client.blocked));
}

void MRP_FrameAnalyser_T_init(MrpStack& stack)
{
    MRP_Trace_T_line(stack, kMrpTraceInfo, "FRM: FrameAnalyser initialised\n");
}

int MRP_FrameAnalyser_T_analyse(MrpStack& stack, const MrpFrameDescriptor& frame, MrpParsedPdu& pdu)
{
    MrpDecodeResult r = mrpDecode(frame.data, frame.length, pdu);
    // The decoder is not given the port, so it is added afterwards, for discarded frames as well.
    pdu.port = frame.port;
    // Separate from the status: an old-format frame gets this warning and is still accepted or
    // discarded by the switch below.
    if (r.compatibility)
        MRP_Trace_T_line(stack, kMrpTraceWarning, "FRM: Received old frame: %s. Compatibility mode!\n",
                         pdu.kind == MRP_PDU_LINK_UP ? "MRP_LINKUP_TLV" : "MRP_LINKDOWN_TLV");
    switch (r.status) {
    case MrpDecodeStatus::Ok:
        return 1;
    case MrpDecodeStatus::NoData:
        MRP_Trace_T_line(stack, kMrpTraceError, "FRM: data_ptr = NULL -> no data available\n");
        break;
    case MrpDecodeStatus::Short:
        MRP_Trace_T_line(stack, kMrpTraceError, "FRM: Received Frame discarded: Frame too short (length=%d required=%d)\n",
                         r.actual, r.required);
        break;
    case MrpDecodeStatus::EtherType:
        MRP_Trace_T_line(stack, kMrpTraceWarning, "FRM: Received Frame discarded: LT unequal\n");
        break;
    case MrpDecodeStatus::Version:
        MRP_Trace_T_line(stack, kMrpTraceWarning, "FRM: Received Frame discarded: MRP_Ver unequal\n");
        break;
    case MrpDecodeStatus::TestLength:
    case MrpDecodeStatus::TopologyChangeLength:
    case MrpDecodeStatus::LinkDownLength:
    case MrpDecodeStatus::LinkUpLength: {
        // The four length errors share one message and differ only in the TLV name; the last
        // branch stands for LinkUpLength.
        const char* tlv = r.status == MrpDecodeStatus::TestLength             ? "MRP_TEST_TLV"
                          : r.status == MrpDecodeStatus::TopologyChangeLength ? "MRP_TOPOLOGYCHANGE_TLV"
                          : r.status == MrpDecodeStatus::LinkDownLength       ? "MRP_LINKDOWN_TLV"
                                                                              : "MRP_LINKUP_TLV";
        MRP_Trace_T_line(stack, kMrpTraceError,
                         "FRM: Received Frame discarded: %s Header. Length wrong (actual=%d required=%d)\n", tlv,
                         r.actual, r.required);
        break;
    }
    case MrpDecodeStatus::UnknownType:
        MRP_Trace_T_line(stack, kMrpTraceWarning, "FRM: Received Frame discarded: Unknown MRP_PDU type or wrong length\n");
        break;
    case MrpDecodeStatus::CommonTlv:
        MRP_Trace_T_line(stack, kMrpTraceWarning, "FRM: Received Frame discarded: MRP_Common TLV unequal\n");
        break;
    }
    // Every status but Ok ends here, after its trace; the caller should not use pdu then.
    return 0;
}
