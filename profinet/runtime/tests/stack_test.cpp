// The stack's user interface over one process's life: refusals before the start, the start with
// its tasks and map, device open, submodules, device start (resume order, LLDP block, LMPM), the
// requests to STTUP and their error codes, and the threads' policies. The tests run in order;
// cases that need a process of their own run as death tests.
#include "pn/Errors.h"
#include "pn/ObjectModel.h"
#include "pn/Schedule.h"
#include "pn/Stack.h"
#include "pn/Task.h"
#include "pn/testing/AppFake.h"
#include "pn/testing/CapturePort.h"
#include "pn/testing/StackFixture.h"
#include "pn/testing/StandIns.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace pn::testing;

namespace {

constexpr uint32_t kAppRef = 0x1234;

// All spaces except six set bytes. Test C raises each of the bytes at 21, 39, 46, 60 and 87 by
// one, and each change alone gets the block refused, so those five values must stay as they are
// here for any open with identification to succeed.
std::vector<uint8_t> identBlock()
{
    std::vector<uint8_t> b(kIdentBlockLength, ' ');
    b[21] = 20;
    b[39] = 16;
    b[46] = 5;
    b[60] = 9;
    b[87] = 25;
    b[96] = 'V';
    return b;
}

// An aggregate whose order matches how the tables in test C fill it: a row names the leading
// fields and the rest keep valid defaults. {&d, kAppRef, "dev"} still has type "switch", IP status
// 0 and port 0. A new field belongs at the end, or the rows shift onto the wrong members.
struct OpenArgs {
    Drep** out;
    uint32_t appRef = kAppRef;
    const char* station = "dev";
    const char* type = "switch";
    uint8_t ipStatus = 0;
    uint16_t rpcPort = 0;
};

int open(const OpenArgs& a, uint16_t* err)
{
    return IOD_DeviceOpen(a.out, nullptr, a.appRef, 7, a.station, a.type, 0x0203, 0x0405, a.ipStatus, 0x0A000001,
                          0xFFFFFF00, 0, a.rpcPort, err);
}

// Fresh processes: the start-once flags make these unreachable after the suite's own start.
class StackFresh : public ::testing::Test {
protected:
    // In this style gtest runs the test binary again for each death test instead of only forking,
    // so the child begins without threads and with the stack not yet started, whatever the parent
    // has done.
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StackFresh, SubmodulesNeedTheIdentificationAndStartNeedsAnInterface)
{
    // Every path ends in std::_Exit, so the child's exit status is the result. The offsets 100 and
    // 200 separate a failed start or open from the refusal under test. _Exit also runs no
    // destructors, so the port is not torn down while stack threads exist.
    auto scenario = [](bool withIdent, bool add) {
        OsSetRealtime(false);
        useTestDevice();
        CapturePort port;
        uint16_t err = 0;
        if (!IOD_StackInit(&err))
            std::_Exit(100 + err);
        Drep* d = nullptr;
        const auto block = identBlock();
        const int opened = withIdent ? IOD_DeviceOpenIdent(&d, nullptr, kAppRef, 7, "dev", "switch", 1, 1, 0, 0, 0,
                                                            0, block.data(), 0, &err)
                                     : IOD_DeviceOpen(&d, nullptr, kAppRef, 7, "dev", "switch", 1, 1, 0, 0, 0, 0, 0,
                                                      &err);
        if (!opened)
            std::_Exit(200 + err);
        Irep* iface = nullptr;
        if (add) {
            IOD_SubmodulesAdd(d, &iface, 1, 1, 0, nullptr, &err);
            std::_Exit(err);
        }
        IOD_DeviceStart(d, &err);
        std::_Exit(err);
    };
    // Each run leaves out one precondition: the first opens without identification and is refused
    // when adding submodules, the second opens with identification but adds none and is refused at
    // device start.
    EXPECT_EXIT(scenario(false, true), ::testing::ExitedWithCode(PNIO_ERR_WRONG_STATE), "");
    EXPECT_EXIT(scenario(true, false), ::testing::ExitedWithCode(PNIO_ERR_WRONG_STATE), "");
}

// The tests form one sequence over static state. B starts the stack, C sets device, D sets iface,
// and E to G use both. gtest runs them in the order they are defined, not by their letters, so a
// new test must be placed where its state fits, and a filter that picks out a late test leaves it
// without a device.
class StackStart : public ::testing::Test {
protected:
    // Runs once, ahead of A, so the scheduling choice is in place before B creates the threads.
    // Port type 2 at index 2 makes the third port the fibre one that the LLDP checks in test E
    // expect.
    static void SetUpTestSuite()
    {
        realtime = fifoAllowed();
        OsSetRealtime(realtime);
        useTestDevice();
        appFake().reset();
        appFake().portType[2] = 2;
        standInLog().clear();
        port = new CapturePort;
    }
    // The threads are stopped first, since a running task could still hold a buffer or timer and
    // make the two counts vary. The port goes last because the device's sockets use its
    // descriptor. Any buffer a test takes and keeps shows up here as a short pool.
    static void TearDownTestSuite()
    {
        EXPECT_EQ(stopStackTasks(device), 0) << "every stack thread ended";
        EXPECT_EQ(MSG_FreeCount(), kMsgPoolBuffers);
        EXPECT_EQ(SCHED_FreeEntries(), kTimerEntries);
        delete port;
    }
    static bool realtime;
    static CapturePort* port;
    static Drep* device;
    static Irep* iface;
};
bool StackStart::realtime = false;
CapturePort* StackStart::port = nullptr;
Drep* StackStart::device = nullptr;
Irep* StackStart::iface = nullptr;

// Has to precede B, which starts the stack for good. The codes show which check comes first:
// opening gives NOT_INITIALISED, but device start on a null or unknown device gives PARAM even
// before the start. The last call shows that the error pointer may be null too.
TEST_F(StackStart, A_NothingWorksBeforeTheStart)
{
    uint16_t err = 0;
    EXPECT_EQ(IOD_StackInit(nullptr), 0);
    Drep* d = nullptr;
    EXPECT_EQ(open({&d}, &err), 0);
    EXPECT_EQ(err, PNIO_ERR_NOT_INITIALISED);
    EXPECT_EQ(IOD_DeviceStart(nullptr, &err), 0);
    EXPECT_EQ(err, PNIO_ERR_PARAM);
    Drep other{};
    EXPECT_EQ(IOD_DeviceStart(&other, &err), 0);
    EXPECT_EQ(err, PNIO_ERR_PARAM);
    EXPECT_EQ(IOD_CheckDevice(&other, &err), 0);
    EXPECT_EQ(err, PNIO_ERR_NOT_INITIALISED);
    EXPECT_EQ(IOD_DeviceStart(nullptr, nullptr), 0);
}

TEST_F(StackStart, B_TheStartCreatesTheTasksAndTheMapOnce)
{
    // Seeded with a value other than the expected one, so the check below proves that a successful
    // start writes PNIO_OK and does not merely leave err alone.
    uint16_t err = 99;
    ASSERT_EQ(IOD_StackInit(&err), 1);
    EXPECT_EQ(err, PNIO_OK);
    // Component number to task number. Fourteen components, such as 1, 2, 7 and 11, share task 3,
    // and the numbers 1 to 10 all occur. A 0 means that no task serves the component yet; test E
    // expects a nonzero number for LMPM once the device has started. Components 32 to 35 are not
    // checked.
    const std::map<uint32_t, uint32_t> map = {
        {0, 0},  {1, 3},  {2, 3},  {3, 0},  {4, 5},  {5, 9},  {6, 8},  {7, 3},  {8, 6},  {9, 0},  {10, 0},
        {11, 3}, {12, 0}, {13, 1}, {14, 4}, {15, 7}, {16, 7}, {17, 2}, {18, 0}, {19, 3}, {20, 3}, {21, 3},
        {22, 3}, {23, 3}, {24, 3}, {25, 3}, {26, 3}, {27, 3}, {28, 3}, {29, 0}, {30, 10}, {31, 0}, {36, 0},
    };
    for (auto [component, task] : map)
        EXPECT_EQ(COMP_Task(component), task) << "component " << component;
    for (int step = 0; step < kStackTasks; ++step)
        EXPECT_EQ(TaskTable[IOD_TaskNumber(step)].state, TASK_STOPPED) << "created suspended";
    EXPECT_EQ(*IOD_LldpRunFlag(), 1);

    // A second start is refused and leaves the running log book as it was.
    TRACE_Line(9999);
    EXPECT_EQ(IOD_StackInit(&err), 0);
    EXPECT_EQ(err, PNIO_ERR_ALREADY);
    EXPECT_TRUE(hasTrace(9999));
    EXPECT_TRUE(hasTrace(474));
}

TEST_F(StackStart, C_DeviceOpenChecksThenOpensOnce)
{
    const std::string long241(241, 'n');
    const std::string long240(240, 'n');
    Drep* d = nullptr;
    struct Row {
        const char* what;
        OpenArgs args;
        // Each row fails with the same PNIO_ERR_PARAM, so the trace number is what tells which
        // check refused it. A change that reorders the checks shows up here and not in the error
        // code.
        uint32_t trace;
    };
    const Row rows[] = {
        {"no output", {nullptr}, 1072},
        {"no application reference", {&d, 0}, 1079},
        {"no station name", {&d, kAppRef, nullptr}, 1086},
        {"no type name", {&d, kAppRef, "dev", nullptr}, 1093},
        {"station name of 241", {&d, kAppRef, long241.c_str()}, 1107},
        {"type name of 241", {&d, kAppRef, "dev", long241.c_str()}, 1114},
        {"IP status 1", {&d, kAppRef, "dev", "switch", 1}, 1126},
        {"IP status 0x84", {&d, kAppRef, "dev", "switch", 0x84}, 1126},
    };
    for (const Row& r : rows) {
        // Cleared for each row, because two rows expect trace 1126: without this the entry left by
        // status 1 would satisfy the check for status 0x84.
        LOGBOOK_Clear();
        uint16_t err = 0;
        EXPECT_EQ(open(r.args, &err), 0) << r.what;
        EXPECT_EQ(err, PNIO_ERR_PARAM) << r.what;
        EXPECT_TRUE(hasTrace(r.trace)) << r.what;
    }
    uint16_t err = 0;
    auto block = identBlock();
    EXPECT_EQ(IOD_DeviceOpenIdent(&d, nullptr, kAppRef, 7, "dev", "switch", 1, 1, 0, 0, 0, 0, nullptr, 0, &err), 0);
    EXPECT_TRUE(hasTrace(1307));
    for (int at : {21, 39, 46, 60, 87}) {
        // A new copy each time keeps exactly one byte wrong, for example 21 instead of 20 at
        // offset 21, so each of the five positions is shown to be checked by itself.
        auto bad = block;
        bad[at] = static_cast<uint8_t>(bad[at] + 1);
        LOGBOOK_Clear();
        EXPECT_EQ(IOD_DeviceOpenIdent(&d, nullptr, kAppRef, 7, "dev", "switch", 1, 1, 0, 0, 0, 0, bad.data(), 0, &err),
                  0)
            << at;
        EXPECT_EQ(err, PNIO_ERR_PARAM);
        EXPECT_TRUE(hasTrace(1318));
    }

    // The open that the remaining tests build on, with values at the upper edge: a name of 240
    // characters where 241 was refused, and IP status 0x83 where 0x84 was refused. The port
    // argument is 0, which the device replaces with kDefaultRpcPort.
    ASSERT_EQ(IOD_DeviceOpenIdent(&device, nullptr, kAppRef, 7, long240.c_str(), "switch", 0x0203, 0x0405, 0x83,
                                  0x0A000001, 0xFFFFFF00, 0, block.data(), 0, &err),
              1);
    EXPECT_EQ(err, PNIO_OK);
    EXPECT_EQ(device->rpcPort, kDefaultRpcPort);
    EXPECT_EQ(device->stationNameLength, 240);
    EXPECT_EQ(device->dcp.ipStatus, 0x83);
    EXPECT_EQ(device->appRef, kAppRef);
    EXPECT_EQ(device->receiveSocket, port->descriptor());
    EXPECT_EQ(device->sendSocket, port->descriptor());
    EXPECT_EQ(std::memcmp(device->deviceMac, kTestDeviceMac, 6), 0);
    EXPECT_EQ(std::memcmp(device->identification, block.data(), kIdentBlockLength), 0);
    EXPECT_EQ(DeviceTable, device);

    LOGBOOK_Clear();
    // The arguments are valid by default, so the refusal comes from the device already open and
    // not from a parameter check.
    EXPECT_EQ(open({&d}, &err), 0);
    EXPECT_EQ(err, PNIO_ERR_ALREADY);
    EXPECT_TRUE(hasTrace(1146));
}

TEST_F(StackStart, D_SubmodulesAreCheckedBeforeTheInterfaceIsClaimed)
{
    static IodSubmodule list[2] = {};
    list[0] = IodSubmodule{0, 0, 1, 0x10, 0x11, 0, 0, 0, {}};
    list[1] = IodSubmodule{0, 1, 1, 0x20, 0x21, 8, 8, 3, {}};
    // Only the third entry is made wrong, by API 2 below, so the row passes only if the check
    // walks the whole list and does not stop at the first entry. The slot and subslot cases
    // likewise change one field of a valid entry each.
    IodSubmodule bad[3] = {list[0], list[1], list[1]};
    struct Row {
        const char* what;
        Irep** out;
        uint32_t count;
        const IodSubmodule* list;
        uint32_t trace;
    };
    Irep* out = nullptr;
    bad[2].api = 2;
    IodSubmodule slot4[1] = {list[0]};
    slot4[0].slot = 4;
    IodSubmodule subslot[1] = {list[0]};
    subslot[0].subslot = 0x8011;
    const Row rows[] = {
        {"no output", nullptr, 0, nullptr, 1443},    {"list without count", &out, 0, list, 1450},
        {"count without list", &out, 2, nullptr, 1457}, {"API 2", &out, 3, bad, 1482},
        {"slot 4", &out, 1, slot4, 1489},             {"subslot 0x8011", &out, 1, subslot, 1496},
    };
    for (const Row& r : rows) {
        uint16_t err = 0;
        LOGBOOK_Clear();
        EXPECT_EQ(IOD_SubmodulesAdd(device, r.out, 1, 1, r.count, r.list, &err), 0) << r.what;
        EXPECT_EQ(err, PNIO_ERR_PARAM) << r.what;
        EXPECT_TRUE(hasTrace(r.trace)) << r.what;
        // A refused list must leave the interface unclaimed. There is one interface, so if a
        // refusal claimed it, the valid call after this loop would fail.
        EXPECT_EQ(CM_InterfacesInUse(device), 0) << r.what;
    }
    uint16_t err = 0;
    ASSERT_EQ(IOD_SubmodulesAdd(device, &iface, 0x77, 1, 2, list, &err), 1);
    EXPECT_EQ(iface, &device->irep);
    EXPECT_EQ(iface->interfaceRef, 0x77u);
    const uint8_t* u = reinterpret_cast<const uint8_t*>(&iface->objectUuid);
    // The second half of the object UUID: 82 71, then the instance 1 passed above as 00 01, then
    // the 0x0203 and 0x0405 given when the device was opened, each with its high byte first.
    EXPECT_EQ(std::vector<uint8_t>(u + 8, u + 16), (std::vector<uint8_t>{0x82, 0x71, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05}));
    Irep* again = nullptr;
    // An empty list is valid, as a count of 0 with a null list, so this refusal is about the
    // interface already taken and the code is INTERNAL, not PARAM.
    EXPECT_EQ(IOD_SubmodulesAdd(device, &again, 0x77, 1, 0, nullptr, &err), 0);
    EXPECT_EQ(err, PNIO_ERR_INTERNAL) << "one interface";
}

TEST_F(StackStart, E_DeviceStartResumesInOrderAndStartsLmpm)
{
    uint16_t err = 0;
    ASSERT_EQ(IOD_DeviceStart(device, &err), 1);
    EXPECT_EQ(err, PNIO_OK);
    ASSERT_TRUE(standInLog().waitFor(COMP_ADDIN2, kAddInStartRecord, 1));
    // SCHEDULE, LLDP, FAL, STTUP, RPC, ALM, ADDIN, PPM, CPM, SNMP: the first seven resumed save
    // STTUP and ADDIN; SNMP later too.
    const auto snap = standInLog().of(COMP_ADDIN2, kAddInStartRecord)[0].data;
    const std::vector<bool> resumedBefore = {true, true, true, false, true, true, false, true, true, false};
    // The states come from the record made when ADDIN2 got its start message, indexed by step.
    // TaskTable itself has moved on by now and could not show the order. ADDIN, step 6, still
    // counts as stopped in its own snapshot.
    for (int step = 0; step < kStackTasks; ++step)
        EXPECT_EQ(snap[step] != TASK_STOPPED, resumedBefore[step]) << "task step " << step;

    ASSERT_TRUE(standInLog().waitFor(COMP_LLDP, 0, 1));
    const auto init = standInLog().of(COMP_LLDP, 0)[0];
    ASSERT_EQ(init.dataLength, kLldpInitLength);
    LldpInitRequest lldp;
    std::memcpy(&lldp, init.data.data(), sizeof lldp);
    // Indexes 0 to 3 are real ports and the rest must be zero. The fibre port keeps MAU type 16
    // but has no autonegotiation and no media bits. Port MACs count up from the device MAC in the
    // last byte: index 0 has the base plus 1, index 3 the base plus 4.
    for (int p = 0; p < kLldpInitPorts; ++p) {
        SCOPED_TRACE(p);
        const bool present = p < 4;
        const bool fibre = p == 2;
        EXPECT_EQ(lldp.ports[p].media, present && !fibre ? 0x6C00 : 0);
        EXPECT_EQ(lldp.ports[p].autonegSupported, present && !fibre ? 1 : 0);
        EXPECT_EQ(lldp.ports[p].mauType, present ? 16 : 0);
        EXPECT_EQ(lldp.ports[p].autonegState, present && !fibre ? 1 : 0);
        if (present) {
            EXPECT_EQ(std::memcmp(lldp.portMac[p], kTestDeviceMac, 5), 0);
            EXPECT_EQ(lldp.portMac[p][5], kTestDeviceMac[5] + p + 1);
        }
    }
    EXPECT_EQ(std::memcmp(lldp.deviceMac, kTestDeviceMac, 6), 0);
    EXPECT_EQ(lldp.rawSocket, port->descriptor());

    // The stack's tasks handle these messages on their own threads, so the test waits for each
    // record. The plain counts further down do not wait and rely on these waits having passed
    // first.
    EXPECT_TRUE(standInLog().waitFor(COMP_STTUP, STTUP_SUBMODULE_LIST, 1));
    EXPECT_TRUE(standInLog().waitFor(COMP_FALM, 0, 1));
    EXPECT_TRUE(standInLog().waitFor(COMP_STTUP, 35, 1)) << "FALM 37 created the frame-receive task";
    EXPECT_NE(COMP_Task(COMP_LMPM), 0u);
    EXPECT_EQ(std::string(TaskTable[COMP_Task(COMP_LMPM)].name).substr(0, 4), "LMPM");
    for (uint16_t update : {1, 2, 3})
        EXPECT_EQ(standInLog().count(COMP_CMINA, update), 1u);
    EXPECT_EQ(standInLog().count(COMP_ADDIN2, 0), 1u);

    EXPECT_EQ(IOD_DeviceStart(device, &err), 0);
    EXPECT_EQ(err, PNIO_ERR_ALREADY);
}

TEST_F(StackStart, F_RequestsReachSttupWithTheirLayouts)
{
    uint16_t err = 0;
    standInLog().clear();
    // Waits for a first record of the service and returns the newest. An older record of the same
    // service would end the wait at once, so the log must be cleared before a service is sent a
    // second time.
    auto last = [](uint16_t service) {
        EXPECT_TRUE(standInLog().waitFor(COMP_STTUP, service, 1)) << service;
        auto r = standInLog().of(COMP_STTUP, service);
        return r.empty() ? StandInRecord{} : r.back();
    };
    struct Hello {
        uint8_t mode;
        uint16_t delay, interval, retries;
        int ok;
        uint32_t trace;
        uint16_t delaySent;
    };
    // Rows one and two differ only in the mode: the same values are refused for mode 1 and
    // accepted for mode 0. Rows three and four also differ only in the mode: a delay of 7 is sent
    // as 0 for mode 1 and as 7 for mode 2. The last two are refused for 16 retries and for mode 3.
    const Hello hellos[] = {
        {1, 0, 200, 3, 0, 3472, 0}, {0, 0, 200, 3, 1, 0, 0},   {1, 7, 100, 3, 1, 0, 0},
        {2, 7, 100, 3, 1, 0, 7},    {1, 0, 100, 16, 0, 3449, 0}, {3, 0, 100, 1, 0, 3458, 0},
    };
    for (const Hello& h : hellos) {
        LOGBOOK_Clear();
        standInLog().clear();
        EXPECT_EQ(IOD_DcpHelloSet(device, h.mode, h.delay, h.interval, h.retries, &err), h.ok);
        if (!h.ok) {
            EXPECT_EQ(err, PNIO_ERR_PARAM);
            EXPECT_TRUE(hasTrace(h.trace));
            continue;
        }
        DcpHelloRequest got;
        std::memcpy(&got, last(STTUP_DCP_HELLO).data.data(), sizeof got);
        EXPECT_EQ(got.mode, h.mode);
        EXPECT_EQ(got.interval, h.interval);
        EXPECT_EQ(got.delay, h.delaySent);
    }

    // The expected block has its words high byte first: channel 5 as 00 05, then 40 01, which is 2
    // << 13 plus 0x01, then 0x0010, 0x8001 and the value 0x01020304, twelve bytes in all.
    IodChannelDiag diag{0x8002, 0x01, 0, 2, 0, 0x0010, 0x8001, 0x01020304, 0};
    ASSERT_EQ(IOD_DiagChannelAdd(iface, 0, 1, 1, 5, 9, &diag, 0x55, &err), 1);
    DiagChannelRequest d;
    std::memcpy(&d, last(STTUP_DIAG_ADD).data.data(), sizeof d);
    EXPECT_EQ(d.blockLength, 12);
    EXPECT_EQ(std::vector<uint8_t>(d.block, d.block + 12),
              (std::vector<uint8_t>{0x00, 0x05, 0x40, 0x01, 0x00, 0x10, 0x80, 0x01, 0x01, 0x02, 0x03, 0x04}));
    // This USI adds a four-byte qualifier, so the block grows from 12 to 16 bytes. The qualifier
    // 0xFF arrives as 0xF8, that is, with its low three bits cleared.
    diag.usi = 0x8003;
    diag.maintenance = 3;
    diag.qualifier = 0xFF;
    standInLog().clear();
    ASSERT_EQ(IOD_DiagChannelAdd(iface, 0, 1, 1, 5, 9, &diag, 0x55, &err), 1);
    std::memcpy(&d, last(STTUP_DIAG_ADD).data.data(), sizeof d);
    EXPECT_EQ(d.blockLength, 16);
    EXPECT_EQ(std::vector<uint8_t>(d.block + 12, d.block + 16), (std::vector<uint8_t>{0, 0, 0, 0xF8}));
    // The same diag is changed further from case to case, so the next call still has maintenance
    // 3, qualifier 0xFF and accumulative set. A case put in between alters what the later ones
    // test.
    diag.accumulative = 1;
    EXPECT_EQ(IOD_DiagChannelAdd(iface, 0, 1, 1, 0x8000, 9, &diag, 0x55, &err), 0);
    EXPECT_EQ(err, PNIO_ERR_PARAM);
    diag.usi = 0x8001;
    EXPECT_EQ(IOD_DiagChannelAdd(iface, 0, 1, 1, 5, 9, &diag, 0x55, &err), 0);
    EXPECT_TRUE(hasTrace(4553));

    // A new alias of 256 characters leaves the old one whole.
    const std::string newAlias(256, 'a');
    // Both aliases travel in one message. 256 characters and a terminator need 257 bytes, and the
    // next multiple of four is 260, the distance checked below. Were the field smaller, the new
    // alias would run into "port-001.peer".
    ASSERT_EQ(IOD_PeerAliasUpdate(device, newAlias.c_str(), "port-001.peer", 2, &err), 1);
    const auto rec = last(STTUP_PEER_ALIAS_UPDATE);
    PeerAliasUpdateRequest u;
    std::memcpy(&u, rec.data.data(), sizeof u);
    EXPECT_EQ(u.newLength, 256u);
    EXPECT_EQ(u.oldLength, 13u);
    EXPECT_EQ(u.port, 2u);
    EXPECT_EQ(std::string(u.newAlias), newAlias);
    EXPECT_STREQ(u.oldAlias, "port-001.peer");
    EXPECT_EQ(offsetof(PeerAliasUpdateRequest, oldAlias) - offsetof(PeerAliasUpdateRequest, newAlias), 260u);
    const std::string alias257(257, 'a');
    EXPECT_EQ(IOD_PeerAliasUpdate(device, alias257.c_str(), "x", 2, &err), 0);
    EXPECT_TRUE(hasTrace(3756));
    EXPECT_EQ(IOD_PeerAliasUpdate(device, "x", nullptr, 2, &err), 0);
    EXPECT_TRUE(hasTrace(3749));
    EXPECT_EQ(IOD_PeerAliasAdd(device, alias257.c_str(), 2, &err), 0);
    EXPECT_TRUE(hasTrace(3664));
    EXPECT_EQ(IOD_PeerAliasRemove(device, nullptr, 2, &err), 0);
    EXPECT_EQ(err, PNIO_ERR_PARAM);
    ASSERT_EQ(IOD_PeerAliasAdd(device, newAlias.c_str(), 3, &err), 1);
    PeerAliasRequest a;
    std::memcpy(&a, last(STTUP_PEER_ALIAS_ADD).data.data(), sizeof a);
    EXPECT_EQ(a.length, 256u);
    EXPECT_EQ(a.port, 3u);

    uint8_t ioData[4] = {};
    EXPECT_EQ(IOD_SubmodulePlug(iface, 0, 1, 0, 0x20, 0x21, 8, 8, ioData, 5, &err), 0);
    EXPECT_TRUE(hasTrace(2013));
    // Input 8 and output 6 differ, so a swap of the two lengths would show. The request holds the
    // caller's ioData pointer, not a copy of the bytes, and the user reference 5 travels in the
    // message itself, outside the request.
    ASSERT_EQ(IOD_SubmodulePlug(iface, 1, 3, 0x8010, 0x20, 0x21, 8, 6, ioData, 5, &err), 1);
    SubmodulePlugRequest plug;
    const auto plugRec = last(STTUP_SUBMODULE_PLUG);
    std::memcpy(&plug, plugRec.data.data(), sizeof plug);
    EXPECT_EQ(plug.interface, iface);
    EXPECT_EQ(plug.api, 1u);
    EXPECT_EQ(plug.slot, 3);
    EXPECT_EQ(plug.subslot, 0x8010);
    EXPECT_EQ(plug.outputLength, 6);
    EXPECT_EQ(plug.ioData, ioData);
    EXPECT_EQ(plugRec.userRef, 5u);

    ASSERT_EQ(IOD_PortStateSet(device, 0, 0, 0x8001, 16, 1, 5, 6, &err), 1);
    PortStateRequest ps;
    std::memcpy(&ps, last(STTUP_PORT_STATE).data.data(), sizeof ps);
    EXPECT_EQ(ps.subslot, 0x8001);
    EXPECT_EQ(ps.mauType, 16);
    EXPECT_EQ(ps.link, 1);
    EXPECT_EQ(ps.portState, 5);

    const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    uint8_t uuid[16];
    for (int i = 0; i < 16; ++i)
        uuid[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(IOD_PeerMrpSet(device, mac, 2, uuid, 0x0102, 7, &err), 1);
    PeerMrpRequest mrp;
    std::memcpy(&mrp, last(STTUP_PEER_MRP).data.data(), sizeof mrp);
    EXPECT_EQ(mrp.port, 2);
    EXPECT_EQ(std::memcmp(mrp.mac, mac, 6), 0);
    EXPECT_EQ(std::memcmp(mrp.domainUuid, uuid, 16), 0);
    EXPECT_EQ(mrp.mrrtStatus, 0x0102);
    EXPECT_EQ(IOD_PeerRemove(device, mac, 2, 7, &err), 1);
    EXPECT_EQ(IOD_PeerMauTypeSet(device, mac, 2, 30, 7, &err), 1);
    // The results are dropped on purpose: the call itself fails the test if the request never
    // arrives.
    last(STTUP_PEER_REMOVE);
    last(STTUP_PEER_MAU_TYPE);

    // The AR goes to STTUP as the message's context pointer. An Arep that does not belong to the
    // device is refused by its address, even though it is a properly initialised object.
    ASSERT_EQ(IOD_ApplicationReady(&iface->arep[0], &err), 1);
    EXPECT_EQ(last(STTUP_APPLICATION_READY).context, &iface->arep[0]);
    Arep stray{};
    EXPECT_EQ(IOD_ApplicationReady(&stray, &err), 0);
    EXPECT_TRUE(hasTrace(287));
}

TEST_F(StackStart, G_HandleChecksRefuseNewWorkWithFourBuffersLeft)
{
    std::vector<StackMessage*> held;
    StackMessage* m = nullptr;
    // Drains the pool to its last four buffers, the level at which new work is refused. The three
    // calls below pass a device, an AR and an interface, and each handle has its own check, hence
    // the separate traces 256, 295 and 326.
    while (MSG_FreeCount() > 4 && MSG_Alloc(&m))
        held.push_back(m);
    uint16_t err = 0;
    LOGBOOK_Clear();
    EXPECT_EQ(IOD_PortStateSet(device, 0, 0, 1, 16, 1, 5, 0, &err), 0);
    EXPECT_EQ(err, PNIO_ERR_INTERNAL);
    EXPECT_TRUE(hasTrace(256));
    EXPECT_EQ(IOD_ApplicationReady(&iface->arep[0], &err), 0);
    EXPECT_TRUE(hasTrace(295));
    EXPECT_EQ(IOD_SubmodulePull(iface, 0, 1, 1, 0, &err), 0);
    EXPECT_TRUE(hasTrace(326));
    EXPECT_EQ(err, PNIO_ERR_INTERNAL);
    // Every held buffer must go back, as the suite's teardown expects the pool to be full again.
    for (StackMessage* x : held)
        MSG_Free(&x);
}

TEST_F(StackStart, H_ThreadsRunAtTheirPolicies)
{
    if (!realtime)
        GTEST_SKIP() << "SCHED_FIFO refused here (EPERM)";
    // Lists this process's threads one per line; the trailing = signs drop the headings, so the
    // first line is already data. FF stands for SCHED_FIFO and TS for the normal policy, where the
    // priority column shows a dash.
    const std::string out = runCommand("ps -L -o tid=,cls=,rtprio=,comm= -p " + std::to_string(getpid()));
    std::map<std::string, std::pair<std::string, std::string>> seen;
    std::istringstream in(out);
    // Splitting at white space needs exactly four words per line, so a thread name with a space in
    // it would shift the lines after it. Threads not named in the table below, such as the main
    // one, are read but not compared.
    for (std::string tid, cls, prio, comm; in >> tid >> cls >> prio >> comm;)
        seen[comm] = {cls, prio};
    const std::map<std::string, std::pair<std::string, std::string>> want = {
        {"SCHEDULE", {"FF", "2"}}, {"PPM", {"FF", "2"}}, {"CPM", {"FF", "2"}}, {"ALM", {"FF", "2"}},
        {"ADDIN", {"FF", "1"}},    {"LMPMa", {"FF", "1"}}, {"LLDP", {"TS", "-"}}, {"FAL", {"TS", "-"}},
        {"STTUP", {"TS", "-"}},    {"RPC", {"TS", "-"}},   {"SNMP", {"TS", "-"}},
    };
    for (const auto& [name, policy] : want) {
        ASSERT_TRUE(seen.count(name)) << name << " in\n" << out;
        EXPECT_EQ(seen[name], policy) << name;
    }
}

} // namespace
