// The record tree CM_DeviceInit builds, its lookups, AR slots, alarm sequences, frame cursor and
// the AR release, against recording doubles of the CM functions it calls.
#include "pn/ObjectModel.h"
#include "pn/Task.h"
#include "pn/testing/CmDoubles.h"
#include "pn/testing/StackFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace pn::testing;

namespace {

// Builds one device's record tree on a zeroed Drep with two real buffer pools and checks what the
// CM, FRAME and POOL functions make of it. SetUp hands the Drep to CM_DeviceInit and stores it in
// the global DeviceTable, since the lookups by address are not given a Drep. A test puts a slot in
// use by writing into its arParams, writes request bytes by hand where a lookup needs them, and
// then reads the tree, the pool counts and the calls the doubles recorded. The doubles' record is
// shared state, so it is cleared just before the step whose calls are counted.
constexpr uint32_t kIp = 0xC0A80010;

class ObjectModelTest : public StackTest {
protected:
    void SetUp() override
    {
        StackTest::SetUp();
        // Cleared before CM_DeviceInit because DeviceInitBuildsTheTree expects exactly three
        // setIdle records, all from the initialisation.
        cmDoubles().clear();
        drep = std::make_unique<Drep>();
        std::memset(drep.get(), 0, sizeof(Drep));
        drep->dcp.ipAddress = kIp;
        // The two ids have four different byte values, so their place and byte order show in the
        // object UUID, which ends in 02030405.
        drep->deviceId = 0x0203;
        drep->vendorId = 0x0405;
        // POOL_Create takes the buffer count, then the size: large has ten buffers of 64 bytes and
        // becomes the rpcBufferPool, small has two of 1518 and becomes the dcpFramePool. The names
        // do not follow the buffer size.
        ASSERT_EQ(POOL_Create(&large, 10, 64), 1);
        ASSERT_EQ(POOL_Create(&small, 2, 1518), 1);
        CM_DeviceInit(drep.get(), &large, &small);
        DeviceTable = drep.get();
    }
    void TearDown() override
    {
        // The global pointer goes first so that it does not refer to a device being freed. The
        // pools go after the device, which holds pointers to both.
        DeviceTable = nullptr;
        CM_DeviceFree(drep.get());
        POOL_Destroy(&large);
        POOL_Destroy(&small);
        StackTest::TearDown();
    }
    // Slots 0 and 1 are the ordinary ARs and slot 2 is the device-access AR. The index is not
    // checked.
    Arep& ar(int slot) { return drep->irep.arep[slot]; }
    // The non-zero station name length is what puts the slot in use; the UUID is there for lookups
    // that compare it. A failed ASSERT here returns from this helper, not from the calling test.
    void establish(int slot, const char* uuidText)
    {
        ASSERT_EQ(UUID_FromString(uuidText, &ar(slot).arParams->arUuid), 1);
        ar(slot).arParams->stationNameLength = 3;
    }
    // Clears 64 bytes, so req must be at least that long. The AR type goes in high byte first at
    // offset 26 (0x0010 gives 00 10) and the UUID follows in wire form at offset 28.
    static void requestWith(uint8_t* req, uint16_t arType, const char* uuidText)
    {
        std::memset(req, 0, 64);
        req[26] = static_cast<uint8_t>(arType >> 8);
        req[27] = static_cast<uint8_t>(arType);
        Uuid u{};
        UUID_FromString(uuidText, &u);
        UUID_ToWire(req + 28, &u);
    }

