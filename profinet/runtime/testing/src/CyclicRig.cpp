// The receive-path rig of the fuzz targets and benches.
#include "pn/testing/CyclicRig.h"

#include "pn/CRep.h"
#include "pn/Consumer.h"
#include "pn/Drep.h"
#include "pn/IoDataObject.h"
#include "pn/Hardware.h"
#include "pn/Schedule.h"
#include "pn/Task.h"
#include "pn/testing/AppFake.h"
#include "pn/testing/CapturePort.h"
#include "pn/testing/Mailbox.h"
#include "pn/testing/StackFixture.h"
#include "tvSwitch/fakes/FakeClock.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>

namespace pn::testing {
namespace {

// Builds, once per process, a device with one running consumer IOCR, so that raw frames can be
// pushed through the receive path. cyclicRig() has to come first, because queueFrame() and
// settle() use the state it allocates. Frames come from frames() or consumerFrame(), wait in the
// capture port until the caller drives reception, and settle() then deals with the messages that
// arose and empties the port. Mailboxes stand where the stack's tasks would be, so CPM services
// run on the calling thread.
struct State {
    tvswitch::fakes::FakeClock clock;   // the classifier's waits cost nothing
    CapturePort port;
    std::unique_ptr<Mailbox> sched, cpm, others;
    Drep drep{};
    CRepCyclic consumer{};
    uint8_t buffer[kFrameBufferSize] = {};
    uint8_t output[40] = {};
    uint8_t status = 0;
    IoDataObject data{};
};

State* state = nullptr;

void pass(Mailbox& box, bool handle)
{
    while (StackMessage* m = box.take()) {
        if (handle)
            CPM_Handle(&m);
        else
            MSG_Free(&m);
    }
}

} // namespace

Drep* cyclicRig()
{
    if (state)
        return &state->drep;
    setenv("TV_REALTIME", "0", 1);
    stackOnce();
    useTestDevice();
    state = new State;
    State& s = *state;
    s.sched = std::make_unique<Mailbox>(std::vector<uint32_t>{COMP_SCHEDULE});
    s.cpm = std::make_unique<Mailbox>(std::vector<uint32_t>{COMP_CPM});
    // Nothing here serves these components. Their messages are collected so that pass() can free
    // them and the message pool does not run dry over many rounds.
    s.others = std::make_unique<Mailbox>(
        std::vector<uint32_t>{COMP_ALM, COMP_LLDP, COMP_CMIO, COMP_CMSU, COMP_STTUP, COMP_DCP});
    if (rawSocketOpen() != 0)
        std::abort();
    SCHED_Init();
    CPM_TableCreate();
    s.drep.started = 1;
    s.drep.dcpContext = &s.drep.dcp;
    s.drep.self = &s.drep;
    s.drep.runFlag = &s.drep.started;

    CRepCyclic& c = s.consumer;
    c.frameBuffer = s.buffer;
    c.frame = s.buffer + 4;
    // Must agree with consumerFrame(), whose header ends in 0x80, 0x01. The MAC addresses and the
    // data length must match as well: 16 header bytes, 40 data bytes and 4 status bytes make its
    // 60.
    c.frameId = 0x8001;
    c.sendClockFactor = 32;
    c.reductionRatio = 1;
    c.dataLength = 40;
    c.supervision = 1;
    c.dataHoldFactor = 3;
    c.ioxsByte = &s.status;
    static constexpr uint8_t kController[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
    std::memcpy(c.srcMac, kController, 6);
    std::memcpy(c.dstMac, kTestDeviceMac, 6);
    c.consumerStart = &SCHED_ReqConsumerJobStart;
    c.consumerStop = &SCHED_ReqConsumerJobStop;
    LIST_Init(&c.objectList);
    s.data.copy = &API_CB_IODataCopy;
    s.data.firstData = c.frame;
    s.data.secondData = s.output;
    s.data.appLength = sizeof s.output;
    s.data.frameLength = sizeof s.output;
    s.data.side = IO_SIDE_CONSUMER_FRAME;
    s.data.type = IO_DATA;
    LIST_InitNode(&s.data.node);
    LIST_Append(&c.objectList, &s.data.node);
    StackMessage* m = nullptr;
    MSG_AllocWait(&m);
    m->destination = COMP_CPM;
    m->service = CPM_SVC_ADD;
    m->context2 = &c;
    // The add is carried through on this thread: the CPM handles the request, one dispatch runs
    // the scheduler, and the CPM then handles what was posted to it. An IOCR that is not running
    // after that would make later runs meaningless, hence the abort.
    CPM_Handle(&m);
    SCHED_Dispatch();
    pass(*s.cpm, true);
    pass(*s.others, false);
    if (c.state.load() != CPM_RUNNING)
        std::abort();
    return &s.drep;
}

std::vector<std::vector<uint8_t>> frames(const uint8_t* data, size_t size)
{
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    // Each entry is a length, low byte first, followed by that many bytes. A length beyond the
    // input is cut to what is left, so 05 00 AA gives one frame of one byte. A lone last byte is
    // ignored, and 64 frames are the limit.
    while (at + 2 <= size && out.size() < 64) {
        size_t length = data[at] | size_t(data[at + 1]) << 8;
        at += 2;
        length = std::min(length, size - at);
        out.emplace_back(data + at, data + at + length);
        at += length;
    }
    return out;
}

std::vector<uint8_t> consumerFrame(uint16_t counter, uint8_t dataStatus, uint8_t fill)
{
    std::vector<uint8_t> f(60, fill);
    std::memcpy(f.data(), kTestDeviceMac, 6);
    static constexpr uint8_t kHeader[10] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x88, 0x92, 0x80, 0x01};
    std::memcpy(f.data() + 6, kHeader, sizeof kHeader);
    // The counter goes high byte first: 0x1234 puts 0x12 at 56 and 0x34 at 57.
    f[56] = static_cast<uint8_t>(counter >> 8);
    f[57] = static_cast<uint8_t>(counter);
    f[58] = dataStatus;
    f[59] = 0;
    return f;
}

void queueFrame(const std::vector<uint8_t>& frame) { state->port.queue(frame); }

void settle()
{
    // The CPM goes first, since handling its messages can post to the other components, whose
    // mailbox is emptied next.
    pass(*state->cpm, true);
    pass(*state->others, false);
    state->port.clear();
}

} // namespace pn::testing
