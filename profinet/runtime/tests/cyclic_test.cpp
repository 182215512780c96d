// Provider and consumer machines through the SCHEDULE task on the stepped clock: provider frames
// from the capture port are dissected by tshark; consumer frames are built by scapy.
#include "pn/Arep.h"
#include "pn/CRep.h"
#include "pn/Consumer.h"
#include "pn/IoDataObject.h"
#include "pn/Provider.h"
#include "pn/Schedule.h"
#include "pn/Task.h"
#include "pn/testing/AppFake.h"
#include "pn/testing/CapturePort.h"
#include "pn/testing/Mailbox.h"
#include "pn/testing/StackFixture.h"
#include "tvSwitch/fakes/FakeClock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace pn::testing;

namespace {

// The far end in both directions: destination of the provider's frames and source of the
// consumer's. It must equal the --src address passed to the scapy script.
constexpr uint8_t kController[6] = {0x00, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e};

// Splits on tabs. An empty field between tabs is kept as an empty string, but one behind the last
// tab is lost: "a", tab, tab yields two entries, not three. Callers must check the size before
// indexing.
std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::string f;
    std::istringstream in(line);
    while (std::getline(in, f, '\t'))
        out.push_back(f);
    return out;
}

// Copies the bytes out instead of casting, so the alignment of the message data does not matter.
// The message must hold at least a whole status record.
PnioStatusData statusOf(const Taken& t)
{
    PnioStatusData s;
    std::memcpy(&s, t.data.data(), sizeof s);
    return s;
}

// The records one IOCR needs, as the CM start-up machine would fill them.
struct Iocr {
    // Several pointers set here lead into the object itself, so an Iocr must not be copied or
    // moved: the copy's c would still use the original's buffer and AR.
    Iocr()
    {
        ar.arParams = &params;
        params.arUuid.timeLow = 0xA0A0A0A0;
        params.stationNameLength = 3;
        c.ar = &ar;
        c.frameBuffer = buffer.data();
        // The frame starts four bytes into the buffer, which leaves those four free in front of
        // it.
        c.frame = buffer.data() + 4;
        LIST_Init(&c.objectList);
        c.supervision = 1;
    }
    Arep ar{};
    ArParams params{};
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kFrameBufferSize);
    CRepCyclic c{};
};

// Plays the tasks around the real machines. toMachine() hands a request straight to PPM or CPM,
// tick() runs the scheduler and feeds its answers back, and what the machines send to CMSU, CMIO
// or STTUP waits in the mailboxes until a test drains it.
class CyclicTest : public StackTest {
protected:
    void SetUp() override
    {
        StackTest::SetUp();
        SCHED_Init();
        useTestDevice();
        appFake().reset();
        // The consumer table is created for each test and destroyed in TearDown, so no entry
        // survives into the next test.
        ASSERT_EQ(CPM_TableCreate(), 1);
        ASSERT_EQ(rawSocketOpen(), 0);
        LOGBOOK_Clear();
    }
    void TearDown() override
    {
        CPM_TableDestroy();
        for (Mailbox* m : {&sched, &ppm, &cpm, &cmsu, &cmio, &sttup})
            m->drain();
        StackTest::TearDown();
    }

    // A message from CMSU (or STTUP) to PPM or CPM, handled as their task would.
    void toMachine(uint32_t component, uint16_t service, CRepCyclic* c, uint32_t userRef = 0)
    {
        // The AR is taken from the CRep, so message and record agree; a null c gives a message
        // without either. The message belongs to the machine once handle() has been called.
        StackMessage* m = nullptr;
        MSG_AllocWait(&m);
        m->destination = component;
        m->service = service;
        m->context = c ? c->ar : nullptr;
        m->context2 = c;
        m->userRef = userRef;
        handle(m);
    }
    // The machine gets the address of the local pointer and may take the message over, so the
    // caller must not touch m afterwards.
    void handle(StackMessage* m)
    {
        if (m->destination == COMP_PPM)
            PPM_Handle(&m);
        else
            CPM_Handle(&m);
    }
    // One tick, then what SCHEDULE answered PPM and CPM is handled.
    void tick(int n = 1)
    {
        // The scheduler runs before the clock moves, so a request waiting at the start of a tick
        // is seen at the old time. Its answers are then handled until the boxes are empty,
        // including those that handling itself adds.
        for (int i = 0; i < n; ++i) {
            SCHED_Dispatch();
            clock.advance(std::chrono::milliseconds(kTickMs));
            for (Mailbox* box : {&ppm, &cpm})
                while (StackMessage* m = box->take())
                    handle(m);
        }
    }