    // The tree points back into this object through selfInit and irep.owner, so it must stay at
    // one address from CM_DeviceInit to CM_DeviceFree.
    std::unique_ptr<Drep> drep;
    PoolList large{};
    PoolList small{};
};

constexpr const char* kUuidA = "11111111-2222-3333-4444-555555555555";
constexpr const char* kUuidB = "66666666-7777-8888-9999-AAAAAAAAAAAA";

TEST_F(ObjectModelTest, DeviceInitBuildsTheTree)
{
    EXPECT_EQ(drep->dcpLockTime, 3000u);
    EXPECT_EQ(drep->selfInit, drep.get());
    EXPECT_EQ(drep->rpcBufferPool, &large);
    EXPECT_EQ(drep->dcpFramePool, &small);
    ASSERT_NE(drep->requestQueues, nullptr);
    EXPECT_EQ(drep->requestQueues[31].capacity, 64);
    EXPECT_EQ(drep->requestQueues[31].elementSize, 40);
    char text[kUuidTextLength + 1];
    UUID_ToString(&drep->pnioInterfaceUuid, text);
    // UUID_ToString writes lower-case digits and the comparison is case-sensitive, so the expected
    // texts must be lower case too.
    EXPECT_STREQ(text, "dea00001-6c97-11d1-8271-00a02442df7d");
    UUID_ToString(&drep->epmInterfaceUuid, text);
    EXPECT_STREQ(text, "e1af8308-5d1f-11c9-91a4-08002b14a0fa");
    EXPECT_TRUE(UUID_IsNil(&drep->nilUuid));
    EXPECT_EQ(drep->irep.owner, drep.get());

    for (int slot = 0; slot < 2; ++slot) {
        Arep& a = ar(slot);
        EXPECT_EQ(a.arIndex, static_cast<uint32_t>(slot));
        EXPECT_EQ(a.interfaceRecord, &drep->irep);
        EXPECT_EQ(a.cmrdrState, 1);
        EXPECT_EQ(a.ioEntriesOwned, 1);
        EXPECT_EQ(a.twoIocrs, 1);
        for (CRep* c : a.crep) {
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->cyclic.crepFree, 1);
            EXPECT_EQ(c->cyclic.ar, &a);
            // frame is a view into the record's own frameBuffer, four bytes in, and not an
            // allocation of its own.
            EXPECT_EQ(c->cyclic.frame, c->cyclic.frameBuffer + 4);
            EXPECT_TRUE(LIST_IsEmpty(&c->cyclic.objectList));
        }
        EXPECT_EQ(a.alarmResponderHigh->frameId, 0xFC01);
        EXPECT_EQ(a.alarmResponderHigh->role, 0);
        EXPECT_EQ(a.alarmResponderLow->frameId, 0xFE01);
        EXPECT_EQ(a.alarmInitiatorHigh->role, 1);
        // The alarm endpoints hold pointers to words inside the AR, so a change to the AR's
        // specifier is seen by the endpoint without copying.
        EXPECT_EQ(a.alarmInitiatorLow->seqWords[0], &a.lowAlarmSpecifier);
        EXPECT_EQ(a.alarmInitiatorHigh->seqWords[1], &a.highAlarmSpecSent);
        for (auto* b : a.clientCallSlots)
            EXPECT_NE(b, nullptr);
    }
    Arep& da = ar(kDeviceAccessSlot);
    EXPECT_EQ(da.arIndex, 0u) << "the device-access AR's slot word is 0";
    EXPECT_EQ(da.crep[0], nullptr);
    EXPECT_NE(da.arParams, nullptr);
    EXPECT_EQ(da.cmrdrState, 1);
    EXPECT_EQ(cmDoubles().setIdle.size(), 3u);
    EXPECT_EQ(CM_DeviceOfAr(&da), drep.get());
    EXPECT_EQ(CM_IsDeviceAccessAr(&da), 1);
    EXPECT_EQ(CM_IsDeviceAccessAr(&ar(1)), 0);

    EXPECT_EQ(CM_IsArPointer(&ar(1), drep.get()), 1);
    EXPECT_EQ(CM_IsArPointer(&drep->irep, drep.get()), 0);
    EXPECT_EQ(CM_IsDevicePointer(drep.get(), drep.get()), 1);
    EXPECT_EQ(CM_IsInterfacePointer(&drep->irep, drep.get()), 1);
    EXPECT_EQ(CM_ArOwnsBuffer(&ar(0), ar(0).clientCallSlots[4]), 1);
    // The same index in the other AR is refused, so the check goes by which AR holds the buffer
    // and not by position.
    EXPECT_EQ(CM_ArOwnsBuffer(&ar(0), ar(1).clientCallSlots[4]), 0);

