// The management bridge on a private record: each change bit of the daemon applied in order,
// texts and ports of the record treated as outside input, and the server's publishing.
#include "BridgeFixture.h"

#include "EventEngine.h"
#include "Progress.h"
#include "ProfinetTriggers.h"

#include <unistd.h>

#include <algorithm>

namespace {

using ManagementRead = BridgeFixture;
using ManagementWrite = BridgeFixture;

// The reader goes by the bits in updateZulApp, not by comparing texts, so a name that lies in the
// record without its bit is left unread. The tests below share this pattern: fill the record,
// raise bits, call readManagementShm, then check the state and the lists of stores, applies and
// filters.
TEST_F(ManagementRead, NoBitsLeavesStateAndRecordAlone)
{
    std::strcpy(record->stationName, "ignored");
    readManagementShm(state);
    EXPECT_TRUE(state.profinet.deviceName.empty());
    EXPECT_TRUE(stores.empty());
}

TEST_F(ManagementRead, StationNameStoredOnlyWhenRemanent)
{
    // Remanence decides what is stored, not what is used. With remanent 0 the stored row carries
    // an empty name, so the name is gone after a restart, while the running state and the filter
    // still get "plc-switch".
    struct Case {
        uint32_t remanent;
        const char* stored;
    } cases[] = {{1, "profinetConfig:plc-switch"}, {0, "profinetConfig:"}};
    for (const Case& c : cases) {
        // Both cases append to the same lists, so the size checks of 1 hold for the second case
        // only if the lists start empty.
        stores.clear();
        filters.clear();
        std::strcpy(record->stationName, "plc-switch");
        record->stationNameRemanent = c.remanent;
        raise(kMgmtStationName);
        readManagementShm(state);
        // The reader has to take the bit away. Left raised, it would apply and store the same name
        // again at each later read.
        EXPECT_EQ(record->updateZulApp, 0u);
        ASSERT_EQ(stores.size(), 1u);
        EXPECT_EQ(stores[0], c.stored) << c.remanent;
        EXPECT_EQ(state.profinet.deviceName, "plc-switch");
        ASSERT_EQ(filters.size(), 1u);
        EXPECT_EQ(filters[0], "plc-switch");
    }
}

TEST_F(ManagementRead, TextsAreCutToTheirFields)
{
    // Each field is filled to its last byte with no NUL. A reader that looks for the end of the
    // text would run on into the next field, and the letter of that field would show up in the
    // result.
    std::memset(record->stationName, 'n', sizeof record->stationName);
    std::memset(record->location, 'l', sizeof record->location);
    std::memset(record->contactPerson, 'c', sizeof record->contactPerson);
    std::memset(record->sysName, 's', sizeof record->sysName);
    std::memset(record->controllerName, 'k', sizeof record->controllerName);
    raise(kMgmtStationName | kMgmtBasicSettings | kMgmtSysName | kMgmtSourceData);
    readManagementShm(state);
    EXPECT_EQ(state.profinet.deviceName, std::string(256, 'n'));
    EXPECT_EQ(state.basic.location, std::string(256, 'l'));
    EXPECT_EQ(state.basic.contactPerson, std::string(256, 'c'));
    EXPECT_EQ(state.basic.name, std::string(256, 's'));
    EXPECT_EQ(state.profinet.controller, std::string(256, 'k'));
}

TEST_F(ManagementRead, BitsAreHandledInOrder)
{
    std::strcpy(record->location, "hall 3");
    std::strcpy(record->contactPerson, "shift lead");
    std::strcpy(record->stationName, "sta");
    std::strcpy(record->sysName, "sys");
    // The bits are joined into one word, so the order in which they are named here cannot matter.
    // The order of the stores below comes from the reader alone.
    raise(kMgmtSysName | kMgmtStationName | kMgmtBasicSettings);
    readManagementShm(state);
    // The first basicSettings row still has an empty name, because the bit for sysName is handled
    // after the one for the station name. The basic settings are therefore stored twice, and the
    // second row has "sys" along with the location and contact already taken. Joining the two
    // stores or moving a handler changes this list.
    std::vector<std::string> expected = {"basicSettings:|hall 3|shift lead", "profinetConfig:",
                                         "basicSettings:sys|hall 3|shift lead"};
    EXPECT_EQ(stores, expected);
    // One log entry for each of the three bits handled.
    EXPECT_EQ(count(privateLog(), "27209"), 3);
}

TEST_F(ManagementRead, ArStateTexts)
{
    // Values 0 and 2 keep a warning that is already noted, 1 and 7 clear it. A value outside the
    // known ones, here 7, gets the text "Unknown" and is treated like Offline as far as the
    // warning goes.
    struct Case {
        uint32_t ar;
        const char* text;
        int warningAfter;
    } cases[] = {{0, "Init", 1}, {1, "Offline", 0}, {2, "Online", 1}, {7, "Unknown", 0}};
    for (const Case& c : cases) {
        // Both flags are set again for each case, since an earlier case may have cleared them and
        // would hide what the next one does.
        state.profinet.gsdmlWarning = 1;
        state.ip.useDhcp = 1;
        record->arState = c.ar;
        raise(kMgmtArState);
        readManagementShm(state);
        EXPECT_EQ(state.profinet.arStatus, c.text);
        EXPECT_EQ(state.profinet.gsdmlWarning, c.warningAfter) << c.text;
        EXPECT_EQ(state.ip.useDhcp, c.ar == 2 ? 0 : 1) << c.text;
    }
    auto calls = runner.calls();
    // Four states were applied but one command ran. Only Online switches DHCP off, and with it
    // stops the DHCP client, which could otherwise replace the address in use.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][0], (std::vector<std::string>{"pkill", "udhcpc"}));
}

TEST_F(ManagementRead, GsdmlWarningOncePerAr)
{
    // The first warning is logged and the second is swallowed, because gsdmlWarning is still set.
    // AR state 1 clears that flag, as in ArStateTexts, so the third warning is logged again and
    // the count becomes 2.
    raise(kMgmtGsdmlWarning);
    readManagementShm(state);
    raise(kMgmtGsdmlWarning);
    readManagementShm(state);
    EXPECT_EQ(count(privateLog(), "27211"), 1);
    record->arState = 1;
    raise(kMgmtArState);
    readManagementShm(state);
    raise(kMgmtGsdmlWarning);
    readManagementShm(state);
    EXPECT_EQ(count(privateLog(), "27211"), 2);
}

TEST_F(ManagementRead, LedControllerErrorLed)
{
    // Mode 1 and on 2 are different numbers so that a crossed assignment shows: 1 has to arrive in
    // ledState and 2 in ledMode. The duration gains 1000 on its way, from 3000 to 4000.
    record->ledSignalMode = 1;
    record->ledSignalDuration = 3000;
    record->ledSignalOn = 2;
    record->errorLedOverwrite = 5;
    // The byte 0x0f checks that each byte is printed with two digits. Without the leading zero the
    // address would end in "f:ff".
    const uint8_t mac[6] = {0x00, 0x1b, 0x1b, 0xaa, 0x0f, 0xff};
    std::memcpy(record->controllerMac, mac, 6);
    std::strcpy(record->controllerName, "plc-1");
    raise(kMgmtLed | kMgmtSourceData | kMgmtErrorLed);
    readManagementShm(state);
    EXPECT_EQ(state.led.ledState, 1);
    EXPECT_EQ(state.led.ledMode, 2);
    EXPECT_EQ(state.led.ledTime, 4000);
    EXPECT_EQ(state.profinet.controllerMac, "00:1b:1b:aa:0f:ff");
    EXPECT_EQ(state.profinet.controller, "plc-1");
    EXPECT_EQ(state.profinet.errorLedOverwrite, 5);

    // Adding 1000 to this value would overflow a signed int, which C++ leaves undefined, so the
    // sum has to stop at INT32_MAX.
    record->ledSignalDuration = INT32_MAX;
    raise(kMgmtLed);
    readManagementShm(state);
    EXPECT_EQ(state.led.ledTime, INT32_MAX) << "a huge duration wraps";
}

// As the daemon may write it: a text as long as the field has no NUL.
void putText(char (&field)[16], const char* text)
{
    // Clearing first gives a short text its NUL and removes the tail of a longer text from an
    // earlier call.
    std::memset(field, 0, sizeof field);
    // The copy leaves out the terminator. A text of 16 characters or more fills the field and
    // stays without an end, while a shorter one is ended by the zeros written before.
    std::memcpy(field, text, std::min(std::strlen(text), sizeof field));
}

void setIp(zulPnMgmtConfig& r, const char* a, const char* m, const char* g)
{
    putText(r.ipAddressText, a);
    putText(r.netmaskText, m);
    putText(r.gatewayText, g);
}

TEST_F(ManagementRead, IpSettingsFromProfinet)
{
    setIp(*record, "192.168.0.20", "255.255.255.0", "192.168.0.1");
    record->ipSetRemanent = 1;
    record->ipSetDhcp = 0;
    state.ip.useDhcp = 1;
    // A change of the server's own is still waiting to be published. It must be dropped when the
    // daemon's address is taken, or the next publish would send the address back, so the flag is
    // expected to be 0 below.
    state.ip.addressChanged = 1;
    raise(kMgmtIpSettings);
    readManagementShm(state);
    EXPECT_EQ(state.ip.ipAddress, "192.168.0.20");
    EXPECT_EQ(state.ip.netmask, "255.255.255.0");
    EXPECT_EQ(state.ip.gateway, "192.168.0.1");
    EXPECT_EQ(state.ip.useDhcp, 0);
    EXPECT_EQ(state.ip.ipSetByDcp, 1);
    EXPECT_EQ(state.ip.addressChanged, 0);
    // The address is also copied to the record for SNMP, which has to follow the state in each of
    // these cases.
    EXPECT_STREQ(snmp->ipAddress, "192.168.0.20");
    EXPECT_STREQ(snmp->gateway, "192.168.0.1");
    EXPECT_EQ(stores, std::vector<std::string>{"ipConfig"});

    record->ipSetRemanent = 0;
    raise(kMgmtIpSettings);
    readManagementShm(state);
    EXPECT_EQ(state.ip.ipAddress, "0.0.0.0");
    EXPECT_EQ(state.ip.ipSetByDcp, 0);
    EXPECT_STREQ(snmp->netmask, "0.0.0.0");
}

TEST_F(ManagementRead, InvalidIpTextsChangeNothing)
{
    // Each row spoils one text and leaves the others valid: a number above 255, an address
    // followed by more text, a word in place of the mask, and an empty address. One bad text has
    // to refuse all three, so no half of a setting is applied.
    const char* bad[][3] = {
        {"300.1.1.1", "255.255.255.0", "10.0.0.1"},
        {"10.0.0.2", "255.255.255.0", "10.0.0.1; reboot"},
        {"10.0.0.2", "mask", "10.0.0.1"},
        {"", "255.255.255.0", "10.0.0.1"},
    };
    // State and SNMP record start with a real address, so that a refusal can be told from a reset
    // to empty or 0.0.0.0.
    state.ip.ipAddress = "10.1.1.1";
    std::strcpy(snmp->ipAddress, "10.1.1.1");
    for (auto& texts : bad) {
        setIp(*record, texts[0], texts[1], texts[2]);
        record->ipSetRemanent = 1;
        raise(kMgmtIpSettings);
        readManagementShm(state);
        EXPECT_EQ(state.ip.ipAddress, "10.1.1.1") << texts[0] << " " << texts[2];
    }
    // A text that fills its whole field has no end inside it.
    std::memset(record->ipAddressText, '1', sizeof record->ipAddressText);
    // Mask and gateway are still the valid ones of the last row and remanent is still 1, so the
    // address without an end is the one reason to refuse.
    raise(kMgmtIpSettings);
    readManagementShm(state);
    EXPECT_EQ(state.ip.ipAddress, "10.1.1.1");
    EXPECT_STREQ(snmp->ipAddress, "10.1.1.1");
    EXPECT_TRUE(stores.empty());
    // Four rows and the full field give five refusals, each logged once.
    EXPECT_EQ(count(privateLog(), "27210"), 5);
}

TEST_F(ManagementRead, WebConfiguredDropsIpPortAndMrp)
{
    // With this at 0 the daemon may not change IP, ports or MRP. The values raised below are
    // valid, so it is this switch that stops them.
    byProfinet = 0;
    setIp(*record, "192.168.0.20", "255.255.255.0", "192.168.0.1");
    record->ipSetRemanent = 1;
    record->ports[2].portUp = 1;
    record->mrpRole = 2;
    raise(kMgmtIpSettings | kMgmtPortSettings | kMgmtMrp);
    readManagementShm(state);
    EXPECT_TRUE(state.ip.ipAddress.empty());
    EXPECT_EQ(state.port.ports[2].portUp, 0);
    EXPECT_EQ(state.mrp.useMrp, 0);
    EXPECT_TRUE(stores.empty());
    EXPECT_TRUE(applies.empty());
    // The entry that BitsAreHandledInOrder counts for each handled bit must be missing too, since
    // nothing was applied.
    EXPECT_EQ(count(privateLog(), "27209"), 0);
}

TEST_F(ManagementRead, PortSettingsChangedPortsOnly)
{
    // State and record start equal on all front ports, so the differences set below are the only
    // ones the reader can find.
    for (int p = 1; p <= 10; ++p) {
        state.port.ports[p].autoConfig = record->ports[p].autoNegotiation = 1;
        state.port.ports[p].portUp = record->ports[p].portUp = 1;
    }
    // This port type makes a change on port 10 ask for a restart of the SFP as well. Port 3
    // changes too but has no such type.
    deviceInfo.portType[10] = 9;
    record->ports[3].portUp = 0;                 // differs
    record->ports[4].speed = 2;                  // autonegotiating: speed does not count
    record->ports[10].autoNegotiation = 0;       // differs, SFP cage
    record->ports[10].speed = 1;
    record->ports[10].duplexMode = 1;
    record->ports[5].speed = 9;                  // out of range
    // This difference alone would be valid. Because the speed beside it is out of range, the whole
    // port is refused and portUp stays 1.
    record->ports[5].portUp = 0;
    raise(kMgmtPortSettings);
    readManagementShm(state);
    EXPECT_EQ(state.port.ports[3].changed, 1);
    EXPECT_EQ(state.port.ports[3].portUp, 0);
    EXPECT_EQ(state.port.ports[4].changed, 0);
    EXPECT_EQ(state.port.ports[10].changed, 1);
    EXPECT_EQ(state.port.ports[10].sfpRestart, 1);
    EXPECT_EQ(state.port.ports[10].speed, 1);
    EXPECT_EQ(state.port.ports[5].changed, 0);
    EXPECT_EQ(state.port.ports[5].portUp, 1);
    // Ports 3 and 10 changed, yet there is one store and one apply: the ports are collected first
    // and handled as one row.
    EXPECT_EQ(stores, std::vector<std::string>{"portConfig"});
    EXPECT_EQ(applies, std::vector<std::string>{"portConfig"});

    // The same record again. Ports 3 and 10 now agree with the state, the speed of port 4 still
    // does not count and port 5 is still refused, so nothing is left to store.
    stores.clear();
    raise(kMgmtPortSettings);
    readManagementShm(state);
    EXPECT_TRUE(stores.empty());
}

TEST_F(ManagementRead, MrpManagerSwitchesRstpOffFirst)
{
    state.mrp.useRstp = 1;
    record->mrpRole = 2;
    record->mrpRingport1 = 3;
    record->mrpRingport2 = 11;  // no such port: the old one stays
    // Sets the old ring port that has to survive the invalid 11.
    state.mrp.ringPortIndex[1] = 4;
    std::strcpy(record->mrpDomainName, "ring-a");
    record->mrpLnkUpT = 20;
    // A negative time is refused and 7 stays. Unlike a port, where one bad value refuses all of
    // its settings, MRP drops the bad value alone: role, first ring port, domain and link-up time
    // of the same record are taken.
    record->mrpLnkDownT = -1;
    state.mrp.lnkDownT = 7;
    raise(kMgmtMrp);
    readManagementShm(state);
    EXPECT_EQ(state.mrp.useMrp, 1);
    EXPECT_EQ(state.mrp.manager, 1);
    EXPECT_EQ(state.mrp.ringPortIndex[0], 3);
    EXPECT_EQ(state.mrp.ringPortIndex[1], 4);
    EXPECT_EQ(state.mrp.domainName, "ring-a");
    EXPECT_EQ(state.mrp.lnkUpT, 20);
    EXPECT_EQ(state.mrp.lnkDownT, 7);
    // RSTP is stored and applied as off before MRP goes on, so the two ring protocols are not
    // active together. The row already carries the new 0. The order of both lists is what this
    // test guards.
    EXPECT_EQ(stores, (std::vector<std::string>{"rstpConfig:0", "mrpConfig"}));
    EXPECT_EQ(applies, (std::vector<std::string>{"rstpConfig", "mrpConfig"}));
}

TEST_F(ManagementRead, LldpIntervalRangeChecked)
{
    record->lldpTxInterval = 30;
    raise(kMgmtLldp);
    readManagementShm(state);
    EXPECT_EQ(state.topology.lldpInterval, 30);
    EXPECT_EQ(stores, std::vector<std::string>{"topologyConfig"});
    // Zero, a negative and a too large interval are refused and the earlier 30 stays. Intervals
    // from the web are treated differently, see WebLldpIntervalsAreNotHeldToTheAgentsRange.
    for (int bad : {0, -5, 40000}) {
        record->lldpTxInterval = bad;
        raise(kMgmtLldp);
        readManagementShm(state);
        EXPECT_EQ(state.topology.lldpInterval, 30) << bad;
    }
}

TEST_F(ManagementRead, BitsRaisedWhileApplyingWaitForTheNextRead)
{
    record->lldpTxInterval = 30;
    int raised = 0;
    // The daemon raises the bit again while each store runs; the handler's own publish must
    // not start another read.
    managementActions().storeRow = [&](ApplicationState&, const char*) {
        // Counts the stores, and so the times the LLDP change was applied.
        ++raised;
        raise(kMgmtLldp);
    };
    raise(kMgmtLldp);
    readManagementShm(state);
    // The reader works through the bits it found at its start. A loop that ran until no bit is
    // left would never end here, because each store raises the bit again.
    EXPECT_EQ(raised, 1);
    EXPECT_EQ(record->updateZulApp, kMgmtLldp);
    EXPECT_EQ(record->lldpTxInterval, 30) << "the daemon's value, raised again, stays";
    // The waiting bit is not lost: the second read applies it, and the hook counts a second store.
    readManagementShm(state);
    EXPECT_EQ(raised, 2);
}

// The daemon's news in every field that both sides write, raised with their bits as the
// daemon does, under the mutex.
constexpr uint32_t kNewsBits = kMgmtStationName | kMgmtBasicSettings | kMgmtSysName | kMgmtIpSettings
                               | kMgmtPortSettings | kMgmtDcp | kMgmtMrp;

// Values and bits change within one locked section, so nobody who holds the mutex can see a bit
// without its value.
void writeNews(zulPnMgmtConfig& r)
{
    tvswitch::SharedMutexGuard lock(&r.mutex);
    std::strcpy(r.stationName, "renamed");
    r.stationNameRemanent = 1;
    std::strcpy(r.location, "hall 9");
    std::strcpy(r.sysName, "sys-new");
    std::strcpy(r.ipAddressText, "10.0.0.9");
    std::strcpy(r.netmaskText, "255.255.255.0");
    std::strcpy(r.gatewayText, "10.0.0.1");
    r.ipSetRemanent = 1;
    r.ports[2].speed = 1;
    r.dcpHelloForward[3] = 1;
    r.mrpRingport1 = 3;
    // Adds the bits to those already waiting. A plain assignment would drop a change that has not
    // been read yet.
    r.updateZulApp |= kNewsBits;
}

// Checks both ways in which a publish could do harm: writing older server values over the news,
// and raising the same bits towards the daemon. The text in when tells in the output which publish
// failed.
void expectNews(const zulPnMgmtConfig& r, const char* when)
{
    EXPECT_STREQ(r.stationName, "renamed") << when;
    EXPECT_STREQ(r.location, "hall 9") << when;
    EXPECT_STREQ(r.sysName, "sys-new") << when;
    EXPECT_STREQ(r.ipAddressText, "10.0.0.9") << when;
    EXPECT_EQ(r.ports[2].speed, 1) << when;
    EXPECT_EQ(r.dcpHelloForward[3], 1u) << when;
    EXPECT_EQ(r.mrpRingport1, 3) << when;
    EXPECT_EQ(r.updateProfinet & kNewsBits, 0u) << when << ": raised back to the daemon";
}

TEST_F(ManagementRead, NewsOfTheDaemonDuringAnApplyAreNotPublishedOver)
{
    // The old values differ from the news in each field, so a publish of the old state over the
    // record cannot go unnoticed.
    state.profinet.deviceName = "old";
    state.basic.location = "hall 1";
    state.basic.name = "sys-old";
    state.ip.ipAddress = "10.0.0.5";
    state.ip.addressChanged = 1;
    state.port.ports[2].speed = 2;
    state.mrp.ringPortIndex[0] = 1;
    state.mrp.ringPortIndex[1] = 2;
    // Brings record and state into line first. Clearing updateProfinet after it plays the daemon
    // taking its bits, so that bits found later come from later publishes.
    writeManagementShm(state);
    record->updateProfinet = 0;
    state.ip.ipAddress = "10.0.0.6";  // a change of ours that loses against the daemon's
    state.ip.addressChanged = 1;

    // The daemon writes while the server applies its earlier LLDP change, whose handler
    // publishes.
    auto recordStore = managementActions().storeRow;
    managementActions().storeRow = [&](ApplicationState& s, const char* row) {
        // The fixture's own store still runs, so the row is recorded as usual before the news
        // arrive.
        recordStore(s, row);
        // Other rows pass without news. The daemon therefore writes in the middle of the LLDP
        // apply, after the reader has taken its bits and before the handler publishes.
        if (std::string(row) == "topologyConfig")
            writeNews(*record);
    };
    record->lldpTxInterval = 30;
    raise(kMgmtLldp);
    readManagementShm(state);
    // The LLDP bit is used up and all bits of the news are still waiting for the next read.
    EXPECT_EQ(record->updateZulApp, kNewsBits);
    expectNews(*record, "publish inside the reader");

    managementActions().storeRow = recordStore;
    readManagementShm(state);
    EXPECT_EQ(state.profinet.deviceName, "renamed");
    EXPECT_EQ(state.basic.location, "hall 9");
    EXPECT_EQ(state.basic.name, "sys-new");
    EXPECT_EQ(state.ip.ipAddress, "10.0.0.9");
    EXPECT_EQ(state.port.ports[2].speed, 1);
    EXPECT_EQ(state.profinet.dcpStatus[3], 1);
    EXPECT_EQ(state.mrp.ringPortIndex[0], 3);
    // After the read the state holds the same values as the record, so a full publish finds no
    // difference and must not send the news back.
    writeManagementShm(state);
    expectNews(*record, "next pass");
}

TEST_F(ManagementRead, WrongNeighbourMarksFrontPortsOnly)
{
    // Entry 0 has no front port behind it, so it must leave no event mark although its flag is set
    // like that of port 2.
    record->wrongNeighbour[0] = 1;  // CPU port
    record->wrongNeighbour[2] = 1;
    raise(kMgmtWrongNeighbour);
    readManagementShm(state);
    EXPECT_EQ(state.portStatus.portNeighbourWrong[2], 1);
    EXPECT_EQ(state.portStatus.eventMark[2], 1);
    EXPECT_EQ(state.portStatus.eventMark[0], 0);
}

TEST_F(ManagementRead, DcpFlagsSetForwardingEntries)
{
    for (int p = 0; p <= 10; ++p)
        record->dcpHelloForward[p] = record->dcpIdentifyForward[p] = 1;
    // The masks hold one bit for each port from 0 to 10, so all ports make 0x7ff. Without bit 4,
    // which is 0x010, 0x7ef is left. A mask with no port missing is not written; the entry is
    // deleted.
    record->dcpIdentifyForward[4] = 0;
    raise(kMgmtDcp);
    readManagementShm(state);
    EXPECT_EQ(state.profinet.dcpStatus[4], 1);
    EXPECT_EQ(state.profinet.dcpStatus2[4], 0);
    // Flag 1 on every port removes 01:0e:cf:00:00:01; flag 2 misses port 4.
    EXPECT_EQ(fdb, (std::vector<std::string>{"01:0e:cf:00:00:01 deleted", "01:0e:cf:00:00:00 " + std::to_string(0x7ef)}));
}

TEST_F(ManagementRead, FactoryResetModes)
{
    for (uint32_t mode : {0u, 2u}) {
        // The files are written anew for each mode, because the reset of the first round has
        // replaced the working file and may have removed the remanent one. "changed" must give way
        // to the factory text.
        folder.writeFile("/data/etc/zulServer/factorySettings/basicSettings.json", "{\"name\": \"\"}");
        folder.writeFile("/data/etc/zulServer/factorySettings/topologyConfig.json", "{\"useLldp\": true}");
        folder.writeFile("/data/etc/zulServer/config/basicSettings.json", "{\"name\": \"changed\"}");
        folder.writeFile("/data/etc/profinet/profinet", "remanent");
        commandsRun.clear();
        // A value that no exit in these tests uses, so it shows whether the exit was reached at
        // all.
        exitStatus = -100;
        record->resetMode = mode;
        raise(kMgmtFactoryReset);
        readManagementShm(state);
        EXPECT_EQ(folder.readFile("/data/etc/zulServer/config/basicSettings.json"), "{\"name\": \"\"}");
        EXPECT_TRUE(folder.exists("/data/etc/zulServer/config/topologyConfig.json"));
        // Mode 0 also removes what the PROFINET stack has kept, mode 2 leaves it. Settings, log
        // and counters are reset in both.
        EXPECT_EQ(folder.exists("/data/etc/profinet/profinet"), mode == 2) << mode;
        EXPECT_EQ(commandsRun, (std::vector<std::string>{"logFileReset", "portStatisticsResetAllCounters"}));
        EXPECT_EQ(exitStatus, 1) << "a failed reboot is no success";
    }
    // One request for each mode. This counter is not cleared in the loop.
    EXPECT_EQ(reboot.requests(), 2);
}

TEST_F(ManagementRead, FactoryResetWithoutFactoryFolder)
{
    // With no factory settings to copy, the reset has to stop before the reboot. The one log entry
    // is its only trace, and exitStatus keeps its starting value.
    raise(kMgmtFactoryReset);
    readManagementShm(state);
    EXPECT_EQ(count(privateLog(), "27108"), 1);
    EXPECT_EQ(reboot.requests(), 0);
    EXPECT_EQ(exitStatus, -100);
}

TEST_F(ManagementWrite, PublishesServerValuesWithTheirBits)
{
    state.profinet.profinetEnabled = 1;
    state.topology.useLldp = 1;
    state.topology.lldpInterval = 5;
    state.port.ports[2].portStatus = 2;
    state.port.ports[0].portStatus = 2;  // CPU port: not published
    state.port.ports[3].autonegState = 1;
    state.portStatus.load[4][1] = 70;
    state.profinet.dcpStatus[5] = 1;
    state.profinet.deviceName = "station";
    state.basic.name = "sys";
    // Keeps the temperature out of the result: kMgmtTemperature is not in the mask expected below.
    record->temperature = 30;
    writeManagementShm(state);
    EXPECT_EQ(record->profinetEnable, 1);
    EXPECT_EQ(record->ports[2].linkStatus, 2);
    EXPECT_EQ(record->ports[0].linkStatus, 0);
    EXPECT_EQ(record->ports[3].autoNegotiationState, 1);
    EXPECT_EQ(record->ports[4].portLoad, 70);
    EXPECT_EQ(record->dcpHelloForward[5], 1u);
    EXPECT_STREQ(record->stationName, "station");
    EXPECT_STREQ(record->sysName, "sys");
    EXPECT_EQ(record->nameChange, kMgmtNameChanged);
    // Compares the whole word, so a bit too many fails like a missing one. The DCP flag of port 5
    // does reach the record, but kMgmtDcp is not among the expected bits.
    EXPECT_EQ(record->updateProfinet, kMgmtProfinetEnable | kMgmtLldp | kMgmtPortSettings | kMgmtAutoNegotiationState
                                          | kMgmtPortLoad | kMgmtStationName | kMgmtSysName);
    EXPECT_EQ(filters, std::vector<std::string>{"station"});

    // The bits come from comparing state and record. Once both agree, a second publish raises
    // nothing.
    record->updateProfinet = 0;
    writeManagementShm(state);
    EXPECT_EQ(record->updateProfinet, 0u) << "no change, no bit";
}

TEST_F(ManagementWrite, TemperatureNeedsTwoDegrees)
{
    record->temperature = 30;
    state.board.temperature = 30;
    // One degree away from 30 raises no bit.
    temperature = 31.0;
    writeManagementShm(state);
    EXPECT_EQ(record->updateProfinet & kMgmtTemperature, 0u);
    // The step counts from the last published 30, not from the 31 read in between. Measured from
    // 31 it would be one degree and would go unpublished, so a slow rise would never be reported.
    temperature = 32.0;
    writeManagementShm(state);
    EXPECT_EQ(record->updateProfinet & kMgmtTemperature, kMgmtTemperature);
    EXPECT_EQ(record->temperature, 32);
    temperature = 256.0;  // no value: the last reading stands
    record->updateProfinet = 0;
    writeManagementShm(state);
    EXPECT_EQ(record->temperature, 32);
    EXPECT_EQ(record->updateProfinet & kMgmtTemperature, 0u);
}

TEST_F(ManagementWrite, IpTextsOnlyAfterAChange)
{
    state.ip.ipAddress = "10.0.0.5";
    state.ip.netmask = "255.0.0.0";
    state.ip.gateway = "10.0.0.1";
    temperature = 0;
    writeManagementShm(state);
    // The state has an address, but without addressChanged it is not written to the record.
    EXPECT_STREQ(record->ipAddressText, "");
    state.ip.addressChanged = 1;
    writeManagementShm(state);
    EXPECT_STREQ(record->ipAddressText, "10.0.0.5");
    EXPECT_STREQ(record->gatewayText, "10.0.0.1");
    EXPECT_EQ(record->updateProfinet & kMgmtIpSettings, kMgmtIpSettings);
    // Publishing uses up the flag, so the address is not published again until the next change.
    EXPECT_EQ(state.ip.addressChanged, 0);
}

TEST_F(ManagementWrite, DaemonChangesAreAppliedFirst)
{
    record->ledSignalDuration = 500;
    raise(kMgmtLed);
    // The writer reads first, and the duration of 500 arrives with the 1000 added, as 1500.
    // Publishing before reading could put older server values over the daemon's.
    writeManagementShm(state);
    EXPECT_EQ(record->updateZulApp, 0u);
    EXPECT_EQ(state.led.ledTime, 1500);
}

TEST_F(ManagementWrite, APublishThatCannotWaitLeavesRaisedFieldsAlone)
{
    // A daemon that renames the station again during every read: the writer stops reading
    // after its rounds and publishes while the last name is still raised.
    int renames = 0;
    auto recordStore = managementActions().storeRow;
    managementActions().storeRow = [&](ApplicationState& s, const char* row) {
        recordStore(s, row);
        tvswitch::SharedMutexGuard lock(&record->mutex);
        // The counter rises with each store, so the record always holds a name one step newer than
        // the one just applied. After a first read of "name-0" it is "name-1".
        std::snprintf(record->stationName, sizeof record->stationName, "name-%d", ++renames);
        record->updateZulApp |= kMgmtStationName;
    };
    std::strcpy(record->stationName, "name-0");
    record->stationNameRemanent = 1;
    raise(kMgmtStationName);
    // Has to return although the bit is never cleared for good. This is why the writer's rounds
    // are limited.
    writeManagementShm(state);
    EXPECT_GT(renames, 0);
    EXPECT_EQ(record->updateZulApp, kMgmtStationName);
    // The publish at the end must not replace the newest name by the older one in the state.
    EXPECT_EQ(std::string(record->stationName), "name-" + std::to_string(renames));
    EXPECT_EQ(record->updateProfinet & kMgmtStationName, 0u);
    EXPECT_NE(state.profinet.deviceName, record->stationName) << "the last name is not read yet";

    // Without the renaming hook a single read catches up with the last name, and the publish after
    // it finds no difference to send.
    managementActions().storeRow = recordStore;
    readManagementShm(state);
    EXPECT_EQ(state.profinet.deviceName, "name-" + std::to_string(renames));
    writeManagementShm(state);
    EXPECT_EQ(record->updateProfinet & kMgmtStationName, 0u);
}

TEST_F(ManagementWrite, SignalsOnlyALivePnDevice)
{
    state.profinet.profinetEnabled = 1;
    record->pnPid = 0;
    writeManagementShm(state);
    EXPECT_EQ(signals, 0) << "no daemon";
    // A pid taken over by a process of another name: the stale pid is not signalled.
    record->pnPid = static_cast<uint32_t>(getpid());
    writeManagementShm(state);
    EXPECT_EQ(signals, 0);
    // Asks the check directly: the test process is alive but has another name, and 0 is no process
    // at all.
    EXPECT_FALSE(isPnDeviceProcess(getpid()));
    EXPECT_FALSE(isPnDeviceProcess(0));
}

TEST_F(ManagementWrite, FastCyclePublishesBeforeTheProgressCountdown)
{
    // A running job: the countdown counts in this pass. The writer must see it uncounted.
    resetProgressRecord();
    setProgressPercent(40);
    setProgressCountdown(5);
    // Stays at -1 if the temperature is never read, so a pass without a publish fails the check
    // for 5.
    int countdownAtPublish = -1;
    // The writer reads the temperature while it publishes, which makes this call a probe for the
    // countdown at that moment.
    managementActions().readTemperature = [&countdownAtPublish] {
        countdownAtPublish = progressCountdown();
        return 30.0;
    };
    handleFastEvents(state);
    EXPECT_EQ(countdownAtPublish, 5);
    // The same pass has counted from 5 to 4, but after the publish.
    EXPECT_EQ(progressCountdown(), 4);
    // The progress is kept outside the fixture's state, so it is reset for the tests that follow.
    resetProgressRecord();
}

TEST(ProfinetTriggers, SameAlarmRule)
{
    // The kind, which stands first, decides which values count. For 2 and 4 the third may differ,
    // for 3 the fourth must agree, for 0 the third must agree, and for 5 and 7 a different fifth
    // does no harm. Kind 8 is not known, so even two equal triggers do not match, and different
    // kinds never do.
    struct Case {
        ProfinetAlarmTrigger a, b;
        bool same;
    } cases[] = {
        {{2, 0, 1, 0, 70, 0, 1}, {2, 0, 9, 1, 50, 0, 0}, true},
        {{4, 0, 0, 0, 0, 0, 1}, {4, 0, 3, 0, 0, 0, 1}, true},
        {{3, 0, 0, 1, 0, 0, 1}, {3, 0, 0, 2, 0, 0, 1}, false},
        {{5, 0, 0, 1, 0, 0, 1}, {5, 0, 0, 1, 9, 0, 0}, true},
        {{0, 0, 2, 0, 0, 0, 1}, {0, 0, 3, 0, 0, 0, 1}, false},
        {{7, 0, 2, 0, 0, 0, 1}, {7, 0, 2, 0, 5, 0, 1}, true},
        {{8, 0, 0, 0, 0, 0, 1}, {8, 0, 0, 0, 0, 0, 1}, false},
        {{0, 0, 2, 0, 0, 0, 1}, {1, 3, 2, 0, 0, 0, 1}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sameProfinetAlarm(c.a, c.b), c.same) << c.a.kind << "/" << c.b.kind;
}

TEST_F(ManagementRead, AlarmTriggerRecordsPerAlarm)
{
    deviceInfo.portType[2] = 4;  // fibre: link trigger kind 1 with port event 3
    record->ports[2].linkAlarmEnabled = 1;
    // One port is enough: the single neighbour trigger at the end of the list stands for all
    // ports, and port 5 switches it on.
    record->ports[5].wrongNeighbourAlarmEnabled = 1;
    std::vector<ProfinetAlarmTrigger> triggers = buildProfinetTriggers(*record);
    // 10 links, MRP, 2 supplies, 2 levels, temperature, 2 shielding, 10 loads, 10 Q-factors, neighbour.
    ASSERT_EQ(triggers.size(), 39u);
    // The link triggers come first and start with port 1, so index 1 is port 2.
    EXPECT_EQ(triggers[1].kind, 1);
    EXPECT_EQ(triggers[1].portEvent, 3);
    EXPECT_EQ(triggers[1].enabled, 1);
    EXPECT_EQ(triggers.back().kind, 6);
    EXPECT_EQ(triggers.back().enabled, 1);
    raise(kMgmtAlarmTriggers);
    readManagementShm(state);
    EXPECT_TRUE(stores.empty()) << "no PROFINET alarm receiver: nothing is added";
}

} // namespace
