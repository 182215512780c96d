// Chip model and driver stand-ins on a chip segment of this test's own name: address table,
// table walks, the RMU ATU dump looped back through the model, port state in register 4.
#include "msdDrv.h"
#include "qdDrv.h"
#include "tvChip/ChipModel.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

using namespace tvchip;

namespace {

// Exercises the loaded switch drivers against a simulated chip whose shared segment is named after
// the test process. SetUp creates the chip first and then loads both drivers with the small
// callbacks below, which turn driver register accesses into regRead and regWrite calls. The tests
// then call driver functions and compare their results with expected values, with raw registers or
// with the model's call log. Tests that need another chip state call chipCreate again under the
// same segment name.
int qdRead(QdDev*, unsigned smi, unsigned reg, unsigned* value)
{
    uint16_t v = 0;
    if (regRead(static_cast<int>(smi), static_cast<int>(reg), &v) != 0)
        return 0;
    *value = v;
    return 1;
}
// Returns 1 for success and 0 for failure, the inverse of regWrite; the value is cut to its low 16
// bits.
int qdWrite(QdDev*, unsigned smi, unsigned reg, unsigned value)
{
    return regWrite(static_cast<int>(smi), static_cast<int>(reg), static_cast<uint16_t>(value)) == 0 ? 1 : 0;
}
// These two callbacks report success as 0, the opposite of the qd pair, so the two pairs cannot be
// exchanged.
int msdRead(uint8_t, uint8_t smi, uint8_t reg, uint16_t* value) { return regRead(smi, reg, value) == 0 ? 0 : 1; }
int msdWrite(uint8_t, uint8_t smi, uint8_t reg, uint16_t value) { return regWrite(smi, reg, value) == 0 ? 0 : 1; }
// The handle is never 0: device 0 gives 1, device 1 gives 33.
uint32_t semCreate(int devNum, const char*) { return 1 + 32u * static_cast<uint32_t>(devNum); }
// Serves as both delete and give, which have the same signature. Nothing is locked, which is
// enough while a single thread calls the drivers.
int semOk(uint32_t) { return 0; }
int semTake(uint32_t, int) { return 0; }
// Writes into the buffer *response already points to and leaves the pointer itself alone.
// *responseLength carries the buffer's room in and the answer's length out.
int loopback(uint8_t* request, uint32_t length, uint8_t** response, uint32_t* responseLength)
{
    return rmuAnswer(request, length, *response, responseLength);
}

class ChipModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time on separate segments; the
        // name must be in the environment before chipCreate.
        name_ = "/tvChipTest." + std::to_string(getpid());
        setenv("TV_CHIP_SHM", name_.c_str(), 1);
        ChipIdentity id = identityForHardwareType(12);
        ASSERT_NE(chipCreate(id), nullptr);
        QdSysConfig cfg{};
        cfg.readMii = qdRead;
        cfg.writeMii = qdWrite;
        cfg.semCreate = semCreate;
        cfg.semDelete = semOk;
        cfg.semTake = semTake;
        cfg.semGive = semOk;
        ASSERT_EQ(qdLoadDriver(&cfg, &dev_), 0);
        MsdSysConfig m{};
        m.readMii = msdRead;
        m.writeMii = msdWrite;
        m.rmuMode = 1;
        m.rmuEtherType = kMsdRmuEtherType;
        // Makes the model answer RMU requests inside the same call, without a socket.
        m.rmuTxRx = loopback;
        m.semCreate = semCreate;
        m.semDelete = semOk;
        m.semTake = semTake;
        m.semGive = semOk;
        ASSERT_EQ(msdLoadDriver(&m), 0);
    }
    // One unlink is enough even for tests that call chipCreate repeatedly, because the name does
    // not change during a test.
    void TearDown() override { shm_unlink(name_.c_str()); }

    // Builds the address 02:00:00:00:00:last, so entries differ in the last byte alone and sort by
    // it. State 1 is a dynamic entry.
    static GtAtuEntry entry(uint8_t last, uint32_t db, uint32_t vec, uint8_t state = 1)
    {
        GtAtuEntry e{};
        uint8_t mac[6] = {0x02, 0, 0, 0, 0, last};
        std::memcpy(e.macAddr, mac, 6);
        e.DBNum = db;
        e.portVec = vec;
        e.entryState = state;
        return e;
    }

    std::string name_;
    QdDev dev_{};
};

