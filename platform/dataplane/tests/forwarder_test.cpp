// Forwarding and RMU register effects on a chip segment of the test's own: learning, ageing,
// port states, management entries, VLANs, flooding, the ATU flush and the interrupt causes.
#include "tvDataplane/Forwarder.h"
#include "tvDataplane/RmuServer.h"
#include "tvChip/Rmu.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace tvdp;
using tvchip::ChipState;

namespace {

constexpr int kCpu = 0;
constexpr uint32_t kAllPorts = 0x7FF;

// Builds a 60-byte frame, the Ethernet minimum without the checksum: destination at 0, source at
// 6, type at 12 with the high byte first, and a payload of zeros.
std::vector<uint8_t> frame(const std::vector<uint8_t>& dst, const std::vector<uint8_t>& src, uint16_t type = 0x0800)
{
    std::vector<uint8_t> f(60, 0);
    std::copy(dst.begin(), dst.end(), f.begin());
    std::copy(src.begin(), src.end(), f.begin() + 6);
    f[12] = static_cast<uint8_t>(type >> 8);
    f[13] = static_cast<uint8_t>(type);
    return f;
}

const std::vector<uint8_t> kBroadcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const std::vector<uint8_t> kLldp{0x01, 0x80, 0xc2, 0x00, 0x00, 0x0e};
const std::vector<uint8_t> kHostA{0x02, 0, 0, 0, 0, 0xA};
const std::vector<uint8_t> kHostB{0x02, 0, 0, 0, 0, 0xB};

// Sorted, so that the comparisons do not depend on the order in which the forwarder lists its
// egress ports.
std::vector<int> ports(const std::vector<Forwarder::Egress>& out)
{
    std::vector<int> p;
    for (const auto& e : out)
        p.push_back(e.port);
    std::sort(p.begin(), p.end());
    return p;
}

// Each test gets a fresh chip segment, named after the process id so that parallel test processes
// do not collide. The variable must be set before chipCreate, because the fdb functions take no
// chip argument and have to reach the same segment as chip_. Links are raised by hand for all
// ports.
class Forwarding : public ::testing::Test {
protected:
    void SetUp() override
    {
        name_ = "/tvDataplaneTest." + std::to_string(getpid());
        setenv("TV_CHIP_SHM", name_.c_str(), 1);
        chip_ = tvchip::chipCreate(tvchip::identityForHardwareType(13));
        ASSERT_NE(chip_, nullptr);
        fwd_ = std::make_unique<Forwarder>(chip_, kCpu, kAllPorts);
        for (int p = 0; p < tvchip::kChipPorts; ++p)
            fwd_->setLink(p, true);
    }
    void TearDown() override { shm_unlink(name_.c_str()); }
    // The port state sits in the low two bits of port register 4; the other bits are kept because
    // they hold further settings, such as the flooding bit tested below.
    void setState(int port, uint32_t state) { reg(port, 4) = static_cast<uint16_t>((reg(port, 4) & ~3) | state); }
    // Gives direct access to the segment, so writes through it bypass ChipRegisters and trigger
    // none of its side effects.
    uint16_t& reg(int smi, int r) { return chip_->regs[smi][r]; }
    std::vector<int> others(int except)
    {
        std::vector<int> v;
        for (int p = 0; p < tvchip::kChipPorts; ++p)
            if (p != except)
                v.push_back(p);
        return v;
    }

