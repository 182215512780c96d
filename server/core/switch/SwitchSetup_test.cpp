// Static address entries on the simulated chip of a sandbox: an existing entry is left as it
// is without replace, replaced with it; the device's own MAC entry is added and deleted.
#include "ApplicationState.h"
#include "SwitchSetup.h"
#include "TestFolder.h"
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/switchDriver.h"
#include "msdDrv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

// Exercises the static forwarding entries and the register dump on a chip opened once for the
// whole suite. SetUpTestSuite fills deviceInfo first, since both driver starts take their
// arguments from it. Tests write through the set-up functions and read back with find, which
// reports an entry only if the call succeeded and the entry is present. Nothing clears the address
// table between tests: the first one needs 01:80:C2:00:00:0E to be absent, so it has to run before
// the test that calls addCpuPortFdbEntries.
class SwitchSetupTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(getDeviceInfoStruct(&deviceInfo), 0);
        ASSERT_EQ(qdStart(deviceInfo.cpuPort, &switchDevice(), deviceInfo.multiChipDeviceAddress), 0);
        ASSERT_EQ(qdStart_SingleDevice_SMI_MC(deviceInfo.multiChipDeviceAddress, deviceInfo.multiChipDeviceAddress), 0);
    }
    static MsdAtuEntry find(const uint8_t* mac, bool& found)
    {
        MsdAtuEntry entry{};
        int present = 0;
        found = msdFdbMacEntryFind(switchDeviceNumber(), mac, 0, &entry, &present) == 0 && present;
        return entry;
    }
    TestFolder folder;
};

