// The recording stand-ins of subsystems 9 to 12 and the test CMSU, CMIO, STTUP binder and FALM.
#include "pn/testing/StandIns.h"

#include "pn/Arep.h"
#include "pn/Classifier.h"
#include "pn/CmServices.h"
#include "pn/Consumer.h"
#include "pn/Drep.h"
#include "pn/Errors.h"
#include "pn/Hardware.h"
#include "pn/IoDataObject.h"
#include "pn/ObjectModel.h"
#include "pn/Provider.h"
#include "pn/Schedule.h"
#include "pn/Stack.h"
#include "pn/Task.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

namespace pn::testing {
namespace {

// Plays subsystems of the stack by recording what reaches them. The task bodies run the real task
// loop, but their services all lead to handler(), which writes a record to the shared log and then
// runs the test's hook, or else the built-in CMIO or FALM reaction. The DCP, LLDP update and
// add-in start functions write to the same log directly. For cyclic data a test sets up an IOCR,
// binds its objects and starts it, the last two by message to the provider, consumer or scheduler.
// stopStackTasks() ends the tasks through their run flags, stop services and the SNMP wake-up.
constexpr uint16_t kServices = 128;
constexpr uint16_t kFalmStartUp = 0;
constexpr uint16_t kFalmCreateLmpm = 37;
constexpr uint16_t kSttupLmpmRunning = 35;
constexpr uint16_t kSttupLmpmFailed = 36;
constexpr uint16_t kCmioChange = 1;
constexpr uint16_t kCmioDataHold = 2;

std::mutex hookLock;
std::map<std::pair<uint32_t, uint16_t>, StandInHook>& hooks()
{
    static std::map<std::pair<uint32_t, uint16_t>, StandInHook> h;
    return h;
}

// One flag per task body, not per component. The LLDP task uses the flag from IOD_LldpRunFlag()
// instead.
struct RunFlags {
    uint16_t fal = 1, sttup = 1, rpc = 1, alm = 1, addin = 1;
};
RunFlags run;
std::mutex snmpLock;
std::condition_variable snmpWake;
bool snmpStop = false;
// Not reset when the stack stops, so a second start in the same process goes on with the next
// letter.
std::atomic<uint32_t> lmpmCount{0};

uint16_t* runFlagOf(uint32_t component)
{
    switch (component) {
    case COMP_STTUP: return &run.sttup;
    case COMP_RPC: return &run.rpc;
    case COMP_ALM: return &run.alm;
    case COMP_ADDIN:
    case COMP_ADDIN2: return &run.addin;
    case COMP_LLDP: return IOD_LldpRunFlag();
    // Takes in the FAL component and the others that FAL_Task serves on the same thread.
    default: return &run.fal;
    }
}

// The ingress port and FrameID of a message holding a frame, if it holds one.
void frameFacts(const StackMessage* m, StandInRecord& r, bool withTrailer)
{
    const uint8_t* f = m->data;
    // LLDP messages begin with a two-byte port word instead of a frame, so the FrameID stays 0.
    if (m->destination == COMP_LLDP) {
        uint16_t port = 0;
        std::memcpy(&port, f, 2);
        r.port = port;
        return;
    }
    // 16 bytes just reach the FrameID of an untagged frame, at 14 and 15. The second check keeps
    // the four bytes after the frame inside the message buffer, because the trailer is read from
    // there.
    if (m->dataLength < 16 || m->dataLength + 4u > kMsgDataSize)
        return;
    // 0x8100 at byte 12 marks a VLAN tag, whose four bytes move the FrameID from 14 to 18. Bytes
    // 0x80, 0x01 there give 0x8001.
    const bool tagged = f[12] == 0x81 && f[13] == 0x00;
    const uint8_t* id = f + (tagged ? 18 : 14);
    r.frameId = static_cast<uint16_t>(id[0] << 8 | id[1]);
    if (withTrailer)
        r.port = HW_TrailerPort(f + m->dataLength);
}

void record(const StackMessage* m, uint32_t component, uint16_t service, bool frame, bool withTrailer)
{
    StandInRecord r{component, service, m->dataLength, m->userRef, m->context, m->context2, 0, 0, {}};
    // The copy is limited to the message buffer, while the record's dataLength keeps the length
    // the message stated.
    r.data.assign(m->data, m->data + std::min<size_t>(m->dataLength, kMsgDataSize));
    if (frame)
        frameFacts(m, r, withTrailer);
    standInLog().add(std::move(r));
}

// Writes straight into the IOCR that the message carries in context2; without one, nothing is
// changed. A test that hooks one of these services replaces this reaction and has to set the
// fields itself.
int cmioHook(StackMessage** msgRef)
{
    auto* c = static_cast<CRepCyclic*>((*msgRef)->context2);
    if (!c)
        return -1;
    if ((*msgRef)->service == kCmioChange)
        c->reportMode = CPM_REPORT_NEXT_CHANGE;     // wants the next change
    else if ((*msgRef)->service == kCmioDataHold)
        c->dataHoldReportState = 0;                 // re-armed
    return -1;
}

// Carries the start-up on by rewriting the received message instead of posting new ones. Start-up
// becomes service 37 to FALM itself, and that becomes the running or failed report to STTUP.
// Returning 0 rather than -1 hands the rewritten message back to the loop to go on to its
// destination.
int falmHook(StackMessage** msgRef)
{
    StackMessage* m = *msgRef;
    if (m->service == kFalmStartUp) {
        // The FAL manager's start-up: the frame-receive task comes with it.
        Drep* drep = msgData<DeviceStartRequest>(m).device;
        m->service = kFalmCreateLmpm;
        m->context = drep;
        return 0;
    }
    if (m->service == kFalmCreateLmpm) {
        const int ok = FALM_CreateLmpmTask(static_cast<Drep*>(m->context));
        m->destination = COMP_STTUP;
        m->service = ok ? kSttupLmpmRunning : kSttupLmpmFailed;
        return 0;
    }
    return -1;
}

int handler(StackMessage** msgRef)
{
    StackMessage* m = *msgRef;
    const uint32_t component = m->destination;
    const uint16_t service = m->service;
    // Checked before recording and hooks, so a stop leaves no record and no hook can hold it back.
    // The flag belongs to the whole task, so stopping one component ends the others on that task
    // too.
    if (service == kStandInStop) {
        std::atomic_ref<uint16_t>(*runFlagOf(component)).store(0);
        return -1;
    }
    const bool alarm = component == COMP_ALM;
    const bool lldpFrame = component == COMP_LLDP && service == 5;
    // The port is read from the trailer for ALM service 13 alone; other ALM messages get a FrameID
    // but port 0.
    record(m, component, service, alarm || lldpFrame, alarm && service == 13);
    // Copied out so that the lock is free while the hook runs; a hook may then set or clear hooks,
    // itself included.
    StandInHook hook;
    {
        std::lock_guard<std::mutex> g(hookLock);
        auto it = hooks().find({component, service});
        if (it != hooks().end())
            hook = it->second;
    }
    if (hook)
        return hook(msgRef);
    if (component == COMP_CMIO)
        return cmioHook(msgRef);
    if (component == COMP_FALM)
        return falmHook(msgRef);
    return -1;
}

constexpr std::array<ServiceHandler, kServices> makeTable()
{
    // With 128 entries, the stop service 127 is the last one that still has a handler.
    std::array<ServiceHandler, kServices> t{};
    for (auto& h : t)
        h = &handler;
    return t;
}
constexpr auto kTable = makeTable();

// The size follows from the id list, so serving another component takes no more than adding its id
// there.
template <size_t N> std::array<TaskComponent, N> served(const uint32_t (&ids)[N])
{
    std::array<TaskComponent, N> t{};
    for (size_t i = 0; i < N; ++i)
        t[i] = TaskComponent{ids[i], kTable.data(), kServices};
    return t;
}

void standInLoop(std::span<const TaskComponent> components, uint16_t* flag)
{
    // An earlier stop left the flag at 0. Setting it here lets the same body run again after the
    // next stack start.
    std::atomic_ref<uint16_t>(*flag).store(1);
    TASK_Loop(components, flag, true);
}

void post(uint32_t component, uint16_t service, void* context, void* context2, uint32_t userRef)
{
    StackMessage* m = nullptr;
    MSG_AllocWait(&m);
    m->destination = component;
    m->service = service;
    m->context = context;
    m->context2 = context2;
    m->userRef = userRef;
    // record() copies as many bytes as this says, so it must not keep a value from the buffer's
    // earlier use.
    m->dataLength = 0;
    // COMP_CMSU is given as the sender for every message posted here, the stop messages and the
    // add-in start included.
    MSG_Send(COMP_CMSU, COMP_Task(component), &m, 0);
}

} // namespace

void StandInLog::add(StandInRecord r)
{
    std::lock_guard<std::mutex> g(lock_);
    records_.push_back(std::move(r));
    // Wakes all waiters, since each may be waiting for a different component and only its own
    // count can tell.
    cv_.notify_all();
}

std::vector<StandInRecord> StandInLog::of(uint32_t component, int service)
{
    // The result is a copy, so a test can go through it while the tasks keep recording.
    std::lock_guard<std::mutex> g(lock_);
    std::vector<StandInRecord> out;
    for (const auto& r : records_)
        if (r.component == component && (service < 0 || r.service == service))
            out.push_back(r);
    return out;
}

size_t StandInLog::count(uint32_t component, int service) { return of(component, service).size(); }

bool StandInLog::waitFor(uint32_t component, int service, size_t n, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, limit, [&] {
        // Counts the whole log afresh at each wake-up, so records made before the call count too.
        // To wait for new ones, clear the log first or raise n.
        size_t k = 0;
        for (const auto& r : records_)
            if (r.component == component && (service < 0 || r.service == service))
                ++k;
        return k >= n;
    });
}