    tvswitch::fakes::FakeClock clock;
    CapturePort port;
    Mailbox sched{{COMP_SCHEDULE}};
    Mailbox ppm{{COMP_PPM}};
    Mailbox cpm{{COMP_CPM}};
    Mailbox cmsu{{COMP_CMSU}};
    Mailbox cmio{{COMP_CMIO}};
    Mailbox sttup{{COMP_STTUP}};
};

class ProviderTest : public CyclicTest {
protected:
    void SetUp() override
    {
        CyclicTest::SetUp();
        CRepCyclic& c = io.c;
        c.savedUserRef = 0x5151;
        c.frameId = 0x8001;
        // 32 units of 31.25 us make 1 ms, and ratio 4 makes one frame every 4 ms. The cycle
        // counter counts the same units, so it steps by 32 * 4 = 128.
        c.sendClockFactor = 32;
        c.reductionRatio = 4;
        c.phase = 1;
        c.dataLength = 10;
        std::memcpy(c.srcMac, kTestDeviceMac, 6);
        std::memcpy(c.dstMac, kController, 6);
        // The machine reaches the scheduler through these pointers, so they must be set before an
        // activation.
        c.providerStart = &SCHED_ReqProviderJobStart;
        c.providerStop = &SCHED_ReqProviderJobStop;
        // The provider takes the DataStatus for its frames from this byte, and sets or clears bit
        // 5 itself.
        c.ioxsByte = &iops;
    }
    void TearDown() override
    {
        // A running job still refers to io.c, which goes with the fixture. The tick lets the
        // scheduler carry out the stop first.
        if (io.c.jobHandle) {
            toMachine(COMP_PPM, PPM_SVC_DEACTIVATE, &io.c);
            tick();
        }
        CyclicTest::TearDown();
    }
    // Activation up to the job-added answer. Result: what CMSU got.
    std::vector<Taken> activate()
    {
        // The request alone leaves the provider idle; the tick brings the job-added answer that
        // makes it run and reports to CMSU.
        toMachine(COMP_PPM, PPM_SVC_ACTIVATE, &io.c);
        tick();
        return cmsu.drain();
    }

    Iocr io;
    uint8_t iops = 0x35;
};

TEST_F(ProviderTest, FrameLengthsFollowTheDataLength)
{
    struct Row {
        uint16_t dataLength;
        int frameLength;    // 0: refused
    };
    // The length is 20 header bytes, the data padded to at least 40, and 4 status bytes: 10 gives
    // 20 + 40 + 4 = 64, 41 gives 65. 1494 reaches 1518, the longest tagged Ethernet frame without
    // its checksum, and one byte more is refused.
    const Row rows[] = {{0, 64}, {10, 64}, {40, 64}, {41, 65}, {1494, 1518}, {1495, 0}};
    for (const Row& r : rows) {
        io.c.dataLength = r.dataLength;
        io.c.cycleCounter = 0x1234;
        EXPECT_EQ(PPM_BuildFrame(&io.c), r.frameLength ? 1 : 0) << r.dataLength;
        if (!r.frameLength) {
            EXPECT_TRUE(hasTrace(1154));
            continue;
        }
        EXPECT_EQ(io.c.frameLength, r.frameLength) << r.dataLength;
        // The counter opens the last four bytes, followed by DataStatus and transfer status.
        EXPECT_EQ(io.c.cycleCounterOffset, r.frameLength - 4);
    }
    // The last row was refused, so a valid frame is built again before its bytes are checked.
    io.c.dataLength = 10;
    ASSERT_EQ(PPM_BuildFrame(&io.c), 1);
    const uint8_t* f = io.c.frame;
    EXPECT_EQ(0, std::memcmp(f, kController, 6));
    EXPECT_EQ(0, std::memcmp(f + 6, kTestDeviceMac, 6));
    const std::vector<uint8_t> header(f + 12, f + 20);
    // Tag with priority 6, then EtherType 0x8892 and FrameID 0x8001, high byte first.
    EXPECT_EQ(header, (std::vector<uint8_t>{0x81, 0x00, 0xC0, 0x00, 0x88, 0x92, 0x80, 0x01}));
    EXPECT_EQ(std::vector<uint8_t>(f + 20, f + 60), std::vector<uint8_t>(40, 0));
    EXPECT_EQ(f[60], 0x12);
    EXPECT_EQ(f[61], 0x34);
    // This is 0x35 with bit 4, the provider's run state, cleared: a frame that has been built but
    // is not yet being sent announces stop.
    EXPECT_EQ(f[62], 0x25);
    EXPECT_EQ(f[63], 0x00);
    EXPECT_EQ(io.c.cycleCounterStep, 128);
    EXPECT_EQ(io.c.stationProblem, 1);
    EXPECT_EQ(io.c.state, PPM_IDLE);
}

