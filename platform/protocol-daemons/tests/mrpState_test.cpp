// MRP stand-in: MRP off and on, the ordered domain walk, create and delete, configuration with
// its front-port check, start and stop of either role, the state reply of a client and of a
// manager with a scripted ring state, and PROFINET ownership.
#include "StandinAsk.h"

#include <gtest/gtest.h>

#include <array>

namespace standin {
namespace {

using testing::Asked;
using testing::Bytes;
using Uuid = std::array<uint8_t, 16>;

// Ids differ in the last byte alone, so a rising n gives a rising byte order. The fixed first byte
// keeps them distinct from the zero id that starts a walk.
Uuid uuid(uint8_t n)
{
    Uuid id{};
    id[0] = 0xA0;
    id[15] = n;
    return id;
}

// The defaults describe a manager (role 2) on two valid ring ports. Tests change just the member
// they are about, and a plain {} is a configuration that an existing, stopped and unowned domain
// accepts.
struct Settings {
    uint8_t role = 2;
    uint16_t priority = 0x9000;
    std::string name = "ring-a";
    std::string ring1 = "eth1", ring2 = "eth2";
    uint8_t profinet = 0;
};

class Mrp : public ::testing::Test {
protected:
    // The other requests are refused while MRP is off, so the fixture switches it on before each
    // test.
    void SetUp() override { ASSERT_EQ(x.code(568, x.request().number(0, 1)), 0); }

    Builder domain(const Uuid& id) { return x.request().bytes(6, id.data(), id.size()); }
    // Field 9 picks the operation of request 571: 1 creates the domain, 0 deletes it.
    int32_t create(const Uuid& id) { return x.code(571, domain(id).number(9, 1)); }
    int32_t configure(const Uuid& id, const Settings& s)
    {
        // Field 7: the name in 52 bytes, then link-down 20, link-up 30, count 5 little-endian.
        Bytes block(58, 0);
        // The name has to stay shorter than 52 bytes. The zero fill then ends it, and the timing
        // bytes copied to offset 52 do not overwrite it.
        std::copy(s.name.begin(), s.name.end(), block.begin());
        const uint8_t timing[6] = {20, 0, 30, 0, 5, 0};
        std::copy(timing, timing + 6, block.begin() + 52);
        Builder b = x.request();
        b.number(1, 0).number(2, s.priority).number(3, s.role).bytes(6, id.data(), id.size());
        b.bytes(7, block.data(), block.size()).text(10, s.ring1).text(11, s.ring2).number(12, s.profinet);
        return x.code(572, b);
    }
    // Passing 0 for on stops the domain. Field 12 is left out altogether unless profinet is set,
    // whereas configure sends it even as 0, so the tests cover both forms of a plain request.
    int32_t start(const Uuid& id, uint8_t on, uint8_t profinet = 0)
    {
        Builder b = domain(id);
        b.number(8, on);
        if (profinet)
            b.number(12, profinet);
        return x.code(574, b);
    }
    // The domains a walk from the zero id visits, up to its -6990.
    std::vector<Uuid> walk()
    {
        std::vector<Uuid> seen;
        Uuid at{};
        // Ten rounds are more than the five domains allowed, so the loop ends even if the daemon
        // fails to report the end of the walk.
        for (int i = 0; i < 10; ++i) {
            const Answer a = x.ask(570, domain(at));
            if (a.kind == Answer::Status) {
                EXPECT_EQ(a.code, -6990);
                break;
            }
            const Fields f = *Fields::parse(a.body.data(), a.body.size(), mrpFamily());
            // The id just received becomes the key of the next request, which answers with the
            // domain after it.
            std::copy(f.raw(6)->begin(), f.raw(6)->end(), at.begin());
            seen.push_back(at);
        }
        return seen;
    }

