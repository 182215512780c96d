// The stack's user interface: stack start, device open and start, and the requests to STTUP.
// Checks come before any change, so a refused call leaves the stack as it was.
#include "pn/Stack.h"

#include "pn/AppServices.h"
#include "pn/CmServices.h"
#include "pn/Consumer.h"
#include "pn/CriticalSections.h"
#include "pn/Errors.h"
#include "pn/Hardware.h"
#include "pn/LogBook.h"
#include "pn/ObjectModel.h"
#include "pn/Os.h"
#include "pn/Provider.h"
#include "pn/Schedule.h"
#include "pn/Socket.h"
#include "pn/Task.h"
#include "tvSwitch/ByteCursor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <span>

namespace {

constexpr uint16_t kLargeBuffers = 10;
constexpr uint16_t kLargeBufferSize = 5536;
constexpr uint16_t kSmallBuffers = 2;
constexpr uint16_t kSmallBufferSize = 1518;
// Requests are refused while fewer than this many message buffers are free; exactly 5 free buffers
// still pass.
constexpr uint16_t kMinFreeBuffers = 5;
constexpr uint32_t kNameMax = 240;
constexpr uint16_t kLldpInit = 0;
constexpr uint16_t kScheduleNop = 0;
constexpr uint16_t kFalmStartUp = 0;
constexpr uint32_t kSubslotMax = 0x8010;

// The one device of the stack. Callers hold a pointer to it, and the checks below compare that
// pointer with this address.
Drep deviceRecord;
PoolList largePool;
PoolList smallPool;
// The LLDP task receives the address of this flag as its argument, so the variable must outlive
// that task.
uint16_t lldpRunFlag = 0;
// Set by IOD_DeviceOpenIdent and cleared by IOD_StackInit; IOD_SubmodulesAdd refuses to work
// without it.
std::atomic<bool> identPresent{false};
// Becomes true at the end of the first complete start. From then on IOD_SubmodulesAdd is refused
// and IOD_DeviceStart no longer resumes the tasks.
std::atomic<bool> startedOnce{false};
// Indexed by the row in kTasks, not by task number; the number that TASK_Create gave is the value.
uint32_t taskNumbers[kStackTasks];

// Says when createTasks makes the message queue of a row: right after its task, once the ADDIN
// task exists, or not at all.
enum class Queue : uint8_t { AtOnce, AfterAddIn, None };

// One task with all the components it serves. Each component listed here is mapped to the task,
// which is how a message finds its queue.
struct TaskRow {
    const char* name;
    TaskBody body;
    int priority;
    Queue queue;
    std::initializer_list<uint32_t> components;
};

// The stack's tasks in creation order (so their numbers are 1 to 10).
const TaskRow kTasks[kStackTasks] = {
    {"SCHEDULE", &SCHED_Task, 2, Queue::AtOnce, {COMP_SCHEDULE}},
    {"LLDP", &LLDP_Task, 0, Queue::AtOnce, {COMP_LLDP}},
    {"FAL", &FAL_Task, 0, Queue::AfterAddIn,
     {COMP_FAL, COMP_CMDEV, COMP_DCP, COMP_FALM, COMP_CMRPC, COMP_CMPBE, COMP_CMRDR, COMP_CMWRR, COMP_CMDEVDA,
      COMP_CMSU, COMP_CMINA, COMP_CMIO, COMP_CMDMC, COMP_CMSM}},
    {"STTUP", &STTUP_Task, 0, Queue::AfterAddIn, {COMP_STTUP}},
    {"RPC", &RPC_Task, 0, Queue::AfterAddIn, {COMP_RPC}},
    {"ALM", &ALM_Task, 2, Queue::AfterAddIn, {COMP_ALM}},
    {"ADDIN", &ADDIN_Task, 1, Queue::AtOnce, {COMP_ADDIN, COMP_ADDIN2}},
    {"PPM", &PPM_Task, 2, Queue::AtOnce, {COMP_PPM}},
    {"CPM", &CPM_Task, 2, Queue::AtOnce, {COMP_CPM}},
    {"SNMP", &SNMP_Task, 0, Queue::None, {COMP_SNMP}},
};
// Index of the ADDIN row in kTasks. By that step rows 2 to 5 have their task numbers, which the
// deferred queues need, so moving a row means adapting this index and the step numbers in the
// tables below.
constexpr int kAddInStep = 6;
// The deferred queues in the order they are made: FAL, RPC, ALM, STTUP.
constexpr int kDeferredQueues[] = {2, 4, 5, 3};

// Here step is an index into kTasks, and trace is the number logged when resuming that task fails.
struct ResumeRow {
    int step;
    uint32_t trace;
};
// These are SCHEDULE, FAL, LLDP, RPC, ALM, CPM and PPM, all resumed before ADDIN_ReqStart is
// called.
constexpr ResumeRow kFirstResumes[] = {{0, 1694}, {2, 1700}, {1, 1707}, {4, 1714}, {5, 1720}, {8, 1726}, {7, 1732}};
// ADDIN, STTUP and SNMP stay held until ADDIN_ReqStart has succeeded.
constexpr ResumeRow kLaterResumes[] = {{6, 1751}, {3, 1759}, {9, 1774}};

bool fail(uint16_t* err, uint16_t code, uint32_t line = 0)
{
    if (line)
        TRACE_Line(line);
    *err = code;
    return false;
}

bool fewBuffers() { return MSG_FreeCount() < kMinFreeBuffers; }

// Walks kTasks in order and stops at the first failure. The old component map is cleared first, so
// that no component still points to an earlier task number.
bool createTasks()
{
    COMP_Clear();
    for (int step = 0; step < kStackTasks; ++step) {
        const TaskRow& row = kTasks[step];
        void* arg = nullptr;
        if (row.body == &LLDP_Task) {
            // The flag is raised before the LLDP task is created, so the task cannot find it at 0
            // when it first runs.
            lldpRunFlag = 1;
            arg = &lldpRunFlag;
        }
        uint32_t task = 0;
        if (!TASK_Create(row.body, row.priority, arg, &task, row.name))
            return false;
        taskNumbers[step] = task;
        // COMP_Task returns 0 for a component without an entry, so this mapping has to exist
        // before anything is posted to the component.
        for (uint32_t c : row.components)
            COMP_SetTask(c, task);
        if (row.queue == Queue::AtOnce && !MSG_QueueCreate(task))
            return false;
        if (step == kAddInStep)
            for (int q : kDeferredQueues)
                if (!MSG_QueueCreate(taskNumbers[q]))
                    return false;
    }
    return true;
}

// A message to a component, taken with the waiting allocation; its data cleared to `length`.
StackMessage* newMessage(uint32_t component, uint16_t service, void* context, uint32_t userRef, uint16_t length)
{
    StackMessage* m = nullptr;
    MSG_AllocWait(&m);
    m->destination = component;
    m->service = service;
    m->context = context;
    m->context2 = nullptr;
    m->userRef = userRef;
    m->dataLength = length;
    // Clearing the data lets callers fill in just the fields they need; whatever they leave out
    // reaches the receiver as 0.
    std::memset(m->data, 0, length);
    return m;
}

// The task is looked up from the destination in the message. A result of 1 means that the request
// was handed over, not that the receiver has carried it out.
int post(StackMessage* m, uint16_t* err)
{
    MSG_Send(kSenderStackUser, COMP_Task(m->destination), &m, 0);
    *err = PNIO_OK;
    return 1;
}

template <class T> T& dataOf(StackMessage* m) { return msgData<T>(m); }

// The load is atomic to match the atomic store in IOD_DeviceStart. A null device counts as not
// started.
bool started(const Drep* d) { return d && std::atomic_ref<const uint16_t>(d->started).load() != 0; }

Drep* deviceOf(const Irep* iface) { return iface ? iface->owner : nullptr; }

// Name checks of the alias requests: present (noneLine) and below 257 characters (longLine).
bool aliasOk(const char* alias, uint32_t noneLine, uint32_t longLine, uint16_t* err)
{
    if (!alias)
        return fail(err, PNIO_ERR_PARAM, noneLine);
    // The search ends after kAliasMax + 1 characters, so a text without a terminator is not read
    // further. A length of exactly kAliasMax passes.
    if (strnlen(alias, kAliasMax + 1) > kAliasMax)
        return fail(err, PNIO_ERR_PARAM, longLine);
    return true;
}

// Copies the terminator too, so room needs one byte more than the text. Call it only after aliasOk
// has bounded the length.
void copyAlias(char* room, const char* alias) { std::memcpy(room, alias, std::strlen(alias) + 1); }

bool identOk(const uint8_t* b, uint16_t* err)
{
    if (!b)
        return fail(err, PNIO_ERR_PARAM, 1307);
    // Each pair is a byte offset and the first value refused there: byte 21 may be 0 to 20, byte
    // 39 may be 0 to 16. A value of 21 in byte 21 refuses the whole block.
    static constexpr std::pair<int, int> kLengths[] = {{21, 21}, {39, 17}, {46, 6}, {60, 10}, {87, 26}};
    for (auto [offset, below] : kLengths)
        if (b[offset] >= below)
            return fail(err, PNIO_ERR_PARAM, 1318);
    return true;
}

} // namespace

