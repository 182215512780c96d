// Records of the MRP engine: domain UUID, result codes, events, timers, the domain
// instance and the stack that owns the instance table. Plain structures, no behaviour.
// MrpStack::mutex guards the stack's table, flags, trace memory and every instance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Domain UUID in host order; Data1 to Data3 go to the wire in network order.
struct Uuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
    bool operator==(const Uuid&) const = default;
};

// Results of every MRP_Api_T_* operation.
enum MrpResult : int {
    MRP_RESULT_OK = 0,
    MRP_RESULT_NOT_STARTED = 1,
    MRP_RESULT_DISABLED = 2,
    MRP_RESULT_NO_DOMAIN = 3,
    MRP_RESULT_BAD_VLAN = 4,  // create: vlanId above 4094 (the tag would carry it into the DEI bit)
    MRP_RESULT_NO_PORT_MAC = 5,
    MRP_RESULT_MANAGER_ONLY = 10,
    MRP_RESULT_CLIENT_ONLY = 11,
    MRP_RESULT_NO_MEMORY = 12,
};

enum MrpPortState : int {
    MRP_PORT_DISABLED = 1,
    MRP_PORT_BLOCKING = 2,
    MRP_PORT_FORWARDING = 3,
};

enum MrpStateChange : int {
    MRP_NO_ERROR = 0,
    MRP_NOT_INITIALISED,
    MRP_NOT_ENABLED,
    MRP_DOMAIN_ID_MISMATCH,
    MRP_ROLE_NOT_SUPPORTED,
    MRP_INVALID_RINGPORT,
    MRP_MANAGER_ROLE_FAIL,
    MRP_CLIENT_ROLE_FAIL,
    MRP_RING_OPEN,
    MRP_MULTIPLE_MANAGERS,
    MRP_MANAGER_READ_FAIL,
    MRP_CLIENT_READ_FAIL,
    MRP_INTERNAL_ERROR,
    MRP_STATE_CHANGE_COUNT
};

enum MrpEventKind : uint32_t {
    MRP_EVENT_BEGIN = 0,
    MRP_EVENT_LINK_CHANGE = 1,
    MRP_EVENT_LINK_CHANGE_PDU = 2,
    MRP_EVENT_TEST_PDU = 3,
    MRP_EVENT_TOPOLOGY_CHANGE_PDU = 4,
    MRP_EVENT_TEST_TIMER = 5,
    MRP_EVENT_TOPOLOGY_TIMER = 6,
    MRP_EVENT_LINK_UP_TIMER = 7,
    MRP_EVENT_LINK_DOWN_TIMER = 8,
    MRP_EVENT_FLUSH_TIMER = 9,
};

// One event with the data of its kind; fields a kind does not use stay 0.
struct MrpEvent {
    uint32_t kind = MRP_EVENT_BEGIN;
    uint16_t port = 0;      // LINK_CHANGE
    uint16_t link = 0;      // LINK_CHANGE: 1 up, 0 down
    uint16_t blocked = 0;   // LINK_CHANGE_PDU
    uint16_t up = 0;        // LINK_CHANGE_PDU: 1 LinkUp, 0 LinkDown
    uint8_t sa[6] = {};     // TEST_PDU, TOPOLOGY_CHANGE_PDU
    uint16_t prio = 0;      // TEST_PDU
    uint16_t interval = 0;  // TOPOLOGY_CHANGE_PDU
};

enum MrpMachineState : uint32_t {
    NOT_INITIALIZED = 0,
    POWER_ON = 1,
    AC_STAT1 = 2,
    PRM_UP = 3,
    CHK_RO = 4,
    CHK_RC = 5,
    DE_IDLE = 6,
    PT = 7,
    DE = 8,
    PT_IDLE = 9,
};

struct MrpTimer {
    uint8_t running = 0;
    uint16_t tickCopy = 0;
    uint16_t granularity = 1;
    uint16_t interval = 0;
    uint16_t remaining = 0;
};

// Timer slots in expiry-event order of the tick.
enum MrpTimerIndex : int {
    MRP_TIMER_TEST = 0,
    MRP_TIMER_LINK_UP,
    MRP_TIMER_LINK_DOWN,
    MRP_TIMER_TOPOLOGY,
    MRP_TIMER_FLUSH,
    MRP_TIMER_COUNT
};

struct MrpStack;

struct MrpManagerParams {
    uint16_t topChgT = 10;      // MRP_TOPchgT
    uint16_t topNRmax = 3;      // MRP_TOPNRmax
    uint16_t tstShortT = 10;    // MRP_TSTshortT
    uint16_t tstDefaultT = 20;  // MRP_TSTdefaultT
    uint16_t tstNRmax = 3;      // MRP_TSTNRmax
    uint16_t tstExtNRmax = 25;  // MRP_TSTExtNRmax
    uint8_t reactOnLinkChange = 1;
};

