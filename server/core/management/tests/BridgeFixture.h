// Shared fixture of the management unit tests: a private record with its mutex in place of
// the segment, a board of ten front ports behind CPU port 0, and recorders for every action.
#pragma once

#include "Application.h"
#include "ApplicationState.h"
#include "EventLog.h"
#include "ManagementActions.h"
#include "ManagementShm.h"
#include "SnmpShm.h"
#include "TestFolder.h"

#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/fakes/FakeClock.h"
#include "tvSwitch/fakes/RecordingCommandRunner.h"
#include "tvSwitch/fakes/RecordingRebootHook.h"
#include "tvSwitch/layouts/ManagementSegment.h"
#include "tvSwitch/layouts/SnmpSegment.h"
#include "tvSwitch/sharedMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Tests fill the record, raise change bits, call the bridge and then look at what the recorders
// collected. A derived fixture that overrides SetUp or TearDown has to call this one too, first
// when setting up and last when tearing down.
class BridgeFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        registerApplication();
        folder.makeFolder("/tmp/logs");
        record.reset(new zulPnMgmtConfig);
        // Zeroed before the mutex is initialised; the other order would wipe the mutex.
        std::memset(static_cast<void*>(record.get()), 0, sizeof(zulPnMgmtConfig));
        pthread_mutexattr_init(&attr);
        tvswitch::initSharedMutex(&record->mutex, &attr);
        useManagementRecord(record.get());
        snmp.reset(new SnmpInterface);
        std::memset(static_cast<void*>(snmp.get()), 0, sizeof(SnmpInterface));
        tvswitch::initSharedMutex(&snmp->deviceMutex, &attr);
        useSnmpRecord(snmp.get());
        // deviceInfo is global, so the board is saved here and put back in TearDown to keep this
        // layout out of other tests.
        savedInfo = deviceInfo;
        deviceInfo.maxPortIndex = 10;
        deviceInfo.isProfinetCompliant = 1;
        for (int p = 0; p < kSwitchPorts; ++p) {
            // Port 0 gets type 6 and the others type 0. With the identity mapping below, a port's
            // index and its number are the same in the expectations.
            deviceInfo.portType[p] = p == 0 ? 6 : 0;
            deviceInfo.portMapping[p] = p;
            deviceInfo.portIndex[p] = p;
        }
        ManagementActions& a = managementActions();
        // The snapshot is taken at the moment of the call, so the entry shows what was in the
        // state then, for example "rstpConfig:1", even if the state changes later.
        a.storeRow = [this](ApplicationState& s, const char* row) { stores.push_back(row + snapshot(s, row)); };
        a.applyRow = [this](ApplicationState&, const char* row) { applies.push_back(row); };
        a.runCommand = [this](ApplicationState&, const char* name) { commandsRun.push_back(name); };
        a.stationNameFilter = [this](const std::string& name) { filters.push_back(name); };
        a.writeMacToFdb = [this](const uint8_t (&mac)[6], unsigned mask) { fdb.push_back(macText(mac) + " " + std::to_string(mask)); };
        a.deleteMacFromFdb = [this](const uint8_t (&mac)[6]) { fdb.push_back(macText(mac) + " deleted"); };
        // Read at call time, so a test can change byProfinet between two bridge calls.
        a.configuredByProfinet = [this] { return byProfinet; };
        a.setConfiguredBy = [this](bool profinet) { sides.push_back(profinet ? "profinet" : "web"); };
        a.signalPeer = [this](pid_t) { ++signals; };
        a.readTemperature = [this] { return temperature; };
        a.exitProgram = [this](int status) { exitStatus = status; };
        a.writeIcmpEchoIgnoreAll = [this](const char* value) { icmpWrites.push_back(value); return 0; };
        // duringReset runs inside the action, which lets a test change the record or the state
        // while the bridge is in the middle of a reset.
        a.resetShieldingCurrentAlarm = [this](ApplicationState&) { resets.push_back("shielding"); duringReset(); };
        a.resetAllPortCounters = [this](ApplicationState&) { resets.push_back("counters"); duringReset(); };
        resetReplyHeader();
    }

    // The global pointers and the actions refer to members of this object. They are detached here
    // because the fixture is destroyed right after TearDown.
    void TearDown() override
    {
        useManagementRecord(nullptr);
        useSnmpRecord(nullptr);
        resetManagementActions();
        deviceInfo = savedInfo;
    }

    // Six pairs of digits and five colons make 17 characters, and the terminator makes 18.
    static std::string macText(const uint8_t (&mac)[6])
    {
        char text[18];
        std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        return text;
    }

    // What a store of the row would write, for the rows whose content the tests look at.
    static std::string snapshot(const ApplicationState& s, const std::string& row)
    {
        if (row == "profinetConfig")
            return ":" + s.profinet.deviceName;
        if (row == "basicSettings")
            return ":" + s.basic.name + "|" + s.basic.location + "|" + s.basic.contactPerson;
        if (row == "rstpConfig")
            return ":" + std::to_string(s.mrp.useRstp);
        return "";
    }

    // The daemon's side: raise bits under the mutex.
    void raise(uint32_t bits)
    {
        tvswitch::SharedMutexGuard lock(&record->mutex);
        record->updateZulApp |= bits;
    }

    // A missing log reads as empty text, so a test can check for the absence of a message before
    // anything was logged.
    std::string privateLog() const
    {
        return folder.exists("/tmp/logs/logfile_private.csv") ? folder.readFile("/tmp/logs/logfile_private.csv") : "";
    }

    static int count(const std::string& text, const std::string& part)
    {
        int n = 0;
        // The search moves on by one character, so overlapping matches count too: "aa" occurs
        // twice in "aaa".
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }

    TestFolder folder;
    tvswitch::fakes::RecordingCommandRunner runner;
    tvswitch::fakes::RecordingRebootHook reboot;
    tvswitch::fakes::FakeClock clock;
    pthread_mutexattr_t attr{};
    std::unique_ptr<zulPnMgmtConfig> record;
    std::unique_ptr<SnmpInterface> snmp;
    DeviceInfoStruct savedInfo{};
    ApplicationState state;
    std::vector<std::string> stores, applies, commandsRun, filters, fdb, sides, icmpWrites, resets;
    std::function<void()> duringReset = [] {};
    int byProfinet = 1;
    int signals = 0;
    // Stands for no call of exitProgram, so that an exit with status 0 can be told from no exit.
    int exitStatus = -100;
    double temperature = 30.0;
};