    std::string name_;
    ChipState* chip_ = nullptr;
    std::unique_ptr<Forwarder> fwd_;
};

TEST_F(Forwarding, LearnsPerDatabaseAndAges)
{
    // The broadcast teaches the forwarder that host A is on port 3, so the next frame to A leaves
    // there alone instead of being flooded. The last argument is the time in milliseconds.
    EXPECT_EQ(ports(fwd_->ingress(3, frame(kBroadcast, kHostA), 0)), others(3));
    EXPECT_EQ(ports(fwd_->ingress(5, frame(kHostA, kHostB), 10)), std::vector<int>{3});
    EXPECT_EQ(ports(fwd_->ingress(3, frame(kHostB, kHostA), 20)), std::vector<int>{5});
    // Moving host: the entry follows.
    EXPECT_EQ(ports(fwd_->ingress(7, frame(kBroadcast, kHostA), 30)).size(), 10u);
    EXPECT_EQ(ports(fwd_->ingress(5, frame(kHostA, kHostB), 40)), std::vector<int>{7});
    EXPECT_EQ(tvchip::fdbDynamicCount(), 2u);

    // Another database does not know the address.
    MsdAtuEntry e{};
    EXPECT_FALSE(tvchip::fdbFind(kHostA.data(), 1, &e));

    fwd_->age(1000);
    EXPECT_EQ(tvchip::fdbDynamicCount(), 2u);
    // Host A was last seen as a source at 30 and B at 40, so this is 300 s after the later of the
    // two and both entries go.
    fwd_->age(40 + 300000);
    EXPECT_EQ(tvchip::fdbDynamicCount(), 0u);

    // The ageing time of global register 10, in 15 s steps.
    reg(27, 10) = 2 << 4;
    fwd_->ingress(3, frame(kBroadcast, kHostA), 400000);
    fwd_->age(400000 + 29000);
    EXPECT_EQ(tvchip::fdbDynamicCount(), 1u);
    fwd_->age(400000 + 30000);
    EXPECT_EQ(tvchip::fdbDynamicCount(), 0u);
    reg(27, 10) = 0;

    // A static entry never ages and is not moved by learning.
    MsdAtuEntry s{};
    std::memcpy(s.macAddr, kHostA.data(), 6);
    s.portVec = 1u << 9;
    s.entryState = 7;
    ASSERT_EQ(tvchip::fdbAdd(s), 0);
    fwd_->ingress(4, frame(kBroadcast, kHostA), 50);
    fwd_->age(10000000);
    ASSERT_TRUE(tvchip::fdbFind(kHostA.data(), 0, &e));
    EXPECT_EQ(e.portVec, 1u << 9);
}

TEST_F(Forwarding, PortStatesAndManagementEntries)
{
    MsdAtuEntry m{};
    std::memcpy(m.macAddr, kLldp.data(), 6);
    m.portVec = 1u << kCpu;
    m.entryState = 15;
    ASSERT_EQ(tvchip::fdbAdd(m), 0);

    // A blocking port drops ordinary frames without learning from them, yet the state 15 entry
    // still carries LLDP to the CPU. Spanning tree style protocols depend on this path.
    setState(4, kBlocking);
    EXPECT_TRUE(fwd_->ingress(4, frame(kBroadcast, kHostA), 0).empty());
    EXPECT_EQ(ports(fwd_->ingress(4, frame(kLldp, kHostA, 0x88CC), 0)), std::vector<int>{kCpu});
    EXPECT_FALSE(tvchip::fdbFind(kHostA.data(), 0, &m)) << "blocking does not learn";
    // Flooded data does not leave a blocking port; a directed send does.
    auto flood = ports(fwd_->ingress(2, frame(kBroadcast, kHostB), 0));
    EXPECT_EQ(std::count(flood.begin(), flood.end(), 4), 0);
    EXPECT_EQ(ports(fwd_->directed(1u << 4, frame(kLldp, kHostB, 0x88CC))), std::vector<int>{4});

    // Learning differs from blocking in one point: the frame is still dropped, but its source
    // address enters the table.
    setState(4, kLearning);
    EXPECT_TRUE(fwd_->ingress(4, frame(kBroadcast, kHostA), 0).empty());
    EXPECT_TRUE(tvchip::fdbFind(kHostA.data(), 0, &m)) << "learning learns";

    // A disabled port refuses even management frames on the way in. A directed send still leaves,
    // since it names the port itself and does not pass the state check.
    setState(4, kDisabled);
    EXPECT_TRUE(fwd_->ingress(4, frame(kLldp, kHostA, 0x88CC), 0).empty());
    EXPECT_EQ(ports(fwd_->directed(1u << 4, frame(kLldp, kHostB, 0x88CC))), std::vector<int>{4});
}

TEST_F(Forwarding, DirectedSendsCountBitsNamingNoPortAndDownLinks)
{
    Forwarder small(chip_, kCpu, 0x00F);   // ports 0..3 only
    small.setLink(1, true);
    small.setLink(2, false);
    // The vector is 0x807, bits 0, 1, 2 and 11. Port 1 is up and sends, port 2 counts as linkDown,
    // and bits 0 and 11 count as noSuchPort.
    EXPECT_EQ(ports(small.directed(0x806 | 1u << kCpu, frame(kLldp, kHostA, 0x88CC))), std::vector<int>{1});
    EXPECT_EQ(small.drops()[static_cast<size_t>(Drop::noSuchPort)], 2u);   // port 11 and the CPU
    EXPECT_EQ(small.drops()[static_cast<size_t>(Drop::linkDown)], 1u);
}

TEST_F(Forwarding, VlanMembersAndTags)
{
    for (int p : {1, 2, 3})
        reg(p, 8) = 0x30;   // secure 802.1Q
    // Register 7 gives port 1 its default VID, so the untagged frame sent into it below belongs to
    // VLAN 10.
    reg(1, 7) = 10;
    MsdVtuEntry v{};
    v.vid = 10;
    v.fid = 4;
    // All ports start as non-members (3). Port 1 then sends the VLAN untagged (1) and port 2 sends
    // it tagged (2), which the two directions below confirm.
    std::fill(std::begin(v.memberTagP), std::end(v.memberTagP), 3u);
    v.memberTagP[1] = 1;
    v.memberTagP[2] = 2;
    chip_->vtu[0] = v;
    chip_->vtuCount = 1;

    auto out = fwd_->ingress(1, frame(kBroadcast, kHostA), 0);
    ASSERT_EQ(ports(out), std::vector<int>{2});
    VlanTag t = readTag(out[0].frame);
    EXPECT_TRUE(t.present);
    EXPECT_EQ(t.vid(), 10);
    MsdAtuEntry e{};
    EXPECT_TRUE(tvchip::fdbFind(kHostA.data(), 4, &e)) << "learned in the VLAN's database";

    // In 0xA00A the low 12 bits are VID 10 and the top three are priority 5. Host A was learned on
    // port 1 in database 4, so the frame goes there alone, and removing the tag brings 64 bytes
    // back to 60.
    auto back = fwd_->ingress(2, withTag(frame(kHostA, kHostB), 0x8100, 0xA00A), 0);
    ASSERT_EQ(ports(back), std::vector<int>{1});
    EXPECT_FALSE(readTag(back[0].frame).present);
    EXPECT_EQ(back[0].frame.size(), 60u);

    EXPECT_TRUE(fwd_->ingress(2, withTag(frame(kBroadcast, kHostB), 0x8100, 20), 0).empty()) << "no such VLAN";
    EXPECT_TRUE(fwd_->ingress(3, frame(kBroadcast, kHostB), 0).empty()) << "not a member";
    EXPECT_EQ(fwd_->drops()[static_cast<size_t>(Drop::vlan)], 2u);
}

TEST_F(Forwarding, FloodingOffKeepsUnknownUnicastOut)
{
    // Clearing bit 2 of port register 4 stops unknown unicast from leaving port 6. Of 11 ports,
    // the ingress port and port 6 drop out, leaving 9; a broadcast still reaches 10.
    reg(6, 4) = static_cast<uint16_t>(reg(6, 4) & ~(1u << 2));
    auto unicast = ports(fwd_->ingress(1, frame(kHostB, kHostA), 0));
    EXPECT_EQ(std::count(unicast.begin(), unicast.end(), 6), 0);
    EXPECT_EQ(unicast.size(), 9u);
    EXPECT_EQ(ports(fwd_->ingress(1, frame(kBroadcast, kHostA), 0)).size(), 10u);
}

TEST_F(Forwarding, DownPortNeitherSendsNorReceives)
{
    fwd_->setLink(5, false);
    EXPECT_TRUE(fwd_->ingress(5, frame(kBroadcast, kHostA), 0).empty());
    auto flood = ports(fwd_->ingress(1, frame(kBroadcast, kHostB), 0));
    EXPECT_EQ(std::count(flood.begin(), flood.end(), 5), 0);
}

TEST_F(Forwarding, RegistersFlushPhyAccessAndInterrupts)
{
    int irq = 1, edges = 0;
    // The interrupt line is active low. Only a change from 1 to 0 counts as an edge, so repeated
    // calls with level 0 do not add to the count.
    ChipRegisters regs(chip_, [&](int level) {
        if (irq == 1 && level == 0)
            ++edges;
        irq = level;
    });
    regs.powerOn();
    fwd_->ingress(3, frame(kBroadcast, kHostA), 0);
    MsdAtuEntry s{};
    std::memcpy(s.macAddr, kHostB.data(), 6);
    s.portVec = 2;
    s.entryState = 7;
    tvchip::fdbAdd(s);
    // This write flushes the dynamic entries, here host A, and leaves the static entry for host B.
    // Bit 15 then reads as 0, which tells a polling driver that the operation is done.
    ASSERT_TRUE(regs.write(27, 11, 0xA000));
    EXPECT_EQ(tvchip::fdbDynamicCount(), 0u);
    EXPECT_EQ(chip_->fdbCount, 1u);
    uint16_t v = 0;
    ASSERT_TRUE(regs.read(27, 11, &v));
    EXPECT_EQ(v & 0x8000, 0);

    // Two changes before any read share one edge, and the line stays low. Reading device 28
    // register 0 returns a bit for each changed port, whether it went up or down, and releases the
    // line.
    regs.linkChanged(3, true);
    regs.linkChanged(5, false);
    EXPECT_EQ(edges, 1);
    EXPECT_EQ(irq, 0);
    ASSERT_TRUE(regs.read(27, 0, &v));
    EXPECT_TRUE(v & 0x80);
    ASSERT_TRUE(regs.read(28, 0, &v));
    EXPECT_EQ(v, (1u << 3) | (1u << 5));
    EXPECT_EQ(irq, 1);
    ASSERT_TRUE(regs.read(27, 0, &v));
    EXPECT_FALSE(v & 0x80);

    // Paged clause-22 read of register 17 through the SMI PHY command and data registers.
    ASSERT_TRUE(regs.write(28, 25, 0));
    ASSERT_TRUE(regs.write(28, 24, 0x9400 | 3 << 5 | 22));
    ASSERT_TRUE(regs.write(28, 24, 0x9800 | 3 << 5 | 17));
    ASSERT_TRUE(regs.read(28, 25, &v));
    EXPECT_EQ(v, 0xA460);
    ASSERT_TRUE(regs.write(28, 24, 0x9800 | 5 << 5 | 17));
    ASSERT_TRUE(regs.read(28, 25, &v));
    EXPECT_EQ(v & 0x0400, 0);
    ASSERT_TRUE(regs.read(3, 0, &v));
    EXPECT_TRUE(v & 0x0800);

    // Clause-45 read of the SERDES status.
    ASSERT_TRUE(regs.write(28, 25, 0xA003));
    ASSERT_TRUE(regs.write(28, 24, 0x8000 | 3 << 5 | 4));
    ASSERT_TRUE(regs.write(28, 24, 0x8C00 | 3 << 5 | 4));
    ASSERT_TRUE(regs.read(28, 25, &v));
    EXPECT_EQ(v & 0x0420, 0x0420);
}

TEST_F(Forwarding, RmuAnswersRegisterListsAndRefusesCutRequests)
{
    using namespace tvchip::rmu;
    ChipRegisters regs(chip_, nullptr);
    RmuServer server(regs);
    std::vector<uint8_t> req(kRequestItems + 2 * kRegisterItemLength + 4, 0xFF);
    std::copy(kChipRmuMac, kChipRmuMac + 6, req.begin());
    std::copy(kHostA.begin(), kHostA.end(), req.begin() + 6);
    put16(req.data() + 12, 0xED5A);
    req[16] = 0x00;
    req[19] = 42;
    put16(req.data() + kCommandOffset, kMultiRegister);
    put16(req.data() + kCountOffset, 2);
    uint8_t* item = req.data() + kRequestItems;
    // The first item writes 0x1234 to register 12 of device 27 and the second reads it back, so
    // the answer also proves that items run in order.
    put16(item, 0x0100), item[2] = 27, item[3] = 12, put16(item + 4, 0x1234);
    item += kRegisterItemLength;
    put16(item, 0x0200), item[2] = 27, item[3] = 12, put16(item + 4, 0);
    Drop why{};
    auto answer = server.answer(req, &why);
    ASSERT_TRUE(answer);
    ASSERT_GE(answer->size(), 60u);
    EXPECT_TRUE(std::equal(kHostA.begin(), kHostA.end(), answer->begin()));
    EXPECT_TRUE(std::equal(kChipSourceMac, kChipSourceMac + 6, answer->begin() + 6));
    EXPECT_EQ((*answer)[19], 42);
    EXPECT_EQ(get16(answer->data() + kStatusOffset), 0);
    EXPECT_EQ(get16(answer->data() + kAnswerItems + kRegisterItemLength + 4), 0x1234);

    // The cuts fall inside the 14-byte Ethernet header, at byte 20, and inside the first item.
    // Each must give no answer at all and set the reason.
    for (size_t cut : {size_t{13}, size_t{20}, size_t{kRequestItems + 3}}) {
        EXPECT_FALSE(server.answer(std::span<const uint8_t>(req.data(), cut), &why)) << cut;
        EXPECT_EQ(why, Drop::rmuBad);
    }
}

} // namespace