    EXPECT_EQ(CM_InterfacesInUse(drep.get()), 0);
    EXPECT_EQ(CM_InterfaceOpen(drep.get()), &drep->irep);
    // There is one interface record. Once it is open, a second open gets null until it is
    // released.
    EXPECT_EQ(CM_InterfaceOpen(drep.get()), nullptr);
    EXPECT_EQ(CM_InterfacesInUse(drep.get()), 1);
    // The last twelve digits are built from deviceInstance, deviceId and vendorId: 1, 0x0203 and
    // 0x0405 give 0001 0203 0405. The instance must therefore be set before the call.
    drep->deviceInstance = 1;
    CM_MakeObjectUuid(&drep->irep, &drep->objectUuidTemplate);
    UUID_ToString(&drep->irep.objectUuid, text);
    EXPECT_STREQ(text, "dea00000-6c97-11d1-8271-000102030405");
}

// Type 6 is served from slot 1 and types 1 and 0x10 from slot 0. A slot is refused if it has a
// station name or a pending server call, even when the other slot is free.
TEST_F(ObjectModelTest, FreeArSlotTable)
{
    struct Row {
        uint16_t arType;
        bool established;
        bool pendingCall;
        int expectSlot;     // -1: none
    };
    const Row rows[] = {
        {1, false, false, 0}, {1, true, false, -1}, {1, false, true, -1}, {0x10, false, false, 0},
        {6, false, false, 1}, {6, true, false, -1}, {6, false, true, -1},
    };
    int pending = 0;
    for (const Row& r : rows) {
        int slot = r.arType == 6 ? 1 : 0;
        ar(slot).arParams->stationNameLength = r.established ? 5 : 0;
        ar(slot).serverCallBuffer = r.pendingCall ? &pending : nullptr;
        // The other slot is always free and never given.
        ar(1 - slot).arParams->stationNameLength = 0;
        uint8_t req[64];
        requestWith(req, r.arType, kUuidA);
        // Starts at a slot that is never the answer, so a null result proves that the call wrote
        // it.
        Arep* out = &ar(2);
        // The AR type comes back even when no slot is free; callers must look at out to learn
        // whether they got one. A zero return means that the device was not found.
        EXPECT_EQ(CM_FreeArSlot(&out, req, nullptr, kIp), r.arType);
        EXPECT_EQ(out, r.expectSlot < 0 ? nullptr : &ar(r.expectSlot))
            << "type " << r.arType << " established " << r.established << " pending " << r.pendingCall;
        // Takes the address of the local out of the tree again, so neither the next row nor
        // TearDown finds it.
        ar(slot).serverCallBuffer = nullptr;
    }
    uint8_t req[64];
    requestWith(req, 1, kUuidA);
    Arep* out = &ar(0);
    EXPECT_EQ(CM_FreeArSlot(&out, req, nullptr, kIp + 1), 0) << "no device with that address";
    EXPECT_EQ(out, nullptr);

    EXPECT_EQ(CM_FreeDeviceAccessAr(&out, nullptr, kIp), drep.get());
    EXPECT_EQ(out, &ar(2));
    establish(2, kUuidB);
    // The device is still returned when its device-access AR is taken; just out becomes null.
    EXPECT_EQ(CM_FreeDeviceAccessAr(&out, nullptr, kIp), drep.get());
    EXPECT_EQ(out, nullptr);
}