uint16_t* IOD_LldpRunFlag() { return &lldpRunFlag; }

// Takes the row index in kTasks and gives the task number; 0 means a bad index or a task that has
// not been created.
uint32_t IOD_TaskNumber(int step) { return step >= 0 && step < kStackTasks ? taskNumbers[step] : 0; }

// Runs once: the initialised mark is set after all steps have succeeded, and a later call is
// refused with PNIO_ERR_ALREADY. Tasks are created here but not resumed, which is left to
// IOD_DeviceStart.
int IOD_StackInit(uint16_t* err)
{
    if (!err)
        return 0;
    // A refused start leaves the running stack's log book alone.
    if (STACK_IsInitialised())
        return fail(err, PNIO_ERR_ALREADY, 474);
    LOGBOOK_Clear();
    *err = PNIO_ERR_INTERNAL;
    // The calls run from left to right and stop at the first failure. The error code was preset,
    // so this and the following steps can simply return 0.
    if (!OsInit() || !SOCK_Init() || !CRIT_CreateAll() || !MSG_PoolInit())
        return 0;
    // A pool that already has its elements is kept, so a repeated call after a failed one does not
    // create it twice.
    if (!largePool.elements && !POOL_Create(&largePool, kLargeBuffers, kLargeBufferSize))
        return 0;
    if (!smallPool.elements && !POOL_Create(&smallPool, kSmallBuffers, kSmallBufferSize))
        return 0;
    if (!createTasks())
        return 0;
    // Zero device and vendor ids are what IOD_DeviceOpen takes as not yet open, so the record has
    // to be cleared before an open can succeed.
    std::memset(static_cast<void*>(&deviceRecord), 0, sizeof deviceRecord);
    STACK_SetInitialised(true);
    identPresent = false;
    *err = PNIO_OK;
    return 1;
}