TEST_F(ProviderTest, RunningProviderSendsFramesThatTsharkDecodes)
{
    // The application's input data goes into the frame through a side-1 object.
    uint8_t input[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    IoDataObject data{};
    data.copy = &API_CB_IODataCopy;
    data.firstData = input;
    data.appLength = 10;
    data.frameLength = 10;
    data.side = IO_SIDE_PROVIDER_FRAME;
    data.type = IO_DATA;
    // Starting near the top makes the counter wrap during the test: the fourth frame has 65512,
    // the fifth 65640 - 65536 = 104.
    io.c.cycleCounter = 65000;
    auto started = activate();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].service, 16);
    EXPECT_EQ(started[0].userRef, 0x5151u);
    EXPECT_EQ(started[0].context, &io.ar);
    EXPECT_EQ(started[0].context2, &io.c);
    EXPECT_EQ(io.c.state, PPM_RUNNING);
    EXPECT_EQ(io.c.savedUserRef, 0u);
    // For a provider the copy goes from firstData, the application's bytes, to secondData inside
    // the frame, where the test finds them at offset 20.
    data.secondData = io.c.frame + kPpmHeaderLength;
    LIST_InitNode(&data.node);
    LIST_Append(&io.c.objectList, &data.node);

    // The first counter expected below is 65000 + 128, so the activation tick must not have used
    // up a step.
    port.clear();
    tick(4);
    // Changed halfway: the first 16 frames carry 0x35, the next 16 carry 0x15.
    io.c.stationProblem = 0;
    tick(4);
    auto sent = port.sent();
    ASSERT_EQ(sent.size(), 32u) << "ratio 4: four frames a tick";
    for (size_t i = 0; i < sent.size(); ++i) {
        const auto& b = sent[i].bytes;
        // 64 frame bytes plus the four trailer bytes, which are zero for a frame from the CPU
        // port.
        ASSERT_EQ(b.size(), 68u);
        EXPECT_EQ(std::vector<uint8_t>(b.end() - 4, b.end()), (std::vector<uint8_t>{0, 0, 0, 0})) << "CPU-port trailer";
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + 30), std::vector<uint8_t>(input, input + 10));
    }
    // The process id in the name keeps test processes running side by side from overwriting each
    // other's capture.
    const std::string pcap = ::testing::TempDir() + "pn_provider_" + std::to_string(getpid()) + ".pcap";
    ASSERT_TRUE(port.writePcap(pcap));
    // The order of the -e options fixes the indices f[0] to f[9] used below, so a field added in
    // the middle shifts the checks.
    const auto rows = textLines(runCommand("tshark -r " + pcap +
                                " -T fields -e pn_rt.frame_id -e pn_rt.cycle_counter -e pn_rt.ds -e pn_rt.ds_valid"
                                " -e pn_rt.ds_primary -e pn_rt.transfer_status -e vlan.priority -e frame.protocols"
                                " -e _ws.malformed -e _ws.expert 2>/dev/null"));
    ASSERT_EQ(rows.size(), 32u);
    uint16_t counter = 65000;
    for (size_t i = 0; i < rows.size(); ++i) {
        counter = static_cast<uint16_t>(counter + 128);
        const auto f = fields(rows[i]);
        ASSERT_GE(f.size(), 8u) << rows[i];
        EXPECT_EQ(f[0], "32769");
        EXPECT_EQ(f[1], std::to_string(counter)) << "step 128, wrapping at 65536";
        EXPECT_EQ(f[2], i < 16 ? "0x35" : "0x15") << "bit 5 follows the station-problem indicator";
        EXPECT_EQ(f[3], "0x01");
        EXPECT_EQ(f[4], "0x01");
        EXPECT_EQ(f[5], "0");
        EXPECT_EQ(f[6], "6");
        EXPECT_NE(f[7].find("pn_rt:pn_io"), std::string::npos) << f[7];
        // The malformed and expert columns should be empty. fields() loses a trailing empty
        // column, so a shorter row passes as well.
        EXPECT_TRUE(f.size() < 9 || (f[8].empty() && (f.size() < 10 || f[9].empty()))) << rows[i];
    }
    std::remove(pcap.c_str());
    // data is a local, while io.c lives on and is still ticked in TearDown, so the node must leave
    // the list first.
    LIST_Remove(&data.node);
}

