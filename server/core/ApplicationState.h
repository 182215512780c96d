// ApplicationState: the configuration server's one record of every object's settings, status
// and loaded documents, passed to every object operation. One sub-structure per owning area;
// each area adds its own fields. A copy (the scratch record of a configuration test) holds
// copies of the loaded documents, never the live ones.
#pragma once

#include "Json.h"
#include "PortSettings.h"
#include "tvSwitch/layouts/PoeSegment.h"

#include <string>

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

// Web access: ping answers.
struct AccessData {
    int activatePing = 0;
};

// Board inputs the management segment publishes.
struct BoardData {
    int temperature = 0;             // last valid reading, whole °C
    int supplyState[2] = {};
    int supplyVoltage[2] = {};       // mV, hardware type 14
    int shieldingRms = 0;
    int shieldingPeak = 0;
};

// SD card.
struct SdCardData {
    // 7 synchronised copy, 9 mirroring off, 2 found unmounted, 8 re-synchronisation failed,
    // 0 the last mirrored write failed.
    int mirrorState = 0;
};

// PoE settings and status: a scratch copy of the PoE segment, refreshed before every use, and
// the loaded documents of poeConfig and poeGuardConfig.
struct PoeData {
    PoeInterface copy{};
    JsonDocument configDocument;
    JsonDocument guardDocument;
};

struct ApplicationState {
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
    PortData port;
    LedConfigData led;
    PoeData poe;
};