// Shared entry check of the device requests. It writes to err at once, so callers test err for
// null first. On success err still holds PNIO_ERR_PARAM, and the caller or post must set PNIO_OK.
int IOD_CheckDevice(const Drep* device, uint16_t* err)
{
    *err = PNIO_ERR_PARAM;
    if (!STACK_IsInitialised())
        return fail(err, PNIO_ERR_NOT_INITIALISED);
    if (!device)
        return fail(err, PNIO_ERR_PARAM, 240);
    if (device != &deviceRecord)
        return fail(err, PNIO_ERR_PARAM, 247);
    if (fewBuffers())
        return fail(err, PNIO_ERR_INTERNAL, 256);
    return 1;
}

// Same contract as IOD_CheckDevice, but the AR pointer is checked against the device by
// CM_IsArPointer.
int IOD_CheckAr(const Arep* ar, uint16_t* err)
{
    *err = PNIO_ERR_PARAM;
    if (!STACK_IsInitialised())
        return fail(err, PNIO_ERR_NOT_INITIALISED);
    if (!ar)
        return fail(err, PNIO_ERR_PARAM, 280);
    if (!CM_IsArPointer(ar, &deviceRecord))
        return fail(err, PNIO_ERR_PARAM, 287);
    if (fewBuffers())
        return fail(err, PNIO_ERR_INTERNAL, 295);
    return 1;
}

// Same contract as IOD_CheckDevice for an interface pointer, which CM_IsInterfacePointer checks
// against the device.
int IOD_CheckInterface(const Irep* iface, uint16_t* err)
{
    *err = PNIO_ERR_PARAM;
    if (!STACK_IsInitialised())
        return fail(err, PNIO_ERR_NOT_INITIALISED);
    if (!CM_IsInterfacePointer(iface, &deviceRecord))
        return fail(err, PNIO_ERR_PARAM, 320);
    if (fewBuffers())
        return fail(err, PNIO_ERR_INTERNAL, 326);
    return 1;
}

