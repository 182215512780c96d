// What the management bridge and the three PROFINET-facing objects do outside their own
// state: stores and applies of other rows, the switch's filters and address table, the
// configuring-side flags, commands, the peer signal and the program's end. Production uses
// the defaults; unit tests replace single members to record the calls. Main thread only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

struct ApplicationState;

struct ManagementActions {
    // Encodes the named row (file form) and stores it; a row that encodes nothing stores nothing.
    std::function<void(ApplicationState&, const char* row)> storeRow;
    // Brings the named row's settings into force (its set operation with its own encoding).
    std::function<void(ApplicationState&, const char* row)> applyRow;
    // Runs a command of the command table by name; its result is ignored.
    std::function<void(ApplicationState&, const char* command)> runCommand;
    // CPU-port station-name frame filter.
    std::function<void(const std::string& name)> stationNameFilter;
    // Static forwarding entry with a port mask, and its removal.
    std::function<void(const uint8_t (&mac)[6], unsigned mask)> writeMacToFdb;
    std::function<void(const uint8_t (&mac)[6])> deleteMacFromFdb;
    // Configuring side flags of the device.
    std::function<int()> configuredByProfinet;
    std::function<void(bool profinet)> setConfiguredBy;
    // Sends SIGUSR2 to the PROFINET daemon's pid.
    std::function<void(pid_t pid)> signalPeer;
    // Device temperature in °C (256: no value).
    std::function<double()> readTemperature;
    // Ends the program without its stop sequence.
    std::function<void(int status)> exitProgram;
    // The SNMP agent extension's reset requests.
    std::function<void(ApplicationState&)> resetShieldingCurrentAlarm;
    std::function<void(ApplicationState&)> resetAllPortCounters;
    // Writes "/proc/sys/net/ipv4/icmp_echo_ignore_all". Result: 0 or -1.
    std::function<int(const char* value)> writeIcmpEchoIgnoreAll;
};

// The process's actions, filled with the production defaults at first use.
ManagementActions& managementActions();
// Restores every member to its default.
void resetManagementActions();

// Whether pid is a live process named pn-device.
bool isPnDeviceProcess(pid_t pid);