    Asked x{"mrp", mrpFamily()};
};

TEST(MrpOff, AnswersOnlyTheEnableRequests)
{
    // Uses its own daemon instead of the fixture, whose SetUp would already have switched MRP on.
    Asked x{"mrp", mrpFamily()};
    const Fields f = x.fields(569, x.request().number(0, 0));
    EXPECT_TRUE(f.has(0));
    EXPECT_EQ(f.number(0), 0u);
    const Uuid id{};
    // One body with an id and field 9 serves all six types, because the off state is reported
    // whatever the request asks for.
    for (uint16_t type = 570; type <= 575; ++type)
        EXPECT_EQ(x.code(type, x.request().bytes(6, id.data(), id.size()).number(9, 1)), -6988) << type;
}

TEST_F(Mrp, CreatesWalksAndDeletesDomainsInOrder)
{
    // The 0 sent in field 0 does not change the state; the reply carries the daemon's own value.
    EXPECT_EQ(x.fields(569, x.request().number(0, 0)).number(0), 1u);
    EXPECT_TRUE(walk().empty());
    for (uint8_t n = 1; n <= 5; ++n)
        ASSERT_EQ(create(uuid(n)), 0);
    // The table is full at this point, yet a duplicate id gets its own code. The duplicate check
    // therefore comes before the check for room.
    EXPECT_EQ(create(uuid(3)), -6991);
    EXPECT_EQ(create(uuid(6)), -6987) << "five domains at most";
    EXPECT_EQ(walk(), (std::vector<Uuid>{uuid(1), uuid(2), uuid(3), uuid(4), uuid(5)}));
    EXPECT_EQ(x.code(570, domain(uuid(5))), -6990) << "after the last";
    EXPECT_EQ(x.code(571, domain(uuid(3)).number(9, 0)), 0);
    // The second delete finds no such domain, which also shows that the first one removed it.
    EXPECT_EQ(x.code(571, domain(uuid(3)).number(9, 0)), -6990);
    EXPECT_EQ(walk(), (std::vector<Uuid>{uuid(1), uuid(2), uuid(4), uuid(5)}));
    // Switching MRP off removes every domain.
    ASSERT_EQ(x.code(568, x.request().number(0, 0)), 0);
    ASSERT_EQ(x.code(568, x.request().number(0, 1)), 0);
    EXPECT_TRUE(walk().empty());
}

TEST_F(Mrp, ConfigureChecksTheDomainAndBothRingPortsFirst)
{
    // The default settings name valid ports, so the missing domain is the one reason left for the
    // refusal.
    EXPECT_EQ(configure(uuid(1), {}), -6990);
    ASSERT_EQ(create(uuid(1)), 0);
    // The valid ports are eth1 to eth4. The list tries both neighbours of that range, an empty
    // name, a leading zero and another kind of name, in either ring position while the other
    // position stays valid.
    for (const char* bad : {"eth0", "eth5", "", "eth01", "lo"}) {
        Settings s;
        s.name = "stored?";
        s.ring2 = bad;
        EXPECT_EQ(configure(uuid(1), s), -6998) << bad;
        s.ring2 = "eth2";
        s.ring1 = bad;
        EXPECT_EQ(configure(uuid(1), s), -6998) << bad;
    }
    EXPECT_EQ(x.daemon.dump().find("stored?"), std::string::npos) << "a refused configuration stores nothing";
    // The refused configurations above left the domain without ring ports, and a start needs them.
    EXPECT_EQ(start(uuid(1), 1), -6999) << "no ring ports yet";
    ASSERT_EQ(configure(uuid(1), {}), 0);
    EXPECT_NE(x.daemon.dump().find("name=ring-a down=20 up=30 count=5 ring1=eth1 ring2=eth2"), std::string::npos)
        << x.daemon.dump();
}

TEST_F(Mrp, StateOfAClientAndOfAManager)
{
    ASSERT_EQ(create(uuid(1)), 0);
    Settings client;
    client.role = 1;
    ASSERT_EQ(configure(uuid(1), client), 0);
    EXPECT_EQ(x.code(573, domain(uuid(1))), -6990) << "not started";
    ASSERT_EQ(start(uuid(1), 1), 0);
    EXPECT_EQ(start(uuid(1), 1), -6995);

    Fields f = x.fields(573, domain(uuid(1)));
    // The reply must carry exactly fields 1, 2, 3, 4, 7, 10, 11 and 13. Checking absence too
    // catches a stray field; the domain id in field 6, for example, is not sent back.
    for (uint32_t field = 0; field < 14; ++field) {
        const bool expected = field == 1 || field == 2 || field == 3 || field == 4 || field == 7 || field == 10 ||
                              field == 11 || field == 13;
        EXPECT_EQ(f.has(field), expected) << field;
    }
    EXPECT_EQ(f.number(3), 1u);
    // A client reports 2 in field 4 and 2 in field 13. A manager, further down, reports the
    // scripted ring state in field 4 and 1 in field 13.
    EXPECT_EQ(f.number(4), 2u);
    EXPECT_EQ(f.number(13), 2u);
    EXPECT_EQ(f.number(2), 0x9000u);
    EXPECT_EQ(f.text(10), "eth1");
    const std::vector<uint8_t>& block = *f.raw(7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data())), "ring-a");
    // Starts at the last byte of the 52-byte name, which must be zero, and runs to the end: 58 -
    // 51 = 7 bytes, with each timing value low byte first.
    EXPECT_EQ(Bytes(block.begin() + 51, block.end()), (Bytes{0, 20, 0, 30, 0, 5, 0}));