int IOD_DeviceOpen(Drep** outDevice, void* appContext, uint32_t appRef, uint32_t interfaceId,
                   const char* stationName, const char* typeName, uint16_t deviceId, uint16_t vendorId,
                   uint8_t ipStatus, uint32_t ipAddress, uint32_t netmask, uint32_t gateway, uint16_t rpcPort,
                   uint16_t* err)
{
    if (!err)
        return 0;
    if (!outDevice)
        return fail(err, PNIO_ERR_PARAM, 1072);
    if (!appRef)
        return fail(err, PNIO_ERR_PARAM, 1079);
    if (!stationName)
        return fail(err, PNIO_ERR_PARAM, 1086);
    if (!typeName)
        return fail(err, PNIO_ERR_PARAM, 1093);
    if (!STACK_IsInitialised())
        return fail(err, PNIO_ERR_NOT_INITIALISED);
    // The lengths are bounded before the copies further down: 240 characters pass, while 241 or
    // more are seen as 241 and refused.
    const size_t stationLength = strnlen(stationName, kNameMax + 1);
    const size_t typeLength = strnlen(typeName, kNameMax + 1);
    if (stationLength > kNameMax)
        return fail(err, PNIO_ERR_PARAM, 1107);
    if (typeLength > kNameMax)
        return fail(err, PNIO_ERR_PARAM, 1114);
    // Accepted are 0 and 0x80 to 0x83; 0x7F and 0x84, for example, are refused.
    if (ipStatus != 0 && (ipStatus < 0x80 || ipStatus > 0x83))
        return fail(err, PNIO_ERR_PARAM, 1126);
    HW_setInterfaceId(interfaceId);
    Drep* d = &deviceRecord;
    // A non-zero id in the record marks the device as open, so a second open is refused here
    // before the record is cleared.
    if (d->deviceId != 0 || d->vendorId != 0)
        return fail(err, PNIO_ERR_ALREADY, 1146);
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    d->receiveSocket = HW_getRecvSocket();
    d->sendSocket = HW_getSendSocket();
    if (!d->receiveSocket || !d->sendSocket) {
        const uint32_t line = !d->receiveSocket ? 1160 : 1169;
        // Wiping the record again keeps the ids at 0, so the open can be tried once more after a
        // missing socket.
        std::memset(static_cast<void*>(d), 0, sizeof *d);
        *outDevice = nullptr;
        return fail(err, PNIO_ERR_INTERNAL, line);
    }
    HW_getMac(d->deviceMac);
    d->appRef = appRef;
    d->interfaceId = interfaceId;
    d->deviceId = deviceId;
    d->vendorId = vendorId;
    // The names are copied without a terminator, so their length fields say where they end.
    std::memcpy(d->stationName, stationName, stationLength);
    d->stationNameLength = static_cast<uint16_t>(stationLength);
    std::memcpy(d->typeName, typeName, typeLength);
    d->typeNameLength = static_cast<uint16_t>(typeLength);
    d->deviceRole = 1;
    d->dcp.ipAddress = ipAddress;
    d->dcp.subnetMask = netmask;
    d->dcp.gateway = gateway;
    d->dcp.ipStatus = ipStatus;
    // Port 0 from the caller selects the default RPC port.
    d->rpcPort = rpcPort ? rpcPort : kDefaultRpcPort;
    d->appContext = appContext;
    // The record is filled before this call, and DeviceTable is set after it, so the table gets a
    // device that has been through CM_DeviceInit.
    CM_DeviceInit(d, &largePool, &smallPool);
    DeviceTable = d;
    *outDevice = d;
    *err = PNIO_OK;
    return 1;
}

// The block is checked before the open, so a bad one does not leave the device open. It is copied
// after the open, because IOD_DeviceOpen clears the whole record and would wipe it.
int IOD_DeviceOpenIdent(Drep** outDevice, void* appContext, uint32_t appRef, uint32_t interfaceId,
                        const char* stationName, const char* typeName, uint16_t deviceId, uint16_t vendorId,
                        uint8_t ipStatus, uint32_t ipAddress, uint32_t netmask, uint32_t gateway,
                        const uint8_t* identBlock, uint16_t rpcPort, uint16_t* err)
{
    if (!err)
        return 0;
    if (!identOk(identBlock, err))
        return 0;
    if (!IOD_DeviceOpen(outDevice, appContext, appRef, interfaceId, stationName, typeName, deviceId, vendorId,
                        ipStatus, ipAddress, netmask, gateway, rpcPort, err))
        return 0;
    std::memcpy(deviceRecord.identification, identBlock, kIdentBlockLength);
    identPresent = true;
    return 1;
}

// Belongs between IOD_DeviceOpenIdent and the first IOD_DeviceStart; outside that span it returns
// PNIO_ERR_WRONG_STATE. A null list with count 0 is valid and opens the interface without posting
// a message.
int IOD_SubmodulesAdd(Drep* device, Irep** outInterface, uint32_t ifaceRef, uint16_t instance, uint32_t count,
                      const IodSubmodule* list, uint16_t* err)
{
    if (!err || !IOD_CheckDevice(device, err))
        return 0;
    if (!outInterface)
        return fail(err, PNIO_ERR_PARAM, 1443);
    if (list && count == 0)
        return fail(err, PNIO_ERR_PARAM, 1450);
    if (!list && count != 0)
        return fail(err, PNIO_ERR_PARAM, 1457);
    if (startedOnce)
        return fail(err, PNIO_ERR_WRONG_STATE, 1464);
    if (!identPresent)
        return fail(err, PNIO_ERR_WRONG_STATE, 1471);
    // The whole list is checked before the interface is opened. Accepted are api 0 and 1, slots 0
    // to 3 and subslots 1 to 0x8010, so one bad entry refuses all of them.
    for (uint32_t i = 0; list && i < count; ++i) {
        if (list[i].api > 1)
            return fail(err, PNIO_ERR_PARAM, 1482);
        if (list[i].slot > 3)
            return fail(err, PNIO_ERR_PARAM, 1489);
        if (list[i].subslot == 0 || list[i].subslot > kSubslotMax)
            return fail(err, PNIO_ERR_PARAM, 1496);
    }
    Irep* iface = CM_InterfaceOpen(device);
    if (!iface)
        return fail(err, PNIO_ERR_INTERNAL, 1506);
    iface->interfaceRef = ifaceRef;
    device->deviceInstance = instance;
    CM_MakeObjectUuid(iface, &device->objectUuidTemplate);
    if (list) {
        StackMessage* m = nullptr;
        if (fewBuffers())
            return fail(err, PNIO_ERR_NO_BUFFER, 1518);
        // This allocation does not wait, so a lack of buffers comes back to the caller as
        // PNIO_ERR_NO_BUFFER.
        if (!MSG_Alloc(&m))
            return fail(err, PNIO_ERR_NO_BUFFER, 1533);
        m->destination = COMP_STTUP;
        m->service = STTUP_SUBMODULE_LIST;
        m->context = iface;
        m->userRef = 0;
        m->dataLength = sizeof(SubmoduleListRequest);
        // The message carries the pointer, not the entries. STTUP is resumed by IOD_DeviceStart
        // and the message waits in its queue until then, so the caller must keep the array valid
        // at least that long.
        dataOf<SubmoduleListRequest>(m) = SubmoduleListRequest{list, count};
        MSG_Send(kSenderStackUser, COMP_Task(COMP_STTUP), &m, 0);
    }
    *outInterface = iface;
    *err = PNIO_OK;
    return 1;
}