void StandInLog::clear()
{
    std::lock_guard<std::mutex> g(lock_);
    records_.clear();
}

StandInLog& standInLog()
{
    // Never deleted, so a task that outlives main() can still record.
    static StandInLog* log = new StandInLog;
    return *log;
}

void setStandInHook(uint32_t component, uint16_t service, StandInHook hook)
{
    std::lock_guard<std::mutex> g(hookLock);
    hooks()[{component, service}] = std::move(hook);
}

void clearStandInHooks()
{
    std::lock_guard<std::mutex> g(hookLock);
    hooks().clear();
}

void CMSU_SetupIocr(CRep* crep, uint32_t userRef, bool provider)
{
    const IocrParams& p = crep->iocrParams;
    CRepCyclic& c = crep->cyclic;
    const Arep* ar = c.ar;
    const Drep* d = CM_DeviceOfAr(ar);
    c.savedUserRef = userRef;
    c.sendHandle = d ? static_cast<uint32_t>(d->sendSocket) : 0;
    c.frameId = p.frameId;
    c.dataHoldFactor = p.watchdogFactor;
    c.sendClockFactor = p.sendClockFactor;
    c.reductionRatio = p.reductionRatio;
    c.phase = p.phase;
    c.frameSendOffset = p.frameSendOffset;
    c.dataLength = p.dataLength;
    const uint8_t* own = d ? d->deviceMac : nullptr;
    const uint8_t* initiator = ar && ar->arParams ? ar->arParams->initiatorMac : nullptr;
    // Both addresses are written or neither: without a device, an AR or its parameters the old
    // ones stay, and no error is reported. For a provider the device is the source and the
    // initiator the destination.
    if (own && initiator) {
        std::memcpy(provider ? c.srcMac : c.dstMac, own, 6);
        std::memcpy(provider ? c.dstMac : c.srcMac, initiator, 6);
    }
    // The pair for the other direction is set to null, so an IOCR set up again the other way round
    // keeps no start function from before.
    c.providerStart = provider ? &SCHED_ReqProviderJobStart : nullptr;
    c.providerStop = provider ? &SCHED_ReqProviderJobStop : nullptr;
    c.consumerStart = provider ? nullptr : &SCHED_ReqConsumerJobStart;
    c.consumerStop = provider ? nullptr : &SCHED_ReqConsumerJobStop;
    // Clears what an earlier run may have left, so that its reports and missed cycles do not carry
    // over.
    c.dataHoldReportState = 0;
    c.sendFailureReported = 0;
    c.reportMode = 0;
    c.missCount = 0;
    c.supervision = 1;      // as the later CM step leaves it in both IOCRs
    c.crepFree = 0;
}