TEST_F(ProviderTest, ActivationWhileActiveIsRefusedAndSendingGoesOn)
{
    ASSERT_EQ(activate().size(), 1u);
    LOGBOOK_Clear();
    toMachine(COMP_PPM, PPM_SVC_ACTIVATE, &io.c, 7);
    auto got = cmsu.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].service, 17);
    EXPECT_EQ(got[0].context2, &io.c);
    // A status with errorCode1 0x49 comes from the provider; the consumer's refusals carry 0x48.
    const PnioStatusData s = statusOf(got[0]);
    EXPECT_EQ(s.errorCode, 0x00u);
    EXPECT_EQ(s.errorDecode, 0x81u);
    EXPECT_EQ(s.errorCode1, 0x49u);
    EXPECT_EQ(s.errorCode2, 0x00u);
    LogBookEntry e[kLogBookEntries];
    ASSERT_EQ(LOGBOOK_Read(e, kLogBookEntries), 1);
    EXPECT_EQ(e[0].errorDecode, 0x81);
    EXPECT_EQ(e[0].errorCode1, 0x49);
    // The UUID set in the Iocr constructor shows that the log entry was made for this AR.
    EXPECT_EQ(e[0].arUuid.timeLow, 0xA0A0A0A0u);
    port.clear();
    tick();
    // A full tick's four frames prove that the refused request did not disturb the running job.
    EXPECT_EQ(port.sent().size(), 4u);
}

TEST_F(ProviderTest, StaleJobAnswersAreDroppedWithoutAStateChange)
{
    // No tick follows yet, so the genuine answer is still outstanding when the stale one is
    // handled.
    toMachine(COMP_PPM, PPM_SVC_ACTIVATE, &io.c);
    StackMessage* stale = nullptr;
    MSG_AllocWait(&stale);
    stale->destination = COMP_PPM;
    stale->service = PPM_SVC_JOB_ADDED;
    stale->context2 = &io.c;
    // One less than the current sequence number looks like the answer to an earlier request, and
    // the machine must tell the two apart by this number alone.
    msgData<ScheduleJobRequest>(stale).requestSequence = io.c.requestSequence - 1;
    handle(stale);
    EXPECT_TRUE(hasTrace(1042));
    EXPECT_EQ(io.c.state, PPM_IDLE);
    EXPECT_TRUE(cmsu.drain().empty());
    // The genuine answer arrives now and is still accepted, so dropping the stale one did not end
    // the wait.
    tick();
    EXPECT_EQ(io.c.state, PPM_RUNNING);
    EXPECT_EQ(cmsu.drain().size(), 1u);
}

TEST_F(ProviderTest, DeactivationStopsTheFramesAndIdleIsAnsweredAtOnce)
{
    // An idle provider has no job to stop: CMSU is answered without a tick, and nothing is sent to
    // SCHEDULE.
    toMachine(COMP_PPM, PPM_SVC_DEACTIVATE, &io.c, 3);
    auto idle = cmsu.drain();
    ASSERT_EQ(idle.size(), 1u);
    EXPECT_EQ(idle[0].service, 18);
    EXPECT_EQ(idle[0].userRef, 3u);
    EXPECT_TRUE(sched.drain().empty());

    ASSERT_EQ(activate().size(), 1u);
    // A running provider answers after the scheduler has confirmed the stop, which takes the tick.
    // The reference of this request, 4, comes back in the answer.
    toMachine(COMP_PPM, PPM_SVC_DEACTIVATE, &io.c, 4);
    tick();
    auto stopped = cmsu.drain();
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped[0].service, 18);
    EXPECT_EQ(stopped[0].userRef, 4u);
    EXPECT_EQ(io.c.state, PPM_IDLE);
    EXPECT_EQ(io.c.jobHandle, nullptr);
    port.clear();
    tick(3);
    EXPECT_TRUE(port.sent().empty());
}

TEST_F(ProviderTest, NoFreeEntryRefusesTheStartAndLeavesTheProviderIdle)
{
    // Cyclic jobs and timers draw on the same entries, so occupying them with timers starves the
    // job start. 60000 is long enough that none expires within these few ticks.
    TimerEntry* t[kTimerEntries] = {};
    for (auto& e : t)
        ASSERT_EQ(TIMER_Start(&e, 60000, 0, 0, nullptr, 0, 1, COMP_STTUP, nullptr), 1);
    auto got = activate();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].service, 17);
    EXPECT_EQ(statusOf(got[0]).errorCode1, 0x49u);
    EXPECT_EQ(io.c.state, PPM_IDLE);
    port.clear();
    tick(2);
    EXPECT_TRUE(port.sent().empty());
    for (auto& e : t)
        TIMER_Stop(&e);
    EXPECT_EQ(activate()[0].service, 16) << "a later start finds an entry";
}

TEST_F(ProviderTest, AFailedSendIsReportedOnceToCmsu)
{
    ASSERT_EQ(activate().size(), 1u);
    // Every send fails from here on. Three ticks cover up to twelve sends, yet one message is
    // expected, because sendFailureReported suppresses repeats.
    port.failSendsAfter(0);
    tick(3);
    auto got = cmsu.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].service, 19);
    EXPECT_EQ(got[0].context, &io.ar);
    EXPECT_EQ(got[0].context2, &io.c);
    EXPECT_EQ(io.c.sendFailureReported, 1);
    port.failSendsAfter(-1);
}

