// Recording platform for engine tests.
#include "RecordingPlatform.h"

#include "MrpPdu.h"

#include <cstdio>
#include <cstring>

namespace {

PlatformCall call(PlatformCall::Kind kind)
{
    PlatformCall c;
    c.kind = kind;
    return c;
}

} // namespace

int RecordingPlatform::zul_pkt_send(uint16_t port, const uint8_t* frame, uint16_t length)
{
    PlatformCall c = call(PlatformCall::Send);
    c.port = port;
    // The bytes are copied, so the record does not depend on the caller's buffer after this call
    // returns.
    c.frame.assign(frame, frame + length);
    calls.push_back(c);
    // The call is recorded before the result is given, so a send that the test makes fail still
    // shows up in actions() and sends().
    return sendResult;
}

int RecordingPlatform::zul_setPortStateRequest(uint16_t port, int state)
{
    PlatformCall c = call(PlatformCall::SetPortState);
    c.port = port;
    c.value = state;
    calls.push_back(c);
    return setPortStateResult;
}

int RecordingPlatform::zul_getPortState(uint16_t port)
{
    PlatformCall c = call(PlatformCall::GetPortState);
    c.port = port;
    calls.push_back(c);
    // The table holds ports 0 to 15; a port beyond it gets -1 instead of a read past the array.
    return port < 16 ? portState[port] : -1;
}

int RecordingPlatform::zul_getLinkState(uint16_t port)
{
    PlatformCall c = call(PlatformCall::GetLinkState);
    c.port = port;
    calls.push_back(c);
    return port < 16 ? linkState[port] : -1;
}

int RecordingPlatform::zul_add_mac_to_fdb(const uint8_t mac[6], uint32_t portVector, uint16_t vlanId)
{
    PlatformCall c = call(PlatformCall::AddMac);
    std::memcpy(c.mac, mac, 6);
    c.vector = portVector;
    c.vlan = vlanId;
    calls.push_back(c);
    // The count runs on from adds, which clear() does not reset. With adds at 0 and failAdd at 2,
    // the first call returns 0, the second -1 and the third 0 again. A failAdd of 0 matches
    // nothing, because the count is already 1 at the first call.
    return ++adds == failAdd ? -1 : 0;
}

int RecordingPlatform::zul_del_mac_from_fdb(const uint8_t mac[6], uint16_t vlanId)
{
    PlatformCall c = call(PlatformCall::DelMac);
    std::memcpy(c.mac, mac, 6);
    c.vlan = vlanId;
    calls.push_back(c);
    // Works as in the add above, with its own counter, so a test can fail a delete without
    // disturbing the adds. The failed delete is recorded too.
    return ++dels == failDel ? -1 : 0;
}

int RecordingPlatform::zul_flush_fdb()
{
    calls.push_back(call(PlatformCall::Flush));
    return 0;
}

void RecordingPlatform::ringvault_snmp_send_ring_trap(const Uuid& domain, int ringOpen)
{
    PlatformCall c = call(PlatformCall::Trap);
    c.uuid = domain;
    c.value = ringOpen;
    calls.push_back(c);
}

std::string describeFrame(uint16_t port, const std::vector<uint8_t>& frame)
{
    MrpParsedPdu pdu;
    // The text comes from the decoded PDU, so a frame that mrpDecode rejects shows as "bad@" and
    // the port rather than with fields that were not filled in.
    MrpDecodeResult r = mrpDecode(frame.data(), frame.size(), pdu);
    char text[64];
    if (r.status != MrpDecodeStatus::Ok)
        std::snprintf(text, sizeof text, "bad@%u", port);
    else if (pdu.kind == MRP_PDU_TEST)
        std::snprintf(text, sizeof text, "Test@%u r%u", port, pdu.test.portRole);
    else if (pdu.kind == MRP_PDU_TOPOLOGY_CHANGE)
        std::snprintf(text, sizeof text, "TC@%u i%u", port, pdu.tc.interval);
    else
        std::snprintf(text, sizeof text, "%s@%u r%u i%u", pdu.kind == MRP_PDU_LINK_UP ? "LinkUp" : "LinkDown", port,
                      pdu.link.portRole, pdu.link.interval);
    return text;
}

// Walks calls in recorded order. The two getters fall to the default case, whose continue moves on
// to the next call before a separator is added.
std::string RecordingPlatform::actions() const
{
    std::string out;
    char text[64];
    for (const PlatformCall& c : calls) {
        switch (c.kind) {
        case PlatformCall::Send: std::snprintf(text, sizeof text, "%s", describeFrame(c.port, c.frame).c_str()); break;
        case PlatformCall::SetPortState: std::snprintf(text, sizeof text, "state %u=%d", c.port, c.value); break;
        // Just the last MAC byte is printed, so addresses that differ only in earlier bytes read
        // alike here.
        case PlatformCall::AddMac: std::snprintf(text, sizeof text, "add %02x v=0x%x", c.mac[5], c.vector); break;
        case PlatformCall::DelMac: std::snprintf(text, sizeof text, "del %02x", c.mac[5]); break;
        case PlatformCall::Flush: std::snprintf(text, sizeof text, "flush"); break;
        case PlatformCall::Trap: std::snprintf(text, sizeof text, "trap %d", c.value); break;
        default: continue;
        }
        if (!out.empty())
            out += "; ";
        out += text;
    }
    return out;
}

std::vector<PlatformCall> RecordingPlatform::sends() const
{
    std::vector<PlatformCall> out;
    for (const PlatformCall& c : calls)
        if (c.kind == PlatformCall::Send)
            out.push_back(c);
    return out;
}
