// The SNMP segment on a private record: reset requests served whole or dropped, a request
// raised during a reset kept for the next pass, texts cut to their fields.
#include "BridgeFixture.h"

namespace {

using SnmpShm = BridgeFixture;

TEST_F(SnmpShm, RequestWords)
{
    struct Case {
        uint32_t request;
        std::vector<std::string> resets;
    } cases[] = {{3, {"shielding", "counters"}}, {1, {"shielding"}}, {2, {"counters"}}, {4, {}}, {0, {}}};
    for (const Case& c : cases) {
        resets.clear();
        snmp->requestBits = c.request;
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
        snmp->requestBits |= 2;
    };
    serveSnmpResetRequests(state);
    EXPECT_EQ(resets, std::vector<std::string>{"shielding"});
    EXPECT_EQ(snmp->requestBits, 2u);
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
    snmp->hardwareVersion[0] = 'x';
    writeSnmpDeviceInfo();
    EXPECT_EQ(std::string(snmp->hardwareVersion, strnlen(snmp->hardwareVersion, 51)), std::string(50, 'h'));
    EXPECT_STREQ(snmp->softwareVersion, "1.2.3");
    EXPECT_STREQ(snmp->serialNumber, "SN-42");
    EXPECT_EQ(snmp->numberOfExternalPorts, 10);

    writeSnmpIpSettings(std::string(80, '9'), "255.255.0.0", "");
    EXPECT_EQ(std::string(snmp->ipAddress), std::string(51, '9'));
    EXPECT_STREQ(snmp->netmask, "255.255.0.0");
    EXPECT_STREQ(snmp->gateway, "");
}

} // namespace