struct MrpClientParams {
    uint16_t lnkDownT = 20;  // mrpLnkDownT
    uint16_t lnkUpT = 20;    // mrpLnkUpT
    uint16_t lnkNRmax = 4;   // mrpLnkNRmax
    uint8_t blocked = 1;
};

struct MrpInstance {
    MrpStack* stack = nullptr;
    uint32_t state = NOT_INITIALIZED;
    uint32_t role = 0;
    uint8_t portMac1[6] = {};
    uint8_t portMac2[6] = {};
    uint16_t primaryPort = 0;
    uint16_t secondaryPort = 0;
    uint16_t testLimit = 0;
    uint16_t testCount = 0;
    uint8_t addTest = 0;
    uint16_t TC_NReturn = 0;
    uint16_t linkChangeCount = 0;
    uint8_t skipTopologyChange = 0;
    MrpManagerParams manager;
    MrpClientParams client;
    uint8_t frame[100] = {};
    MrpTimer timers[MRP_TIMER_COUNT];
    Uuid domainUuid;
    uint16_t ringPort1 = 0;
    uint16_t ringPort2 = 0;
    uint16_t vlanId = 0;
    uint16_t managerPriority = 0;
    uint8_t ringEvents = 0;
    uint32_t isManager = 0;
    uint32_t ringState = 0;
    uint16_t sequenceId = 0;
    uint16_t ringTransitions = 0;
    uint32_t msCounter = 0;
    uint32_t ringOpenCount = 0;
    long long lastRingChange = 0;  // monotonic seconds
    uint32_t roundTripMax = 0;
    uint32_t roundTripMin = 0;
    uint8_t multipleManagers = 0;
};

// Device facts the engine needs; the daemon fills them from deviceInfo.
struct MrpDeviceFacts {
    uint8_t maxPortIndex = 10;      // ports 0 to this index exist
    int portMapping[11] = {};       // front-panel number of each switch port
    int cpuPort = 0;
    int numberOfExternalPorts = 8;  // instance table size is half of it
    uint8_t baseMac[6] = {};
};

// Everything the engine asks of its surroundings. Called with the engine mutex held, on
// the thread that entered the engine; an implementation takes its own locks only after
// that mutex and never calls back into the engine from inside a call.
class MrpPlatform {
public:
    virtual ~MrpPlatform() = default;
    // Results as the platform layer gives them: 0 done, negative on failure.
    virtual int zul_pkt_send(uint16_t port, const uint8_t* frame, uint16_t length) = 0;
    // state: 0 disabled, 1 blocking, 2 learning, 3 forwarding.
    virtual int zul_setPortStateRequest(uint16_t port, int state) = 0;
    virtual int zul_getPortState(uint16_t port) = 0;
    // 1 up, 0 down.
    virtual int zul_getLinkState(uint16_t port) = 0;
    virtual int zul_add_mac_to_fdb(const uint8_t mac[6], uint32_t portVector, uint16_t vlanId) = 0;
    virtual int zul_del_mac_from_fdb(const uint8_t mac[6], uint16_t vlanId) = 0;
    // Starts the flush and returns at once.
    virtual int zul_flush_fdb() = 0;
    // Ring-state trap of a manager: ringOpen 1 opened, 0 closed.
    virtual void ringvault_snmp_send_ring_trap(const Uuid& domain, int ringOpen) = 0;
};

// Trace memory of one stack: current level, the last transition and state traced.
struct MrpTraceState {
    uint32_t level = 0x80000000u;
    int lastNumber = 1;
    uint32_t lastState = NOT_INITIALIZED;
    bool folded38 = false;
    bool folded14 = false;
    // Tests capture lines here (priority, text); empty: the system journal.
    std::function<void(int, const char*)> sink;
};

// One engine: the instance table and what its domains share. The daemon has one.
struct MrpStack {
    MrpStack(MrpPlatform& platform, const MrpDeviceFacts& facts) : platform(platform), facts(facts) {}
    MrpStack(const MrpStack&) = delete;
    MrpStack& operator=(const MrpStack&) = delete;

    MrpPlatform& platform;
    MrpDeviceFacts facts;
    std::mutex mutex;  // engine mutex, taken by every MRP_Api_T_* operation; guards all below
    std::vector<std::unique_ptr<MrpInstance>> instances;
    uint16_t used = 0;
    uint16_t capacity = 0;
    uint8_t bridgeMac[6] = {};
    bool started = false;
    bool enabled = false;
    MrpTraceState trace;
    uint8_t lastAppear[MRP_STATE_CHANGE_COUNT] = {};
};
