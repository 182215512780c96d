// The receive-frame classifier: one frame per call from the hardware layer into a pooled message,
// then to DCP, ALM, CPM or LLDP by EtherType and FrameID.
#include "pn/Classifier.h"

#include "pn/AppServices.h"
#include "pn/CmServices.h"
#include "pn/Consumer.h"
#include "pn/Drep.h"
#include "pn/Hardware.h"
#include "pn/LogBook.h"
#include "pn/Os.h"
#include "pn/RtFrame.h"
#include "pn/Task.h"
#include "tvSwitch/ByteCursor.h"

#include <atomic>
#include <cstring>

namespace {

// Turns received Ethernet frames, one at a time, into messages for the component that handles
// them. LMPM_Task calls LMPM_ClassifyFrame in a loop and keeps one buffer, held, across the calls:
// the hardware layer fills it directly, and a path that passes it on leaves held empty, so the
// next call allocates again. A dropped frame leaves the buffer in place for reuse. LLDP frames are
// copied into a second message instead, because the port number goes in front. The device's run
// flag ends the loop and the wait for free buffers.
constexpr uint16_t kAlmCopy = 15;
constexpr uint16_t kAlmReceived = 13;
constexpr uint16_t kLldpFrame = 5;
constexpr uint8_t kZeroMac[6] = {};

// A device without a run flag counts as stopped. The flag is a plain word, so the atomic_ref is
// what makes the read atomic.
bool running(const Drep* drep) { return drep->runFlag && std::atomic_ref<uint16_t>(*drep->runFlag).load() != 0; }

// MSG_Send clears *msgRef once the message is queued, so the caller no longer owns it. A component
// without a task maps to task 0, which MSG_Send refuses while keeping the pointer; held is then
// filled again.
void send(StackMessage** msgRef, uint32_t component, uint16_t service, void* context2, uint16_t length)
{
    StackMessage* m = *msgRef;
    m->destination = component;
    m->service = service;
    m->context2 = context2;
    m->dataLength = length;
    MSG_Send(COMP_LMPM, COMP_Task(component), msgRef, 0);
}

void profinetFrame(Drep* drep, StackMessage** held, uint16_t length, uint16_t frameId, uint16_t idOffset)
{
    StackMessage* m = *held;
    const uint8_t* f = m->data;
    if (!(API_EnableFlagsGet() & kEnablePnBit))
        return;
    // Bit 0 of the first byte marks a group destination; of those frames only the DCP identify
    // request passes.
    if ((f[0] & 0x01) && frameId != kFrameIdDcpIdentifyReq) {
        TRACE_Code(LMPM_REFUSED);
        return;
    }
    // The DCP part follows the two-byte FrameID: offset 16 in an untagged frame, 20 behind a VLAN
    // tag.
    const uint16_t dcpOffset = static_cast<uint16_t>(idOffset + 2);
    switch (frameId) {
    case kFrameIdDcpGetSet:
        if (std::memcmp(f, kZeroMac, 6) == 0 || std::memcmp(f + 6, kZeroMac, 6) == 0) {
            TRACE_Code(LMPM_REFUSED);
            return;
        }
        TRACE_Code(LMPM_DCP_GETSET);
        m->context2 = drep->dcpContext;
        m->dataLength = length;
        *held = nullptr;
        // held is emptied before the call: the message belongs to DCP from here, and this task
        // must neither refill nor free it.
        DCP_RxGetSet(m, dcpOffset);
        return;
    case kFrameIdDcpIdentifyReq:
        m->context2 = drep->dcpContext;
        m->dataLength = length;
        *held = nullptr;
        DCP_RxIdentifyReq(m, dcpOffset);
        return;
    case kFrameIdDcpIdentifyRsp:
        TRACE_Code(LMPM_DCP_IDENTIFY_RSP);
        m->context2 = drep->dcpContext;
        m->dataLength = length;
        *held = nullptr;
        DCP_RxIdentifyRsp(m, dcpOffset);
        return;
    case kFrameIdAlarmHigh:
    case kFrameIdAlarmLow: {
        TRACE_Code(LMPM_ALARM);
        StackMessage* copy = nullptr;
        if (!MSG_Alloc(&copy))
            return;     // dropped; the held message stays for the next frame
        // Copied before held is sent, since its receiver may change or free the data as soon as it
        // is queued.
        std::memcpy(copy->data, f, length);
        send(&copy, COMP_ALM, kAlmCopy, drep->self, length);
        send(held, COMP_ALM, kAlmReceived, drep->self, length);
        return;
    }
    default:
        send(held, COMP_CPM, CPM_SVC_FRAME_RECEIVED, nullptr, length);
        return;
    }
}

void lldpFrame(const StackMessage* held, uint16_t length, uint32_t port)
{
    // An unknown ingress port (0) never reaches LLDP.
    if (port == 0 || !(API_EnableFlagsGet() & (kEnablePnBit | kEnableLldpBit)))
        return;
    if (API_ZULPortLinkStatusGet(static_cast<int>(port) - 1) != 1 || API_ZULARStateGet() == 0)
        return;
    StackMessage* m = nullptr;
    if (!MSG_Alloc(&m))
        return;
    const uint16_t number = static_cast<uint16_t>(port);
    std::memcpy(m->data, &number, sizeof number);   // host order
    // The port takes the first two bytes, so a 100-byte frame is sent with a dataLength of 102.
    std::memcpy(m->data + sizeof number, held->data, length);
    m->context = nullptr;
    send(&m, COMP_LLDP, kLldpFrame, nullptr, static_cast<uint16_t>(length + sizeof number));
}

} // namespace