namespace {

void postLldpInit(Drep* device)
{
    StackMessage* m = newMessage(COMP_LLDP, kLldpInit, nullptr, 0, kLldpInitLength);
    auto& r = dataOf<LldpInitRequest>(m);
    // The count is limited to the room in the message: a negative one gives no ports, and one
    // above kLldpInitPorts is cut. Entries not filled stay 0 from newMessage.
    const int ports = std::clamp(API_ZULPortCountGet(), 0, kLldpInitPorts);
    for (int p = 0; p < ports; ++p) {
        LldpPortInit& lp = r.ports[p];
        HW_getPortMedia(p, &lp.media, &lp.autonegSupported);
        lp.mauType = static_cast<uint16_t>(API_ZULPortOperMauTypeGet(p));
        // For port type 2 the negotiation state is sent as 0 and is not queried.
        lp.autonegState = API_ZULPortTypeGet(p) == 2 ? 0 : static_cast<uint16_t>(API_ZULPortAutonegotiationStateGet(p));
        HW_getPortMac(r.portMac[p], p);
    }
    std::memcpy(r.deviceMac, device->deviceMac, 6);
    r.rawSocket = device->sendSocket;
    MSG_Send(kSenderStackUser, COMP_Task(COMP_LLDP), &m, 0);
}

// SCHEDULE and FALM get the same body: the device and the address of DeviceTable.
void postStart(uint32_t component, uint16_t service, Drep* device)
{
    StackMessage* m = newMessage(component, service, nullptr, 0, sizeof(DeviceStartRequest));
    dataOf<DeviceStartRequest>(m) = DeviceStartRequest{device, {0, 0}, &DeviceTable};
    MSG_Send(kSenderStackUser, COMP_Task(component), &m, 0);
}

// Keeps the order of the rows and stops at the first failure, whose trace number tells which task
// it was.
bool resume(std::span<const ResumeRow> rows, uint16_t* err)
{
    for (const ResumeRow& r : rows)
        if (!TASK_Resume(taskNumbers[r.step]))
            return fail(err, PNIO_ERR_INTERNAL, r.trace);
    return true;
}

} // namespace

// The first start resumes the tasks in two groups around ADDIN_ReqStart; a start after that goes
// straight to the flag and the FALM message. A device already started is refused with
// PNIO_ERR_ALREADY.
int IOD_DeviceStart(Drep* device, uint16_t* err)
{
    if (!err)
        return 0;
    if (!device)
        return fail(err, PNIO_ERR_PARAM, 1609);
    if (device != &deviceRecord)
        return fail(err, PNIO_ERR_PARAM, 1616);
    if (started(device))
        return fail(err, PNIO_ERR_ALREADY);
    if (!STACK_IsInitialised())
        return fail(err, PNIO_ERR_NOT_INITIALISED);
    // An interface has to be in use before the start, and IOD_SubmodulesAdd is the call here that
    // opens one.
    if (!CM_InterfacesInUse(device))
        return fail(err, PNIO_ERR_WRONG_STATE, 1635);
    if (!startedOnce) {
        // Posted while the LLDP task is still held, so its start data is already in the queue when
        // it begins to run.
        postLldpInit(device);
        if (!resume(kFirstResumes, err))
            return 0;
        if (!ADDIN_ReqStart(0, err)) {
            TRACE_Line(1741);
            return 0;
        }
        if (!resume(kLaterResumes, err))
            return 0;
        postStart(COMP_SCHEDULE, kScheduleNop, device);
        // Set only after each step above has succeeded, so a start that failed earlier goes
        // through this block again.
        startedOnce = true;
    }
    // The flag goes up before the FALM message is posted, so it is already set when FALM handles
    // that message.
    std::atomic_ref<uint16_t>(device->started).store(1);
    postStart(COMP_FALM, kFalmStartUp, device);
    if (!CMINA_LldpChassisIdUpdate(device, err) || !CMINA_LldpManAddrUpdate(device, err) ||
        !CMINA_LldpPortMacUpdate(device, err))
        return 0;
    *err = PNIO_OK;
    return 1;
}