TEST_F(ProviderTest, SttupDataRequestsAreRefusedWithTheProviderStatus)
{
    for (auto [service, answer] : {std::pair{PPM_SVC_INPUT_DATA_SET, 24}, std::pair{PPM_SVC_IOCS_SET, 26}}) {
        StackMessage* m = nullptr;
        MSG_AllocWait(&m);
        m->destination = COMP_PPM;
        m->service = service;
        // The reference 0x77 and the CRep travel in the message data, not in its header fields;
        // the AR in the answer is therefore found through the CRep.
        msgData<PpmSttupRequest>(m) = PpmSttupRequest{0x77, &io.c};
        handle(m);
        auto got = sttup.drain();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].service, answer);
        EXPECT_EQ(got[0].userRef, 0x77u);
        EXPECT_EQ(got[0].context, &io.ar);
        EXPECT_EQ(got[0].context2, &io.c);
        EXPECT_EQ(statusOf(got[0]).errorCode1, 0x49u);
    }
    // The station-problem service writes the indicator.
    StackMessage* m = nullptr;
    MSG_AllocWait(&m);
    m->destination = COMP_PPM;
    m->service = PPM_SVC_STATION_PROBLEM;
    m->context2 = &io.c;
    m->data[0] = 0;
    handle(m);
    EXPECT_EQ(io.c.stationProblem, 0);
}

class ConsumerTest : public CyclicTest {
protected:
    void SetUp() override
    {
        CyclicTest::SetUp();
        prepare(io, 0x8002);
        data.copy = &API_CB_IODataCopy;
        // The direction is the reverse of the provider's: from the received data to the
        // application's output. For a consumer c.frame[0] is the first data byte, with no header
        // in front.
        data.firstData = io.c.frame;
        data.secondData = output;
        data.appLength = 8;
        data.frameLength = 8;
        data.side = IO_SIDE_CONSUMER_FRAME;
        data.type = IO_DATA;
        LIST_InitNode(&data.node);
        LIST_Append(&io.c.objectList, &data.node);
    }
    void TearDown() override
    {
        // A running consumer is known to the table and the scheduler by its address, so it is
        // stopped before the members go. Idle ones need nothing.
        for (Iocr* x : {&io, &second, &third})
            if (x->c.state == CPM_RUNNING) {
                toMachine(COMP_CPM, CPM_SVC_DEACTIVATE, &x->c);
                tick();
            }
        CyclicTest::TearDown();
    }
    void prepare(Iocr& x, uint16_t frameId)
    {
        CRepCyclic& c = x.c;
        c.frameId = frameId;
        c.sendClockFactor = 32;
        // Ratio 1 gives a counter step of 32, on which the counters in the tests below are based.
        c.reductionRatio = 1;
        c.dataLength = 8;
        c.dataHoldFactor = 3;
        std::memcpy(c.srcMac, kController, 6);
        std::memcpy(c.dstMac, kTestDeviceMac, 6);
        c.consumerStart = &SCHED_ReqConsumerJobStart;
        c.consumerStop = &SCHED_ReqConsumerJobStop;
        c.ioxsByte = &iops;
    }
    std::vector<Taken> start(Iocr& x)
    {
        toMachine(COMP_CPM, CPM_SVC_ADD, &x.c);
        tick();
        return cmsu.drain();
    }
    // Frames from scapy for the rows, in order.
    std::vector<std::vector<uint8_t>> frames(const std::vector<std::string>& rows)
    {
        std::string cmd = std::string("/usr/bin/python3 ") + PN_FRAMES_SCRIPT +
                          " --dst 00:11:22:33:44:55 --src 00:0a:0b:0c:0d:0e";
        // Every row becomes one argument, and the script prints one line of hex digits per frame,
        // which is turned back into bytes two digits at a time.
        for (const auto& r : rows)
            cmd += " " + r;
        std::vector<std::vector<uint8_t>> out;
        for (const std::string& hex : textLines(runCommand(cmd))) {
            std::vector<uint8_t> b;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            out.push_back(b);
        }
        // This check does not stop the test, so a caller must compare the size itself before
        // indexing several frames.
        EXPECT_EQ(out.size(), rows.size()) << "scapy built every row";
        return out;
    }
    // Hands the frame to CPM directly, as the classifier would after a receive, so the bytes carry
    // no switch trailer.
    void deliver(const std::vector<uint8_t>& frame)
    {
        StackMessage* m = nullptr;
        MSG_AllocWait(&m);
        m->destination = COMP_CPM;
        m->service = CPM_SVC_FRAME_RECEIVED;
        std::memcpy(m->data, frame.data(), frame.size());
        m->dataLength = static_cast<uint16_t>(frame.size());
        handle(m);
    }

