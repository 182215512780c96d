// Documented segment offsets as data against offsetof. They hold on the 32-bit target (run
// under qemu-arm in CI); on a 64-bit host only fields before any mutex keep them, since the
// larger mutex and its alignment move the rest.
#include "tvSwitch/layouts/LockSegment.h"
#include "tvSwitch/layouts/ManagementSegment.h"
#include "tvSwitch/layouts/MeasurementSegment.h"
#include "tvSwitch/layouts/PoeSegment.h"
#include "tvSwitch/layouts/SnmpSegment.h"
#include "tvSwitch/layouts/VctSegment.h"

#include <gtest/gtest.h>

namespace {

// Checks that the segment structures keep their documented byte layout. Each ROW pairs the offset
// the compiler computes with the documented number; one test walks that table and the other
// compares whole sizes. Both consult kTarget, true where pointers are four bytes wide, to decide
// how much this build can compare. The offsets and sizes are fixed at compile time, so no segment
// is created or mapped here, and a renamed field shows up as a compile error.
constexpr bool kTarget = sizeof(void*) == 4;

struct Row {
    // Printed when a row fails, for example "DspInterface.ports[3].netloadLimit", since the two
    // numbers alone would not tell which field moved.
    const char* field;
    size_t actual;
    size_t documented;
    // Zero means no mutex can shift the field, and only such rows are compared on a 64-bit host. A
    // mutex may count itself, as DspInterface.mutex does with 1 at offset 12, because its own
    // alignment can move it. The test distinguishes just zero from non-zero, but a wrong zero can
    // make a host run fail.
    int mutexesBefore;
};

// The member is both turned into text and handed to offsetof, so nested members and constant
// indices work for the name and the number alike. Row is filled by position, so the order here
// must follow its fields.
#define ROW(type, member, documented, mutexes) Row{#type "." #member, offsetof(type, member), documented, mutexes}

// Sums show how an offset is built: array start, index times element size, then the place inside
// the element. neighbours[10].mgmtAddress is 2316 + 10 * 1072 + 1056, and eleven such entries end
// at 2316 + 11792 = 14108, where sysName begins. In MiiLockShm a mutex takes 24 bytes and each
// first index has thirteen, so mutex[2][10] has 36 before it and sits at 864; all 32 * 13 = 416
// fill 9984 bytes, where used starts.
const Row kRows[] = {
    ROW(zulPnMgmtConfig, pnPid, 24, 1),
    ROW(zulPnMgmtConfig, serverPid, 28, 1),
    ROW(zulPnMgmtConfig, updateZulApp, 32, 1),
    ROW(zulPnMgmtConfig, updateProfinet, 36, 1),
    ROW(zulPnMgmtConfig, stationName, 44, 1),
    ROW(zulPnMgmtConfig, location, 300, 1),
    ROW(zulPnMgmtConfig, contactPerson, 556, 1),
    ROW(zulPnMgmtConfig, ipAddressText, 812, 1),
    ROW(zulPnMgmtConfig, netmaskText, 828, 1),
    ROW(zulPnMgmtConfig, gatewayText, 844, 1),
    ROW(zulPnMgmtConfig, ipSetDhcp, 860, 1),
    ROW(zulPnMgmtConfig, stationNameRemanent, 868, 1),
    ROW(zulPnMgmtConfig, temperature, 872, 1),
    ROW(zulPnMgmtConfig, vdc1Value, 908, 1),
    ROW(zulPnMgmtConfig, vdc2AlarmEnabled, 916, 1),
    ROW(zulPnMgmtConfig, vdc2ValueAlarmEnabled, 924, 1),
    ROW(zulPnMgmtConfig, vdc2Value, 936, 1),
    ROW(zulPnMgmtConfig, mrpState, 940, 1),
    ROW(zulPnMgmtConfig, mrpRole, 944, 1),
    ROW(zulPnMgmtConfig, mrpDomainUuid, 948, 1),
    ROW(zulPnMgmtConfig, mrpDomainName, 964, 1),
    ROW(zulPnMgmtConfig, mrpLnkDownT, 1220, 1),
    ROW(zulPnMgmtConfig, mrpRingport1, 1232, 1),
    ROW(zulPnMgmtConfig, mrpRealRole, 1240, 1),
    ROW(zulPnMgmtConfig, mrpAlarmEnabled, 1244, 1),
    ROW(zulPnMgmtConfig, mrpRingPort, 1248, 1),
    ROW(zulPnMgmtConfig, ports, 1292, 1),
    ROW(zulPnMgmtConfig, ports[10].qFactor, 1292 + 560 + 52, 1),
    ROW(zulPnMgmtConfig, ledSignalMode, 1908, 1),
    ROW(zulPnMgmtConfig, arState, 1920, 1),
    ROW(zulPnMgmtConfig, profinetEnable, 1924, 1),
    ROW(zulPnMgmtConfig, lldpTxInterval, 1932, 1),
    ROW(zulPnMgmtConfig, shieldingCurrentRms, 1980, 1),
    ROW(zulPnMgmtConfig, shieldingPeakAlarmEnabled, 2000, 1),
    ROW(zulPnMgmtConfig, controllerMac, 2004, 1),
    ROW(zulPnMgmtConfig, controllerName, 2010, 1),
    ROW(zulPnMgmtConfig, wrongNeighbour, 2268, 1),
    ROW(zulPnMgmtConfig, resetMode, 2312, 1),
    ROW(zulPnMgmtConfig, neighbours, 2316, 1),
    ROW(zulPnMgmtConfig, neighbours[0].portIdSubtype, 2316 + 260, 1),
    ROW(zulPnMgmtConfig, neighbours[0].portId, 2316 + 264, 1),
    ROW(zulPnMgmtConfig, neighbours[0].mgmtAddressSubtype, 2316 + 1052, 1),
    ROW(zulPnMgmtConfig, neighbours[10].mgmtAddress, 2316 + 10720 + 1056, 1),
    ROW(zulPnMgmtConfig, sysName, 14108, 1),
    ROW(zulPnMgmtConfig, rtLink, 14364, 1),
    ROW(zulPnMgmtConfig, portPowerDown, 14408, 1),
    ROW(zulPnMgmtConfig, rtDuplex, 14452, 1),
    ROW(zulPnMgmtConfig, rtSpeed, 14496, 1),
    ROW(zulPnMgmtConfig, linkAutoNegotiation, 14540, 1),
    ROW(zulPnMgmtConfig, rtMdix, 14584, 1),
    ROW(zulPnMgmtConfig, rtDownshift, 14628, 1),
    ROW(zulPnMgmtConfig, dcpHelloForward, 14672, 1),
    ROW(zulPnMgmtConfig, dcpIdentifyForward, 14716, 1),
    ROW(zulPnMgmtConfig, errorLedOverwrite, 14764, 1),
    ROW(zulPnMgmtConfig, pnPortSubmoduleId, 14768, 1),
    ROW(zulPnMgmtConfig, vlanFid, 14812, 1),
    ROW(DspInterface, netloadSampleRate, 4, 0),
    ROW(DspInterface, shieldingFilterResolution, 8, 0),
    ROW(DspInterface, mutex, 12, 1),
    ROW(DspInterface, ports[0].netloadLimit, 36, 1),
    ROW(DspInterface, ports[0].overLimit, 37, 1),
    ROW(DspInterface, ports[0].portSpeed, 45, 1),
    ROW(DspInterface, ports[3].netloadLimit, 66, 1),
    ROW(DspInterface, load[0], 146, 1),
    ROW(DspInterface, load[2].txMax, 146 + 36 + 13, 1),
    ROW(DspInterface, counters[0].data.dsdtCounters, 392 + 64, 1),
    ROW(DspInterface, counters[1].data.umsdCounters, 392 + 536 + 224, 1),
    ROW(DspInterface, lastCounters, 392 + 5360, 1),
    ROW(DspInterface, lowestPeakAlarmLevel, 6240, 1),
    ROW(DspInterface, lowestRmsAlarmLevel, 6244, 1),
    ROW(DspInterface, alarmPeak, 6248, 1),
    ROW(DspInterface, alarmRms, 6252, 1),
    ROW(DspInterface, alarmTime, 6256, 1),
    ROW(DspInterface, rmsNow, 6264, 1),
    ROW(DspInterface, peakNow, 6268, 1),
    ROW(SnmpInterface, requestBits, 32, 1),
    ROW(SnmpInterface, ipAddress, 44, 1),
    ROW(SnmpInterface, netmask, 100, 1),
    ROW(SnmpInterface, gateway, 156, 1),
    ROW(SnmpInterface, deviceType, 208, 1),
    ROW(SnmpInterface, serialNumber, 212, 1),
    ROW(SnmpInterface, hardwareVersion, 263, 1),
    ROW(SnmpInterface, softwareVersion, 314, 1),
    ROW(SnmpInterface, numberOfExternalPorts, 368, 1),
    ROW(SnmpInterface, temperature, 372, 1),
    ROW(SnmpInterface, supply1Present, 376, 1),
    ROW(SnmpInterface, supply2Present, 380, 1),
    ROW(SnmpInterface, supply1Voltage, 384, 1),
    ROW(SnmpInterface, supply2Voltage, 388, 1),
    ROW(SnmpInterface, relay1, 392, 1),
    ROW(SnmpInterface, relay2, 396, 1),
    ROW(SnmpInterface, doorContact, 400, 1),
    ROW(SnmpInterface, shieldingRms, 404, 1),
    ROW(SnmpInterface, shieldingRmsMax, 408, 1),
    ROW(SnmpInterface, shieldingPeak, 412, 1),
    ROW(SnmpInterface, shieldingPeakMax, 416, 1),
    ROW(SnmpInterface, shieldingResetWord, 420, 1),
    ROW(SnmpInterface, counterResetWord, 688, 1),
    ROW(SnmpInterface, fdbMutex, 692, 1),
    ROW(SnmpInterface, fdbPage, 716, 2),
    ROW(SnmpInterface, fdbEntriesPerPage, 720, 2),
    ROW(SnmpInterface, fdbCount, 724, 2),
    ROW(SnmpInterface, fdbEntries, 728, 2),
    ROW(SnmpInterface, fdbEntries[1].portVec, 728 + 24 + 12, 2),
    ROW(PoeInterface, changeFlag, 24, 1),
    ROW(PoeInterface, enableSnmp, 25, 1),
    ROW(PoeInterface, budgetMw, 28, 1),
    ROW(PoeInterface, reservedMw, 32, 1),
    ROW(PoeInterface, consumedMw, 36, 1),
    ROW(PoeInterface, portCount, 40, 1),
    ROW(PoeInterface, fanActive, 48, 1),
    ROW(PoeInterface, firmwareVersion, 49, 1),
    ROW(PoeInterface, chipTemperature, 56, 1),
    ROW(PoeInterface, ports[0], 64, 1),
    ROW(PoeInterface, ports[1].physicalPort, 64 + 104 + 2, 1),
    ROW(PoeInterface, ports[3].powerMw, 64 + 312 + 16, 1),
    ROW(PoeInterface, ports[2].guardTarget, 64 + 208 + 53, 1),
    ROW(PoeInterface, ports[2].guardOffTime, 64 + 208 + 92, 1),
    ROW(VctInterface, contents, 24, 1),
    ROW(MiiLockShm, mutex[0][11], 11 * 24, 11),
    ROW(MiiLockShm, mutex[2][10], (2 * 13 + 10) * 24, 36),
    ROW(MiiLockShm, used, 9984, 416),
    ROW(MiiLockShm, used[31][12], 9984 + 415 * 4, 416),
    ROW(MiiLockShm, rmuSequence, 11648, 416),
    ROW(MiiLockShm, rmuOwner, 11904, 416),
};

TEST(Layouts, DocumentedOffsets)
{
    for (const Row& r : kRows) {
        // On a 64-bit host this leaves just two rows, netloadSampleRate and
        // shieldingFilterResolution of DspInterface. A pass there says nothing about the other
        // offsets; those need the 32-bit run.
        if (kTarget || r.mutexesBefore == 0) {
            // EXPECT rather than ASSERT lets the loop go on, so one run lists every field that
            // moved. After an insertion, the first failing row of a structure points to the place.
            EXPECT_EQ(r.actual, r.documented) << r.field;
        }
    }
}

TEST(Layouts, SegmentSizes)
{
    // Stands before the skip because this size is expected on both widths. A mismatch here still
    // fails the test on a host, even though the rest is skipped.
    EXPECT_EQ(sizeof(MsdAtuEntry), 24u);
    // The structures below contain mutexes, so their totals differ on a 64-bit host; GTEST_SKIP
    // leaves the test at this point.
    if (!kTarget)
        GTEST_SKIP() << "sizes are the target's";
    EXPECT_EQ(sizeof(zulPnMgmtConfig), 31196u);
    EXPECT_EQ(sizeof(DspInterface), 6280u);
    EXPECT_EQ(sizeof(SnmpInterface), 99800u);
    EXPECT_EQ(sizeof(VctInterface), 2952u);
    // Equals 64 + 4 * 104: four port entries of 104 bytes from offset 64 reach exactly to the end.
    EXPECT_EQ(sizeof(PoeInterface), 480u);
    // rmuOwner starts at 11904 and its 256 * 4 bytes close the structure, 12928 in all.
    EXPECT_EQ(sizeof(MiiLockShm), 11904u + 256 * 4);
}

} // namespace