    // A started client takes new settings; a started manager does not.
    client.name = "ring-b";
    EXPECT_EQ(configure(uuid(1), client), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(x.fields(573, domain(uuid(1))).raw(7)->data())), "ring-b");
    EXPECT_EQ(start(uuid(1), 0), 0);
    EXPECT_EQ(x.code(573, domain(uuid(1))), -6990) << "stop stops a client too";

    // Once stopped, the same domain can change its role from client to manager.
    ASSERT_EQ(configure(uuid(1), {}), 0);
    ASSERT_EQ(start(uuid(1), 1), 0);
    EXPECT_EQ(configure(uuid(1), {}), -6995);
    f = x.fields(573, domain(uuid(1)));
    EXPECT_EQ(f.number(3), 2u);
    EXPECT_EQ(f.number(4), 0u) << "open until scripted";
    EXPECT_EQ(f.number(13), 1u);
    ASSERT_TRUE(x.daemon.script("ring 1"));
    // 256 is the first value that no longer fits in one byte.
    EXPECT_FALSE(x.daemon.script("ring 256"));
    EXPECT_EQ(x.fields(573, domain(uuid(1))).number(4), 1u);
}

TEST_F(Mrp, ProfinetOwnershipRefusesPlainRequests)
{
    ASSERT_EQ(create(uuid(1)), 0);
    ASSERT_EQ(configure(uuid(1), {}), 0);
    // The ownership flag does not help with an unknown domain; the lookup still decides the
    // answer.
    EXPECT_EQ(x.code(575, domain(uuid(2)).number(12, 1)), -6990);
    // Field 12 set to 1 hands this domain to PROFINET. From here on, configure, start, stop and
    // 575 need the same flag.
    ASSERT_EQ(x.code(575, domain(uuid(1)).number(5, 0).number(12, 1)), 0);
    EXPECT_EQ(configure(uuid(1), {}), -6989);
    EXPECT_EQ(start(uuid(1), 0), -6989);
    EXPECT_EQ(x.code(575, domain(uuid(1)).number(5, 1)), -6989);
    Settings owned;
    owned.profinet = 1;
    EXPECT_EQ(configure(uuid(1), owned), 0);
    EXPECT_EQ(x.code(575, domain(uuid(1)).number(5, 1).number(12, 1)), 0);
    // The value sent in field 5 is what the dump shows here.
    EXPECT_NE(x.daemon.dump().find("delayResets=1"), std::string::npos);
    EXPECT_EQ(x.code(571, domain(uuid(1)).number(9, 0)), 0) << "delete ignores ownership";

    // A PROFINET stop makes PROFINET own MRP: switching on then needs the flag.
    ASSERT_EQ(create(uuid(2)), 0);
    // The domain was neither configured nor started, yet the stop succeeds and still records the
    // ownership.
    ASSERT_EQ(start(uuid(2), 0, 1), 0);
    // MRP is already on, but the request is refused all the same: ownership is checked even when
    // nothing would change.
    EXPECT_EQ(x.code(568, x.request().number(0, 1)), -6989);
    EXPECT_EQ(x.code(568, x.request().number(0, 1).number(12, 1)), 0);
    EXPECT_EQ(x.code(568, x.request().number(0, 1)), 0) << "switching on cleared the flag";
}

TEST_F(Mrp, RulesMatchTheFirstRingPort)
{
    Builder b = x.request();
    b.bytes(6, uuid(1).data(), 16).text(10, "eth3").text(11, "eth4");
    // Field 10 wins over field 11, so a rule for eth4 would not match this request. The other
    // families keep their port elsewhere: field 0 for MSTP and field 1 for 802.1X.
    EXPECT_EQ(x.daemon.portOf(572, b.body().data(), b.body().size()), "eth3");
    const Builder mstp = Builder{mstpFamily()}.text(0, "eth2").text(1, "0");
    Daemon mstpDaemon(*roleByName("mstp"), 4);
    EXPECT_EQ(mstpDaemon.portOf(142, mstp.body().data(), mstp.body().size()), "eth2");
    const Builder dot1x = Builder{dot1xFamily()}.text(1, "eth4");
    Daemon dot1xDaemon(*roleByName("802.1x"), 4);
    EXPECT_EQ(dot1xDaemon.portOf(503, dot1x.body().data(), dot1x.body().size()), "eth4");
}

} // namespace
} // namespace standin