TEST_F(SwitchSetupTest, ExistingEntryIsKeptWithoutReplaceAndReplacedWithIt)
{
    folder.makeFolder("/tmp/logs");
    const uint8_t mac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
    // Mask 0x3 stands for ports 0 and 1. The priority selector 0 comes back as priority 5 below.
    ASSERT_EQ(writeMacToFdb(mac, 0x3, 0, 0, 15), 0);
    bool found = false;
    MsdAtuEntry entry = find(mac, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(entry.portVec, 0x3u);
    EXPECT_EQ(entry.macQPri, 5);

    // Mask, selector and state all differ from the first write, so a partial overwrite would show
    // in the checks that follow.
    EXPECT_EQ(writeMacToFdb(mac, 0x4, 9, 0, 7), -1);
    entry = find(mac, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(entry.portVec, 0x3u) << "left as it was";
    EXPECT_EQ(entry.entryState, 15);
    // The log prints the bytes in hex without leading zeros: 0x0E appears as e and 0x00 as 0.
    EXPECT_NE(folder.readFile("/tmp/logs/logfile_private.csv").find("MAC-Eintrag 1:80:c2:0:0:e schon vorhanden!"),
              std::string::npos);

    // The same arguments as the refused call except for the replace flag, which alone turns -1
    // into 0.
    EXPECT_EQ(writeMacToFdb(mac, 0x4, 9, 1, 7), 0);
    entry = find(mac, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(entry.portVec, 0x4u);
    EXPECT_EQ(entry.entryState, 7);
    EXPECT_EQ(entry.macQPri, 7) << "a priority selector of 8 or more gives priority 7";
}

TEST_F(SwitchSetupTest, SecondStartKeepsChangedLinkLocalEntriesAndReplacesTheProfinetEntry)
{
    folder.makeFolder("/tmp/logs");
    // The result isn't checked: it is -1 when the first test has left its 0E entry in the table,
    // as link-local entries are never replaced.
    addCpuPortFdbEntries(15);
    const uint8_t linkLocal[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};
    const uint8_t profinet[6] = {0x01, 0x60, 0x2B, 0xFF, 0xFF, 0x00};
    // Both entries are rewritten directly through the driver with state 14, which the set-up uses
    // for neither of them in this test. What is found afterwards shows whether the second start
    // wrote the entry.
    for (const uint8_t* mac : {linkLocal, profinet}) {
        MsdAtuEntry changed{};
        std::copy(mac, mac + 6, changed.macAddr);
        changed.portVec = 0x1;
        changed.entryState = 14;
        ASSERT_EQ(msdFdbMacEntryAdd(switchDeviceNumber(), &changed), 0);
    }
    EXPECT_EQ(addCpuPortFdbEntries(15), -1) << "the existing 01:80:C2 entries count as failed writes";
    bool found = false;
    MsdAtuEntry entry = find(linkLocal, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(entry.portVec, 0x1u);
    EXPECT_EQ(entry.entryState, 14);
    entry = find(profinet, found);
    ASSERT_TRUE(found);
    uint32_t allButCpu = 0;
    for (int port = 0; port <= deviceInfo.maxPortIndex; ++port)
        if (port != deviceInfo.cpuPort)
            allButCpu |= 1u << port;
    // The mask is built again from deviceInfo, so the check holds for boards with other port
    // counts or CPU ports.
    EXPECT_EQ(entry.portVec, allButCpu);
    // The set-up writes 7 for this address whatever state it is given; the 15 passed above reaches
    // only the link-local entries.
    EXPECT_EQ(entry.entryState, 7);
}

TEST_F(SwitchSetupTest, BaseMacIsAddedAndDeleted)
{
    folder.makeFolder("/tmp/logs");
    uint8_t mac[6];
    // All six bytes are needed, since find looks up the full address.
    ASSERT_EQ(std::sscanf(deviceInfo.eepromData.macAddress, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &mac[0], &mac[1], &mac[2],
                          &mac[3], &mac[4], &mac[5]),
              6);
    // The second argument selects the action: 1 adds the entry, 0 deletes it.
    ASSERT_EQ(baseMacInFdb(15, 1), 0);
    bool found = false;
    MsdAtuEntry entry = find(mac, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(entry.portVec, 1u << deviceInfo.cpuPort);
    EXPECT_EQ(baseMacInFdb(15, 1), 0) << "replaced, not refused";
    EXPECT_EQ(baseMacInFdb(15, 0), 0);
    // Called for found alone; the returned entry has no meaning once the address is gone.
    find(mac, found);
    EXPECT_FALSE(found);
    EXPECT_EQ(baseMacInFdb(15, 0), -1) << "nothing left to delete";
    EXPECT_NE(folder.readFile("/tmp/logs/logfile_private.csv").find("nicht gelöscht!"), std::string::npos);
}

TEST_F(SwitchSetupTest, PortControlHeadersFollowTheDeviceWords)
{
    // The dump appends to a file below /tmp, so the folder must exist before the first call.
    folder.makeFolder("/tmp");
    const std::string smallHeader = "Port:    FFC: Trailer:";
    const std::string largeHeader = "Port:    SA-Filter:";
    struct Case {
        uint32_t devGroup;  // word 28
        uint32_t deviceId;  // word 32
        bool small, large;
    } cases[] = {
        {0x100, 0x2000, true, false},
        {0x100, 0x800, true, true},
        {0, 0x800, false, true},
        {0, 0x2000, false, true},
    };
    // The device object is shared by the whole suite, and the loop overwrites two of its words.
    // The checks inside are EXPECTs, which don't leave the test, so the restore at the end is
    // reached after a mismatch as well.
    QdDev saved = switchDevice();
    ApplicationState state;
    for (const Case& c : cases) {
        switchDevice().devGroup = c.devGroup;
        switchDevice().deviceId = c.deviceId;
        // Each call deletes the previous output first, so the text read below belongs to this case
        // alone and a header from the case before can't satisfy the check.
        json_t* reply = showSwitchConfiguration(nullptr, state);
        json_decref(reply);
        std::string dump = folder.readFile(kShowOutputFile);
        EXPECT_EQ(dump.find(smallHeader) != std::string::npos, c.small) << std::hex << c.devGroup << " " << c.deviceId;
        EXPECT_EQ(dump.find(largeHeader) != std::string::npos, c.large) << std::hex << c.devGroup << " " << c.deviceId;
    }
    switchDevice() = saved;
}

} // namespace