    Iocr io, second, third;
    IoDataObject data{};
    uint8_t output[8] = {};
    uint8_t iops = 0;
};

TEST_F(ConsumerTest, AcceptanceFollowsLengthCounterAndStatus)
{
    auto started = start(io);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].service, 12);
    EXPECT_EQ(io.c.state, CPM_RUNNING);
    EXPECT_EQ(io.c.dataStatus, 0xFF);
    // 12 address bytes, EtherType, FrameID, 40 data bytes and 4 status bytes make 60. The 8 data
    // bytes count as 40 because of the padding.
    EXPECT_EQ(io.c.frameLength, 60);

    struct Row {
        const char* what;
        std::string frame;      // FRAMEID:COUNTER:DS:TS:DATALEN:FILL[:tag]
        bool accepted;
        uint8_t output;         // the application's first byte afterwards
    };
    // Rows build on each other. After 200, counter 100 is refused as old, but 20 passes because it
    // does not exceed the step of 32. 84 is used three times: the first two are refused for length
    // and tag, so the third must still be acceptable. 0x25 lacks the run bit and 0x31 the valid
    // bit.
    const Row rows[] = {
        {"first frame, any counter", "0x8002:200:0x35:0:40:1", true, 1},
        {"older counter above the step", "0x8002:100:0x35:0:40:2", false, 1},
        {"counter not above the step", "0x8002:20:0x35:0:40:3", true, 3},
        {"next counter", "0x8002:52:0x35:0:40:4", true, 4},
        {"64 bytes for a 60-byte IOCR", "0x8002:84:0x35:0:44:5", false, 4},
        {"still tagged", "0x8002:84:0x35:0:40:6:tag", false, 4},
        {"valid but provider stop", "0x8002:84:0x25:0:40:7", true, 4},
        {"data invalid", "0x8002:116:0x31:0:40:8", false, 4},
        {"transfer status set", "0x8002:148:0x35:1:40:9", false, 4},
        {"other frame id", "0x8003:180:0x35:0:40:10", false, 4},
        {"good again", "0x8002:212:0x35:0:40:11", true, 11},
    };
    std::vector<std::string> specs;
    for (const Row& r : rows)
        specs.push_back(r.frame);
    const auto built = frames(specs);
    ASSERT_EQ(built.size(), std::size(rows));
    for (size_t i = 0; i < built.size(); ++i) {
        const uint32_t before = io.c.received;
        deliver(built[i]);
        // The received count moves for accepted frames alone, so comparing it before and after
        // shows the decision.
        EXPECT_EQ(io.c.received != before, rows[i].accepted) << rows[i].what;
        // An accepted frame reaches the application only while the provider runs: the stop row
        // counts as received, but output stays at 4.
        EXPECT_EQ(output[0], rows[i].output) << rows[i].what;
        if (std::string(rows[i].what) == "valid but provider stop") {
            EXPECT_EQ(io.c.frame[0], 7) << "the IOCR's data area takes it";
            EXPECT_EQ(io.c.newData, 1);
        }
        if (std::string(rows[i].what) == "data invalid") {
            EXPECT_EQ(io.c.dataStatus, 0x31) << "kept as the last received value";
        }
    }
    EXPECT_TRUE(hasTrace(2150));
    EXPECT_EQ(iops, 0x35) << "the IOxS byte gets the last accepted DataStatus";
}

TEST_F(ConsumerTest, FirstValidFrameAndWantedChangesReachCmio)
{
    ASSERT_EQ(start(io).size(), 1u);
    const auto f = frames({"0x8002:32:0x35:0:40:1", "0x8002:64:0x35:0:40:1", "0x8002:96:0x35:0:40:2",
                           "0x8002:128:0x35:0:40:2", "0x8002:160:0x35:0:40:3"});
    ASSERT_EQ(f.size(), 5u);
    auto report = [](const Taken& t) {
        CmioChangeReport r;
        std::memcpy(&r, t.data.data(), sizeof r);
        return r;
    };
    // The first valid frame is reported in full, with both change flags set and every bit of the
    // data word.
    deliver(f[0]);
    auto got = cmio.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].service, 1);
    EXPECT_EQ(got[0].dataLength, 12);
    EXPECT_EQ(got[0].context, &io.ar);
    EXPECT_EQ(got[0].context2, &io.c);
    EXPECT_EQ(report(got[0]).dataChanged, 1u);
    EXPECT_EQ(report(got[0]).dataWord, 0xFFFF);
    EXPECT_EQ(report(got[0]).statusChanged, 1u);
    deliver(f[1]);
    EXPECT_TRUE(cmio.drain().empty()) << "identical frames are not reported";
    deliver(f[2]);
    EXPECT_TRUE(cmio.drain().empty()) << "a change is collected until CMIO wants one";
    io.c.reportMode = CPM_REPORT_NEXT_CHANGE;
    // This frame equals the one before it, so the report it triggers can come only from the change
    // collected earlier.
    deliver(f[3]);
    got = cmio.drain();
    ASSERT_EQ(got.size(), 1u) << "the collected change";
    EXPECT_EQ(io.c.reportMode, CPM_REPORTED);
    // One request buys one report: the mode has moved to CPM_REPORTED and must be set again before
    // the next change is sent.
    io.c.reportMode = CPM_REPORT_NEXT_CHANGE;
    deliver(f[4]);
    got = cmio.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(report(got[0]).dataChanged, 1u);
    // The data went from 2 to 3 while DataStatus stayed 0x35, so the two flags are shown to be
    // independent.
    EXPECT_EQ(report(got[0]).statusChanged, 0u);
}