int CMSU_StartIocr(CRepCyclic* c, bool provider, uint32_t userRef)
{
    // The result 1 says no more than that the message was posted. The IOCR starts once the
    // provider or consumer task has handled it, so a test must wait for the effect.
    post(provider ? COMP_PPM : COMP_CPM, provider ? uint16_t(PPM_SVC_ACTIVATE) : uint16_t(CPM_SVC_ADD), c->ar, c, userRef);
    return 1;
}

int CMSU_StopIocr(CRepCyclic* c, bool provider, uint32_t userRef)
{
    post(provider ? COMP_PPM : COMP_CPM, provider ? uint16_t(PPM_SVC_DEACTIVATE) : uint16_t(CPM_SVC_DEACTIVATE), c->ar, c,
         userRef);
    return 1;
}

int STTUP_BindObjects(CRepCyclic* c, ListHead* objects, bool provider, uint16_t* submoduleState)
{
    {
        // Held while the list is walked and the positions change, and given back before the
        // message is allocated, which may wait.
        PI_PoolGuard g(PI_PoolMutex());
        uint16_t offset = 0;
        for (ListNode* n = LIST_First(objects); n != &objects->node; n = LIST_Next(n)) {
            // Holds only as long as the list node is the first member of IoDataObject.
            auto* o = reinterpret_cast<IoDataObject*>(n);
            o->frameLength = o->appLength;
            o->submoduleState = submoduleState;
            if (o->side == IO_SIDE_PROVIDER_FRAME)
                o->secondData = c->frame + kPpmHeaderLength + offset;
            else
                o->firstData = c->frame + offset;
            // Two provider objects of 4 and 2 bytes land at 0 and 4 after the header, and the next
            // would start at 6. The sum is not checked here, so the caller must keep it within the
            // IOCR's data length.
            offset = static_cast<uint16_t>(offset + o->frameLength);
        }
    }
    StackMessage* m = nullptr;
    MSG_AllocWait(&m);
    m->destination = provider ? COMP_SCHEDULE : COMP_CPM;
    m->service = SCHED_SVC_OBJECTS_ATTACH;
    m->context = c->ar;
    m->context2 = c;
    m->userRef = 0;
    auto& r = msgData<IoObjectsRequest>(m);
    r = IoObjectsRequest{};
    // The message carries a pointer to the list and not the objects, so the list must live on
    // after this function returns.
    r.objects = objects;
    m->dataLength = sizeof r;
    return MSG_Send(COMP_STTUP, COMP_Task(m->destination), &m, 0);
}