TEST_F(ChipModel, AddressTableAddFindReplaceDelete)
{
    struct Step {
        const char* what;
        int op;          // 0 add, 1 find, 2 delete
        uint8_t mac;
        uint32_t db;
        uint32_t vec;
        int rc;
        int found;
    } steps[] = {
        {"add", 0, 1, 0, 0x1, 0, 0},
        {"find", 1, 1, 0, 0x1, 0, 1},
        {"other db misses", 1, 1, 5, 0, 0, 0},
        {"replace", 0, 1, 0, 0x6, 0, 0},
        {"find replaced", 1, 1, 0, 0x6, 0, 1},
        {"delete", 2, 1, 0, 0, 0, 0},
        {"find deleted", 1, 1, 0, 0, 0, 0},
        {"delete absent", 2, 1, 0, 0, 0xb, 0},
    };
    for (const Step& s : steps) {
        GtAtuEntry e = entry(s.mac, s.db, s.vec);
        if (s.op == 0) {
            EXPECT_EQ(gfdbAddMacEntry(&dev_, &e), s.rc) << s.what;
        } else if (s.op == 1) {
            // Starts at -1 so that a call which never sets it fails the comparison with 0 or 1.
            int found = -1;
            EXPECT_EQ(gfdbFindAtuMacEntry(&dev_, &e, &found), s.rc) << s.what;
            EXPECT_EQ(found, s.found) << s.what;
            if (found) {
                EXPECT_EQ(e.portVec, s.vec) << s.what;
            }
        } else {
            // Only the address is passed, so a step's db has no effect on a delete.
            EXPECT_EQ(gfdbDelMacEntry(&dev_, e.macAddr), s.rc) << s.what;
        }
    }
}

TEST_F(ChipModel, WalksEachDatabaseInAddressOrderAndCountsDynamicEntries)
{
    // The insertion order differs from the address order, so a walk that merely replays insertions
    // fails. The entry ending in 7 has the static state 14, which leaves 4 of the 5 for the
    // dynamic count.
    for (auto e : {entry(9, 1, 1), entry(3, 0, 1), entry(7, 1, 2, 14), entry(5, 0, 4), entry(1, 2, 1)})
        ASSERT_EQ(gfdbAddMacEntry(&dev_, &e), 0);
    for (auto [db, expected] : {std::pair<uint32_t, std::vector<uint8_t>>{0, {3, 5}}, {1, {7, 9}}, {2, {1}}, {3, {}}}) {
        std::vector<uint8_t> seen;
        // The entry doubles as the cursor: DBNum with a zero address starts the walk, and each
        // result is the position for the next call. For database 3 the first call must already
        // fail, leaving the list empty.
        GtAtuEntry e{};
        e.DBNum = db;
        for (int rc = gfdbGetAtuEntryFirst(&dev_, &e); rc == 0; rc = gfdbGetAtuEntryNext(&dev_, &e)) {
            EXPECT_EQ(e.DBNum, db);
            seen.push_back(e.macAddr[5]);
        }
        EXPECT_EQ(seen, expected) << "db " << db;
    }
    uint32_t count = 0;
    EXPECT_EQ(gfdbGetAtuDynamicCount(&dev_, &count), 0);
    EXPECT_EQ(count, 4u);
}

