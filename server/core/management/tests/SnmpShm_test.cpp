// The SNMP segment on a private record: reset requests served whole or dropped, a request
// raised during a reset kept for the next pass, texts cut to their fields.
#include "BridgeFixture.h"

namespace {

using SnmpShm = BridgeFixture;

// Calls the functions that fill and poll the SNMP record and reads the results straight from the
// record behind snmp. Two tests raise bits in requestBits, run serveSnmpResetRequests and compare
// the names collected in resets with the words left behind. The other two call the write functions
// and compare text fields or whole byte ranges. The fixture's resets and duringReset live on
// between calls within a test, so each loop or second pass must account for what the previous call
// left in them.
TEST_F(SnmpShm, RequestWords)
{
    // Bit 0 asks for the shielding reset and bit 1 for the counters, so 3 expects both, shielding
    // first. The 4 is a bit with no reset behind it: nothing runs, yet requestBits must still end
    // at 0.
    struct Case {
        uint32_t request;
        std::vector<std::string> resets;
    } cases[] = {{3, {"shielding", "counters"}}, {1, {"shielding"}}, {2, {"counters"}}, {4, {}}, {0, {}}};
    for (const Case& c : cases) {
        resets.clear();
        snmp->requestBits = c.request;
        // Both words start at 1 so that one cleared by its reset can be told from one left alone;
        // request 1 must end with 0 and 1.
        snmp->shieldingResetWord = 1;
        snmp->counterResetWord = 1;
        serveSnmpResetRequests(state);
        EXPECT_EQ(resets, c.resets) << c.request;
        EXPECT_EQ(snmp->requestBits, 0u) << c.request;
        EXPECT_EQ(snmp->shieldingResetWord, (c.request & 1) ? 0 : 1) << c.request;
        EXPECT_EQ(snmp->counterResetWord, (c.request & 2) ? 0 : 1) << c.request;
    }
}

TEST_F(SnmpShm, BitSetDuringAResetWaitsForTheNextPass)
{
    snmp->requestBits = 1;
    duringReset = [this] {
        tvswitch::SharedMutexGuard lock(&snmp->deviceMutex);
        // The OR keeps bits already waiting in the word; a plain assignment would drop them.
        snmp->requestBits |= 2;
    };
    serveSnmpResetRequests(state);
    EXPECT_EQ(resets, std::vector<std::string>{"shielding"});
    // Bit 1 arrived after the first pass had taken request 1. A pass that zeroed the word after
    // its resets would lose it, and 0 would stand here.
    EXPECT_EQ(snmp->requestBits, 2u);
    // With the old hook still in place, a reset in the second pass could raise bit 1 again and
    // spoil the final check for 0.
    duringReset = [] {};
    serveSnmpResetRequests(state);
    EXPECT_EQ(resets, (std::vector<std::string>{"shielding", "counters"}));
    EXPECT_EQ(snmp->requestBits, 0u);
}

TEST_F(SnmpShm, DeviceAndIpTexts)
{
    std::memset(deviceInfo.hardwareVersion, 'h', sizeof deviceInfo.hardwareVersion - 1);
    deviceInfo.hardwareVersion[sizeof deviceInfo.hardwareVersion - 1] = 0;
    std::strcpy(deviceInfo.softwareVersion, "1.2.3");
    std::strcpy(deviceInfo.eepromData.serialNumber, "SN-42");
    deviceInfo.numberOfExternalPorts = 10;
    // Old content, so the comparison below can't pass on a field that was never written.
    snmp->hardwareVersion[0] = 'x';
    writeSnmpDeviceInfo();
    // The bound of 51 keeps the read inside 50 characters and a terminator, even if the terminator
    // were absent.
    EXPECT_EQ(std::string(snmp->hardwareVersion, strnlen(snmp->hardwareVersion, 51)), std::string(50, 'h'));
    EXPECT_STREQ(snmp->softwareVersion, "1.2.3");
    EXPECT_STREQ(snmp->serialNumber, "SN-42");
    EXPECT_EQ(snmp->numberOfExternalPorts, 10);

    writeSnmpIpSettings(std::string(80, '9'), "255.255.0.0", "");
    // This field keeps one character more than the hardware version: 80 nines come back as 51.
    EXPECT_EQ(std::string(snmp->ipAddress), std::string(51, '9'));
    EXPECT_STREQ(snmp->netmask, "255.255.0.0");
    EXPECT_STREQ(snmp->gateway, "");
}

TEST_F(SnmpShm, BoardReadingsLandInTheirWordsOnly)
{
    using Word = int32_t SnmpInterface::*;
    struct Case {
        const char* call;
        std::function<void()> write;
        // An empty list means the call must leave the record as it was, as for supply 0 or relay
        // 3.
        std::vector<std::pair<Word, int32_t>> stored;
    };
    const Case cases[] = {
        {"temperature 41", [] { writeSnmpTemperature(41); }, {{&SnmpInterface::temperature, 41}}},
        {"temperature -12", [] { writeSnmpTemperature(-12); }, {{&SnmpInterface::temperature, -12}}},
        {"supply 1 present", [] { writeSnmpSupplyState(1, 1); }, {{&SnmpInterface::supply1Present, 1}}},
        {"supply 2 absent", [] { writeSnmpSupplyState(2, 0); }, {{&SnmpInterface::supply2Present, 0}}},
        {"supply 3", [] { writeSnmpSupplyState(3, 1); }, {}},
        {"supply 0", [] { writeSnmpSupplyState(0, 1); }, {}},
        {"voltage 1", [] { writeSnmpSupplyVoltage(1, 24100); }, {{&SnmpInterface::supply1Voltage, 24100}}},
        {"voltage 2", [] { writeSnmpSupplyVoltage(2, 23900); }, {{&SnmpInterface::supply2Voltage, 23900}}},
        {"voltage -1", [] { writeSnmpSupplyVoltage(-1, 5); }, {}},
        {"relay 1 energised", [] { writeSnmpRelayState(1, 1); }, {{&SnmpInterface::relay1, 1}}},
        {"relay 2 released", [] { writeSnmpRelayState(2, 0); }, {{&SnmpInterface::relay2, 0}}},
        {"relay 3", [] { writeSnmpRelayState(3, 1); }, {}},
        {"door open", [] { writeSnmpDoorContact(1); }, {{&SnmpInterface::doorContact, 1}}},
        {"shielding current", [] { writeSnmpShieldingCurrent(10, 20, 30, 40); },
         {{&SnmpInterface::shieldingRms, 10},
          {&SnmpInterface::shieldingRmsMax, 20},
          {&SnmpInterface::shieldingPeak, 30},
          {&SnmpInterface::shieldingPeakMax, 40}}},
    };
    // The device part after its mutex: every byte but the stored words must stay.
    auto* bytes = reinterpret_cast<unsigned char*>(snmp.get());
    const size_t begin = offsetof(SnmpInterface, reserved24);
    const size_t end = offsetof(SnmpInterface, fdbMutex);
    auto want = std::make_unique<SnmpInterface>();
    auto* wanted = reinterpret_cast<unsigned char*>(want.get());
    for (const Case& c : cases) {
        // A nonzero fill makes stray zeros visible too: "supply 2 absent" stores 0, which would go
        // unnoticed in a cleared record.
        std::memset(bytes + begin, 0xA5, end - begin);
        // The expected record starts as a byte copy, then gets just the listed words, so other
        // differences come from the call under test.
        std::memcpy(wanted, bytes, sizeof(SnmpInterface));
        for (const auto& [word, value] : c.stored)
            want.get()->*word = value;
        c.write();
        // Offsets count from the start of the record, so a reported position can be matched with
        // offsetof values.
        size_t at = begin;
        while (at < end && bytes[at] == wanted[at])
            ++at;
        EXPECT_EQ(at, end) << c.call << ": first differing byte";
    }
    useSnmpRecord(nullptr);
    writeSnmpTemperature(1);  // no segment mapped: nothing to write, no fault
}

} // namespace