TEST_F(ObjectModelTest, UuidLookupFindsDeviceAccessArWhichHasArIgnores)
{
    establish(2, kUuidB);
    EXPECT_EQ(CM_DeviceHasAr(drep.get()), 0);
    uint8_t req[64];
    requestWith(req, 1, kUuidB);
    Arep* out = nullptr;
    CM_ArByUuid(&out, req, nullptr, kIp);
    EXPECT_EQ(out, &ar(2));
    Arep* keep = &ar(0);
    requestWith(req, 1, kUuidA);
    CM_ArByUuid(&keep, req, nullptr, kIp);
    EXPECT_EQ(keep, &ar(0)) << "left unchanged when nothing matches";

    establish(1, kUuidA);
    EXPECT_EQ(CM_DeviceHasAr(drep.get()), 1);
    // CM_ArFind takes the bare 16 wire bytes of the UUID, where CM_ArByUuid takes the whole
    // request.
    CM_ArFind(&out, req + 28, nullptr, kIp);
    EXPECT_EQ(out, &ar(1));
    // With an unknown address out is set to null, although it held slot 1 from the call before.
    CM_ArFind(&out, req + 28, nullptr, kIp + 1);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ObjectModelTest, AlarmSequencesKeepTheUpperBits)
{
    struct Row {
        uint16_t priority;
        uint16_t start;
        uint16_t next;
    };
    // The low 11 bits count and wrap while the upper five stay. 0xFFFF has a count of 0x7FF, which
    // wraps to 0 and leaves 0xF800; stepping back from there gives 0xFFFF again.
    const Row rows[] = {{5, 0xFFFF, 0xF800}, {5, 0xF7FF, 0xF000}, {6, 0x0000, 0x0001}, {1, 0x07FF, 0x0000}};
    for (const Row& r : rows) {
        Arep& a = ar(0);
        // Priority 5 selects the low word; the other values tried, 6 and 1, both select the high
        // word.
        uint16_t& w = r.priority == 5 ? a.lowAlarmSpecifier : a.highAlarmSpecifier;
        uint16_t& other = r.priority == 5 ? a.highAlarmSpecifier : a.lowAlarmSpecifier;
        other = 0x1234;
        w = r.start;
        CM_AlarmSeqNext(&a, r.priority);
        EXPECT_EQ(w, r.next) << std::hex << r.start;
        CM_AlarmSeqPrev(&a, r.priority);
        EXPECT_EQ(w, r.start) << std::hex << r.start;
        EXPECT_EQ(other, 0x1234);
    }
}

TEST_F(ObjectModelTest, FrameCursorLimit)
{
    void* buf = nullptr;
    ASSERT_EQ(POOL_Get(&small, &buf, 1), 1);
    FrameCursor c{};
    EXPECT_EQ(FRAME_CursorInit(&c, nullptr, &small), 0);
    ASSERT_EQ(FRAME_CursorInit(&c, static_cast<uint8_t*>(buf), &small), 1);
    // The cursor starts at the end of the 1518-byte buffer and moves down towards base as room is
    // reserved, so a frame is built from its payload back to its header.
    EXPECT_EQ(c.position, static_cast<uint8_t*>(buf) + 1518);
    EXPECT_EQ(FRAME_CursorReserve(&c, 1518), 1);
    EXPECT_EQ(c.position, c.base);
    EXPECT_EQ(FRAME_CursorReserve(&c, 1), 0);
    EXPECT_TRUE(hasTrace(540));
    FRAME_CursorInit(&c, static_cast<uint8_t*>(buf), &small);
    EXPECT_EQ(FRAME_CursorReserve(&c, 1519), 0);
    // A refused reservation leaves the cursor as it was.
    EXPECT_EQ(c.used, 0);
    EXPECT_EQ(CRIT_TestWord(reinterpret_cast<void* const*>(&c.base)), 1);
    FRAME_CursorReset(&c);
    EXPECT_EQ(CRIT_TestWord(reinterpret_cast<void* const*>(&c.base)), 0);

    // A pool of shorter buffers cannot be reserved past its start.
    PoolList shortPool{};
    ASSERT_EQ(POOL_Create(&shortPool, 1, 100), 1);
    void* s = nullptr;
    POOL_Get(&shortPool, &s, 2);
    FRAME_CursorInit(&c, static_cast<uint8_t*>(s), &shortPool);
    // The refused 101 bytes come first on purpose: had they moved the cursor, the 100 that just
    // fit would fail.
    EXPECT_EQ(FRAME_CursorReserve(&c, 101), 0);
    EXPECT_EQ(FRAME_CursorReserve(&c, 100), 1);
    POOL_PutFirst(&shortPool, s, 3);
    POOL_Destroy(&shortPool);
    POOL_PutFirst(&small, buf, 4);
}

