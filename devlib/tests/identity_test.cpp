// Identity parsers, the hardware-type rules, CRC-32, the MAC parser, the IP check and the
// dumps, on bytes and records only (no fixed paths).
#include "tvSwitch/deviceInfo.h"
#include "tvSwitch/identityParsers.h"
#include "tvSwitch/identityShow.h"
#include "tvSwitch/profinetInfo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace tvswitch::identity;

namespace {

// Output of Debian's python3 running a script (the independent oracle).
std::string python(const std::string& script)
{
    // The temporary stream is closed at the end of the next statement, so the script is complete
    // on disk before python3 opens it. Each call overwrites the same file.
    std::string path = testing::TempDir() + "oracle.py";
    std::ofstream(path) << script;
    std::string out;
    FILE* p = ::popen(("/usr/bin/python3 " + path).c_str(), "r");
    // Any failure yields an empty or short text. Callers notice it when extracting the next number
    // fails, so the exit status is not looked at.
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// Writes byte by byte, so the offset needs no alignment and the host's byte order does not matter:
// 0x12345678 becomes 78 56 34 12. The vector must already reach to at + 4.
void putLe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The defaults describe a valid type 1 record; tests change single fields to tell the copies
// apart.
struct BootVars {
    // 0 gives boot images 3 and 5, 1 gives 5 and 3, and another value leaves both at 0.
    uint32_t selector = 0;
    uint32_t bootCount = 7;
    uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe};
    int32_t serial = 190000123;
    int32_t hwType = 1;
};

// A 256-byte block-1 image with the record at each listed copy; corrupt copies get a wrong CRC.
std::vector<uint8_t> bootVarsBlock(const std::vector<std::pair<BootVars, bool>>& copies)
{
    // Unused space is 0xff, which does not form a valid copy. A copy takes 30 bytes, so at most
    // eight fit into the block: the eighth starts at 210 and ends at 240.
    std::vector<uint8_t> b(256, 0xff);
    size_t at = 0;
    for (const auto& [v, valid] : copies) {
        putLe32(b, at + 0, 0x12345678);
        putLe32(b, at + 4, v.selector);
        putLe32(b, at + 8, v.bootCount);
        // The six MAC bytes fill offsets 12 to 17, which puts serial and type at the unaligned
        // offsets 18 and 22.
        std::memcpy(&b[at + 12], v.mac, 6);
        putLe32(b, at + 18, static_cast<uint32_t>(v.serial));
        putLe32(b, at + 22, static_cast<uint32_t>(v.hwType));
        // The checksum covers the 26 bytes before it and is stored right behind them. It has to be
        // computed after all fields are in place.
        auto crc = static_cast<uint32_t>(crc32(0, &b[at], 26));
        // One flipped bit is enough to make the copy invalid while its fields stay readable, so a
        // parser that ignored the CRC would return them.
        putLe32(b, at + 26, valid ? crc : crc ^ 1);
        at += 30;
    }
    return b;
}

std::vector<uint8_t> environmentBlock(const std::vector<std::pair<uint32_t, bool>>& foTypes)
{
    // A copy takes 52 bytes, so four fit: 0, 52, 104 and 156. A fifth would end at 260, past the
    // vector.
    std::vector<uint8_t> b(256, 0);
    size_t at = 0;
    for (const auto& [fo, valid] : foTypes) {
        putLe32(b, at + 4, fo);
        // The seven words after foType get the distinct values 11 to 17, so a field read from the
        // wrong word shows a wrong number.
        for (uint32_t i = 1; i < 8; ++i)
            putLe32(b, at + 4 + 4 * i, 10 + i);
        // Covers the first 48 bytes, including the leading word and the bytes after the eighth
        // value, which stay 0.
        auto crc = static_cast<uint32_t>(crc32(0, &b[at], 48));
        putLe32(b, at + 48, valid ? crc : ~crc);
        at += 52;
    }
    return b;
}

// Only a view: the string must outlive its use. A temporary passed inside a call lives until that
// call has returned. The length comes from the string, so embedded NULs are kept.
std::span<const uint8_t> bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A record as getDeviceInfoStruct leaves it for the given identity.
DeviceInfoStruct recordFor(int hwType, unsigned foType = 0, int hwVersion = 0, int legacy = 0, bool kuFerro = false)
{
    DeviceInfoStruct r{};
    r.eepromData.hwType = hwType;
    r.eepromData.foType = foType;
    r.eepromData.hwVersion = hwVersion;
    r.legacyDevice = legacy;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(applyHardwareType(r, kuFerro), 0) << hwType;
    return r;
}

// Copied into a vector so that the whole layout is compared and printed on a mismatch.
std::vector<int> ports(const int (&a)[kSwitchPorts]) { return {a, a + kSwitchPorts}; }

template <typename F>
std::string captureStdout(F&& f)
{
    // Text still buffered from before would otherwise end up in the captured output.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    // stdout is buffered, so the text f printed must be pushed out before the capture is read.
    // Captures cannot be nested, as gtest allows one at a time.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(Crc32, MatchesZlib)
{
    // A fixed seed keeps the inputs the same in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> inputs = {{}, {'a'}, {'1', '2', '3', '4', '5', '6', '7', '8', '9'}};
    // 26 and 48 are the lengths the two EEPROM records are checked over.
    for (int len : {26, 48, 255, 1000}) {
        std::vector<uint8_t> v(static_cast<size_t>(len));
        for (auto& b : v)
            b = static_cast<uint8_t>(rng());
        inputs.push_back(v);
    }
    std::ostringstream script;
    script << "import zlib\n";
    // One print per input keeps the answers in the order of the inputs. The comma after the last
    // byte is valid in a Python list, and an empty input becomes an empty list.
    for (const auto& v : inputs) {
        script << "print(zlib.crc32(bytes([";
        for (uint8_t b : v)
            script << int(b) << ",";
        script << "])))\n";
    }
    std::istringstream expected(python(script.str()));
    for (const auto& v : inputs) {
        unsigned long want = 0;
        ASSERT_TRUE(expected >> want) << "python3 gave no answer";
        EXPECT_EQ(crc32(0, v.data(), static_cast<unsigned>(v.size())), want) << v.size() << " bytes";
    }
    // Running form: two halves give the CRC of the whole.
    const auto& v = inputs.back();
    // The result of the first 500 bytes is passed in as the start value for the rest. This input
    // is the last one added, with 1000 bytes.
    unsigned long half = crc32(0, v.data(), 500);
    EXPECT_EQ(crc32(half, v.data() + 500, 500), crc32(0, v.data(), 1000));
}

TEST(EepromBlocks, FirstValidCopyWins)
{
    // b differs from a in selector, serial, type and first MAC byte, so each result shows which
    // copy was used. The serial -5 checks that the number is read as signed.
    BootVars a, b;
    b.selector = 1;
    b.serial = -5;
    b.hwType = 15;
    b.mac[0] = 0xAB;
    struct Case {
        std::vector<std::pair<BootVars, bool>> copies;
        bool found;
        int hwType, bootImage, altBootImage;
        const char* serial;
    } cases[] = {
        {{{a, true}, {b, true}}, true, 1, 3, 5, "190000123"},
        {{{a, false}, {b, true}}, true, 15, 5, 3, "-5"},          // bad first copy: second taken
        {{{a, false}, {a, false}, {a, false}, {a, false}, {a, false}, {a, false}, {a, false}, {b, true}},
         true, 15, 5, 3, "-5"},                                    // the eighth copy, at 210
        {{{a, false}}, false, 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        // Starts from an empty record, so the last case also shows that a block without a valid
        // copy leaves these fields at zero or empty.
        EepromData e{};
        EXPECT_EQ(parseBootVars(bootVarsBlock(c.copies), e), c.found);
        EXPECT_EQ(e.hwType, c.hwType);
        EXPECT_EQ(e.bootImage, c.bootImage);
        EXPECT_EQ(e.altBootImage, c.altBootImage);
        EXPECT_STREQ(e.serialNumber, c.serial);
    }
    EepromData e{};
    ASSERT_TRUE(parseBootVars(bootVarsBlock({{b, true}}), e));
    // The first byte 0xAB must come out in lower case.
    EXPECT_STREQ(e.macAddress, "ab:1a:2b:3c:4d:fe");
    EXPECT_EQ(e.bootCount, 7);

    // An unknown selector leaves both images 0; a copy cut by the block end is not examined.
    BootVars odd = a;
    odd.selector = 2;
    e = {};
    ASSERT_TRUE(parseBootVars(bootVarsBlock({{odd, true}}), e));
    EXPECT_EQ(e.bootImage, 0);
    EXPECT_EQ(e.altBootImage, 0);
    std::vector<uint8_t> shortBlock = bootVarsBlock({{a, true}});
    // A whole copy needs 30 bytes. With 29 the last CRC byte is missing, and the parser must not
    // read past the end to get it.
    shortBlock.resize(29);
    EXPECT_FALSE(parseBootVars(shortBlock, e));
}

TEST(EepromBlocks, EnvironmentCopies)
{
    EepromData e{};
    // The third copy has foType 0 and the fourth 1, so accepting the third despite its CRC would
    // be seen in the value.
    ASSERT_TRUE(parseEnvironmentVars(environmentBlock({{0, false}, {1, false}, {0, false}, {1, true}}), e));
    EXPECT_EQ(e.foType, 1u);  // fourth copy, at 156
    // 11 and 17 belong to the second and the last of the eight words, which pins both ends of the
    // field order.
    EXPECT_EQ(e.pwr1SupplyType, 11u);
    EXPECT_EQ(e.serialPortSupported, 17u);
    EepromData none{};
    EXPECT_FALSE(parseEnvironmentVars(environmentBlock({{1, false}, {1, false}, {1, false}, {1, false}}), none));
    EXPECT_EQ(none.foType, 0u);
}

TEST(BootStateText, KeysAndFailures)
{
    // The keys are taken in the order ethaddr, serial, hwtype, fotype, reserved0, and the first
    // missing one decides the result. Fields before it keep their values and later ones stay
    // empty: without ethaddr even a serial that is present is not stored.
    struct Case {
        // A "state." prefix is accepted, an empty value counts as present, and the last line needs
        // no newline. In the final row 38 characters of keys and 480 fillers put reserved0 at
        // offset 518, beyond the 511 that count.
        std::string text;
        BootStateResult result;
        const char* mac;
        const char* serial;
        int hwType;
        unsigned foType;
        int hwVersion;
    } cases[] = {
        {"ethaddr=00:11:22:33:44:55\nserial=180000001\nhwtype=15\nfotype=1\nreserved0=4\n", BootStateResult::ok,
         "00:11:22:33:44:55", "180000001", 15, 1, 4},
        {"state.ethaddr=AA\nstate.serial=\nstate.hwtype=13\nstate.fotype=0\nstate.reserved0=0", BootStateResult::ok,
         "AA", "", 13, 0, 0},
        {"serial=1\nhwtype=13\nfotype=0\nreserved0=0\n", BootStateResult::noEthaddr, "", "", 0, 0, 0},
        {"ethaddr=x\nhwtype=13\nfotype=0\nreserved0=0\n", BootStateResult::noSerial, "x", "", 0, 0, 0},
        {"ethaddr=x\nserial=1\nfotype=0\nreserved0=0\n", BootStateResult::noHwtype, "x", "1", 0, 0, 0},
        {"ethaddr=x\nserial=1\nhwtype=13\nreserved0=0\n", BootStateResult::noFotype, "x", "1", 13, 0, 0},
        {"ethaddr=x\nserial=1\nhwtype=13\nfotype=1\n", BootStateResult::noReserved0, "x", "1", 13, 1, 0},
        // A NUL ends the text, and only the first 511 characters count.
        {std::string("ethaddr=x\nserial=1\n\0hwtype=13\nfotype=1\nreserved0=0\n", 50), BootStateResult::noHwtype,
         "x", "1", 0, 0, 0},
        {"ethaddr=x\nserial=1\nhwtype=13\nfotype=1\n" + std::string(480, '#') + "reserved0=3\n",
         BootStateResult::noReserved0, "x", "1", 13, 1, 0},
    };
    for (const auto& c : cases) {
        EepromData e{};
        // The view carries the full length, so the NUL inside one of the texts reaches the parser
        // instead of ending the input early.
        EXPECT_EQ(parseBootStateText(bytes(c.text), e), c.result) << c.text;
        EXPECT_STREQ(e.macAddress, c.mac);
        EXPECT_STREQ(e.serialNumber, c.serial);
        EXPECT_EQ(e.hwType, c.hwType);
        EXPECT_EQ(e.foType, c.foType);
        EXPECT_EQ(e.hwVersion, c.hwVersion);
    }
    // Values are cut at 50 characters.
    EepromData e{};
    // Longer than the fields accept. The excess is dropped without an error, and the keys that
    // follow are still found.
    std::string longValue(80, '7');
    EXPECT_EQ(parseBootStateText(bytes("ethaddr=" + longValue + "\nserial=" + longValue +
                                       "\nhwtype=13\nfotype=0\nreserved0=0\n"), e),
              BootStateResult::ok);
    EXPECT_EQ(std::string(e.macAddress), longValue.substr(0, 50));
    EXPECT_EQ(std::string(e.serialNumber), longValue.substr(0, 50));
    EXPECT_STREQ(bootStateError(BootStateResult::noFotype), "Error reading hwtype from EEPROM!");
    EXPECT_STREQ(bootStateError(BootStateResult::noSerial), "Error reading serial from EEPROM!");
}

TEST(HardwareTypes, PortLayoutsOfTheEdgeCases)
{
    DeviceInfoStruct t1 = recordFor(1);
    EXPECT_EQ(t1.maxPortIndex, 8);
    EXPECT_EQ(t1.numberOfExternalPorts, 8);
    // Entry 0 is the CPU port and entries 1 to 8 are the external ports. The 0 at index 8 is
    // therefore a real port number here, while the two after it are unused.
    EXPECT_EQ(ports(t1.portIndex), (std::vector<int>{8, 6, 7, 4, 5, 2, 3, 1, 0, 0, 0}));
    EXPECT_EQ(t1.cpuPort, 8);

    DeviceInfoStruct t15 = recordFor(15);
    EXPECT_EQ(t15.maxPortIndex, 10);
    EXPECT_EQ(t15.numberOfExternalPorts, 8);
    // The seventh and eighth external ports are 10 and 9, in that order. The highest number, not
    // the count of ports, gives maxPortIndex 10.
    EXPECT_EQ(ports(t15.portIndex), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 10, 9, 0, 0}));
    EXPECT_EQ(t15.cpuPort, 0);
    EXPECT_EQ(t15.numberOfRelays, 1);
    EXPECT_EQ(t15.multiChipDeviceAddress, 2);

    DeviceInfoStruct t12 = recordFor(12);
    EXPECT_EQ(t12.cpuPort, 5);
    // The CPU port is repeated as the first entry of the layout, here too.
    EXPECT_EQ(t12.portIndex[0], 5);
    EXPECT_EQ(t12.maxPortIndex, 6);
    EXPECT_EQ(t12.isProfinetCompliant, 0);
    EXPECT_EQ(t12.numberOfRelays, 0);
    EXPECT_STRNE(t12.orderNumber, "");
    EXPECT_STREQ(t1.orderNumber, "");
    EXPECT_STREQ(t1.softwareVersion, "1.0.0.190");
    EXPECT_EQ(t1.useDefaultAndMgmtVlan, 1);
    // The record holds its own copy of the whole module table, so the comparison covers all of its
    // bytes.
    EXPECT_EQ(std::memcmp(t1.sfpModules, sfpModuleList, sizeof sfpModuleList), 0);
    // Index 22 is the last row with a part number; the blank one after it ends the used part.
    EXPECT_EQ(t1.sfpModules[23].partNumber[0], '\0');
}

TEST(HardwareTypes, DapIdAndHardwareVersionRules)
{
    // For type 2 legacy class 2 gives dapId 1 even with foType 1, class 1 gives 5, and class 0
    // lets foType choose between 1 and 5. Type 13 turns from 7 to 8 with foType 1, while type 15
    // stays at 9.
    struct Case {
        int hwType;
        unsigned foType;
        // Types 13 and 15 show this number as their hardware version, and 0 becomes "1". For type
        // 12 the kuFerro flag decides between "3" and "1".
        int hwVersion, legacy;
        bool kuFerro;
        int dapId;
        const char* hardwareVersion;
    } cases[] = {
        {1, 1, 0, 2, false, 1, "2"},   {2, 1, 0, 2, false, 1, "2"},   {2, 1, 0, 0, false, 5, "2"},
        {2, 0, 0, 1, false, 5, "2"},   {2, 0, 0, 0, false, 1, "2"},   {3, 1, 0, 0, false, 6, "1"},
        {3, 0, 0, 0, false, 2, "1"},   {4, 0, 0, 0, false, -1, "2"},  {5, 0, 0, 0, false, 3, "2"},
        {6, 0, 0, 0, false, 4, "1"},   {7, 0, 0, 0, false, -1, "1"},  {8, 0, 0, 0, false, -1, "1"},
        {9, 0, 0, 0, false, -1, "1"},  {12, 0, 0, 0, true, 1, "3"},   {12, 0, 0, 0, false, 1, "1"},
        {13, 0, 0, 0, false, 7, "1"},  {13, 1, 5, 0, false, 8, "5"},  {15, 0, 0, 0, false, 9, "1"},
        {15, 1, 12, 0, false, 9, "12"},
    };
    for (const auto& c : cases) {
        DeviceInfoStruct r = recordFor(c.hwType, c.foType, c.hwVersion, c.legacy, c.kuFerro);
        EXPECT_EQ(r.dapId, c.dapId) << "type " << c.hwType;
        EXPECT_STREQ(r.hardwareVersion, c.hardwareVersion) << "type " << c.hwType;
        // A device name must be present and at most 24 characters long.
        EXPECT_LE(std::strlen(r.deviceName), 24u);
        EXPECT_STRNE(r.deviceName, "");
    }
}

TEST(HardwareTypes, UnknownTypesAreRefused)
{
    // Values in the gaps of the table, beyond both of its ends and a negative one. None may fall
    // through to a neighbouring type.
    for (int type : {0, 10, 11, 14, 16, 99, -1}) {
        DeviceInfoStruct r{};
        r.eepromData.hwType = type;
        std::string out = captureStdout([&] { EXPECT_EQ(applyHardwareType(r, false), -1); });
        EXPECT_EQ(out, "No device-Information for hardwareType " + std::to_string(type) + "!\n");
        EXPECT_STREQ(r.softwareVersion, "1.0.0.190");  // what came before the table stays
        EXPECT_EQ(r.cpuPort, 0);
    }
}

TEST(LegacyDevices, SerialListsAndRanges)
{
    // The placeholder lists: first list, second list, inclusive range ends, outside.
    struct Case {
        // Both ends of the class 1 range, 170100000 and 180254646, belong to it, and the next
        // serial after it does not. An empty or non-numeric text is class 0, not an error.
        const char* serial;
        int legacy;
    } cases[] = {{"150207639", 2}, {"150207650", 2}, {"150207660", 2}, {"150207661", 0},
                 {"170100000", 1}, {"180254646", 1}, {"180254647", 0}, {"", 0}, {"abc", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(legacyClassOf(c.serial), c.legacy) << c.serial;
}

TEST(EthAddr, ParsesAndRefuses)
{
    unsigned char b[6];
    EXPECT_EQ(string_to_ethaddr("00:1A:2b:ff:10:09", b), 0);
    EXPECT_EQ(std::vector<int>(b, b + 6), (std::vector<int>{0x00, 0x1a, 0x2b, 0xff, 0x10, 0x09}));

    // The pattern tells a buffer that was cleared from one that was not touched; the two kinds of
    // refusal differ in this.
    std::memset(b, 0x55, sizeof b);
    EXPECT_EQ(string_to_ethaddr("00:1a:2b:3c:4d:5", b), -1);  // 16 characters: zeroed
    EXPECT_EQ(std::vector<int>(b, b + 6), std::vector<int>(6, 0));

    std::memset(b, 0x55, sizeof b);
    EXPECT_EQ(string_to_ethaddr("00-1a-2b-3c-4d-5e", b), -1);  // hyphens: untouched
    EXPECT_EQ(std::vector<int>(b, b + 6), std::vector<int>(6, 0x55));
    // The buffer still holds 0x55 from the hyphen case, so the zeros below show that a null text
    // clears it.
    EXPECT_EQ(string_to_ethaddr(nullptr, b), -1);
    EXPECT_EQ(std::vector<int>(b, b + 6), std::vector<int>(6, 0));
}

TEST(IpCheck, EdgeCasesInHostOrder)
{
    struct Case {
        const char *ip, *gw, *mask;
        int result;
    } cases[] = {
        {"192.168.1.10", "192.168.1.1", "255.255.255.0", 0}, {"192.168.1.0", "192.168.1.1", "255.255.255.0", 1},
        {"192.168.1.255", "192.168.1.1", "255.255.255.0", 1}, {"192.168.1.10", "192.168.1.1", "255.0.255.0", 2},
        {"192.168.1.10", "192.168.1.255", "255.255.255.0", 3}, {"192.168.1.10", "192.168.2.1", "255.255.255.0", 4},
        {"0.0.0.0", "10.0.0.1", "255.0.0.0", 0},              {"10.0.0.1", "0.0.0.0", "255.0.0.0", 0},
        {"10.0.0.1", "10.0.0.2", "not-an-ip", 1},  // an invalid text is 255.255.255.255
    };
    for (const auto& c : cases) {
        // In the last row the unreadable mask becomes 255.255.255.255. Each address is then its
        // own network address, which gives 1.
        EXPECT_EQ(tvSwitchTestIpConfigurationString(c.ip, c.gw, c.mask), c.result) << c.ip << " " << c.gw;
        // inet_network returns host order, which the last argument 1 announces. The same values
        // through htonl go in with 0 and must give the same result.
        auto ip = static_cast<uint32_t>(inet_network(c.ip)), gw = static_cast<uint32_t>(inet_network(c.gw)),
             m = static_cast<uint32_t>(inet_network(c.mask));
        EXPECT_EQ(tvSwitchTestIpConfigurationUnsignedLong(ip, gw, m, 1), c.result);
        EXPECT_EQ(tvSwitchTestIpConfigurationUnsignedLong(htonl(ip), htonl(gw), htonl(m), 0), c.result);
    }
}

TEST(IpCheck, AgreesWithPythonIpaddress)
{
    // Addresses near subnet edges, contiguous and broken masks; the oracle applies the same
    // rules with Python's ipaddress networks.
    std::mt19937 rng(42);
    std::vector<std::array<uint32_t, 3>> cases;
    for (int i = 0; i < 400; ++i) {
        int prefix = static_cast<int>(rng() % 33);
        // Shifting a 32-bit value by 32 is undefined, so prefix 0 is handled apart. Prefix 24
        // gives ~0 << 8, that is 255.255.255.0.
        uint32_t mask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
        // About one mask in six gets a flipped bit. That usually breaks it, but not always:
        // clearing the lowest set bit of a /24 gives a valid /23, and the oracle judges by the
        // result.
        if (rng() % 6 == 0)
            mask ^= 1u << (rng() % 32);
        uint32_t net = static_cast<uint32_t>(rng()) & mask;
        // Random addresses alone would rarely hit an edge. This picks the network address, the
        // broadcast address, the first host, any address, or 0, which skips the checks.
        auto near = [&](uint32_t base) {
            switch (rng() % 5) {
            case 0: return base;
            case 1: return base | ~mask;
            case 2: return base + 1;
            case 3: return static_cast<uint32_t>(rng());
            default: return uint32_t(0);
            }
        };
        // One gateway in three starts from a network with bit 24 flipped. That is a different
        // subnet whenever the mask covers this bit, which makes result 4 frequent enough.
        cases.push_back({near(net), near(rng() % 3 ? net : (net ^ 0x01000000u)), mask});
    }
    std::ostringstream script;
    script << R"(import ipaddress
def check(a, g, m):
    A, G, M = (ipaddress.IPv4Address(x) for x in (a, g, m))
    def net(x):
        try:
            n = ipaddress.IPv4Network(f"{x}/{M}", strict=False)
        except ValueError:
            return None
        return n if n.netmask == M else None
    if a:
        n = net(A)
        if n is None: return 2
        if A in (n.network_address, n.broadcast_address): return 1
    if not g: return 0
    n = net(G)
    if n is None: return 2
    if G in (n.network_address, n.broadcast_address): return 3
    if not a: return 0
    return 0 if G in net(A) else 4
cases = [
)";
    // Written as plain integers in host order, which IPv4Address takes as they are.
    for (const auto& c : cases)
        script << "(" << c[0] << "," << c[1] << "," << c[2] << "),\n";
    script << "]\nfor c in cases: print(check(*c))\n";
    std::istringstream expected(python(script.str()));
    for (const auto& c : cases) {
        int want = -1;
        ASSERT_TRUE(expected >> want) << "python3 gave no answer";
        EXPECT_EQ(tvSwitchTestIpConfigurationUnsignedLong(c[0], c[1], c[2], 1), want)
            << c[0] << " " << c[1] << " " << c[2];
    }
}

TEST(HwStringScanner, FindsTheTextAcrossChunkBoundaries)
{
    const std::string needle = "hardwareversion";
    // The text has 15 characters. From 1009 it just ends with the first chunk, from 1010 its last
    // character falls into the second, and from 1023 only its first is in the first chunk. 2040
    // crosses the next boundary at 2048.
    for (size_t start : {0u, 500u, 1009u, 1010u, 1015u, 1023u, 1024u, 2040u}) {
        std::string device(3072, 'x');
        device.replace(start, needle.size(), needle);
        HwStringScanner s;
        bool found = false;
        for (size_t at = 0; at < device.size() && !found; at += 1024)
            found = s.feed(bytes(device.substr(at, 1024)));
        EXPECT_TRUE(found) << start;
        // The offset counts from the start of the device and not of the chunk, even if the text
        // began in an earlier chunk.
        EXPECT_EQ(s.offset(), static_cast<long long>(start));
    }
    HwStringScanner none;
    // One character short at the end of the input. The wrong character in the next chunk must not
    // complete it.
    EXPECT_FALSE(none.feed(bytes(std::string(1024, 'x') + "hardwareversio")));
    EXPECT_FALSE(none.feed(bytes("X")));
    // Tiny chunks still find it.
    HwStringScanner tiny;
    // The flag is overwritten with each character, so the final value belongs to the last one,
    // which is where the text becomes complete.
    bool found = false;
    for (char c : std::string("..hardwareversion"))
        found = tiny.feed(bytes(std::string(1, c)));
    EXPECT_TRUE(found);
    EXPECT_EQ(tiny.offset(), 2);
}

TEST(PidFile, Numbers)
{
    // 0 stands for "no pid". Leading blanks, a plus sign and trailing text are accepted; zero,
    // negative and overflowing numbers are not. After 50 blanks the 77 is no longer seen, because
    // only the start of the text is examined.
    struct Case {
        std::string text;
        int pid;
    } cases[] = {{"1234\n", 1234}, {"  42 trailing", 42}, {"", 0}, {"abc", 0}, {"0", 0}, {"-1", 0},
                 {"99999999999", 0}, {std::string(50, ' ') + "77", 0}, {"+8", 8}};
    for (const auto& c : cases)
        EXPECT_EQ(parsePid(bytes(c.text)), c.pid) << c.text;
}

TEST(SfpModuleList, TableShape)
{
    // The rows are addressed by index, so inserting or moving an entry in the table fails here.
    EXPECT_STREQ(sfpModuleList[0].partNumber, "SFP-SGMII-100LX");
    EXPECT_EQ(sfpModuleList[0].pnSubmoduleId, 0x0Au);
    EXPECT_EQ(std::strlen(sfpModuleList[2].partNumber), 9u);  // article numbers
    EXPECT_EQ(std::strlen(sfpModuleList[5].partNumber), 9u);
    EXPECT_EQ(std::strlen(sfpModuleList[6].partNumber), 9u);
    EXPECT_EQ(sfpModuleList[8].setDownshift, 1);
    EXPECT_STREQ(sfpModuleList[22].partNumber, "TS-SF-T25-02-1");
    EXPECT_EQ(sfpModuleList[22].sfpMode, SFP_MODE_2500BASEX);
}

TEST(ShowDeviceInfo, GoldenOutputOfType1)
{
    EepromData e{};
    BootVars v;
    ASSERT_TRUE(parseBootVars(bootVarsBlock({{v, true}}), e));
    ASSERT_TRUE(parseEnvironmentVars(environmentBlock({{0, true}}), e));
    std::snprintf(e.eepromFile, sizeof e.eepromFile, "/sys/bus/i2c/devices/0-0051/eeprom");
    DeviceInfoStruct r{};
    // The identity must be in the record first, because applyHardwareType chooses the table entry
    // by eepromData.hwType.
    r.eepromData = e;
    r.moduleType = MODULE_TQMA28L;
    r.cpuType = CPU_IMX287;
    std::snprintf(r.tempSensorFile, sizeof r.tempSensorFile, "/sys/bus/i2c/devices/0-0048/hwmon/hwmon0/temp1_input");
    ASSERT_EQ(applyHardwareType(r, false), 0);
    int result = 0;
    std::string out = captureStdout([&] { result = showDeviceInfoStruct(r); });
    std::string goldenPath = std::string(TV_DEVLIB_TEST_DATA) + "/showDeviceInfo_type1.txt";
    // With this variable set the file is rewritten from the current output, and the comparison
    // below then passes by itself. The new file has to be read through before it is kept.
    if (std::getenv("TV_UPDATE_GOLDEN"))
        std::ofstream(goldenPath) << out;
    std::ifstream golden(goldenPath);
    std::stringstream want;
    want << golden.rdbuf();
    EXPECT_EQ(out, want.str());
    // The result is the length of the last line printed, 25 characters, and not that of the whole
    // dump.
    EXPECT_EQ(result, static_cast<int>(std::strlen("useDefaultAndMgmtVlan: 1\n")));
}

TEST(ShowDeviceInfo, DspOptionLines)
{
    DeviceInfoStruct r = recordFor(1);
    // With both bits set the V2 line must follow the options line directly, so no V1 line can
    // stand between them. The first bit alone selects V1.
    r.hardwareOptions = DSP_TMS320C5505 | DSP_TMS320C5505_V2;
    EXPECT_NE(captureStdout([&] { showDeviceInfoStruct(r); })
                  .find("hardwareOptions: 00000003\n   DSP_TMS320C5505_V2: DSP at ttyAPP0 with CTS/RTS\n"),
              std::string::npos);
    r.hardwareOptions = DSP_TMS320C5505;
    EXPECT_NE(captureStdout([&] { showDeviceInfoStruct(r); }).find("   DSP_TMS320C5505_V1: DSP at ttyAPP1 w/o CTS/RTS\n"),
              std::string::npos);
}

TEST(ProfinetInfo, Dap1TableAndOthersEmpty)
{
    ProfinetInfoStruct p{};
    std::string out = captureStdout([&] { fillProfinetInfo(p, 1); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(p.dapNumber, 1);
    EXPECT_EQ(p.defaultDeviceId, 1);
    EXPECT_EQ(p.swRevisionCounter, 190);
    EXPECT_EQ(p.swRevisionFunctionalEnhancement, 1);
    EXPECT_STRNE(p.orderId, "");
    EXPECT_STREQ(p.orderId, p.defaultOrderId);
    EXPECT_STREQ(p.defaultSystemName, p.defaultDeviceType);
    int rows = 0;
    // A dataDirection of 0 ends the used rows. The limit keeps the loop inside the array if all
    // rows are in use.
    while (rows < kBusappModConfigRows && p.busappModConfig[rows].dataDirection != 0)
        ++rows;
    EXPECT_EQ(rows, 10);
    EXPECT_EQ(p.busappModConfig[0].submoduleIdent, 0x20150000u);
    EXPECT_EQ(p.busappModConfig[1].subslot, 0x8000);
    // Rows 1 to 9 go with subslots 0x8000 to 0x8008; together with row 0 that makes the ten
    // counted above.
    EXPECT_EQ(p.busappModConfig[9].subslot, 0x8008);
    EXPECT_EQ(p.busappModConfig[9].submoduleIdent, 8u);

    // 5 is a dapId that type 2 and legacy devices can have, -1 stands for none. Both are stored in
    // the record while the rest stays empty.
    for (int dap : {5, -1}) {
        ProfinetInfoStruct q{};
        out = captureStdout([&] { fillProfinetInfo(q, dap); });
        EXPECT_EQ(out, "No Profinet-Information for dapId " + std::to_string(dap) + "! No Profinet-device?\n");
        EXPECT_EQ(q.dapId, dap);
        EXPECT_EQ(q.dapNumber, 0);
        EXPECT_STREQ(q.orderId, "");
        EXPECT_EQ(q.busappModConfig[0].dataDirection, 0);
    }
    // Index 7 is the last used row of this table and index 8 its end mark, so it has eight rows.
    EXPECT_EQ(dap3BusappModConfig[7].subslot, 0x8006);
    EXPECT_EQ(dap3BusappModConfig[8].dataDirection, 0);
    EXPECT_EQ(dap6BusappModConfig[0].moduleIdent, 6u);
}

TEST(ProfinetInfo, ShowWithAndWithoutRows)
{
    ProfinetInfoStruct p{};
    // Captured only to keep the test output quiet; the text is not checked.
    captureStdout([&] { fillProfinetInfo(p, 1); });
    std::string out = captureStdout([&] { showProfinetInfoStruct(p); });
    // Rows are separated by a comma and a newline. The last has no comma, which the next check
    // covers together with the closing brace.
    EXPECT_NE(out.find("busappModConfig[]={\n{ 0x00, 0x0000, 0x0001, 0x00000001, 0x20150000,      0,      0, INPUT_DATA  },\n"
                       "{ 0x00, 0x0000, 0x8000, 0x00000001, 0x00002000,      0,      0, INPUT_DATA  },\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("0x00000008,      0,      0, INPUT_DATA  }\n}\n---------------------------------------------\n"),
              std::string::npos);
    EXPECT_EQ(out.find("swRevision"), std::string::npos);

    ProfinetInfoStruct empty{};
    captureStdout([&] { fillProfinetInfo(empty, -1); });
    out = captureStdout([&] { showProfinetInfoStruct(empty); });
    // An empty table leaves a blank line between the braces, because the newline after the rows is
    // printed in any case.
    EXPECT_NE(out.find("dapId=-1\nprofinetInfo.orderId=\"\"\nbusappModConfig[]={\n\n}\n-----"), std::string::npos) << out;
    EXPECT_EQ(out.find("{ 0x"), std::string::npos);
}
