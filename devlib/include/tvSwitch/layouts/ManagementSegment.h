// Layout of the management segment "/zulPnMangagementInterface" shared by the configuration
// server, the PROFINET daemon and the MRP daemon. Offsets are pinned for the 32-bit target;
// on other ABIs only the mutex size differs and every program of one build agrees.
// `mutex` guards every other field; it is held only to copy, compare and write, by any thread.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

inline constexpr const char* kZulPnMgmtShmName = "/zulPnMangagementInterface";
inline constexpr int kMgmtPortCount = 11;
inline constexpr int kMgmtVlanCount = 4096;

// Change bits of `updateZulApp` (raised by the daemon for the server) and `updateProfinet`
// (raised by the server for the daemon). A bit names a group of fields; a field written by
// both sides is raised with the same bit in either word.
inline constexpr uint32_t kMgmtStationName = 0x1;          // stationName, stationNameRemanent
inline constexpr uint32_t kMgmtBasicSettings = 0x2;        // location, contactPerson
inline constexpr uint32_t kMgmtIpSettings = 0x4;           // address, mask, gateway texts, ipSetDhcp, ipSetRemanent
inline constexpr uint32_t kMgmtTemperature = 0x8;          // temperature
inline constexpr uint32_t kMgmtSupply = 0x10;              // supply states and voltages
inline constexpr uint32_t kMgmtMrp = 0x20;                 // MRP state, role, domain, times, ring ports
inline constexpr uint32_t kMgmtPortSettings = 0x40;        // port words 0..3 and the link status
inline constexpr uint32_t kMgmtLed = 0x80;                 // LED request
inline constexpr uint32_t kMgmtArState = 0x100;            // arState
inline constexpr uint32_t kMgmtProfinetEnable = 0x200;     // profinetEnable
inline constexpr uint32_t kMgmtLldp = 0x400;               // lldpEnable, lldpTxInterval
inline constexpr uint32_t kMgmtShieldingCurrent = 0x800;   // shielding-current values
inline constexpr uint32_t kMgmtPortLoad = 0x1000;          // port word 7
inline constexpr uint32_t kMgmtSourceData = 0x2000;        // controllerMac, controllerName
inline constexpr uint32_t kMgmtWrongNeighbour = 0x4000;    // wrongNeighbour
inline constexpr uint32_t kMgmtFactoryReset = 0x8000;      // resetMode
inline constexpr uint32_t kMgmtAlarmTriggers = 0x10000;    // every alarm limit and enable
inline constexpr uint32_t kMgmtGsdmlWarning = 0x40000;     // no field
inline constexpr uint32_t kMgmtSysName = 0x80000;          // sysName
inline constexpr uint32_t kMgmtDcp = 0x100000;             // dcpHelloForward, dcpIdentifyForward
inline constexpr uint32_t kMgmtQFactor = 0x200000;         // Q-factor settings
inline constexpr uint32_t kMgmtErrorLed = 0x800000;        // errorLedOverwrite
inline constexpr uint32_t kMgmtAutoNegotiationState = 0x1000000;  // port word 4
inline constexpr uint32_t kMgmtSubmoduleId = 0x2000000;    // pnPortSubmoduleId
// Bit of `nameChange`, raised with kMgmtBasicSettings or kMgmtSysName in `updateProfinet`.
inline constexpr uint32_t kMgmtNameChanged = 0x2;

// Port record of one switch port index (14 words).
struct MgmtPortRecord {
    int32_t autoNegotiation;
    int32_t portUp;
    int32_t speed;                    // 0 = 10, 1 = 100, 2 = 1000, 3 = 2500 Mbit/s
    int32_t duplexMode;               // 1 full
    int32_t autoNegotiationState;     // written by the server with 0x1000000
    int32_t linkStatus;               // server's code: 1 and 5 down, 2 and 6 up
    int32_t linkAlarmEnabled;
    int32_t portLoad;
    int32_t portLoadLimit;
    int32_t portLoadAlarmEnabled;
    int32_t wrongNeighbourAlarmEnabled;
    int32_t qFactorAlarmEnabled;
    int32_t qFactorLimit;
    int32_t qFactor;
};

// LLDP neighbour of one switch port index, written by the PROFINET daemon.
struct MgmtNeighbourRecord {
    uint32_t chassisIdSubtype;
    char chassisId[256];
    uint32_t portIdSubtype;
    char portId[256];
    uint8_t reserved[532];
    uint32_t mgmtAddressSubtype;
    char mgmtAddress[16];             // readers copy no more than these 16 bytes
};