void LMPM_ClassifyFrame(Drep* drep, StackMessage** held)
{
    if (!drep || !held)
        return;
    if (!*held && !MSG_Alloc(held)) {
        OsWait_ms(10);
        return;
    }
    // The stack's own tasks keep a reserve of buffers.
    while (MSG_FreeCount() < kLmpmBufferReserve) {
        if (!running(drep))
            return;
        OsWait_ms(1);
    }
    // Passes the room in the buffer in and brings the frame's length back.
    size_t length = kLmpmReceiveSize;
    uint32_t port = 0;
    if (!HW_receivePortFrame((*held)->data, &length, &port)) {
        OsWait_ms(2);
        return;
    }
    // The flag may have been cleared during the receive; the frame is then dropped.
    if (!running(drep)) {
        OsWait_ms(1);
        return;
    }
    tvswitch::ByteReader r((*held)->data, length);
    r.skip(12);
    uint16_t etherType = r.u16();
    uint16_t idOffset = kEthernetHeader;
    if (etherType == kVlanEtherType) {
        r.skip(2);
        etherType = r.u16();
        idOffset = kEthernetHeader + kVlanTagLength;
    }
    // In an LLDP frame these are merely the first two payload bytes; reading them here lets one
    // ok() test cover all the header reads.
    const uint16_t frameId = r.u16();
    if (!r.ok())
        return;
    const auto frameLength = static_cast<uint16_t>(length);
    if (etherType == kPnEtherType)
        profinetFrame(drep, held, frameLength, frameId, idOffset);
    else if (etherType == kLldpEtherType)
        lldpFrame(*held, frameLength, port);
    else
        TRACE_Code(LMPM_OTHER_ETHERTYPE);
}

void LMPM_Task(void* arg)
{
    auto* drep = static_cast<Drep*>(arg);
    TASK_SetRunning();
    const uint32_t self = TASK_Self();
    TASK_CycleStat(self);
    TASK_CycleStatReset(self);
    StackMessage* held = nullptr;
    while (drep && running(drep)) {
        TASK_CycleStat(self);
        LMPM_ClassifyFrame(drep, &held);
    }
    // The buffer kept between calls goes back to the pool, or each restart of the task would lose
    // one.
    if (held)
        MSG_Free(&held);
    TASK_SetStopped();
    TASK_Delete(self);
}