int FALM_CreateLmpmTask(Drep* drep)
{
    if (!drep)
        return 0;
    // Filled in before the task is created, because LMPM_Task is given this structure. The run
    // flag points at started, which is how stopStackTasks() ends the task.
    drep->dcpContext = &drep->dcp;
    drep->self = drep;
    drep->runFlag = &drep->started;
    // "LMPM" and letters from the creation counter: 'a' to 'z', repeated once it reaches 27.
    char name[32] = "LMPM";
    const uint32_t n = lmpmCount++;
    size_t len = 4;
    name[len++] = static_cast<char>('a' + n % 26);
    // Counter 0 gives LMPMa, 25 LMPMz and 26 LMPMa again, since the loop starts at 27, which gives
    // LMPMbb. The buffer size bounds the name, with the last byte left for the terminating zero.
    for (uint32_t k = n; k >= 27 && len < sizeof name - 1; k /= 26)
        name[len++] = static_cast<char>('a' + (k / 26) % 26);
    uint32_t task = 0;
    if (!TASK_Create(&LMPM_Task, 1, drep, &task, name))
        return 0;
    // Registered before the task runs, so messages for the component have a task to go to from the
    // start.
    COMP_SetTask(COMP_LMPM, task);
    return TASK_Resume(task);
}

int stopStackTasks(Drep* drep)
{
    // Ends the frame-receive task, whose run flag this is. It takes no stop message, so with a
    // null drep it is left running.
    if (drep)
        std::atomic_ref<uint16_t>(drep->started).store(0);
    // One stop per task is enough: COMP_FAL covers all that FAL_Task serves, and COMP_ADDIN covers
    // COMP_ADDIN2.
    for (uint32_t component : {COMP_FAL, COMP_STTUP, COMP_RPC, COMP_ALM, COMP_ADDIN, COMP_LLDP})
        post(component, kStandInStop, nullptr, nullptr, 0);
    post(COMP_PPM, PPM_SVC_STOP, nullptr, nullptr, 0);
    post(COMP_CPM, CPM_SVC_STOP, nullptr, nullptr, 0);
    post(COMP_SCHEDULE, SCHED_SVC_STOP, nullptr, nullptr, 0);
    {
        std::lock_guard<std::mutex> g(snmpLock);
        // Stays set until SNMP_Task sees it, so a stop that comes before the task has begun to
        // wait is not lost.
        snmpStop = true;
    }
    snmpWake.notify_all();
    // Waits at most 1000 times 10 ms, about ten seconds; the result then tells how many threads
    // are still there.
    for (int i = 0; i < 1000 && OsThreadCount() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return OsThreadCount();
}

} // namespace pn::testing

using namespace pn::testing;