// The interface travels inside the request and not in the message context. Allowed are api 0 and
// 1, slots 0 to 3 and subslots 1 to 0x8010, and ioData is required even when both lengths are 0.
int IOD_SubmodulePlug(Irep* iface, uint32_t api, uint16_t slot, uint16_t subslot, uint32_t moduleIdent,
                      uint32_t submoduleIdent, uint16_t inLen, uint16_t outLen, void* ioData, uint32_t userRef,
                      uint16_t* err)
{
    if (!err || !IOD_CheckInterface(iface, err))
        return 0;
    if (!started(deviceOf(iface)))
        return fail(err, PNIO_ERR_NOT_STARTED);
    if (api >= 2)
        return fail(err, PNIO_ERR_PARAM, 1999);
    if (slot >= 4)
        return fail(err, PNIO_ERR_PARAM, 2006);
    if (subslot == 0 || subslot > kSubslotMax)
        return fail(err, PNIO_ERR_PARAM, 2013);
    if (!ioData)
        return fail(err, PNIO_ERR_PARAM, 2021);
    StackMessage* m = newMessage(COMP_STTUP, STTUP_SUBMODULE_PLUG, nullptr, userRef, sizeof(SubmodulePlugRequest));
    dataOf<SubmodulePlugRequest>(m) =
        SubmodulePlugRequest{iface, api, moduleIdent, submoduleIdent, slot, subslot, inLen, outLen, ioData};
    return post(m, err);
}

// Applies the same address limits as IOD_SubmodulePlug. The api, slot and subslot name the
// submodule, and userRef goes along in the message.
int IOD_SubmodulePull(Irep* iface, uint32_t api, uint16_t slot, uint16_t subslot, uint32_t userRef, uint16_t* err)
{
    if (!err || !IOD_CheckInterface(iface, err))
        return 0;
    if (!started(deviceOf(iface)))
        return fail(err, PNIO_ERR_NOT_STARTED);
    if (api >= 2)
        return fail(err, PNIO_ERR_PARAM, 2113);
    if (slot >= 4)
        return fail(err, PNIO_ERR_PARAM, 2120);
    if (subslot == 0 || subslot > kSubslotMax)
        return fail(err, PNIO_ERR_PARAM, 2127);
    if (fewBuffers())
        return fail(err, PNIO_ERR_INTERNAL, 2135);
    StackMessage* m = newMessage(COMP_STTUP, STTUP_SUBMODULE_PULL, nullptr, userRef, sizeof(SubmodulePullRequest));
    dataOf<SubmodulePullRequest>(m) = SubmodulePullRequest{iface, api, {0, 0}, slot, subslot};
    return post(m, err);
}

int IOD_ApplicationReady(Arep* ar, uint16_t* err)
{
    if (!err || !IOD_CheckAr(ar, err))
        return 0;
    if (!started(CM_DeviceOfAr(ar)))
        return fail(err, PNIO_ERR_NOT_STARTED);
    // The AR in the message context is all STTUP gets, so the data length is 0.
    return post(newMessage(COMP_STTUP, STTUP_APPLICATION_READY, ar, 0, 0), err);
}

// Does not require a started device. Retries may be 0 to 15 and mode 0 to 2.
int IOD_DcpHelloSet(Drep* device, uint8_t mode, uint16_t delay, uint16_t interval, uint16_t retries, uint16_t* err)
{
    if (!err || !IOD_CheckDevice(device, err))
        return 0;
    static constexpr uint16_t kIntervals[] = {30, 50, 100, 300, 500, 1000};
    if (retries >= 16)
        return fail(err, PNIO_ERR_PARAM, 3449);
    if (mode > 2)
        return fail(err, PNIO_ERR_PARAM, 3458);
    // Only the listed intervals are accepted, except in mode 0, where any value passes.
    if (mode != 0 && std::find(std::begin(kIntervals), std::end(kIntervals), interval) == std::end(kIntervals))
        return fail(err, PNIO_ERR_PARAM, 3472);
    StackMessage* m = newMessage(COMP_STTUP, STTUP_DCP_HELLO, device, 0, sizeof(DcpHelloRequest));
    // The delay counts in mode 2 only: mode 1 with delay 50 and interval 100 is sent as delay 0
    // and interval 100.
    dataOf<DcpHelloRequest>(m) = DcpHelloRequest{mode, 0, interval, mode == 2 ? delay : uint16_t(0), retries};
    return post(m, err);
}

// Needs an open device but not a started one; the port values go to STTUP just as given.
int IOD_PortStateSet(Drep* device, uint32_t api, uint16_t slot, uint16_t subslot, uint16_t mauType, uint8_t link,
                     uint8_t portState, uint32_t userRef, uint16_t* err)
{
    if (!err || !IOD_CheckDevice(device, err))
        return 0;
    StackMessage* m = newMessage(COMP_STTUP, STTUP_PORT_STATE, device, userRef, sizeof(PortStateRequest));
    dataOf<PortStateRequest>(m) = PortStateRequest{api, slot, subslot, mauType, link, portState};
    return post(m, err);
}