TEST_F(ConsumerTest, BucketNeighboursAreBothFoundAndAThirdIsRefused)
{
    prepare(second, 0x8006);    // 0x80 + 0x06 and 0x80 + 0x02 meet in one bucket
    prepare(third, 0x8004);
    // Guards the test's premise: if the hash changes and the two no longer collide, the test stops
    // here instead of passing without testing the collision.
    ASSERT_EQ(CPM_HashBucket(kController, 0x8002), CPM_HashBucket(kController, 0x8006));
    ASSERT_EQ(start(io)[0].service, 12);
    ASSERT_EQ(start(second)[0].service, 12);
    auto refused = start(third);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].service, 13);
    EXPECT_EQ(statusOf(refused[0]).errorCode1, 0x48u);
    // Both frames carry counter 32 and are both accepted, since each IOCR keeps its own counter.
    const auto f = frames({"0x8002:32:0x35:0:40:1", "0x8006:32:0x35:0:40:2"});
    deliver(f[0]);
    deliver(f[1]);
    EXPECT_EQ(io.c.received, 1u);
    EXPECT_EQ(second.c.received, 1u);
    EXPECT_EQ(second.c.frame[0], 2);
    cmio.drain();
}

TEST_F(ConsumerTest, SttupReadsStatusCountersAndOutputData)
{
    // Kind 1 asks for the DataStatus with the frame counter, kind 0 for the data byte at the
    // offset. The answer is returned raw as well as decoded, because a refusal carries a status
    // record in the same message.
    auto ioxs = [&](CRepCyclic* c, uint16_t kind, uint16_t offset) {
        StackMessage* m = nullptr;
        MSG_AllocWait(&m);
        m->destination = COMP_CPM;
        m->service = CPM_SVC_IOXS_GET;
        msgData<CpmSttupRequest>(m) = CpmSttupRequest{9, &io.ar, c, offset, 0, kind};
        handle(m);
        auto got = sttup.drain();
        EXPECT_EQ(got.size(), 1u);
        CpmStatusAnswer a{};
        if (!got.empty())
            std::memcpy(&a, got[0].data.data(), sizeof a);
        return std::pair{got.empty() ? Taken{} : got[0], a};
    };
    auto [idle, idleAnswer] = ioxs(&io.c, 1, 0);
    EXPECT_EQ(idle.service, 30) << "refused while idle";
    EXPECT_EQ(statusOf(idle).errorCode1, 0x48u);
    EXPECT_EQ(idleAnswer.kind, 1);

    ASSERT_EQ(start(io).size(), 1u);
    const auto f = frames({"0x8002:32:0x35:0:40:5", "0x8002:64:0x35:0:40:5", "0x8002:96:0x35:0:40:6"});
    for (const auto& x : f)
        deliver(x);
    cmio.drain();
    auto [first, a1] = ioxs(&io.c, 1, 0);
    EXPECT_EQ(first.service, 29);
    EXPECT_EQ(first.dataLength, 20);
    EXPECT_EQ(a1.value, 0x35);
    // Three frames were delivered since the start, and the identical second one counts too.
    EXPECT_EQ(a1.frameCounter, 3);
    auto [again, a2] = ioxs(&io.c, 1, 0);
    EXPECT_EQ(a2.frameCounter, 0) << "the read clears the counter";
    auto [byte, a3] = ioxs(&io.c, 0, 2);
    EXPECT_EQ(a3.value, 6);

    auto output = [&](Arep* ar, uint16_t offset, uint16_t length) {
        StackMessage* m = nullptr;
        MSG_AllocWait(&m);
        m->destination = COMP_CPM;
        m->service = CPM_SVC_OUTPUT_DATA_GET;
        msgData<CpmSttupRequest>(m) = CpmSttupRequest{9, ar, &io.c, offset, length, 0};
        handle(m);
        auto got = sttup.drain();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? Taken{} : got[0];
    };
    Taken d = output(&io.ar, 1, 4);
    EXPECT_EQ(d.service, 27);
    // The answer has 16 bytes of references, a two-byte new-data flag at 16 and the data from 18
    // on: 18 + 4 = 22.
    EXPECT_EQ(d.dataLength, 22);
    EXPECT_EQ(d.data[16] | d.data[17] << 8, 1) << "new data";
    EXPECT_EQ(std::vector<uint8_t>(d.data.begin() + 18, d.data.begin() + 22), std::vector<uint8_t>(4, 6));
    EXPECT_EQ(output(&io.ar, 0, 8).data[16], 0) << "the read clears the flag";
    // The CRep is valid but belongs to io.ar, so the AR named in the request must match the owner.
    Arep other{};
    EXPECT_EQ(output(&other, 0, 8).service, 28) << "another AR";
    // The end of the range counts: 36 + 8 = 44 lies beyond even the 40 bytes of the padded data.
    EXPECT_EQ(output(&io.ar, 36, 8).service, 28) << "past the IOCR's data";
}