TEST_F(ObjectModelTest, IocrLookupsAndPairExclusion)
{
    Arep& a = ar(0);
    CRep* in = nullptr;
    CRep* out = nullptr;
    EXPECT_EQ(CM_ArIocrPair(nullptr, &in, &out), 0);
    EXPECT_EQ(CM_IocrByFrameId(&a, 1), nullptr) << "free IOCRs are skipped";
    // Type 1 comes out as the input and type 2 as the output of the pair. Neither is visible to
    // the lookups until crepFree is cleared.
    a.crep[0]->iocrParams.iocrType = 1;
    a.crep[0]->iocrParams.iocrReference = 1;
    a.crep[1]->iocrParams.iocrType = 2;
    a.crep[1]->iocrParams.iocrReference = 2;
    a.crep[0]->cyclic.crepFree = 0;
    a.crep[1]->cyclic.crepFree = 0;
    EXPECT_EQ(CM_IocrByFrameId(&a, 2), a.crep[1]);
    // The record passed in is left out of the comparison, so crep[1] does not clash with its own
    // reference 2. With crep[0] or null passed, crep[1] counts as a clash.
    EXPECT_EQ(CM_IocrRefUnique(&a, 2, &a.crep[1]->iocrParams), 1);
    EXPECT_EQ(CM_IocrRefUnique(&a, 2, &a.crep[0]->iocrParams), 0);
    EXPECT_EQ(CM_IocrRefUnique(&a, 2, nullptr), 0);
    ASSERT_EQ(CM_ArIocrPair(&a, &in, &out), 1);
    EXPECT_EQ(in, a.crep[0]);
    EXPECT_EQ(out, a.crep[1]);
    // The excluded IOCR is reported as null while the call still succeeds, so callers must check
    // both pointers even after a return of 1.
    a.crep[0]->cyclic.pairExclusion = 1;
    ASSERT_EQ(CM_ArIocrPair(&a, &in, &out), 1);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(out, a.crep[1]);
}

TEST_F(ObjectModelTest, ArReleaseAgainstTheDoubles)
{
    Arep& a = ar(0);
    establish(0, kUuidA);
    int call = 0;
    a.serverCallBuffer = &call;
    a.cmrdrState = 4;
    a.mcrParams->bytes[0] = 1;
    a.mcrParams->bytes[291] = 9;
    a.alarmCrParams->bytes[3] = 7;

    // Two held entries referring to buffers of the record pool.
    PoolList elements{};
    // The list nodes come from one pool and the buffers they refer to from another. The release
    // has to give each back to its own pool, which the two counts below show.
    ASSERT_EQ(POOL_Create(&elements, 2, sizeof(ArIoEntryNode)), 1);
    for (int i = 0; i < 2; ++i) {
        ArIoEntryNode* node = nullptr;
        void* buf = nullptr;
        ASSERT_EQ(POOL_Get(&elements, &node, 1), 1);
        ASSERT_EQ(POOL_Get(&large, &buf, 2), 1);
        node->entry = buf;
        ASSERT_EQ(POOL_PutLast(a.ioEntryList, node, 3), 1);
    }
    // Read after both buffers were taken, so a complete release must raise it by exactly two.
    const uint16_t largeFree = large.count;
    cmDoubles().clear();
    EXPECT_EQ(CM_ArRelease(&a, &large, &elements), 1);
    ASSERT_EQ(cmDoubles().dropped.size(), 1u);
    EXPECT_EQ(cmDoubles().dropped[0].first, &a);
    EXPECT_EQ(cmDoubles().dropped[0].second, static_cast<uint32_t>(COMP_STTUP));
    EXPECT_EQ(a.serverCallBuffer, nullptr);
    EXPECT_EQ(a.cmrdrState, 1);
    EXPECT_EQ(CM_IsEstablished(&a), 0);
    EXPECT_EQ(a.alarmCrParams->bytes[3], 0);
    EXPECT_EQ(a.mcrParams->bytes[0], 0);
    EXPECT_EQ(a.mcrParams->bytes[291], 9) << "only the first 250 bytes are cleared";
    EXPECT_EQ(large.count, largeFree + 2);
    EXPECT_EQ(elements.count, 2);
    EXPECT_EQ(a.ioEntryList->count, 0);
    POOL_Destroy(&elements);

    // The device-access AR only loses its AR data.
    establish(2, kUuidB);
    cmDoubles().clear();
    EXPECT_EQ(CM_ArRelease(&ar(2), &large, &elements), 1);
    EXPECT_EQ(cmDoubles().dropped.size(), 1u);
    EXPECT_EQ(cmDoubles().setIdle.size(), 0u);
    EXPECT_EQ(CM_IsEstablished(&ar(2)), 0);
    EXPECT_EQ(CM_ArRelease(nullptr, &large, &elements), 0);
}

} // namespace