// Checks the entry, then builds its byte block here, so STTUP gets a finished block and the caller
// may reuse diag after the return.
int IOD_DiagChannelAdd(Irep* iface, uint32_t api, uint16_t slot, uint16_t subslot, uint16_t channel,
                       uint32_t errorKey, const IodChannelDiag* diag, uint32_t userRef, uint16_t* err)
{
    if (!err || !IOD_CheckInterface(iface, err))
        return 0;
    if (!started(deviceOf(iface)))
        return fail(err, PNIO_ERR_NOT_STARTED);
    if (api >= 2)
        return fail(err, PNIO_ERR_PARAM, 4530);
    if (slot >= 4)
        return fail(err, PNIO_ERR_PARAM, 4537);
    if (subslot == 0 || subslot > kSubslotMax)
        return fail(err, PNIO_ERR_PARAM, 4544);
    if (!diag || (diag->usi != 0x8000 && diag->usi != 0x8002 && diag->usi != 0x8003))
        return fail(err, PNIO_ERR_PARAM, 4553);
    if (diag->maintenance > 3)
        return fail(err, PNIO_ERR_PARAM, 4563);
    if (diag->direction > 3)
        return fail(err, PNIO_ERR_PARAM, 4573);
    // Channels run up to 0x8000, and 0x8000 itself is refused when the entry is marked
    // accumulative.
    if (channel > 0x8000 || (channel == 0x8000 && diag->accumulative == 1))
        return fail(err, PNIO_ERR_PARAM, 4580);
    StackMessage* m = nullptr;
    if (fewBuffers())
        return fail(err, PNIO_ERR_INTERNAL, 4587);
    if (!MSG_Alloc(&m))
        return fail(err, PNIO_ERR_INTERNAL, 4594);
    m->destination = COMP_STTUP;
    m->service = STTUP_DIAG_ADD;
    m->context = iface;
    m->context2 = nullptr;
    m->userRef = userRef;
    auto& r = dataOf<DiagChannelRequest>(m);
    r = DiagChannelRequest{};
    r.api = api;
    r.slot = slot;
    r.subslot = subslot;
    r.channel = channel;
    r.errorKey = errorKey;
    r.usi = diag->usi;
    r.maintenance = diag->maintenance;
    tvswitch::ByteWriter w(r.block, sizeof r.block);
    w.u16(channel);
    // The channel type sits in the low bits, accumulative in bit 8, maintenance in bits 9 and 10,
    // direction from bit 13. Type 5, accumulative 1, maintenance 2 and direction 1 give 0x0005 +
    // 0x0100 + 0x0400 + 0x2000 = 0x2505.
    w.u16(static_cast<uint16_t>(diag->channelType | (diag->accumulative & 1) << 8 | (diag->maintenance & 3) << 9 |
                                (diag->direction & 7) << 13));
    w.u16(diag->errorType);
    // The block grows with usi: 6 bytes for 0x8000, 12 for 0x8002 and 16 for 0x8003.
    if (diag->usi != 0x8000) {
        w.u16(diag->extErrorType);
        w.u32(diag->extAddValue);
    }
    if (diag->usi == 0x8003)
        w.u32(diag->maintenance == 3 ? diag->qualifier & ~7u : 0);
    r.blockLength = static_cast<uint16_t>(w.used());
    m->dataLength = sizeof r;
    return post(m, err);
}

// Uses the same request type as the add, but with a block length of 0; the address, channel and
// errorKey identify the entry.
int IOD_DiagChannelRemove(Irep* iface, uint32_t api, uint16_t slot, uint16_t subslot, uint16_t channel,
                          uint32_t errorKey, uint32_t userRef, uint16_t* err)
{
    if (!err || !IOD_CheckInterface(iface, err))
        return 0;
    if (!started(deviceOf(iface)))
        return fail(err, PNIO_ERR_NOT_STARTED);
    if (api >= 2)
        return fail(err, PNIO_ERR_PARAM, 4726);
    if (slot >= 4)
        return fail(err, PNIO_ERR_PARAM, 4733);
    if (subslot == 0 || subslot > kSubslotMax)
        return fail(err, PNIO_ERR_PARAM, 4740);
    StackMessage* m = newMessage(COMP_STTUP, STTUP_DIAG_REMOVE, iface, userRef, sizeof(DiagChannelRequest));
    auto& r = dataOf<DiagChannelRequest>(m);
    r.api = api;
    r.slot = slot;
    r.subslot = subslot;
    r.channel = channel;
    r.errorKey = errorKey;
    r.blockLength = 0;
    return post(m, err);
}

