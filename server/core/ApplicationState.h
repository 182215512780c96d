// ApplicationState: the configuration server's one record of every object's settings, status
// and loaded documents, passed to every object operation. One sub-structure per owning area;
// each area adds its own fields. A copy (the scratch record of a configuration test) holds
// copies of the loaded documents, never the live ones.
#pragma once

#include "Json.h"
#include "PortSettings.h"
#include "tvSwitch/layouts/PoeSegment.h"

#include <cstdint>
#include <string>
#include <vector>

// Start-up, main loop and stop.
struct ServerData {
    int restartRequest = 0;         // ends the main loop; the stop sequence then restarts the device
    int hardwareType = 0;           // copies of the identity records
    unsigned hardwareOptions = 0;   // bit 2: the configuration is mirrored on the SD card
    int hasSfpCages = 0;            // 1: the sfpPortConfig file is copied, tested and mirrored
    int softwareVersionNumbers[4] = {};  // of the PROFINET identity record
    std::string softwareVersion;    // "%d.%d.%d.%d"
    std::string hardwareVersion;
    std::string deviceName;
    std::string serialNumber;
    std::string orderId;
    // Boot medium: the MMC device booted from, the other one (the SD card) and its first partition.
    std::string bootDevice;
    std::string sdCardDevice;
    std::string sdCardPartition;
    std::string interfaceNames[kPortSlots];  // "eth%i" of each existing non-CPU port
    int dspMapped = 0;              // the measurement segment is mapped
};

// Port settings of every port index.
struct PortData {
    PortSettings ports[kPortSlots];
};

// The identify request of the LED configuration, kept in memory only.
struct LedConfigData {
    int ledState = 0;
    int ledTime = 0;   // milliseconds
    int ledMode = 0;
};

// Maintenance jobs (update, backup, restore, reset, reboot, SD format).
struct MaintenanceData {
    // Kind of the running job: 0 none, 1 software update, 2 restore or factory reset,
    // 3 reboot, 4 SD-card format, 5 backup.
    int operationType = 0;
};

// IP configuration.
struct IpConfigData {
    JsonDocument document;  // the loaded ipConfig file
    std::string ipAddress;  // the device's current address text
    std::string netmask;
    std::string gateway;
    int useDhcp = 0;
    int ipSetByDcp = 0;     // the address was last set by a PROFINET controller
    int addressChanged = 0; // set by the IP configuration, cleared once published to PROFINET
};

// System time; the slow event cycle's SNTP client reads useSntp, the servers and the interval.
struct SystemTimeData {
    JsonDocument document;          // the loaded systemTimeConfig file
    int upTime = 0;                 // seconds since boot
    std::string systemTime;         // local time "hh:mm:ss"
    std::string systemDate;         // local date "yyyy-mm-dd"
    int useSntp = 0;
    std::string sntpServerIp;       // empty, a dotted IPv4 address or a host name
    std::string redundantSntpServerIp;
    int sntpServerInterval = 0;     // minimum poll interval in seconds
    int sntpThresholdMin = 0;       // stored and reported only
    int sntpThresholdMax = 0;
    int sntpVlanId = 0;
    float timezoneOffset = 0;       // hours from UTC
    int startupMark = 0;            // the startup slot's own call of the set slot
};

// Log file configuration: where public entries go besides "/tmp/logs/logfile.csv".
struct LogFileData {
    JsonDocument document;          // the loaded logFileConfig file
    int logOnServer = 0;            // forward the system log to a remote syslog server
    int logToMedia = 0;             // 0 none, 1 SD card, 2 USB stick
    std::string logOnServerIp;      // at most 15 characters
    std::string logFileName;        // at most 50 characters, stored only
};

// PROFINET settings.
struct ProfinetData {
    int profinetEnabled = 0;
    std::string arStatus;   // application relation status text, "Online" while connected
    std::string deviceName;      // station name, 255 characters kept
    std::string controllerMac;   // "%02x:..." of the AR's controller, "0.0.0.0.0.0" at start
    std::string controller;      // name of the AR's controller
    int dcpStatus[11] = {};      // per port index: DCP flag 1 (in JSON)
    int dcpStatus2[11] = {};     // per port index: DCP flag 2 (set with flag 1 and by PROFINET)
    int gsdmlWarning = 0;        // the GSDML warning was written in this AR
    int errorLedOverwrite = 0;   // PROFINET's override of the error LED
    JsonDocument document;       // the loaded profinetConfig file
};