struct zulPnMgmtConfig {
    pthread_mutex_t mutex;
    uint32_t pnPid;
    uint32_t serverPid;
    uint32_t updateZulApp;
    uint32_t updateProfinet;
    uint32_t nameChange;
    char stationName[256];
    char location[256];
    char contactPerson[256];
    char ipAddressText[16];
    char netmaskText[16];
    char gatewayText[16];
    uint32_t ipSetDhcp;
    uint32_t ipSetRemanent;
    uint32_t stationNameRemanent;
    int32_t temperature;
    int32_t temperatureLimitHigh;
    int32_t temperatureLimitLow;
    int32_t temperatureAlarmEnabled;
    int32_t vdc1Status;
    int32_t vdc1AlarmEnabled;
    int32_t vdc1ValueAlarmEnabled;
    int32_t vdc1LimitHigh;
    int32_t vdc1LimitLow;
    int32_t vdc1Value;
    int32_t vdc2Status;
    int32_t vdc2AlarmEnabled;
    int32_t reserved920;
    int32_t vdc2ValueAlarmEnabled;
    int32_t vdc2LimitHigh;
    int32_t vdc2LimitLow;
    int32_t vdc2Value;
    int32_t mrpState;
    uint32_t mrpRole;
    uint8_t mrpDomainUuid[16];
    char mrpDomainName[256];
    int32_t mrpLnkDownT;
    int32_t mrpLnkUpT;
    int32_t mrpLnkNRmax;
    int32_t mrpRingport1;
    int32_t mrpRingport2;
    int32_t mrpRealRole;
    int32_t mrpAlarmEnabled;
    uint32_t mrpRingPort[kMgmtPortCount];
    MgmtPortRecord ports[kMgmtPortCount];
    int32_t ledSignalMode;
    int32_t ledSignalDuration;
    int32_t ledSignalOn;
    uint32_t arState;
    int32_t profinetEnable;
    int32_t lldpEnable;
    int32_t lldpTxInterval;
    uint8_t reserved1936[44];
    int32_t shieldingCurrentRms;
    int32_t shieldingRmsLimit;
    int32_t shieldingRmsAlarmEnabled;
    int32_t shieldingCurrentPeak;
    int32_t shieldingPeakLimit;
    int32_t shieldingPeakAlarmEnabled;
    uint8_t controllerMac[6];
    char controllerName[256];
    uint8_t reserved2266[2];
    uint32_t wrongNeighbour[kMgmtPortCount];
    uint32_t resetMode;
    MgmtNeighbourRecord neighbours[kMgmtPortCount];
    char sysName[256];
    uint32_t rtLink[kMgmtPortCount];
    uint32_t portPowerDown[kMgmtPortCount];
    uint32_t rtDuplex[kMgmtPortCount];
    uint32_t rtSpeed[kMgmtPortCount];
    uint32_t linkAutoNegotiation[kMgmtPortCount];
    uint32_t rtMdix[kMgmtPortCount];
    uint32_t rtDownshift[kMgmtPortCount];
    uint32_t dcpHelloForward[kMgmtPortCount];
    uint32_t dcpIdentifyForward[kMgmtPortCount];
    uint8_t reserved14760[4];
    uint32_t errorLedOverwrite;
    uint32_t pnPortSubmoduleId[kMgmtPortCount];
    uint32_t vlanFid[kMgmtVlanCount];
};

static_assert(sizeof(MgmtPortRecord) == 56);
static_assert(sizeof(MgmtNeighbourRecord) == 1072);
static_assert(offsetof(MgmtNeighbourRecord, portId) == 264);
static_assert(offsetof(MgmtNeighbourRecord, mgmtAddress) == 1056);

#if __SIZEOF_POINTER__ == 4
static_assert(sizeof(pthread_mutex_t) == 24);
static_assert(offsetof(zulPnMgmtConfig, pnPid) == 24);
static_assert(offsetof(zulPnMgmtConfig, updateProfinet) == 36);
static_assert(offsetof(zulPnMgmtConfig, stationName) == 44);
static_assert(offsetof(zulPnMgmtConfig, ipAddressText) == 812);
static_assert(offsetof(zulPnMgmtConfig, stationNameRemanent) == 868);
static_assert(offsetof(zulPnMgmtConfig, vdc2ValueAlarmEnabled) == 924);
static_assert(offsetof(zulPnMgmtConfig, mrpDomainUuid) == 948);
static_assert(offsetof(zulPnMgmtConfig, mrpLnkDownT) == 1220);
static_assert(offsetof(zulPnMgmtConfig, mrpAlarmEnabled) == 1244);
static_assert(offsetof(zulPnMgmtConfig, mrpRingPort) == 1248);
static_assert(offsetof(zulPnMgmtConfig, ports) == 1292);
static_assert(offsetof(zulPnMgmtConfig, ledSignalMode) == 1908);
static_assert(offsetof(zulPnMgmtConfig, lldpTxInterval) == 1932);
static_assert(offsetof(zulPnMgmtConfig, shieldingCurrentRms) == 1980);
static_assert(offsetof(zulPnMgmtConfig, controllerMac) == 2004);
static_assert(offsetof(zulPnMgmtConfig, controllerName) == 2010);
static_assert(offsetof(zulPnMgmtConfig, wrongNeighbour) == 2268);
static_assert(offsetof(zulPnMgmtConfig, resetMode) == 2312);
static_assert(offsetof(zulPnMgmtConfig, neighbours) == 2316);
static_assert(offsetof(zulPnMgmtConfig, sysName) == 14108);
static_assert(offsetof(zulPnMgmtConfig, rtLink) == 14364);
static_assert(offsetof(zulPnMgmtConfig, portPowerDown) == 14408);
static_assert(offsetof(zulPnMgmtConfig, rtDuplex) == 14452);
static_assert(offsetof(zulPnMgmtConfig, rtSpeed) == 14496);
static_assert(offsetof(zulPnMgmtConfig, linkAutoNegotiation) == 14540);
static_assert(offsetof(zulPnMgmtConfig, rtMdix) == 14584);
static_assert(offsetof(zulPnMgmtConfig, rtDownshift) == 14628);
static_assert(offsetof(zulPnMgmtConfig, dcpHelloForward) == 14672);
static_assert(offsetof(zulPnMgmtConfig, dcpIdentifyForward) == 14716);
static_assert(offsetof(zulPnMgmtConfig, errorLedOverwrite) == 14764);
static_assert(offsetof(zulPnMgmtConfig, pnPortSubmoduleId) == 14768);
static_assert(offsetof(zulPnMgmtConfig, vlanFid) == 14812);
static_assert(sizeof(zulPnMgmtConfig) == 31196);
#endif