// The text is copied into the message, so the caller may free it after the return. The length sent
// leaves out the terminator, although that is copied as well.
int IOD_PeerAliasAdd(Drep* device, const char* alias, uint8_t port, uint16_t* err)
{
    if (!err || !IOD_CheckDevice(device, err))
        return 0;
    if (!started(device))
        return fail(err, PNIO_ERR_NOT_STARTED);
    if (!aliasOk(alias, 3657, 3664, err))
        return 0;
    StackMessage* m = newMessage(COMP_STTUP, STTUP_PEER_ALIAS_ADD, device, 0, sizeof(PeerAliasRequest));
    auto& r = dataOf<PeerAliasRequest>(m);
    r.length = static_cast<uint32_t>(std::strlen(alias));
    r.port = port;
    copyAlias(r.alias, alias);
    return post(m, err);
}

int IOD_PeerAliasUpdate(Drep* device, const char* newAlias, const char* oldAlias, uint8_t port, uint16_t* err)
{
    if (!err || !IOD_CheckDevice(device, err))
        return 0;
    if (!started(device))
        return fail(err, PNIO_ERR_NOT_STARTED);
    // Both pointers are tested before either length, so a null old name is reported ahead of a new
    // name that is too long.
    if (!newAlias)
        return fail(err, PNIO_ERR_PARAM, 3742);
    if (!oldAlias)
        return fail(err, PNIO_ERR_PARAM, 3749);
    if (!aliasOk(newAlias, 3742, 3756, err) || !aliasOk(oldAlias, 3749, 3763, err))
        return 0;
    StackMessage* m = newMessage(COMP_STTUP, STTUP_PEER_ALIAS_UPDATE, device, 0, sizeof(PeerAliasUpdateRequest));
    auto& r = dataOf<PeerAliasUpdateRequest>(m);
    r.newLength = static_cast<uint32_t>(std::strlen(newAlias));
    r.oldLength = static_cast<uint32_t>(std::strlen(oldAlias));
    r.port = port;
    copyAlias(r.newAlias, newAlias);
    copyAlias(r.oldAlias, oldAlias);
    return post(m, err);
}

int IOD_PeerAliasRemove(Drep* device, const char* alias, uint8_t port, uint16_t* err)
{
    if (!err || !IOD_CheckDevice(device, err))
        return 0;
    // Tested before the started state and without a trace entry, so a null alias gives
    // PNIO_ERR_PARAM even on a device that is not started.
    if (!alias)
        return fail(err, PNIO_ERR_PARAM);
    if (!started(device))
        return fail(err, PNIO_ERR_NOT_STARTED);
    if (!aliasOk(alias, 0, 3848, err))
        return 0;
    StackMessage* m = newMessage(COMP_STTUP, STTUP_PEER_ALIAS_REMOVE, device, 0, sizeof(PeerAliasRequest));
    auto& r = dataOf<PeerAliasRequest>(m);
    r.length = static_cast<uint32_t>(std::strlen(alias));
    r.port = port;
    copyAlias(r.alias, alias);
    return post(m, err);
}

// The caller must supply 6 readable bytes at mac. They are copied, and the device need not be
// started.
int IOD_PeerRemove(Drep* device, const uint8_t* mac, uint8_t port, uint32_t userRef, uint16_t* err)
{
    if (!err || !IOD_CheckDevice(device, err))
        return 0;
    if (!mac)
        return fail(err, PNIO_ERR_PARAM);
    StackMessage* m = newMessage(COMP_STTUP, STTUP_PEER_REMOVE, device, userRef, sizeof(PeerRemoveRequest));
    auto& r = dataOf<PeerRemoveRequest>(m);
    r.port = port;
    std::memcpy(r.mac, mac, 6);
    return post(m, err);
}

int IOD_PeerMauTypeSet(Drep* device, const uint8_t* mac, uint8_t port, uint16_t mauType, uint32_t userRef,
                       uint16_t* err)
{
    if (!err || !IOD_CheckDevice(device, err))
        return 0;
    if (!mac)
        return fail(err, PNIO_ERR_PARAM);
    StackMessage* m = newMessage(COMP_STTUP, STTUP_PEER_MAU_TYPE, device, userRef, sizeof(PeerMauTypeRequest));
    auto& r = dataOf<PeerMauTypeRequest>(m);
    r.mauType = mauType;
    r.port = port;
    std::memcpy(r.mac, mac, 6);
    return post(m, err);
}

// Reads 6 bytes from mac and 16 from domainUuid and copies both, so neither has to stay valid
// after the call.
int IOD_PeerMrpSet(Drep* device, const uint8_t* mac, uint8_t port, const uint8_t* domainUuid, uint16_t mrrtStatus,
                   uint32_t userRef, uint16_t* err)
{
    if (!err || !IOD_CheckDevice(device, err))
        return 0;
    if (!mac || !domainUuid)
        return fail(err, PNIO_ERR_PARAM);
    StackMessage* m = newMessage(COMP_STTUP, STTUP_PEER_MRP, device, userRef, sizeof(PeerMrpRequest));
    auto& r = dataOf<PeerMrpRequest>(m);
    r.port = port;
    std::memcpy(r.mac, mac, 6);
    std::memcpy(r.domainUuid, domainUuid, 16);
    r.mrrtStatus = mrrtStatus;
    return post(m, err);
}