// Basic settings: how the device names itself.
struct BasicSettingsData {
    std::string name;            // system name, 255 characters kept
    std::string location;
    std::string contactPerson;
    JsonDocument document;
};

// One port's LLDP neighbour as the topology object shows it.
struct TopologyPort {
    int vlanId = 0;
    std::string neighbourName;
    std::string neighbourIp;
    std::string neighbourPortDescription;  // at most 275 characters
};

// Topology (LLDP) settings and the neighbours read from the management segment.
struct TopologyData {
    int useLldp = 1;
    int lldpInterval = 5;
    TopologyPort ports[11];
    JsonDocument document;
};

// Port values the management segment reports beyond the port settings, by port index.
struct PortStatusData {
    int load[11][2] = {};            // the port's two load values
    int portNeighbourWrong[11] = {};
    int eventMark[11] = {};          // the event engine looks at the port in its next cycle
};

// MRP settings and ring state.
struct MrpData {
    int useMrp = 0;
    int manager = 0;
    int ringPortIndex[2] = {};       // port indices of the two ring ports
    unsigned char domainUuid[16] = {};
    std::string domainName;
    int lnkDownT = 0;
    int lnkUpT = 0;
    int lnkNRmax = 0;
    int ringState = 0;
    int realRole = 0;
    int useRstp = 0;                 // RSTP is switched off when MRP goes on
};

// Web access (accessConfig): which ways into the device are open and the HTTPS certificate in
// use. SSH and the console must stay off.
struct AccessData {
    JsonDocument document;       // the loaded accessConfig file
    int activateSsh = 0;
    int activateWebApp = 0;
    int webAppLoginTimeout = 0;
    int activatePing = 0;        // ICMP echo answered; forced on while PROFINET is enabled
    int activateConsole = 0;
    int activateConfigMode = 0;
    int activateUsb = 0;         // maintenance media on the USB port
    int httpSetting = 0;         // 0 HTTP, 1 HTTPS, 2 both, 3 HTTP redirected to HTTPS
    int useHttpsCert = 0;        // an uploaded certificate is in use
    std::string httpsCertFilename = "none";  // its file name, 255 characters kept
};

// One listener of the SNMP agent: a community (first generation, and version 0 of the second)
// or an SNMPv3 user. Texts are kept to 50 characters; the v3 texts are "none" where unused.
struct SnmpListener {
    int listenerNumber = 0;    // 1..N, dense
    std::string username;      // community or user name (the first generation's JSON "password")
    int version = 0;           // 0 community, any other value SNMPv3 user
    bool readAccess = false;
    bool readWriteAccess = false;
    bool entryActivated = false;
    std::string secLevel = "none";
    std::string authProtocol = "none";
    std::string privProtocol = "none";
    std::string authKey = "none";
    std::string privKey = "none";
};

// Access rights of the SNMP agent, two generations side by side; each generation's pair of
// objects rewrites the agent's files from scratch. Values apart from the loaded documents, so a
// set can work on a copy and keep it only when the agent's files were written.
struct SnmpSettings {
    // First generation: snmpConfig and snmpListeners (communities only).
    std::vector<SnmpListener> listeners;
    int snmpVersion = 0;
    int snmpMaxIndex = 0;
    // Second generation: snmpGlobalConfig and snmpListenerConfig.
    std::vector<SnmpListener> users;
    bool snmpV1V2c = false;
    bool snmpV3 = false;
    int userMaxIndex = 0;      // the second generation's snmpMaxIndex
};

struct SnmpData {
    JsonDocument configDocument;          // snmpConfig
    JsonDocument listenersDocument;       // snmpListeners
    JsonDocument globalDocument;          // snmpGlobalConfig
    JsonDocument listenerConfigDocument;  // snmpListenerConfig
    SnmpSettings settings;
};

// Login passwords of the web front end (the fixed user "admin" and one more): "$2y$" hashes;
// a plain text lives only between a decode and the encode that hashes it.
struct PasswordData {
    JsonDocument document;      // the loaded passwordConfig file
    std::string userName;       // 50 characters kept
    std::string userPassword;   // 255 characters kept
    std::string adminPassword;
};