TEST_F(ChipModel, RmuAtuDumpReturnsAllEntriesIn48EntryCalls)
{
    // The totals sit around the limit of 48 entries per call: 48 fits one call, 49 needs a second,
    // and 96 must finish in two without an empty third.
    for (int total : {0, 47, 48, 49, 96}) {
        ChipIdentity id = identityForHardwareType(12);
        // A new chip drops the entries of the previous round, which would otherwise be counted in
        // seen.
        ASSERT_NE(chipCreate(id), nullptr);
        for (int i = 0; i < total; ++i) {
            MsdAtuEntry e{};
            e.macAddr[0] = 0x02;
            e.macAddr[4] = static_cast<uint8_t>(i >> 8);
            e.macAddr[5] = static_cast<uint8_t>(i);
            // Carries the insertion index, which is also the address order, so the check below
            // catches lost, repeated and reordered entries.
            e.portVec = static_cast<uint32_t>(i);
            e.entryState = 1;
            ASSERT_EQ(msdFdbMacEntryAdd(0, &e), 0);
        }
        // 0 starts the dump; the call sets it to where the next one continues, or back to 0 at the
        // end. The limit of 10 calls ends the loop if it never returns to 0.
        uint32_t start = 0;
        int seen = 0, calls = 0;
        do {
            MsdAtuEntry chunk[kMsdRmuAtuEntriesPerCall];
            uint32_t n = 0;
            ASSERT_EQ(msdRMUAtuDump(0, &start, &n, chunk), 0) << total;
            ASSERT_LE(n, 48u);
            for (uint32_t i = 0; i < n; ++i, ++seen)
                EXPECT_EQ(chunk[i].portVec, static_cast<uint32_t>(seen)) << total;
            ++calls;
        } while (start != 0 && calls < 10);
        EXPECT_EQ(seen, total);
        EXPECT_EQ(calls, total <= 48 ? 1 : 2) << total;
    }
}

TEST_F(ChipModel, PortStateIsBitsOneToZeroOfPortRegisterFour)
{
    // Hardware type 12 has the 0x800 chip: port registers at SMI address 16 + port.
    for (uint32_t state : {0u, 1u, 2u, 3u}) {
        ASSERT_EQ(gstpSetPortState(&dev_, 3, state), 0);
        uint16_t reg = 0;
        ASSERT_EQ(regRead(16 + 3, 4, &reg), 0);
        EXPECT_EQ(reg & 0x3u, state);
        // 9 is no port state, so a getter that leaves the variable untouched is noticed.
        uint32_t back = 9;
        ASSERT_EQ(gstpGetPortState(&dev_, 3, &back), 0);
        EXPECT_EQ(back, state);
    }
    EXPECT_NE(gstpSetPortState(&dev_, 11, 3), 0);
}

TEST_F(ChipModel, DeviceObjectCarriesTheBoardIdentity)
{
    struct Case {
        uint32_t group, id;
        int portZeroSmi;
    } cases[] = {{0, 0x2000, 0}, {0, 0x800, 16}, {0x100, 0x2000, 0}, {0x100, 0x100, 0}};
    for (const Case& c : cases) {
        ChipIdentity id;
        id.devGroup = c.group;
        id.deviceId = c.id;
        ASSERT_NE(chipCreate(id), nullptr);
        QdSysConfig cfg{};
        cfg.readMii = qdRead;
        cfg.writeMii = qdWrite;
        cfg.semCreate = semCreate;
        cfg.semDelete = semOk;
        cfg.semTake = semTake;
        cfg.semGive = semOk;
        // Loading into a separate object keeps the fixture's dev_ from supplying values of an
        // earlier chip.
        QdDev dev{};
        ASSERT_EQ(qdLoadDriver(&cfg, &dev), 0);
        EXPECT_EQ(dev.devGroup, c.group);
        EXPECT_EQ(dev.deviceId, c.id);
        EXPECT_EQ(static_cast<int>(dev.portSmiBase), c.portZeroSmi);
    }
}

TEST_F(ChipModel, InjectedFaultsFailOrDelayTheNextCalls)
{
    // The count of 2 makes two calls return 0x17; the third reaches the model again.
    injectFault("gstpSetPortState", FaultMode::fail, 2, 0x17);
    EXPECT_EQ(gstpSetPortState(&dev_, 1, 3), 0x17);
    EXPECT_EQ(gstpSetPortState(&dev_, 1, 3), 0x17);
    EXPECT_EQ(gstpSetPortState(&dev_, 1, 3), 0);
    // Fails one access to register 4 at SMI address 17, which is port 1. The first read of the
    // state therefore fails and the second succeeds.
    injectRegisterFault(16 + 1, 4, 1);
    uint32_t state = 0;
    EXPECT_NE(gstpGetPortState(&dev_, 1, &state), 0);
    EXPECT_EQ(gstpGetPortState(&dev_, 1, &state), 0);
    uint64_t mark = callMark();
    gstpGetPortState(&dev_, 1, &state);
    auto calls = callsSince(mark);
    // A driver call leaves one record, however many registers it reads on the way.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_STREQ(calls[0].call, "gstpGetPortState");
    EXPECT_EQ(calls[0].pid, getpid());
}

} // namespace
