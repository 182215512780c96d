// The receive-frame classifier over the capture port: each frame of a table, with the switch's
// trailer, reaches DCP, ALM, CPM or LLDP, or is refused with its reason code.
#include "pn/Classifier.h"
#include "pn/Drep.h"
#include "pn/Hardware.h"
#include "pn/Task.h"
#include "pn/testing/AppFake.h"
#include "pn/testing/CapturePort.h"
#include "pn/testing/Mailbox.h"
#include "pn/testing/StackFixture.h"
#include "pn/testing/StandIns.h"
#include "tvSwitch/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace pn::testing;

namespace {

using Bytes = std::vector<uint8_t>;

// The parentheses select the pointer-range constructor, which copies exactly the six address
// bytes.
const Bytes kOwn(kTestDeviceMac, kTestDeviceMac + 6);
const Bytes kPeer = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};
const Bytes kIdentifyMc = {0x01, 0x0e, 0xcf, 0x00, 0x00, 0x00};
const Bytes kHelloMc = {0x01, 0x0e, 0xcf, 0x00, 0x00, 0x01};
const Bytes kLldpMc = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e};
// Parentheses give six zero bytes here; braces would give a two-byte vector holding 6 and 0.
const Bytes kZero(6, 0);

// dst, src, [0x8100 tag], EtherType, FrameID, payload: padded to 60 bytes; the trailer of switch
// port `port` as the switch appends it.
Bytes frame(const Bytes& dst, const Bytes& src, uint16_t etherType, uint16_t frameId, bool tagged = false,
            int port = 3)
{
    // Untagged, the EtherType lands at offset 12 and the FrameID at 14. A tag adds four bytes
    // behind the addresses and moves them to 16 and 18. The tag's 0xC000 is priority 6, VLAN 0.
    Bytes f = dst;
    f.insert(f.end(), src.begin(), src.end());
    if (tagged)
        f.insert(f.end(), {0x81, 0x00, 0xC0, 0x00});
    f.push_back(static_cast<uint8_t>(etherType >> 8));
    f.push_back(static_cast<uint8_t>(etherType));
    f.push_back(static_cast<uint8_t>(frameId >> 8));
    f.push_back(static_cast<uint8_t>(frameId));
    // Each filler byte is its own offset in the frame, so a copy shifted by one byte fails a
    // memcmp.
    while (f.size() < 60)
        f.push_back(static_cast<uint8_t>(f.size()));
    // The trailer comes after the padding, making 64 bytes in all. That is why the tests expect
    // f.size() - 4, or 60, as the length handed on.
    f.insert(f.end(), {0x80, static_cast<uint8_t>(port), 0x00, 0x00});
    return f;
}

class ClassifierTest : public StackTest {
protected:
    void SetUp() override
    {
        StackTest::SetUp();
        useTestDevice();
        appFake().reset();
        standInLog().clear();
        // A failed assertion here ends SetUp and skips the test body, but TearDown still runs, so
        // it must cope with a fixture that is partly set up.
        ASSERT_EQ(rawSocketOpen(), 0);
        // runFlag below points at this same field, so a test that clears started changes both
        // views of it.
        drep->started = 1;
        drep->dcpContext = &drep->dcp;
        drep->self = drep.get();
        drep->runFlag = &drep->started;
        LOGBOOK_Clear();
    }
    void TearDown() override
    {
        // A refused or copied frame leaves its buffer in held. It is given back here, before the
        // base fixture shuts down.
        if (held)
            MSG_Free(&held);
        for (Mailbox* m : {&cpm, &alm, &lldp})
            m->drain();
        StackTest::TearDown();
    }
    // Runs the classifier once for one queued frame. held goes in by address: it comes back null
    // when the buffer was passed on, and otherwise stays for the next call.
    void classify(const Bytes& f)
    {
        port.queue(f);
        LMPM_ClassifyFrame(drep.get(), &held);
    }

    tvswitch::fakes::FakeClock clock;
    CapturePort port;
    std::unique_ptr<Drep> drep = std::make_unique<Drep>();
    StackMessage* held = nullptr;
    Mailbox cpm{{COMP_CPM}};
    Mailbox alm{{COMP_ALM}};
    Mailbox lldp{{COMP_LLDP}};
};