TEST_F(ConsumerTest, StopZeroesStatusObjectsAndClearsTheDataArea)
{
    uint8_t iocs = 0x80;
    IoDataObject status{};
    status.copy = &API_CB_IODataCopy;
    // Byte 20 lies beyond the 8 data bytes of the first object, so the two objects do not overlap
    // in the frame.
    status.firstData = io.c.frame + 20;
    status.secondData = &iocs;
    status.appLength = 1;
    status.frameLength = 1;
    status.type = IO_IOCS;
    LIST_InitNode(&status.node);
    LIST_Append(&io.c.objectList, &status.node);
    ASSERT_EQ(start(io).size(), 1u);
    deliver(frames({"0x8002:32:0x35:0:40:5"})[0]);
    cmio.drain();
    toMachine(COMP_CPM, CPM_SVC_DEACTIVATE, &io.c, 8);
    // Checked before the tick: the status is zeroed while the stop request is handled, not when
    // the scheduler confirms it.
    EXPECT_EQ(iocs, 0) << "written bad through its callback";
    tick();
    auto got = cmsu.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].service, 14);
    EXPECT_EQ(got[0].userRef, 8u);
    EXPECT_EQ(io.c.state, CPM_IDLE);
    EXPECT_EQ(io.c.frameCounter, 0);
    EXPECT_EQ(io.c.frame[0], 0) << "the data area is cleared with the table entry";
    const uint32_t received = io.c.received;
    // The IOCR has left the table, so a frame that would have been the next valid one finds no
    // consumer.
    deliver(frames({"0x8002:64:0x35:0:40:5"})[0]);
    EXPECT_EQ(io.c.received, received);
    toMachine(COMP_CPM, CPM_SVC_DEACTIVATE, &io.c, 9);
    EXPECT_EQ(cmsu.drain()[0].service, 14) << "an idle stop is answered at once";
    // The node and the byte it writes are locals, so they are unlinked before they go out of
    // scope.
    LIST_Remove(&status.node);
}

TEST_F(ConsumerTest, NoFreeEntryRefusesTheStartAndFreesTheTableSlot)
{
    // With every entry taken, CPM has already put the IOCR in its table when the scheduler refuses
    // the job, and must undo that step.
    TimerEntry* t[kTimerEntries] = {};
    for (auto& e : t)
        ASSERT_EQ(TIMER_Start(&e, 60000, 0, 0, nullptr, 0, 1, COMP_STTUP, nullptr), 1);
    auto got = start(io);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].service, 13);
    EXPECT_EQ(io.c.state, CPM_IDLE);
    for (auto& e : t)
        TIMER_Stop(&e);
    // 0x8006 shares a bucket with 0x8002, so a leftover entry of the refused IOCR would get in the
    // way of one of these two starts.
    prepare(second, 0x8006);
    EXPECT_EQ(start(second)[0].service, 12);
    EXPECT_EQ(start(io)[0].service, 12) << "the refused IOCR left the table";
}

TEST_F(ConsumerTest, SilenceBringsTheDataHoldReport)
{
    io.c.reductionRatio = 32;   // 32 ms supervision period
    ASSERT_EQ(start(io).size(), 1u);
    // The hold time is 3 * 32 = 96 ms, or six ticks of 16 ms. Nothing may be reported within those
    // six; the report must come in the two after them, and just once.
    tick(6);
    EXPECT_TRUE(cmio.drain().empty());
    tick(2);
    auto got = cmio.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].service, 2);
    EXPECT_EQ(got[0].context2, &io.c);
}

} // namespace