void FAL_Task(void*)
{
    // These components share one thread, so their messages are handled one after another and a
    // slow hook on one holds up the rest.
    static const uint32_t ids[] = {COMP_FAL,    COMP_CMDEV,  COMP_DCP,  COMP_FALM,  COMP_CMRPC,
                                   COMP_CMPBE,  COMP_CMRDR,  COMP_CMWRR, COMP_CMDEVDA, COMP_CMSU,
                                   COMP_CMINA,  COMP_CMIO,   COMP_CMDMC, COMP_CMSM};
    static const auto table = served(ids);
    standInLoop(table, &run.fal);
}

void ALM_Task(void*)
{
    static const uint32_t ids[] = {COMP_ALM};
    static const auto table = served(ids);
    standInLoop(table, &run.alm);
}

void ADDIN_Task(void*)
{
    static const uint32_t ids[] = {COMP_ADDIN, COMP_ADDIN2};
    static const auto table = served(ids);
    standInLoop(table, &run.addin);
}

void RPC_Task(void*)
{
    static const uint32_t ids[] = {COMP_RPC};
    static const auto table = served(ids);
    standInLoop(table, &run.rpc);
}

void STTUP_Task(void*)
{
    static const uint32_t ids[] = {COMP_STTUP};
    static const auto table = served(ids);
    standInLoop(table, &run.sttup);
}

void LLDP_Task(void* arg)
{
    static const uint32_t ids[] = {COMP_LLDP};
    static const auto table = served(ids);
    auto* flag = static_cast<uint16_t*>(arg);
    // Unlike standInLoop(), this does not set the flag to 1; its value is left to whoever starts
    // the task.
    TASK_Loop(table, flag ? flag : IOD_LldpRunFlag(), true);
}

void SNMP_Task(void*)
{
    TASK_SetRunning();
    std::unique_lock<std::mutex> g(snmpLock);
    snmpWake.wait(g, [] { return snmpStop; });
    // Taken back so that the SNMP task of the next stack start waits again instead of ending at
    // once.
    snmpStop = false;
    TASK_SetStopped();
}

int ADDIN_ReqStart(uint32_t userRef, uint16_t* err)
{
    if (!err)
        return 0;
    // dataLength is set to the number of stack tasks in advance; the loop below then adds exactly
    // one state byte for each.
    StandInRecord r{COMP_ADDIN2, kAddInStartRecord, kStackTasks, userRef, nullptr, nullptr, 0, 0, {}};
    for (int step = 0; step < kStackTasks; ++step)
        r.data.push_back(static_cast<uint8_t>(TaskTable[IOD_TaskNumber(step)].state.load()));
    standInLog().add(std::move(r));
    // Posted after the states are recorded, so the snapshot always comes before the add-in's own
    // record of service 0.
    post(COMP_ADDIN2, 0, nullptr, nullptr, userRef);
    *err = PNIO_OK;
    return 1;
}

namespace {
int lldpUpdate(Drep* device, uint16_t service, uint16_t* err)
{
    // Recorded under COMP_CMINA with the device as context, on the caller's thread and without a
    // message.
    StandInRecord r{COMP_CMINA, service, 0, 0, device, nullptr, 0, 0, {}};
    standInLog().add(std::move(r));
    if (err)
        *err = PNIO_OK;
    return 1;
}

void dcpReceived(StackMessage* msg, uint16_t service, uint16_t offset)
{
    // The offset has no field of its own and is kept in userRef.
    StandInRecord r{COMP_DCP, service, msg->dataLength, offset, msg->context, msg->context2, 0, 0, {}};
    r.data.assign(msg->data, msg->data + std::min<size_t>(msg->dataLength, kMsgDataSize));
    frameFacts(msg, r, true);
    standInLog().add(std::move(r));
    // The receive function owns the message and must free it on this path; the record holds its
    // own copy of the bytes.
    MSG_Free(&msg);
}
} // namespace

// Pseudo services of the chassis id, management address and port MAC updates.
int CMINA_LldpChassisIdUpdate(Drep* device, uint16_t* err) { return lldpUpdate(device, 1, err); }
int CMINA_LldpManAddrUpdate(Drep* device, uint16_t* err) { return lldpUpdate(device, 2, err); }
int CMINA_LldpPortMacUpdate(Drep* device, uint16_t* err) { return lldpUpdate(device, 3, err); }

void DCP_RxGetSet(StackMessage* msg, uint16_t offset) { dcpReceived(msg, kDcpGetSetRecord, offset); }
void DCP_RxIdentifyReq(StackMessage* msg, uint16_t offset) { dcpReceived(msg, kDcpIdentifyReqRecord, offset); }
void DCP_RxIdentifyRsp(StackMessage* msg, uint16_t offset) { dcpReceived(msg, kDcpIdentifyRspRecord, offset); }