TEST_F(ClassifierTest, FramesReachTheirComponents)
{
    // Destination and reason code are separate expectations: a Get/Set request is delivered and
    // still enters code 2.
    enum To { None, Cpm, Alm, Lldp, DcpGetSet, DcpIdentify, DcpResponse };
    struct Row {
        const char* what;
        Bytes frame;
        To to;
        int code;           // reason code entered, 0 none
        uint16_t offset;    // DCP: the offset handed over
    };
    // The DCP offset is where the bytes behind the FrameID start: 14 + 2 = 16, or 18 + 2 = 20
    // behind a tag.
    const Row rows[] = {
        {"cyclic", frame(kOwn, kPeer, 0x8892, 0x8001), Cpm, 0, 0},
        {"tagged cyclic", frame(kOwn, kPeer, 0x8892, 0x8001, true), Cpm, 0, 0},
        {"Identify to its multicast", frame(kIdentifyMc, kPeer, 0x8892, 0xFEFE), DcpIdentify, 0, 16},
        {"Identify behind a tag", frame(kIdentifyMc, kPeer, 0x8892, 0xFEFE, true), DcpIdentify, 0, 20},
        {"Get/Set", frame(kOwn, kPeer, 0x8892, 0xFEFD), DcpGetSet, 2, 16},
        {"Get/Set from a zero source", frame(kOwn, kZero, 0x8892, 0xFEFD), None, 1, 0},
        {"Get/Set to the Hello multicast", frame(kHelloMc, kPeer, 0x8892, 0xFEFD), None, 1, 0},
        {"cyclic to a multicast", frame(kHelloMc, kPeer, 0x8892, 0x8001), None, 1, 0},
        {"Identify response", frame(kOwn, kPeer, 0x8892, 0xFEFF), DcpResponse, 5, 16},
        {"IPv4", frame(kOwn, kPeer, 0x0800, 0x4500), None, 7, 0},
    };
    // held is not reset between rows. The three refused rows in a sequence reuse the buffer, and
    // the Identify response after them must still hand it on.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Both logs are emptied so that the counts and the reason code below belong to this row
        // alone.
        LOGBOOK_Clear();
        standInLog().clear();
        classify(r.frame);
        const auto toCpm = cpm.drain();
        EXPECT_EQ(toCpm.size(), r.to == Cpm ? 1u : 0u);
        if (!toCpm.empty()) {
            EXPECT_EQ(toCpm[0].service, 5);
            EXPECT_EQ(toCpm[0].dataLength, r.frame.size() - 4);
            // The tag is not stripped on the way to CPM, so the FrameID is looked for at 18 when
            // byte 12 opens a tag, otherwise at 14.
            const int idAt = r.frame[12] == 0x81 ? 18 : 14;
            EXPECT_EQ(toCpm[0].data[idAt], 0x80) << "the FrameID where the frame has it";
        }
        // -1 stands for no DCP call and makes the expected count below zero.
        const int dcpService = r.to == DcpGetSet ? kDcpGetSetRecord
                               : r.to == DcpIdentify ? kDcpIdentifyReqRecord
                               : r.to == DcpResponse ? kDcpIdentifyRspRecord
                                                     : -1;
        const auto dcp = standInLog().of(COMP_DCP);
        EXPECT_EQ(dcp.size(), dcpService < 0 ? 0u : 1u);
        if (!dcp.empty()) {
            EXPECT_EQ(dcp[0].service, dcpService);
            EXPECT_EQ(dcp[0].userRef, r.offset) << "the DCP header's offset";
            EXPECT_EQ(dcp[0].context2, &drep->dcp);
            // 3 is the default port of frame(). The reported length excludes the trailer, yet the
            // port number must still be readable from it.
            EXPECT_EQ(dcp[0].port, 3u) << "the trailer stays behind the frame";
        }
        const bool coded = r.code != 0;
        EXPECT_EQ(!traceDetails().empty(), coded);
        if (coded) {
            // The log was cleared for this row, so the single entry read is the one this frame
            // made.
            LogBookEntry e[1];
            ASSERT_EQ(LOGBOOK_Read(e, 1), 1);
            EXPECT_EQ(e[0].errorCode2, 2) << "a reason code";
            EXPECT_EQ(e[0].detail, static_cast<uint32_t>(r.code));
        }
        EXPECT_EQ(held != nullptr, r.to == None) << "a refused frame's message stays held";
    }
}

TEST_F(ClassifierTest, AlarmsGoToAlmTwiceCopyFirst)
{
    // 0xFC01 is the high-priority and 0xFE01 the low-priority alarm FrameID; both take the same
    // path.
    for (uint16_t id : {uint16_t(0xFC01), uint16_t(0xFE01)}) {
        const Bytes f = frame(kOwn, kPeer, 0x8892, id);
        classify(f);
        auto got = alm.drain();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].service, 15);
        EXPECT_EQ(got[1].service, 13);
        // Both messages must hold the complete 60 bytes, since each is a message of its own.
        for (const Taken& t : got) {
            EXPECT_EQ(t.dataLength, f.size() - 4);
            EXPECT_EQ(t.context2, drep.get());
            EXPECT_EQ(std::memcmp(t.data.data(), f.data(), f.size() - 4), 0);
        }
        EXPECT_TRUE(hasTrace(6));
    }
}

