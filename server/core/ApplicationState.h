// ApplicationState: the configuration server's one record of every object's settings, status
// and loaded documents, passed to every object operation. One sub-structure per owning area;
// each area adds its own fields. A copy (the scratch record of a configuration test) holds
// copies of the loaded documents, never the live ones.
#pragma once

#include "Json.h"
#include "PortSettings.h"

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
    int useDhcp = 0;
    int ipSetByDcp = 0;     // the address was last set by a PROFINET controller
};

// PROFINET settings.
struct ProfinetData {
    int profinetEnabled = 0;
    std::string arStatus;   // application relation status text, "Online" while connected
};

// SD card.
struct SdCardData {
    // 7 synchronised copy, 9 mirroring off, 2 found unmounted, 8 re-synchronisation failed,
    // 0 the last mirrored write failed.
    int mirrorState = 0;
};

struct ApplicationState {
    ServerData server;
    MaintenanceData maintenance;
    IpConfigData ip;
    ProfinetData profinet;
    SdCardData sdCard;
    PortData port;
    LedConfigData led;
};