// RADIUS for port-based 802.1X (radiusConfig), handed to the 802.1X daemon. The MAC filter
// object reads radius_enable, radius_ip, radius_port and radius_key too.
struct RadiusData {
    JsonDocument document;           // the loaded radiusConfig file
    int radius_enable = 0;
    std::string radius_ip;           // dotted text, 15 characters kept
    int radius_port = 0;
    std::string radius_key;          // shared key, 127 characters kept; secret
    uint16_t radius_max_retries = 0;
    int radius_timeout = 0;
    uint16_t radius_switchports = 0; // bit n-1: 802.1X on external port n
    // The server the daemon was last given, deleted before another is added and at a disable.
    bool serverApplied = false;
    std::string appliedIp;
    int appliedPort = 0;
};

// Board inputs the management segment publishes.
struct BoardData {
    int temperature = 0;             // last valid reading, whole °C
    int supplyState[2] = {};
    int supplyVoltage[2] = {};       // mV, hardware type 14
    int shieldingRms = 0;
    int shieldingPeak = 0;
};

// The event engine's cycle data that the views and outputs read; start values until its first
// cycle. Thresholds without a trigger are 400 and 200 (shielding) and 0 (netload).
struct EventCycleData {
    int alarmStatus = 0;            // 0 no triggers, 1 none active this cycle, 2 at least one active
    int portEvent[kPortSlots] = {}; // a Tx or Fx link trigger of the port is active this cycle
    int portNetloadAlarmVal[kPortSlots] = {};  // lowest netload-trigger limit in percent, 0 none
    int shldCurPeakAlmVal = 400;
    int shldCurRmsAlmVal = 200;
    int shldCurPeakMax = 0;         // largest readings since the last reset; the current ones
    int shldCurRmsMaxVal = 0;       // are BoardData's shieldingPeak and shieldingRms
    int temperatureStatus = 4;      // 5 while a temperature trigger is active
    int relayActive = 0;            // relay output state of the alarm outputs
};

// Per port index, what the port statistics read; the current load is PortStatusData's.
struct PortCounters {
    uint64_t discards = 0;
    uint64_t curDiscards = 0;
    uint64_t crcErrors = 0;
    uint64_t curCrcErrors = 0;
    int netloadMax[2] = {};         // both directions
    int netloadMaxMs[2] = {};       // millisecond-window values
    int netloadCurMs[2] = {};
    int netloadAlarm = 0;
    int discardAlarm = 0;
    int errorAlarm = 0;
    int portStateAlarm = 0;
    int neighbourAlarm = 0;
};

// Switch feature settings that the system views summarise; the feature objects fill them.
struct FeatureData {
    int rateControl = 0;
    int useQos = 0;
    int useIgmpSnooping = 0;
    int usePortMirroring = 0;
    std::vector<int> vlanIds;       // the VLAN list's ids
    int macFilter[kPortSlots][3] = {};  // per switch port: MAC filter, second filter flag, RADIUS authentication
    PortCounters counters[kPortSlots];
};

// The summary the systemInformation object's get slot gathers from the other objects; a
// source whose get slot failed gives 3.
struct SystemSummaryData {
    int upTime = 0;
    std::string systemTime;
    std::string systemDate;
    int useSntp = 0;
    std::string ipAddress;
    std::string subnetMask;
    std::string gateway;
    int useDhcp = 0;
    int useBootp = 0;
    int activateSsh = 0;
    int activatePing = 0;
    int activateConsole = 0;
    int activateWebApp = 0;
    int useRstp = 0;
    int portMirroring = 0;
    int useSnmp = 0;
    int useLldp = 0;
    int useIgmpSnooping = 0;
    int vlan = 0;
    int qos = 0;
    int rateControl = 0;
    int useMrp = 0;
    int useRadius = 0;
    int useMacFilter = 0;
    int txPortStatus = 0;
    int fxPortStatus = 0;
};

// SD card.
struct SdCardData {
    // 7 synchronised copy, 9 mirroring off, 2 found unmounted, 8 re-synchronisation failed,
    // 0 the last mirrored write failed.
    int mirrorState = 0;
};