TEST_F(ClassifierTest, LldpNeedsALinkAKnownPortAndTheArState)
{
    struct Row {
        const char* what;
        int port;           // trailer's switch port
        int link;           // app fake link of front port 1
        uint32_t arState;
        uint8_t flags;
        bool delivered;
    };
    // Link value 1 counts as up and 2 as down. Trailer port 1 is checked against link[0], and the
    // LLDP bit suffices without the PROFINET bit.
    const Row rows[] = {
        {"port 1, link up", 1, 1, 1, kEnablePnBit | kEnableLldpBit, true},
        {"LLDP enabled only", 1, 1, 1, kEnableLldpBit, true},
        {"link down", 1, 2, 1, kEnablePnBit | kEnableLldpBit, false},
        {"AR state 0", 1, 1, 0, kEnablePnBit | kEnableLldpBit, false},
        {"port 15: unknown", 15, 1, 1, kEnablePnBit | kEnableLldpBit, false},
        {"CPU port: no front port", 0, 1, 1, kEnablePnBit | kEnableLldpBit, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        appFake().link[0] = r.link;
        appFake().arState = r.arState;
        appFake().enableFlags = r.flags;
        // 0x0206 is no FrameID here: in LLDP these two bytes open the chassis ID TLV, type 1 with
        // length 6.
        const Bytes f = frame(kLldpMc, kPeer, 0x88CC, 0x0206, false, r.port);
        classify(f);
        auto got = lldp.drain();
        ASSERT_EQ(got.size(), r.delivered ? 1u : 0u);
        if (r.delivered) {
            EXPECT_EQ(got[0].service, 5);
            // Two bytes, 1 and 0, precede the frame, so the length is 60 + 2 = 62 and the frame
            // itself starts at offset 2.
            EXPECT_EQ(got[0].dataLength, f.size() - 4 + 2);
            EXPECT_EQ(got[0].data[0], 1);
            EXPECT_EQ(got[0].data[1], 0);
            EXPECT_EQ(std::memcmp(got[0].data.data() + 2, f.data(), f.size() - 4), 0);
        }
        EXPECT_NE(held, nullptr) << "LLDP frames are copied; the held message stays";
    }
}

TEST_F(ClassifierTest, ProfinetFramesWaitForTheEnableBit)
{
    appFake().enableFlags = kEnableLldpBit;
    classify(frame(kOwn, kPeer, 0x8892, 0x8001));
    EXPECT_TRUE(cpm.drain().empty());
    EXPECT_TRUE(traceDetails().empty()) << "dropped without a code";
    appFake().enableFlags = 0;
    // With both bits off the frame is not even taken from the port, whereas above it was received
    // and then dropped.
    port.queue(frame(kOwn, kPeer, 0x8892, 0x8001));
    LMPM_ClassifyFrame(drep.get(), &held);
    EXPECT_EQ(port.queued(), 1u) << "no receive while neither is enabled";
    port.clear();
}

TEST_F(ClassifierTest, ReceptionWaitsWhileFourBuffersOrFewerAreFree)
{
    // Allocating held first means the classifier already has its receive buffer, so the free count
    // stays under the test's control.
    ASSERT_EQ(MSG_Alloc(&held), 1);
    std::vector<StackMessage*> taken;
    StackMessage* m = nullptr;
    // The count is tested before the allocation, so the loop stops with exactly four buffers free.
    while (MSG_FreeCount() > 4 && MSG_Alloc(&m))
        taken.push_back(m);
    port.queue(frame(kOwn, kPeer, 0x8892, 0x8001));
    drep->started = 0;  // lets the wait end without a receive
    LMPM_ClassifyFrame(drep.get(), &held);
    EXPECT_EQ(port.queued(), 1u) << "nothing was received with 4 free";
    drep->started = 1;
    // Five are free now, one above the limit, and the frame still queued is received and reaches
    // CPM.
    MSG_Free(&taken.back());
    taken.pop_back();
    LMPM_ClassifyFrame(drep.get(), &held);
    EXPECT_EQ(port.queued(), 0u);
    EXPECT_EQ(cpm.drain().size(), 1u);
    for (StackMessage* x : taken)
        MSG_Free(&x);
}

} // namespace
