// Frame-filter register sequences, read back from the chip's call log: the MII callbacks
// run over the simulated MII seam on a chip segment of this test's own name.
#include "tvChip/ChipModel.h"
#include "tvChip/SimMii.h"
#include "tvSwitch/frameFilters.h"
#include "tvSwitch/switchDriver.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace tvchip;

namespace {

using Access = std::pair<int, int>;   // register, value written; value -1 for a read

// Runs the filter functions against a simulated chip without starting a driver: the device holds
// just the two MII callbacks. What a test compares is the exact order of register accesses taken
// from the call log.
class Filters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time on separate segments. The
        // variable has to be set before chipCreate, so that the chip is made under this name.
        name_ = "/tvFilterTest." + std::to_string(getpid());
        setenv("TV_CHIP_SHM", name_.c_str(), 1);
        ASSERT_NE(chipCreate(identityForHardwareType(13)), nullptr);
        tvswitch::setMiiAccess(&simMiiAccess());
        dev_.readMii = gtBspReadMii;
        dev_.writeMii = gtBspWriteMii;
    }
    void TearDown() override
    {
        tvswitch::setMiiAccess(nullptr);
        // A shared memory name outlives the process, so it has to be removed here.
        shm_unlink(name_.c_str());
    }
    // Register accesses of the filter device since the mark.
    static std::vector<Access> accesses(uint64_t mark)
    {
        std::vector<Access> out;
        for (const CallRecord& r : callsSince(mark)) {
            int smi = 0, reg = 0;
            unsigned value = 0;
            // The interface name is skipped by %*s and not counted, so 3 means that address,
            // register and value were all found. Records of another form, or for another address
            // than 30, are left out.
            if (std::sscanf(r.args, "if=%*s smi=%d reg=%d value=0x%x", &smi, &reg, &value) != 3 || smi != 30)
                continue;
            // A read is noted as -1 whatever it returned. Written values are never negative, so
            // the two cannot be mixed up.
            out.push_back({reg, std::string(r.call) == "miiRead" ? -1 : static_cast<int>(value)});
        }
        return out;
    }
    // The writes expected for one piece of a name: the offset, ten data registers padded with
    // zeros, then the selector and a 1 in register 22. For "port-001" registers 1 to 8 hold the
    // characters, 9 and 10 hold 0.
    static std::vector<Access> chunk(int offset, int selector, const std::string& bytes)
    {
        std::vector<Access> out = {{11, offset}};
        // The cast to uint8_t keeps a byte above 127 from turning into a negative register value.
        for (int i = 0; i < 10; ++i)
            out.push_back({1 + i, i < static_cast<int>(bytes.size()) ? static_cast<uint8_t>(bytes[static_cast<size_t>(i)]) : 0});
        out.push_back({21, selector});
        out.push_back({22, 1});
        return out;
    }
    // Clearing writes a single zero byte at offset 0, not a full piece of ten.
    static std::vector<Access> clearing(int selector) { return {{11, 0}, {1, 0}, {21, selector}, {22, 1}}; }
    static std::vector<Access> join(std::vector<std::vector<Access>> parts)
    {
        std::vector<Access> out;
        for (auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    std::string name_;
    QdDev dev_{};
};

// Names go out in pieces of ten bytes, last piece first, after a clearing write. 25 bytes give
// offsets 20, 10, 0, with five zeros filling the piece at 20. A length that is a multiple of ten
// gets an extra piece of zeros, so 30 bytes start at offset 30. Names that are too long are
// refused before any register is touched.
TEST_F(Filters, StationAndAliasNameChunkSequences)
{
    const std::string n25 = "abcdefghijklmnopqrstuvwxy";
    const std::string n30 = "abcdefghijklmnopqrstuvwxyz0123";
    const std::string n240(240, 'n');
    struct Case {
        const char* what;
        std::function<int(QdDev*)> call;
        int result;
        std::vector<Access> expected;
    } cases[] = {
        {"25 bytes", [&](QdDev* d) { return enablePnStationNameFilter(d, n25.data(), 25); }, 0,
         join({clearing(6), chunk(20, 6, n25.substr(20)), chunk(10, 6, n25.substr(10, 10)), chunk(0, 6, n25.substr(0, 10))})},
        {"30 bytes", [&](QdDev* d) { return enablePnStationNameFilter(d, n30.data(), 30); }, 0,
         join({clearing(6), chunk(30, 6, ""), chunk(20, 6, n30.substr(20)), chunk(10, 6, n30.substr(10, 10)),
               chunk(0, 6, n30.substr(0, 10))})},
        {"empty", [&](QdDev* d) { return enablePnStationNameFilter(d, "", 0); }, 0, join({clearing(6), chunk(0, 6, "")})},
        {"240 bytes end with a zero chunk", [&](QdDev* d) { return enablePnStationNameFilter(d, n240.data(), 240); }, 0,
         [&] {
             std::vector<std::vector<Access>> parts = {clearing(6), chunk(240, 6, "")};
             // All pieces of this name are alike, so the first ten characters serve for each of
             // the 24 offsets from 230 down to 0.
             for (int n = 230; n >= 0; n -= 10)
                 parts.push_back(chunk(n, 6, n240.substr(0, 10)));
             return join(parts);
         }()},
        {"241 refused", [&](QdDev* d) { return enablePnStationNameFilter(d, std::string(241, 'x').data(), 241); }, -1, {}},
        {"alias 256 refused", [&](QdDev* d) { return enablePnAliasNameFilter(d, std::string(256, 'x').data(), 256, 1); }, -1, {}},
        {"alias entry 2", [&](QdDev* d) { return enablePnAliasNameFilter(d, "port-001", 8, 0); }, 0,
         join({clearing(7), chunk(0, 7, "port-001"), {{12, 2}, {21, 7}, {22, 1}, {12, 0}, {21, 7}, {22, 1}}})},
        {"disable station name", [&](QdDev* d) { return disablePnStationNameFilter(d); }, 0, clearing(6)},
        {"disable all alias names", [&](QdDev* d) { return disableAllPnAliasNameFilters(d); }, 0,
         {{12, 3}, {21, 7}, {22, 1}, {12, 0}, {21, 7}, {22, 1}}},
    };
    for (const Case& c : cases) {
        // A new mark for each case keeps the accesses of earlier cases out of the comparison, as
        // all cases run on the same chip.
        uint64_t mark = callMark();
        EXPECT_EQ(c.call(&dev_), c.result) << c.what;
        EXPECT_EQ(accesses(mark), c.expected) << c.what;
    }
}

// An enable reads register 0 first, loads the data registers, and writes register 0 last, so the
// filter bit is set only once its data is in place. The first enable returns 1 and the later ones
// 0; both mean success.
TEST_F(Filters, EnableResultsFollowTheMasterBit)
{
    const uint8_t ip[4] = {192, 168, 1, 10};
    const uint8_t oui[3] = {0x00, 0x0e, 0xcf};
    uint64_t mark = callMark();
    EXPECT_EQ(enableArpIpFilter(&dev_, ip), 1);
    EXPECT_EQ(accesses(mark), (std::vector<Access>{{0, -1}, {1, 192}, {2, 168}, {3, 1}, {4, 10}, {21, 4}, {22, 1}, {0, 0x10}}));
    mark = callMark();
    EXPECT_EQ(enableOuiFilter(&dev_, oui), 0);
    // The bit of the ARP filter must survive: 0x10 | 0x01 = 0x11.
    EXPECT_EQ(accesses(mark), (std::vector<Access>{{0, -1}, {1, 0}, {2, 0x0e}, {3, 0xcf}, {21, 1}, {22, 1}, {0, 0x11}}));
    EXPECT_EQ(enableLldpFilter(&dev_), 0);
    mark = callMark();
    EXPECT_EQ(disableArpIpFilter(&dev_), 0);
    // LLDP added 0x100, so register 0 held 0x111, and taking out 0x10 leaves 0x101. A disable
    // touches no data register.
    EXPECT_EQ(accesses(mark), (std::vector<Access>{{0, -1}, {0, 0x101}}));
    uint32_t mode = 0;
    // Written straight to the chip, so the value that comes back can only have been fetched from
    // register 24.
    regWrite(30, 24, 0x5);
    EXPECT_EQ(readProfinetSourceMacUsingVlan(&dev_, &mode), 0);
    EXPECT_EQ(mode, 5u);
}

// Each function changes register 0 by reading it first. If that read fails, the other filters'
// bits are unknown, and a write would overwrite them, so the call must return -1 and write
// nothing.
TEST_F(Filters, FailingRegisterZeroReadFailsWithoutWriting)
{
    const uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t ip[4] = {10, 0, 0, 1};
    std::function<int()> calls[] = {
        [&] { return enableOuiFilter(&dev_, mac); },     [&] { return disableOuiFilter(&dev_); },
        [&] { return enablePnSourceMacFilter(&dev_, mac); }, [&] { return enablePnFrameIdFilter(&dev_, 0x8000); },
        [&] { return enablePnFrameIdRangeFilter(&dev_); }, [&] { return enableArpIpFilter(&dev_, ip); },
        [&] { return enableUnknownBroadcastFilter(&dev_); }, [&] { return enableIpIdFilter(&dev_); },
        [&] { return enableMrpIdFilter(&dev_, MrpDomainUuid{}); }, [&] { return enableLldpFilter(&dev_); },
        [&] { return disableLldpFilter(&dev_); },        [&] { return disableMrpIdFilter(&dev_); },
    };
    // One fault has to serve all twelve calls, so it is removed only after the loop. The fixture's
    // TearDown does not clear faults.
    injectRegisterFault(30, 0, -1);
    for (auto& call : calls) {
        uint64_t mark = callMark();
        EXPECT_EQ(call(), -1);
        // Reads are noted as -1, so any other value here is a write that should not have happened.
        for (const Access& a : accesses(mark))
            EXPECT_EQ(a.second, -1) << "wrote register " << a.first;
    }
    clearFaults();
}

TEST_F(Filters, MrpUuidWordsAreTheCanonicalBytesHighByteFirst)
{
    // Python: uuid.UUID('6ba7b810-9dad-11d1-80b4-00c04fd430c8').bytes.hex() == '6ba7b8109dad11d180b400c04fd430c8'
    const MrpDomainUuid u{0x6ba7b810, 0x9dad, 0x11d1, {0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};
    // The 32-bit field is split with its high half first, 0x6ba7 then 0xb810. The eight single
    // bytes are joined in pairs, so 0x80 and 0xb4 become 0x80b4.
    uint64_t mark = callMark();
    EXPECT_EQ(enableMrpIdFilter(&dev_, u), 1);
    EXPECT_EQ(accesses(mark), (std::vector<Access>{{0, -1}, {1, 0x6ba7}, {2, 0xb810}, {3, 0x9dad}, {4, 0x11d1}, {5, 0x80b4},
                                                   {6, 0x00c0}, {7, 0x4fd4}, {8, 0x30c8}, {21, 5}, {22, 1}, {0, 0x80}}));
}

// Python's uuid module gives each UUID's fields and its canonical bytes: the data words are
// those bytes two at a time, high byte first.
TEST_F(Filters, MrpUuidWordsMatchPythonUuidBytes)
{
    const std::string script = testing::TempDir() + "uuid_oracle.py";
    std::FILE* f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Each output line has the three number fields, the last eight bytes one by one, and all 16
    // bytes as hex. The fixed values cover all bits clear, all bits set, and sixteen different
    // bytes, which would reveal any swap.
    std::fputs("import uuid\n"
               "fixed = [uuid.UUID(int=0), uuid.UUID(int=(1 << 128) - 1),\n"
               "         uuid.UUID('00010203-0405-0607-0809-0a0b0c0d0e0f')]\n"
               "for u in fixed + [uuid.uuid4() for _ in range(8)]:\n"
               "    print(u.time_low, u.time_mid, u.time_hi_version, *u.bytes[8:], u.bytes.hex())\n",
               f);
    std::fclose(f);
    std::FILE* p = ::popen(("/usr/bin/python3 " + script).c_str(), "r");
    ASSERT_NE(p, nullptr);
    int cases = 0;
    unsigned long timeLow = 0;
    unsigned timeMid = 0, timeHigh = 0, rest[8] = {};
    // Room for 32 hex digits and the closing zero, matching the %32s below.
    char hex[33] = {};
    // A line counts only if all twelve items were read; the end of the output or a malformed line
    // ends the loop.
    while (std::fscanf(p, "%lu %u %u %u %u %u %u %u %u %u %u %32s", &timeLow, &timeMid, &timeHigh, &rest[0], &rest[1],
                       &rest[2], &rest[3], &rest[4], &rest[5], &rest[6], &rest[7], hex) == 12) {
        MrpDomainUuid u{static_cast<uint32_t>(timeLow), static_cast<uint16_t>(timeMid), static_cast<uint16_t>(timeHigh), {}};
        for (int i = 0; i < 8; ++i)
            u.rest[i] = static_cast<uint8_t>(rest[i]);
        std::vector<Access> expected = {{0, -1}};
        // Four hex digits make one register. For 00010203-0405-..., i = 2 takes digits 8 to 11,
        // "0405", so register 3 must get 0x0405.
        for (int i = 0; i < 8; ++i)
            expected.push_back({1 + i, static_cast<int>(std::stoul(std::string(hex + 4 * i, 4), nullptr, 16))});
        expected.insert(expected.end(), {{21, 5}, {22, 1}, {0, 0x80}});
        // Without this reset the filter bit of the round before would still be set, and the enable
        // would no longer return 1.
        regWrite(30, 0, 0);
        uint64_t mark = callMark();
        EXPECT_EQ(enableMrpIdFilter(&dev_, u), 1) << hex;
        EXPECT_EQ(accesses(mark), expected) << hex;
        ++cases;
    }
    ::pclose(p);
    // popen succeeds even if the interpreter is missing, since it only starts a shell. The loop
    // would then run zero times and check nothing, so the count is compared: 3 fixed values and 8
    // random ones.
    EXPECT_EQ(cases, 11) << "python3 gave no answer";
}

} // namespace