// The settings of one event trigger that a request or file gives (JSON keys in comments).
struct TriggerSettings {
    int kind = 0;                 // "type"
    int portNumber = 0;           // external port (kinds 0, 1, 7) or PoE port 1..4 (kind 15)
    int portEvent = 0;
    int temperatureLower = 0;     // "temperatureLowerLimit", degrees C
    int temperatureUpper = 0;
    int voltageNumber = 0;        // kind 3: 0 none, 1, 2, 3 both
    int power1High = 0;           // "power1AlarmLevelHigh", mV
    int power1Low = 0;
    int power2High = 0;
    int power2Low = 0;
    int mrpEvent = 0;
    int shieldingEvent = 0;       // "shieldingCurrentEvent": 0 RMS, else peak
    int rmsLevel = 0;
    int peakLevel = 0;
    int wrongNeighbourEvent = 0;
    int portLimit = 0;
    int portQFactorLimit = 0;
    unsigned poeLower = 0;        // mW
    unsigned poeUpper = 0;
};

// One event trigger. Ids run 1..n in list order.
struct EventTrigger {
    int id = 0;
    int removalMark = 0;          // 0 active, 1 marked or rejected, 2 removal announced
    TriggerSettings settings;
    int lowestSeen = 0;           // hysteresis extremes
    int highestSeen = 0;
    unsigned lowestPoeSeen = 0;
    unsigned highestPoeSeen = 0;
    int triggerState = 255;       // last event type reported, 255 after every write
    std::vector<int> receivers;   // receiver ids, each once, in insertion order
};

// One event receiver (texts are kept to their stored lengths). Ids run 1..n in list order.
struct EventReceiver {
    int id = 0;
    int kind = 0;                 // 0 relay, 1 SNMP trap, 2 e-mail, 3 PROFINET alarm
    int relayNumber = 0;          // "relaisNumber"
    std::string snmpIpAddress;    // 15 kept
    std::string snmpPassword;     // the trap community, 50 kept
    std::string emailSenderAddress;
    std::string emailReceiverAddress;
    std::string emailAccount;
    std::string emailServerIpAddress;  // 15 kept
    int emailAuthNeeded = 0;
    int emailWithEncryption = 0;
    int emailEncryptionPort = 0;
    int emailEncryptionType = 0;  // 0 none, 1 or 2 TLS, 3 STARTTLS
    std::string emailPassword;
    std::vector<int> triggers;    // trigger ids, each once, in insertion order
};

// Event triggers and receivers with their loaded documents.
struct EventListData {
    JsonDocument receiverDocument;
    JsonDocument triggerDocument;
    std::vector<EventReceiver> receivers;
    std::vector<EventTrigger> triggers;
    int pnAlarmReceiverId = 0;    // the PROFINET alarm receiver, 0 none
};

// What the event engine keeps between its cycles for itself and the alarm outputs (what others
// read is in EventCycleData).
struct EventEngineData {
    int warmUpCycles = 0;              // calls with a non-empty trigger list, counted to 50
    int previousPortStatus[kPortSlots] = {};
    int linkTriggerMark[kPortSlots] = {};
    int relayRequest[2] = {};          // relays 1 and 2
    int errorLedRequest = 0;
    int txAlarmStatus = 1;             // 3 when a Tx trigger was active
};

// PoE settings and status: a scratch copy of the PoE segment, refreshed before every use, and
// the loaded documents of poeConfig and poeGuardConfig.
struct PoeData {
    PoeInterface copy{};
    JsonDocument configDocument;
    JsonDocument guardDocument;
};

struct ApplicationState {
    // A scratch copy (a configuration test over an archive or the SD card): decodes only check,
    // they never hash, store or apply anything.
    bool scratch = false;
    ServerData server;
    MaintenanceData maintenance;
    IpConfigData ip;
    ProfinetData profinet;
    SdCardData sdCard;
    BasicSettingsData basic;
    TopologyData topology;
    PortStatusData portStatus;
    MrpData mrp;
    BoardData board;
    AccessData access;
    PasswordData password;
    SnmpData snmp;
    RadiusData radius;
    PortData port;
    LedConfigData led;
    SystemTimeData time;
    LogFileData logFile;
    EventCycleData events;
    FeatureData features;
    SystemSummaryData summary;
    EventListData eventLists;
    EventEngineData engine;
    PoeData poe;
};
